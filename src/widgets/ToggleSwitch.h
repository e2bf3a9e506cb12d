#pragma once

#include <QBrush>
#include <QTimer>
#include <QWidget>

// A sliding on/off switch: a rounded track and a round thumb that slides one
// pixel every 10 ms to the end that matches the state. Fixed at 46 x 24.
// A Tab stop: Space flips it as a click does; a screen reader finds it as a
// check box named by its accessible name.
class ToggleSwitch : public QWidget
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    ToggleSwitch(const QColor& onColor, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Sets the state and slides the thumb there; emits nothing.
    void setState(bool on);
    bool state() const { return on; }

    void setBlocked(bool b) { blocked = b; }
    bool isBlocked() const { return blocked; }
    // A resting switch keeps its place and the focus but takes no click and
    // no key (drawn faded meanwhile, and unavailable to a screen reader).
    void setResting(bool r);
    bool isResting() const { return resting; }
    // What a click or Space does: flips the state and emits toggled.
    void flip();
    int thumbX() const { return x; }
    bool isSliding() const { return timer.isActive(); }

signals:
    // The user flipped the switch.
    void toggled(bool on);

public slots:
    void timercall();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void init();

    bool blocked = false;
    bool resting = false;
    bool on = false;
    QBrush trackOn;
    QBrush trackOff;
    QBrush trackSpare;
    qreal radius = 9.0;
    qint16 x = 0;
    qint16 y = 0;
    QTimer timer;
    qint16 diameter = 18;
    qint16 margin = 3;
    QBrush thumb;
};
