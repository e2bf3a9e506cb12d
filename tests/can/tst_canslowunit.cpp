// A unit whose replies all come 1.5 s late, its devices' answers among them:
// the real link, the control-unit emulator and a CAN device behind it.
#include "CanJobTestSupport.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

class TstCanSlowUnit : public QObject
{
    Q_OBJECT
private slots:
    void init() { QLoggingCategory::setFilterRules(QStringLiteral("bms.can.debug=false")); }
    void commitWaitsForTheSlowUnit();
};

// The commit's mode requests and every step wait as long as the unit takes
// to answer: the current sensor takes its identifiers and leaves its mode,
// and the unit leaves its own.
void TstCanSlowUnit::commitWaitsForTheSlowUnit()
{
    CanSimRig rig;
    const int sensor = rig.bus.addDevice(device(2, 0x63, 0x330, 0));
    rig.link.sim.setReplyDelay(1500);
    QVERIFY(rig.start());
    QSignalSpy status(rig.cc, &canConfig::sigCanDeviceOperationStatus);
    rig.cc->clearCommitLists();
    rig.cc->addCommitDevice(2, 0x63);
    QVERIFY(rig.cc->startCommit(0x100, false, 2));
    QCOMPARE(waitStatus(status, CanOpCommit), int(CanOpFinished));
    quint8 st = 0, cells = 0;
    quint32 serial = 0;
    quint16 type = 0, id = 0;
    QVERIFY(rig.cc->commitDeviceResult(0, st, serial, type, cells, id));
    QCOMPARE(int(st), int(CommitConfigured));
    const CanBusSim::Device d = rig.bus.device(sensor);
    QCOMPARE(d.baseId, 0x101u);
    QCOMPARE(d.secondaryId, 0x100u);
    QCOMPARE(d.speed, 2);
    QVERIFY(!d.configMode);
    QCOMPARE(rig.cc->devicesLeftText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.link.sim.configMode(), 10000);
}

QTEST_MAIN(TstCanSlowUnit)
#include "tst_canslowunit.moc"
