#include "InputNames.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QWidget>

namespace {

// A stop of the keyboard that says nothing of itself: an editor, a box, a
// button without text, a row of options.
bool isUnnamedInput(const QWidget* w)
{
    if (!w->accessibleName().isEmpty() || qobject_cast<const QLabel*>(w))
        return false;
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text().isEmpty();
    return (w->focusPolicy() & Qt::TabFocus) != 0;
}

bool takesTab(const QWidget* w)
{
    return (w->focusPolicy() & Qt::TabFocus) != 0;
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

QLabel* labelAt(QGridLayout* grid, int row, int column)
{
    QLayoutItem* item = grid->itemAtPosition(row, column);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label && !captionAsName(label->text()).isEmpty() ? label : nullptr;
}

// The nearest caption left of the column in the row, and its column.
QLabel* captionLeftOf(QGridLayout* grid, int row, int column, int* at)
{
    for (int c = column - 1; c >= 0; --c) {
        if (QLabel* label = labelAt(grid, row, c)) {
            *at = c;
            return label;
        }
    }
    return nullptr;
}

QString nameInRow(QGridLayout* grid, int row, int column)
{
    int at = 0;
    QLabel* caption = captionLeftOf(grid, row, column, &at);
    if (!caption)
        return QString();
    const QString own = captionAsName(caption->text());
    if (at == 0)
        return own;
    // The block's caption: the first column of this row or of a row above.
    for (int r = row; r >= 0; --r) {
        if (QLabel* block = labelAt(grid, r, 0))
            return captionAsName(block->text()) + QLatin1String(", ") + own;
    }
    return own;
}

} // namespace

QString captionAsName(const QString& text)
{
    QString name = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    name = name.simplified();
    while (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name.trimmed();
}

// A row of widgets in a box: an input takes the nearest label before it.
static void nameInBoxRow(QBoxLayout* row)
{
    QString caption;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        if (auto* label = qobject_cast<QLabel*>(w))
            caption = captionAsName(label->text());
        else if (w && isUnnamedInput(w) && !caption.isEmpty())
            w->setAccessibleName(caption);
    }
}

void nameInputsByTheirCaptions(QWidget* root)
{
    if (!root)
        return;
    for (QBoxLayout* row : root->findChildren<QBoxLayout*>())
        if (row->direction() == QBoxLayout::LeftToRight)
            nameInBoxRow(row);
    for (QGridLayout* grid : root->findChildren<QGridLayout*>()) {
        for (int i = 0; i < grid->count(); ++i) {
            QWidget* w = grid->itemAt(i)->widget();
            if (!w || !isUnnamedInput(w))
                continue;
            int row = 0;
            int column = 0;
            int rowSpan = 0;
            int columnSpan = 0;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            QString name = nameInRow(grid, row, column);
            // The one input of a group is named by the group's title.
            auto* group = qobject_cast<QGroupBox*>(w->parentWidget());
            if (name.isEmpty() && group && inputsIn(group) == 1)
                name = captionAsName(group->title());
            if (!name.isEmpty())
                w->setAccessibleName(name);
        }
    }
}
