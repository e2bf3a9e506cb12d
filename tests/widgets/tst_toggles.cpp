/*
 * Tests for the toggle widgets, each building a fresh widget and driving it through clicks, keys
 * or direct calls. ToggleSwitch is checked for its size, thumb position, track and thumb colours,
 * the toggled signal and the slide that follows a change. LabelToggleSwitch is checked for
 * stateChanged and textChanged, for its rest period as seen by keys and by the accessibility
 * layer, and for how a font reaches its label. ToggleButton is checked for flipping between its
 * two texts and emitting its State.
 */
#include "LabelToggleSwitch.h"
#include "ToggleButton.h"
#include "ToggleSwitch.h"

#include <QAccessible>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

class TestToggles : public QObject
{
    Q_OBJECT
private slots:

    void newSwitchIsOffAndGrey()
    {
        ToggleSwitch s;
        // The widget's size and its sizeHint differ in width (46 against 42), and both are pinned
        // here.
        QCOMPARE(s.size(), QSize(46, 24));
        QCOMPARE(s.sizeHint(), QSize(42, 24));
        QVERIFY(!s.state());
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        // In the off position the thumb sits at x 9; the on position, checked later, is width
        // minus 18, so 46 - 18 = 28.
        QCOMPARE(s.thumbX(), 9);
        const QImage img = s.grab().toImage();
        // Track right of the thumb, thumb in the middle of the off end.
        QCOMPARE(img.pixelColor(38, 12), QColor("#C1C1C1"));
        QCOMPARE(img.pixelColor(14, 12), QColor("#FFFFFF"));
    }

