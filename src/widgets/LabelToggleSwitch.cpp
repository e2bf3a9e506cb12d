/*
 * Pairs a label with a ToggleSwitch in a one-row grid and turns the switch's toggles into on and
 * off states. build wires the pieces once for every constructor. A left-button release over the
 * text flips the switch, and rest blocks the switch for a while through a single-shot timer.
 * moveSlider moves the switch without an emit of its own, while setState emits after moving it.
 */
#include "LabelToggleSwitch.h"

#include <QEvent>
#include <QMouseEvent>

LabelToggleSwitch::LabelToggleSwitch(QWidget* parent)
    : QWidget(parent)
{
    build();
}

LabelToggleSwitch::LabelToggleSwitch(const QString& text)
    : QWidget(nullptr)
{
    build();
    setText(text);
}

LabelToggleSwitch::LabelToggleSwitch(const QString& text, const QFont& font)
    : QWidget(nullptr)
{
    build();
    setText(text);
    setFont(font);
}

void LabelToggleSwitch::build()
{
    // Lets stateChanged cross queued connections and signal spies.
    qRegisterMetaType<LabelToggleSwitch::SwitchState>("LabelToggleSwitch::SwitchState");
    // The members are destroyed by the object itself: the layout must not
    // treat them as heap children.
    setLayout(&grid);
    grid.setSpacing(0);
    grid.setContentsMargins(0, 0, 0, 0);
    grid.addWidget(&textLabel, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid.addWidget(&switchWidget, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    connect(&switchWidget, &ToggleSwitch::toggled, this,
            [this](bool isOn) { emit stateChanged(isOn ? on : off); });
    // The switch, not the label, is the keyboard stop, and the label's mnemonic leads to it.
    textLabel.setBuddy(&switchWidget);
    restTimer.setSingleShot(true);
    // Starting the timer again in rest pushes the end back: a second rest(500) called 200 ms into
    // the first ends 500 ms after the second call.
    connect(&restTimer, &QTimer::timeout, this, [this] { switchWidget.setResting(false); });
}

void LabelToggleSwitch::rest(int ms)
{
    switchWidget.setResting(true);
    restTimer.start(ms);
}

void LabelToggleSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    // The text says what the switch does: pressing it is pressing the switch.
    if (event->button() == Qt::LeftButton && textLabel.geometry().contains(event->pos()) && isEnabled()) {
        // Focus goes to the switch first, so the keyboard goes on from the switch just flipped.
        switchWidget.setFocus(Qt::MouseFocusReason);
        switchWidget.flip();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void LabelToggleSwitch::setState(SwitchState state)
{
    switchWidget.setState(state == on);
    emit stateChanged(state);
}

LabelToggleSwitch::SwitchState LabelToggleSwitch::state() const
{
    return switchWidget.state() ? on : off;
}

void LabelToggleSwitch::setText(const QString& text)
{
    const QString old = textLabel.text();
    textLabel.setText(text);
    switchWidget.setAccessibleName(text);
    emit textChanged(old, text);
}

QString LabelToggleSwitch::text() const
{
    return textLabel.text();
}

void LabelToggleSwitch::setFont(const QFont& font)
{
    textLabel.setStyleSheet(
        QStringLiteral("QLabel {font-size: %1pt; font-family: '%2';}").arg(font.pointSize()).arg(font.family()));
}

QFont LabelToggleSwitch::font() const
{
    return textLabel.font();
}

void LabelToggleSwitch::setLabelAlignment(Qt::Alignment a)
{
    grid.setAlignment(&textLabel, a);
}

void LabelToggleSwitch::setSwitchAlignment(Qt::Alignment a)
{
    grid.setAlignment(&switchWidget, a);
}

void LabelToggleSwitch::moveSlider(SwitchState state)
{
    switchWidget.setState(state == on);
}

bool LabelToggleSwitch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &switchWidget)
        return QWidget::eventFilter(watched, event);
    // Event types listed in swallowed never reach the switch. A press flips the switch here, emits
    // the new state and is eaten too.
    if (swallowed.contains(int(event->type())))
        return true;
    if (event->type() == QEvent::MouseButtonPress) {
        const bool now = !switchWidget.state();
        switchWidget.setState(now);
        emit stateChanged(now ? on : off);
        return true;
    }
    return false;
}
