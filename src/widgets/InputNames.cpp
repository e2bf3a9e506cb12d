#include "InputNames.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QWidget>

namespace {

bool takesTab(const QWidget* w)
{
    return (w->focusPolicy() & Qt::TabFocus) != 0;
}

// A stop of the keyboard that says nothing of itself: an editor, a box, a
// button without text, a row of options.
bool isUnnamedInput(const QWidget* w)
{
    if (!w->accessibleName().isEmpty() || qobject_cast<const QLabel*>(w))
        return false;
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text().isEmpty();
    return takesTab(w);
}

// The inputs of a group, each counted once (not the options of a row of
// options, nor a box's own editor).
int inputsIn(QWidget* group)
{
    int count = 0;
    for (QWidget* w : group->findChildren<QWidget*>()) {
        bool inner = false;
        for (QWidget* p = w->parentWidget(); p && p != group; p = p->parentWidget())
            inner = inner || takesTab(p);
        count += takesTab(w) && !inner ? 1 : 0;
    }
    return count;
}

// A label that names what follows it: a caption ("Capacity:"), not a unit
// ("V", "ms", "°C") left of the next editor in the row.
QLabel* captionAt(QGridLayout* grid, int row, int column)
{
    QLayoutItem* item = grid->itemAtPosition(row, column);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    if (!label)
        return nullptr;
    static const QStringList units{QStringLiteral("V"),  QStringLiteral("mV"), QStringLiteral("A"),
                                   QStringLiteral("mA"), QStringLiteral("Ah"), QStringLiteral("s"),
                                   QStringLiteral("ms"), QStringLiteral("min"), QStringLiteral("h"),
                                   QStringLiteral("%"),  QString::fromUtf8("\u00b0C"), QStringLiteral("W"),
                                   QStringLiteral("Wh"), QStringLiteral("Hz")};
    const QString text = captionAsName(label->text());
    return text.isEmpty() || units.contains(text) ? nullptr : label;
}

// The nearest caption left of the column in the row, and its column.
QLabel* captionLeftOf(QGridLayout* grid, int row, int column, int* at)
{
    for (int c = column - 1; c >= 0; --c) {
        if (QLabel* label = captionAt(grid, row, c)) {
            *at = c;
            return label;
        }
    }
    return nullptr;
}

QString nameInRow(QGridLayout* grid, int row, int column, QLabel** caption)
{
    int at = 0;
    *caption = captionLeftOf(grid, row, column, &at);
    if (!*caption)
        return QString();
    const QString own = captionAsName((*caption)->text());
    if (at == 0)
        return own;
    // The block's caption: the first column of this row or of a row above.
    for (int r = row; r >= 0; --r) {
        if (QLabel* block = captionAt(grid, r, 0)) {
            const QString blockName = captionAsName(block->text());
            return blockName == own ? own : blockName + QLatin1String(", ") + own;
        }
    }
    return own;
}

// The name, and the caption as the input's label: a screen reader on
// Linux names a box by its label.
void give(QWidget* w, const QString& name, QLabel* caption)
{
    w->setAccessibleName(name);
    if (caption && !caption->buddy())
        caption->setBuddy(w);
}

// A row of widgets in a box: an input takes the nearest caption before it.
void nameInBoxRow(QBoxLayout* row)
{
    QLabel* caption = nullptr;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        if (auto* label = qobject_cast<QLabel*>(w))
            caption = captionAsName(label->text()).isEmpty() ? caption : label;
        else if (w && isUnnamedInput(w) && caption)
            give(w, captionAsName(caption->text()), caption);
    }
}

void nameInGrid(QGridLayout* grid)
{
    for (int i = 0; i < grid->count(); ++i) {
        QWidget* w = grid->itemAt(i)->widget();
        if (!w || !isUnnamedInput(w))
            continue;
        int row = 0;
        int column = 0;
        int rowSpan = 0;
        int columnSpan = 0;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        QLabel* caption = nullptr;
        QString name = nameInRow(grid, row, column, &caption);
        // The one input of a group is named by the group's title.
        auto* group = qobject_cast<QGroupBox*>(w->parentWidget());
        if (name.isEmpty() && group && inputsIn(group) == 1)
            name = captionAsName(group->title());
        if (!name.isEmpty())
            give(w, name, caption);
    }
}

} // namespace

QString captionAsName(const QString& text)
{
    QString name = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    // A word broken over two lines ("Under-\nVoltage") is one word.
    name.replace(QLatin1String("-\n"), QLatin1String("-"));
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    name = name.simplified();
    while (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name.trimmed();
}

void nameInputsByTheirCaptions(QWidget* root)
{
    if (!root)
        return;
    for (QBoxLayout* row : root->findChildren<QBoxLayout*>())
        if (row->direction() == QBoxLayout::LeftToRight)
            nameInBoxRow(row);
    for (QGridLayout* grid : root->findChildren<QGridLayout*>())
        nameInGrid(grid);
}