    void clicksSlideTheThumb()
    {
        ToggleSwitch s;
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QSignalSpy toggled(&s, &ToggleSwitch::toggled);

        QTest::mouseClick(&s, Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        QVERIFY(s.state());
        // 19 steps of 10 ms, not a jump.
        QVERIFY(s.thumbX() < 28);
        // The check runs straight after the click, so the thumb is still on its way; QTRY_VERIFY
        // polls until the slide ends.
        QTRY_VERIFY(!s.isSliding());
        QCOMPARE(s.thumbX(), 28);
        // At x 8, left of the thumb, the track now shows the "on" colour instead of grey.
        QCOMPARE(s.grab().toImage().pixelColor(8, 12), QColor("#6ecff7"));

        QTest::mouseClick(&s, Qt::LeftButton);
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(toggled.at(1).at(0).toBool(), false);
        QTRY_VERIFY(!s.isSliding());
        QCOMPARE(s.thumbX(), 9);
    }

    void rightButtonAndBlockedSwitchDoNothing()
    {
        ToggleSwitch s;
        s.show();
        QSignalSpy toggled(&s, &ToggleSwitch::toggled);
        // A right click must neither toggle nor emit; after setBlocked(true), a left click does
        // neither either.
        QTest::mouseClick(&s, Qt::RightButton);
        QCOMPARE(toggled.count(), 0);
        QVERIFY(!s.state());
        s.setBlocked(true);
        QTest::mouseClick(&s, Qt::LeftButton);
        QCOMPARE(toggled.count(), 0);
        QVERIFY(!s.state());
    }

    void setStateSlidesSilentlyAndResizeKeepsTheEnd()
    {
        ToggleSwitch s;
        s.show();
        QSignalSpy toggled(&s, &ToggleSwitch::toggled);
        // setState still animates the thumb, which is why QTRY_COMPARE is used, but it never emits
        // toggled.
        s.setState(true);
        QTRY_COMPARE(s.thumbX(), 28);
        QCOMPARE(toggled.count(), 0);
        // A resize draws an "on" switch at its on end.
        s.setFixedSize(60, 24);
        // This is a plain QCOMPARE with no wait, so the resize places the thumb at once: 60 - 18 =
        // 42.
        QCOMPARE(s.thumbX(), 60 - 18);
    }

    void labelSwitchSignals()
    {
        LabelToggleSwitch l("Enable Bluetooth");
        QCOMPARE(l.text(), QString("Enable Bluetooth"));
        QSignalSpy state(&l, &LabelToggleSwitch::stateChanged);
        QSignalSpy text(&l, &LabelToggleSwitch::textChanged);

        l.setState(LabelToggleSwitch::on);
        QCOMPARE(state.count(), 1);
        QCOMPARE(state.at(0).at(0).value<LabelToggleSwitch::SwitchState>(), LabelToggleSwitch::on);
        QCOMPARE(l.state(), LabelToggleSwitch::on);

        // moveSlider changes the state without emitting stateChanged, so the count stays at 1.
        l.moveSlider(LabelToggleSwitch::off);
        QCOMPARE(state.count(), 1);
        QCOMPARE(l.state(), LabelToggleSwitch::off);

        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        // A click on the inner switch reaches the caller as the wrapper's stateChanged.
        QTest::mouseClick(l.toggleSwitch(), Qt::LeftButton);
        QCOMPARE(state.count(), 2);
        QCOMPARE(state.at(1).at(0).value<LabelToggleSwitch::SwitchState>(), LabelToggleSwitch::on);

        // Setting the same text still emits textChanged, and each emission carries the old text
        // followed by the new one.
        l.setText("Enable Bluetooth");
        l.setText("Off");
        QCOMPARE(text.count(), 2);
        QCOMPARE(text.at(0), QVariantList({"Enable Bluetooth", "Enable Bluetooth"}));
        QCOMPARE(text.at(1), QVariantList({"Enable Bluetooth", "Off"}));
    }

    // After a change the switch rests: Space does nothing meanwhile, and a
    // screen reader finds it unavailable until it takes keys again.
    void restingSwitchTakesNoKeyAndSaysSo()
    {
        LabelToggleSwitch l("Enable Bluetooth");
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        ToggleSwitch* s = l.toggleSwitch();
        s->setFocus();
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(s);
        QVERIFY(spoken);
        QCOMPARE(spoken->role(), QAccessible::CheckBox);
        QCOMPARE(spoken->text(QAccessible::Name), QString("Enable Bluetooth"));
        QVERIFY(!spoken->state().disabled);
        QSignalSpy state(&l, &LabelToggleSwitch::stateChanged);

        // The rest makes the switch read as disabled at once, with no wait needed.
        l.rest(200);
        QVERIFY(spoken->state().disabled);
        QTest::keyClick(s, Qt::Key_Space);
        QCOMPARE(state.count(), 0);
        QVERIFY(!spoken->state().checked);
        QTRY_VERIFY(!spoken->state().disabled);
        QTest::keyClick(s, Qt::Key_Space);
        QCOMPARE(state.count(), 1);
        QVERIFY(spoken->state().checked);
        // The rest must not take keyboard focus away from the switch.
        QVERIFY(s->hasFocus());
    }

    void labelSwitchFontStylesTheLabelOnly()
    {
        QFont f("DejaVu Sans", 11);
        LabelToggleSwitch l("Name", f);
        QCOMPARE(l.label()->styleSheet(), QString("QLabel {font-size: 11pt; font-family: 'DejaVu Sans';}"));
        // The font goes only into the label's style sheet, so the wrapper's own font matches that
        // of a default QWidget.
        QCOMPARE(l.QWidget::font(), QWidget().font());
    }

    void toggleButtonFlipsTexts()
    {
        ToggleButton b("Connect", "Disconnect");
        QCOMPARE(b.text(), QString("Connect"));
        // QOverload selects the State overload of clicked out of the overloads of that name.
        QSignalSpy clicked(&b, QOverload<ToggleButton::State>::of(&ToggleButton::clicked));
        QTest::mouseClick(&b, Qt::LeftButton);
        QCOMPARE(b.text(), QString("Disconnect"));
        QCOMPARE(b.state, ToggleButton::on);
        QTest::mouseClick(&b, Qt::LeftButton);
        QCOMPARE(b.text(), QString("Connect"));
        QCOMPARE(clicked.count(), 2);
        QCOMPARE(clicked.at(0).at(0).value<ToggleButton::State>(), ToggleButton::on);
        QCOMPARE(clicked.at(1).at(0).value<ToggleButton::State>(), ToggleButton::off);
    }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TestToggles)
#include "tst_toggles.moc"
