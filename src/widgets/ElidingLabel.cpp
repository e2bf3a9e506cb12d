/*
 * Draws a label's text on one line in the width its layout gives, and asks for at most sixteen
 * average characters. shownText picks what fits: the whole line first, then the line with the
 * cutFirst parts cut in the middle under a shrinking budget, then the short form or the line cut
 * at its end. paintEvent draws that, and the whole text shows as the tip only while it is cut.
 */
#include "ElidingLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace {

// The text on one line: the lines of a long report side by side.
QString oneLine(const QString& text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QStringLiteral("  "));
    return line;
}

} // namespace

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize ElidingLabel::sizeHint() const
{
    return minimumSizeHint();
}

QSize ElidingLabel::minimumSizeHint() const
{
    // Room for a few words; the window does not grow for the rest.
    const QMargins m = contentsMargins();
    const int whole = fontMetrics().horizontalAdvance(oneLine(text()));
    // With an average character of 7 pixels this is 112, so an 80-pixel text asks for 80 and a
    // 300-pixel one only for 112.
    const int least = fontMetrics().averageCharWidth() * 16;
    return QSize(qMin(whole, least) + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom());
}

bool ElidingLabel::isElided() const
{
    return contentsRect().width() < fontMetrics().horizontalAdvance(oneLine(text()));
}

void ElidingLabel::setCutFirst(const QStringList& parts)
{
    cutFirst_ = parts;
    update();
}

void ElidingLabel::setShortForm(const QString& text)
{
    shortForm_ = text;
    update();
}

QString ElidingLabel::shownText() const
{
    const QFontMetrics fm = fontMetrics();
    const int room = contentsRect().width();
    const QString line = oneLine(text());
    if (fm.horizontalAdvance(line) <= room)
        return line;
    // The parts are given less and less room, down to a few letters each,
    // until the rest fits whole.
    int longest = 0;
    for (const QString& part : cutFirst_)
        longest = std::max(longest, fm.horizontalAdvance(part));
    const int step = std::max(1, fm.averageCharWidth());
    const int least = step * 8;
    QString cut = line;
    // With a step of 7 and a longest part of 200 pixels, the budgets run 193, 186 and on down to
    // 56. Each pass starts again from the whole line.
    for (int budget = longest - step; budget >= least && !cutFirst_.isEmpty(); budget -= step) {
        cut = line;
        for (const QString& part : cutFirst_)
            if (!part.isEmpty() && fm.horizontalAdvance(part) > budget)
                cut.replace(part, fm.elidedText(part, Qt::ElideMiddle, budget));
        if (fm.horizontalAdvance(cut) <= room)
            return cut;
    }
    if (!shortForm_.isEmpty())
        return fm.elidedText(oneLine(shortForm_), Qt::ElideRight, room);
    // Here cut is the whole line when no budget was tried, else the line with its parts at the
    // smallest budget tried.
    return fm.elidedText(cut, Qt::ElideRight, room);
}

void ElidingLabel::paintEvent(QPaintEvent* event)
{
    // This is QFrame's painting, not QLabel's, so only the frame is drawn and the whole text does
    // not show under the cut one.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(Qt::AlignLeft | Qt::AlignVCenter), palette(), isEnabled(),
                          shownText(), foregroundRole());
}

bool ElidingLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}
