/*
 * Keeps a combo box's width off its items and paints the chosen item cut in the middle where its
 * edit field is too narrow. The style's edit-field rectangle, less two pixels, is the room that
 * both the test and the painted text measure against.
 */
#include "ElidingComboBox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

ElidingComboBox::ElidingComboBox(QWidget* parent) : QComboBox(parent)
{
    // Its size from a few characters, never from the items.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    connect(this, &QComboBox::currentTextChanged, this, &ElidingComboBox::tellElision);
}

QRect ElidingComboBox::textRect() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

bool ElidingComboBox::isElided() const
{
    // A 130-pixel item in a 128-pixel field has 126 pixels to fit in, so it counts as cut.
    return fontMetrics().horizontalAdvance(currentText()) > textRect().width() - 2;
}

QString ElidingComboBox::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, textRect().width() - 2);
}

void ElidingComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The frame and arrow come from the full option; only the label is drawn with the cut text.
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidingComboBox::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    tellElision();
}

void ElidingComboBox::tellElision()
{
    const bool elided = isElided();
    if (elided == lastElided)
        return;
    lastElided = elided;
    emit elisionChanged(elided);
}
