/*
 * Builds the tabs' parameter rows from TabRow tables. addTabRow asks the page for each parameter's
 * editor and sizes it by its kind. It then adds the hover tip and the caption and unit labels to
 * the grid at the columns RowLook gives, and registers each placed widget with the page's widget
 * groups and firmware-feature check. addTabRows runs that over a whole table, and addRowsGroup
 * does the same into the grid of a new parameter group fold. makeColumnsTab arranges finished
 * groups side by side into a tab page.
 */
#include "TabRows.h"

#include "ConfigPage.h"
#include "ConfigParam.h"
#include "ParamConversion.h"
#include "SignalWindowTab.h"
#include "Tip.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cstring>

namespace {

// True for the four line-edit kinds, which take RowLook::editorWidth; check boxes take flagWidth,
// and any other kind keeps its own width.
bool isLineEdit(int kind)
{
    using namespace ParamConversion;
    return kind == LineEdit || kind == HexLineEdit || kind == ImmediateLineEdit || kind == GLineEdit;
}

} // namespace

QString tabUnitText(const char* unit)
{
    // Both texts are compared by content, so unit must not be null; any other unit goes through
    // ConfigPage's translation.
    if (std::strcmp(unit, "s") == 0 || std::strcmp(unit, "°C") == 0)
        return QString::fromUtf8(unit);
    return ConfigPage::tr(unit);
}

PlacedRow addTabRow(ConfigPage* page, QGridLayout* grid, int gridRow, const TabRow& r, const RowLook& look)
{
    PlacedRow placed;
    // The page makes the editor and writes the parameter it declares into placed.param through the
    // pointer.
    placed.editor = page->createParamWidget(QString::fromUtf8(r.name), r.kind, r.id, r.valueType, r.minimum, r.maximum,
                                            r.offset, r.scale, &placed.param, r.feature, false, r.hexLow, r.hexHigh);
    // Without an editor nothing is added to the grid, and caption and unit stay null.
    if (!placed.editor)
        return placed;
    // A zero mask leaves whatever bit mask the page gave the parameter.
    if (r.mask && placed.param)
        placed.param->bitMask = r.mask;
    // Example: a CheckBox row with flagWidth 0 gets width 0, so setFixedWidth is skipped and the
    // box keeps its own size.
    const int width = r.kind == ParamConversion::CheckBox ? look.flagWidth : isLineEdit(r.kind) ? look.editorWidth : 0;
    if (width > 0)
        placed.editor->setFixedWidth(width);
    if (r.tip)
        new Tip(placed.editor, ConfigPage::tr(r.tip), look.tipPlacement, 200, 10000, 0);
    if (r.caption) {
        placed.caption = new QLabel(ConfigPage::tr(r.caption));
        grid->addWidget(placed.caption, gridRow, look.captionColumn, look.captionAlign);
    }
    // The editor spans one grid row and editorColumnSpan columns; the caption above always takes a
    // single cell.
    grid->addWidget(placed.editor, gridRow, look.editorColumn, 1, look.editorColumnSpan, look.editorAlign);
    if (r.unit) {
        placed.unit = new QLabel(tabUnitText(r.unit));
        grid->addWidget(placed.unit, gridRow, look.unitColumn, 1, look.unitColumnSpan, look.unitAlign);
        // A row whose caption follows the editor with its unit ("A, Fast
        // Charging Current"): that is the editor's name.
        if (!r.caption) {
            const QString text = placed.unit->text();
            // Example: "A, Fast Charging Current" has its comma at 1, giving "Fast Charging
            // Current (A)". With no comma, indexOf gives -1 and the whole text is used, as it is
            // for a comma at position 0.
            const int comma = int(text.indexOf(QLatin1String(", ")));
            const QString unit = text.left(comma);
            placed.editor->setAccessibleName(comma > 0 ? text.mid(comma + 2) + QStringLiteral(" (%1)").arg(unit) : text);
        }
    }
    // kSameFeature resolves to the row's own feature; kNotRegistered skips the registration below.
    const int shownBy = r.shownBy == TabRow::kSameFeature ? r.feature : r.shownBy;
    // Null labels of rows without a caption or unit are skipped, so only widgets actually placed
    // are grouped and registered.
    for (QWidget* w : {static_cast<QWidget*>(placed.caption), placed.editor, static_cast<QWidget*>(placed.unit)}) {
        if (!w)
            continue;
        if (r.group != TabRow::kNoGroup)
            page->addToWidgetGroup(w, r.group);
        if (shownBy != TabRow::kNotRegistered)
            page->registerFeatureWidget(w, shownBy, r.group != TabRow::kNoGroup ? 1 : 0);
    }
    return placed;
}

void addTabRows(ConfigPage* page, QGridLayout* grid, int firstRow, const TabRow* rows, std::size_t count,
                const RowLook& look)
{
    for (std::size_t i = 0; i < count; ++i)
        addTabRow(page, grid, firstRow + int(i), rows[i], look);
}

WidgetFold* addRowsGroup(ConfigPage* page, const QString& title, int firstRow, const TabRow* rows, std::size_t count,
                         const RowLook& look)
{
    QGridLayout* grid = nullptr;
    // The page returns the fold and, through the pointer, the grid its rows go into.
    WidgetFold* fold = page->createParamGroup(title, &grid);
    addTabRows(page, grid, firstRow, rows, count, look);
    return fold;
}

SignalWindowTab* makeColumnsTab(QWidget* parent, const QList<QList<QWidget*>>& columns, int stretch)
{
    auto* tab = new SignalWindowTab(parent);
    auto* page = new QVBoxLayout;
    auto* row = new QHBoxLayout;
    page->addLayout(row);
    for (const QList<QWidget*>& groups : columns) {
        auto* column = new QVBoxLayout;
        row->addLayout(column);
        for (QWidget* group : groups)
            column->addWidget(group);
        // This stretch under each column, the one after the row of columns and the one below it
        // push every group to the top left, all with the same factor.
        column->addStretch(stretch);
    }
    row->addStretch(stretch);
    page->addStretch(stretch);
    tab->setLayout(page);
    return tab;
}

int tabEditorWidth()
{
    // Sized to this sample text in the application font, so the editors widen along with a larger
    // font.
    return QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("9999.9  "));
}
