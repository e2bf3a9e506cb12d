// CAN speed change refused: by the devices (the real link and the
// control-unit emulator), at its start or while another job runs (a fake
// link).
#include "CanJobTestSupport.h"
#include "FakeCanLink.h"
#include "HeldAsker.h"

#include <QLoggingCategory>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTest>

class TstCanSpeedRefusals : public QObject
{
    Q_OBJECT
private slots:
    void init() { QLoggingCategory::setFilterRules(QStringLiteral("bms.can.debug=false")); }
    void speedChangeRefusedIsFailure();
    void deviceLeftAtItsSpeedIsNamed();
    void speedNotConfirmedByEveryDevice_data();
    void speedNotConfirmedByEveryDevice();
    void startRefusedOrBusy();
};

// A set-speed request refused twice: the devices are still released, and
// the job reports a failure instead of a finished change.
void TstCanSpeedRefusals::speedChangeRefusedIsFailure()
{
    CanSimRig rig;
    Device d = device(1, 42);
    d.speedStatus = 1;
    rig.bus.addDevice(d);
    QVERIFY(rig.start());
    QSignalSpy spy(rig.cc, &canConfig::sigCanDeviceOperationStatus);
    rig.cc->startSpeedChange(1);
    QCOMPARE(waitStatus(spy, CanOpSpeedChange), int(CanOpFailed));
    QCOMPARE(rig.bus.routeRequestCount(0x06), 2);
    QCOMPARE(rig.bus.device(0).leaveRequests, 1);
}

// Of three devices one never enters its configuration mode, and one does
// not leave it: the others take the new speed, and the user is told, in one
// box, which keeps its old one, which is still in its mode and when that
// one is taken out of it.
void TstCanSpeedRefusals::deviceLeftAtItsSpeedIsNamed()
{
    CanSimRig rig;
    rig.bus.addDevice(device(1, 42));
    Device refusing = device(1, 43);
    refusing.refuseEnter = true;
    rig.bus.addDevice(refusing);
    Device staying = device(1, 44);
    staying.leaveStatus = 1;
    rig.bus.addDevice(staying);
    QVERIFY(rig.start());
    testkit::HeldAsker asker;
    rig.cc->setQuestionAsker(&asker);
    QSignalSpy spy(rig.cc, &canConfig::sigCanDeviceOperationStatus);
    rig.cc->startSpeedChange(1);
    QCOMPARE(waitStatus(spy, CanOpSpeedChange), int(CanOpFinished));
    QTRY_COMPARE(asker.questions.size(), 1);
    QCOMPARE(asker.questions.first().kind, UserQuestion::Warning);
    const QString text = asker.questions.first().text;
    QVERIFY2(text.contains("keep their old CAN speed: SN 43."), qPrintable(text));
    QVERIFY2(text.contains("The CAN devices MWB140 SN 44 (it may hold the new CAN speed) may still be in their "
                           "configuration mode; the next CAN job on the BMS SN 123456 takes them out of it before "
                           "anything else."),
             qPrintable(text));
    QVERIFY(!text.contains("42"));
    QCOMPARE(rig.bus.device(2).speed, 1);
}

// Of two devices in their configuration mode one takes the set-speed
// request and answers it last; the other refuses it, or its answer is cut
// short: the change is not finished, though one answer said it was taken.
void TstCanSpeedRefusals::speedNotConfirmedByEveryDevice_data()
{
    QTest::addColumn<bool>("refuses");
    QTest::newRow("refused") << true;
    QTest::newRow("unanswered") << false;
}

void TstCanSpeedRefusals::speedNotConfirmedByEveryDevice()
{
    QFETCH(bool, refuses);
    CanSimRig rig;
    // The bus answers in the order it holds the devices.
    Device other = device(1, 43);
    if (refuses)
        other.speedStatus = 1;
    else
        other.shortAnswers.insert(0x06, 2);
    rig.bus.addDevice(other);
    rig.bus.addDevice(device(1, 42));
    QVERIFY(rig.start());
    QSignalSpy spy(rig.cc, &canConfig::sigCanDeviceOperationStatus);
    rig.cc->startSpeedChange(1);
    QCOMPARE(waitStatus(spy, CanOpSpeedChange), int(CanOpFailed));
    QCOMPARE(rig.bus.routeRequestCount(0x06), 2);
    QCOMPARE(addressed(rig.bus, 0x02), (QList<quint32>{43, 42}));
}

// A unit that refuses its configuration mode: no job, but the caller hears
// of it and the progress dialog does not stay behind.
void TstCanSpeedRefusals::startRefusedOrBusy()
{
    auto* link = new FakeCanLink;
    link->canModeWorks = false;
    link->plainModeWorks = false;
    canConfig cc{std::unique_ptr<CanLinkServices>(link)};
    QSignalSpy status(&cc, &canConfig::sigCanDeviceOperationStatus);
    QSignalSpy splitter(&cc, &canConfig::sigCanSplitterConfigFinish);
    cc.startSpeedChange(2);
    QVERIFY(!cc.isBusy());
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first(), (QList<QVariant>{int(CanOpFailed), int(CanOpSpeedChange)}));
    cc.addSplitterParam(1, 2, QStringLiteral("x"));
    cc.startSplitterConfig();
    QVERIFY(!cc.isBusy());
    QCOMPARE(splitter.size(), 1);
    QCOMPARE(splitter.first().at(0).toInt(), 6);
    QVERIFY(!cc.progressDialog()->isVisible());
    QVERIFY(link->sent.isEmpty());

    // One job at a time: every other start is refused without touching the
    // unit's mode or the running job, and without a status of its own (the
    // caller says so); the splitter set-up reports its own failure code.
    link->canModeWorks = true;
    QVERIFY(cc.startSpeedChange(2));
    QVERIFY(cc.isSpeedChangeRunning());
    status.clear();
    splitter.clear();
    const int modes = link->canModes.size() + link->plainModes.size();
    QVERIFY(!cc.startSpeedChange(3));
    QVERIFY(!cc.startDiscovery(false));
    QVERIFY(!cc.startCommit(0x10, false, 2));
    QVERIFY(!cc.startSingleModuleCommit(0, 9, 1, 12, 0x10, false, 2));
    cc.startSplitterConfig();
    QVERIFY(status.isEmpty());
    QCOMPARE(splitter.size(), 1);
    QCOMPARE(splitter.first().at(0).toInt(), 6);
    QCOMPARE(link->canModes.size() + link->plainModes.size(), modes);
    QVERIFY(cc.isSpeedChangeRunning());
    QVERIFY(!cc.progressDialog()->isVisible());
}

QTEST_MAIN(TstCanSpeedRefusals)
#include "tst_canspeed_refusals.moc"
