// The CAN Devices section against the emulated control unit: a CAN speed
// change a device refuses or leaves unanswered.
#include "CanLinkedPage.h"
#include "UserEdits.h"

#include <QComboBox>

class TestTabCanSpeedFailLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { prepareCanJobTest(); }
    void failedSpeedChangeIsTold_data();
    void failedSpeedChangeIsTold();
};

void TestTabCanSpeedFailLink::failedSpeedChangeIsTold_data()
{
    QTest::addColumn<bool>("another"); // a second device takes the speed, answering last
    QTest::addColumn<bool>("cutShort"); // the first device's answer stops short
    QTest::newRow("refused") << false << false;
    // One answer that says taken does not speak for the other device.
    QTest::newRow("oneOfTwoRefused") << true << false;
    QTest::newRow("oneOfTwoCutShort") << true << true;
}

// A device does not confirm the new speed: the user hears of it, the
// controls come back, and the unit returns to the devices' speed. A device
// that took it is said to run at it.
void TestTabCanSpeedFailLink::failedSpeedChangeIsTold()
{
    QFETCH(bool, another);
    QFETCH(bool, cutShort);
    LinkedPage p;
    CanBusSim::Device d = device(1, 0x00AA0001, 0x120, 12);
    if (cutShort)
        d.shortAnswers.insert(0x06, 2);
    else
        d.speedStatus = 1;
    p.rig.bus.addDevice(d);
    if (another)
        p.rig.bus.addDevice(device(1, 0x00AA0002, 0x130, 12));
    QVERIFY(p.start());
    ConfigPage* page = p.f.page.get();
    p.f.reply(0x0C02, 3, 2);
    p.load({});
    p.boxes.clear();
    p.f.writes.clear();
    p.f.echoWrites = true;
    QVERIFY(testkit::chooseItem(page->can1SpeedBox, 1)); // 800 kbps, Ok to the question
    QCOMPARE(p.waitEnd(CanOpSpeedChange), int(CanOpFailed));
    QCOMPARE(p.boxes.size(), 2);
    if (another) {
        QCOMPARE(p.boxes.last(), QString("CAN speed change has failed.\nThe control unit goes back to the CAN speed it "
                                         "had. The new speed was sent to the CAN devices SN 11141122, SN 11141121 in "
                                         "their configuration mode, and not every one took it: any that did runs at "
                                         "it until the CAN1 speed is set again."));
        QCOMPARE(p.rig.bus.device(1).speed, 1);
    } else {
        QCOMPARE(p.boxes.last(),
                 QString("CAN speed change has failed.\nThe devices keep their CAN speed, and so does the control unit."));
    }
    QCOMPARE(p.f.writes, (QList<QPair<int, quint32>>{{0x0C02, 1}, {0x0C02, 3}}));
    QCOMPARE(page->can1SpeedBox->currentData().toInt(), 3);
    // A device whose answer stopped short may have taken the speed.
    if (!cutShort)
        QCOMPARE(p.rig.bus.device(0).speed, -1);
    QVERIFY(page->discoverButton->isEnabled());
    QCOMPARE(page->cursor().shape(), Qt::ArrowCursor);
}

QTEST_MAIN(TestTabCanSpeedFailLink)
#include "tst_tab_can_speed_fail_link.moc"
