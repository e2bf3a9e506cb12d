#pragma once

// The parameter tables of the tabs: one row a parameter, declared in the
// order the page loads them, and the few settings that say how a tab lays
// its rows out.
#include <QList>
#include <QString>
#include <qnamespace.h>

#include <cstddef>
#include <cstdint>

class ConfigPage;
class ConfigParam;
class QGridLayout;
class QLabel;
class QWidget;
class SignalWindowTab;
class WidgetFold;

// Marks a source text of the tables for translation.
#define TR(text) QT_TRANSLATE_NOOP("ConfigPage", text)

// One parameter with its caption, editor and unit. Texts are source texts,
// translated in the "ConfigPage" context while the row is built.
struct TabRow
{
    // Values of shownBy: the widgets follow the parameter's own feature, or
    // they are left out of the firmware check.
    static constexpr int kSameFeature = -1000;
    static constexpr int kNotRegistered = -1001;
    // The value of group for a row in no widget group.
    static constexpr int kNoGroup = -1;

    int id;
    uint32_t mask; // 0: the editor holds the whole value; else these bits of it
    const char* name;
    int kind; // ParamConversion::Kind
    int valueType;
    double minimum;
    double maximum;
    int offset;
    double scale;
    const char* unit;    // null: no unit label; "s" and "°C" are never translated
    const char* caption; // null: no caption label
    int feature;         // the parameter's firmware feature
    const char* tip;     // null: no hover tip
    int shownBy = kSameFeature; // the feature the row's widgets are registered under
    // A widget group the tab shows and hides: the firmware check may then
    // hide the row's widgets but never shows them.
    int group = kNoGroup;
    uint32_t hexLow = 0; // the limits of a hexadecimal editor
    uint32_t hexHigh = 0xFFFFFFFFu;
};

// How a tab places its rows in a grid.
struct RowLook
{
    int captionColumn = 0;
    int editorColumn = 1;
    int unitColumn = 2;
    Qt::Alignment captionAlign = {};
    Qt::Alignment editorAlign = {};
    Qt::Alignment unitAlign = {};
    int editorColumnSpan = 1;
    int unitColumnSpan = 1;
    int editorWidth = 0; // fixed width of line edits; 0: their own
    int flagWidth = 0;   // fixed width of check boxes; 0: their own
    int tipPlacement = 0;

    // The same look with the caption in column c and the editor and the unit
    // right of it.
    RowLook from(int c) const
    {
        RowLook l = *this;
        l.captionColumn = c;
        l.editorColumn = c + 1;
        l.unitColumn = c + 2;
        return l;
    }
};

struct PlacedRow
{
    QLabel* caption = nullptr;
    QWidget* editor = nullptr;
    QLabel* unit = nullptr;
    ConfigParam* param = nullptr;
};

// Declares the row's parameter and places its caption, editor and unit at
// gridRow, each registered for the firmware check and put in the row's
// widget group. An editor the page does not make leaves the row empty.
PlacedRow addTabRow(ConfigPage* page, QGridLayout* grid, int gridRow, const TabRow& row, const RowLook& look);

// Rows one below the other from firstRow.
void addTabRows(ConfigPage* page, QGridLayout* grid, int firstRow, const TabRow* rows, std::size_t count,
                const RowLook& look);
template <std::size_t N>
void addTabRows(ConfigPage* page, QGridLayout* grid, int firstRow, const TabRow (&rows)[N], const RowLook& look)
{
    addTabRows(page, grid, firstRow, rows, N, look);
}

// A titled group of rows in a fold that hides when none of its rows shows.
WidgetFold* addRowsGroup(ConfigPage* page, const QString& title, int firstRow, const TabRow* rows, std::size_t count,
                         const RowLook& look);
template <std::size_t N>
WidgetFold* addRowsGroup(ConfigPage* page, const QString& title, int firstRow, const TabRow (&rows)[N],
                         const RowLook& look)
{
    return addRowsGroup(page, title, firstRow, rows, N, look);
}

// A unit text as the tabs show it.
QString tabUnitText(const char* unit);

// A tab page of groups in columns side by side at its top left; stretch is
// the factor of the stretches that hold them there.
SignalWindowTab* makeColumnsTab(QWidget* parent, const QList<QList<QWidget*>>& columns, int stretch);
// The width of the tabs' numeric editors.
int tabEditorWidth();
