/*
 * Builds a grid of auto-exclusive radio buttons kept in a hash by caller-chosen index. Each click
 * passes its index through optionClicked, which records it and emits indexChanged. setIndex and
 * clearChoice change the checks and the current index without emitting.
 */
#include "myRadioBox.h"

#include <QGridLayout>
#include <QRadioButton>

myRadioBox::myRadioBox(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    nextRow = 0;
    autoColumn = 0;
}

void myRadioBox::addOption(const QString& text, int index, int row, int column)
{
    auto* button = new QRadioButton(text);
    button->setChecked(false);
    button->setAutoExclusive(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoFillBackground(false);
    button->setBackgroundRole(QPalette::Window);
    connect(button, &QRadioButton::clicked, this, [this, index] { optionClicked(index); });
    // Auto-placed options stack down column autoColumn, which the shown code leaves at 0, so three
    // calls with no position land at rows 0, 1 and 2.
    if (row < 0 || column < 0) {
        row = nextRow++;
        column = autoColumn;
    }
    grid->addWidget(button, row, column);
    // A repeated index replaces the earlier button in the hash.
    options.insert(index, button);
}

void myRadioBox::optionClicked(int index)
{
    setFocus(Qt::OtherFocusReason);
    current = index;
    emit indexChanged(index);
}

void myRadioBox::setIndex(int index)
{
    QRadioButton* button = options.value(index);
    if (!button)
        return;
    button->setChecked(true);
    current = index;
}

void myRadioBox::clearChoice()
{
    // An exclusive group keeps one button checked unless told otherwise.
    for (QRadioButton* button : qAsConst(options)) {
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
    current = -1;
}

bool myRadioBox::isChecked(int index) const
{
    const QRadioButton* button = options.value(index);
    return button && button->isChecked();
}
