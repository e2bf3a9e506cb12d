/*
 * A sliding switch widget, and the accessibility interface that presents it as a check box.
 * setState changes the state without a signal, while flip refuses when blocked or resting and
 * otherwise emits toggled. Both start the 10 ms timer, whose timercall moves the thumb position x
 * one pixel toward the state's end and repaints until it gets there. resizeEvent puts the thumb
 * straight at its end.
 */
#include "ToggleSwitch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// What a screen reader is told of a switch: a check box, checked when on,
// that its "toggle" action flips.
class AccessibleToggleSwitch : public QAccessibleWidget
{
public:
    explicit AccessibleToggleSwitch(QWidget* w) : QAccessibleWidget(w, QAccessible::CheckBox) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = toggleSwitch()->state();
        // Resting it takes no key: said, or a screen reader's user would
        // press Space in vain.
        s.disabled = s.disabled || toggleSwitch()->isResting();
        return s;
    }
    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << toggleAction();
    }
    // "press" is taken too, so a screen reader's default activation flips the switch; flip itself
    // still refuses while blocked or resting.
    void doAction(const QString& action) override
    {
        if (action == toggleAction() || action == pressAction())
            toggleSwitch()->flip();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    ToggleSwitch* toggleSwitch() const { return static_cast<ToggleSwitch*>(widget()); }
};

// Returning null leaves the object to other factories; the class-name check is what lets the
// static_cast treat it as a ToggleSwitch.
QAccessibleInterface* accessibleToggleSwitch(const QString& className, QObject* object)
{
    if (className == QLatin1String("ToggleSwitch") && object && object->isWidgetType())
        return new AccessibleToggleSwitch(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QWidget(parent)
{
    init();
}

ToggleSwitch::ToggleSwitch(const QColor& onColor, QWidget* parent)
    : QWidget(parent)
{
    init();
    // init sets the default colours, so the given colour is put after it in order to win.
    trackOn = QBrush(onColor);
}

void ToggleSwitch::init()
{
    // A function-local static runs its initialiser once, so the factory is installed once for all
    // switches, when the first one is built.
    static const bool accessible = (QAccessible::installFactory(accessibleToggleSwitch), true);
    Q_UNUSED(accessible)
    setFocusPolicy(Qt::StrongFocus);
    trackOn = QBrush(QColor("#6ecff7"));
    trackOff = QBrush(QColor("#C1C1C1"));
    trackSpare = trackOff;
    thumb = QBrush(QColor("#FFFFFF"));
    connect(&timer, &QTimer::timeout, this, &ToggleSwitch::timercall);
    const QSize hint = sizeHint();
    // The hint is 42 x 24 (2 × (18 + 3) wide, 18 + 2 × 3 high), widened by a tenth to 46 x 24.
    setFixedSize(int(hint.width() * 1.1), hint.height());
    update();
}

QSize ToggleSwitch::sizeHint() const
{
    return QSize(2 * (diameter + margin), diameter + 2 * margin);
}

QSize ToggleSwitch::minimumSizeHint() const
{
    return sizeHint();
}

void ToggleSwitch::setState(bool state)
{
    on = state;
    timer.start(10);
}

void ToggleSwitch::timercall()
{
    // The thumb's ends are width − diameter, which is 28 on a 46-wide switch, when on, and
    // diameter / 2 = 9 when off. Going from one end to the other takes 19 ticks.
    if (on) {
        if (x < width() - diameter)
            ++x;
        else
            timer.stop();
    } else {
        if (x > diameter / 2)
            --x;
        else
            timer.stop();
    }
    repaint();
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    if (blocked)
        return;
    QPainter p(this);
    p.setPen(Qt::NoPen);
    p.setRenderHint(QPainter::Antialiasing, true);

    QPainterPath track;
    track.addRoundedRect(QRectF(margin + 1, margin - 1, (width() - 1) - 2 * margin, (height() - 1) - 2 * margin + 3),
                         radius, radius, Qt::AbsoluteSize);
    const qreal opacity = resting ? 0.5 : 1.0;
    p.setOpacity(opacity);
    p.setBrush(on ? trackOn : trackOff);
    p.drawPath(track.simplified());

    p.setBrush(thumb);
    // The thumb's left edge is x − 4: 5 when off and 24 when on, where its right edge sits at 42,
    // inside a track that spans 4 to 43.
    p.drawEllipse(QRectF(margin + x - diameter / 2 + 2, y + margin - diameter / 2, diameter, diameter));

    // Where the keys go: a ring round the track.
    if (hasFocus()) {
        // The resting fade set above would otherwise dim the ring as well.
        p.setOpacity(1.0);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.drawRoundedRect(QRectF(margin, margin - 2, width() - 2 * margin + 1, height() - 2 * margin + 4), radius + 1,
                          radius + 1, Qt::AbsoluteSize);
    }
}

void ToggleSwitch::setResting(bool r)
{
    // Only a real change repaints and tells accessibility clients that the disabled state changed,
    // so that they read state() again.
    if (resting == r)
        return;
    resting = r;
    update();
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void ToggleSwitch::flip()
{
    if (blocked || resting)
        return;
    on = !on;
    timer.start(10);
    emit toggled(on);
}

void ToggleSwitch::keyPressEvent(QKeyEvent* e)
{
    // Auto-repeat is ignored so that holding Space flips only once; other keys go on to QWidget.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        e->accept();
        flip();
        return;
    }
    QWidget::keyPressEvent(e);
}

void ToggleSwitch::focusInEvent(QFocusEvent* e)
{
    // The ring is drawn only while the switch has focus, so gaining or losing focus must repaint.
    update();
    QWidget::focusInEvent(e);
}

void ToggleSwitch::focusOutEvent(QFocusEvent* e)
{
    update();
    QWidget::focusOutEvent(e);
}

void ToggleSwitch::mousePressEvent(QMouseEvent* e)
{
    if (blocked)
        return;
    if (e->buttons() & Qt::LeftButton)
        e->accept();
    else
        e->ignore();
}

void ToggleSwitch::mouseReleaseEvent(QMouseEvent* e)
{
    if (blocked)
        return;
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    e->accept();
    flip();
}

void ToggleSwitch::enterEvent(QEvent* e)
{
    setCursor(Qt::PointingHandCursor);
    QWidget::enterEvent(e);
}

void ToggleSwitch::resizeEvent(QResizeEvent* e)
{
    // The thumb goes to the end that matches the state: an "on" switch must
    // not be drawn "off" after a resize.
    x = on ? qint16(width() - diameter) : qint16(diameter / 2);
    y = diameter / 2;
    QWidget::resizeEvent(e);
    repaint();
}
