// The IVT-S sensor jobs end to end: the real link, the control-unit
// emulator and an IVT-S sensor behind it.
#include "CISAConfig.h"
#include "CanBusSim.h"
#include "CanLinkServices.h"
#include "HeldBox.h"
#include "IsaSensorService.h"
#include "IvtSensorSim.h"
#include "SimLink.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

namespace {
// Upper bound on how long waitEnd polls for an end status; a job that has not ended by then is
// reported as -1.
constexpr int kJobTimeoutMs = 60000;

// Holds one emulated link, one CAN bus and one IVT-S sensor, all wired to a CISAConfig. Its
// handlers record what the page would show, and pump feeds the link's replies into the job.
class IsaRig : public QObject
{
public:
    SimLink link;
    CanBusSim bus;
    // The sensor only hears requests once start() has installed the bus on link.sim.
    IvtSensorSim sensor{bus};
    CISAConfig* isa = nullptr;
    // Serials passed to the sensor-found handler, in order of arrival.
    QList<quint32> serialsFound;
    QList<quint16> idsFound;
    // Warning texts in order; tests compare the whole list, so one extra warning fails them.
    QStringList warnings;
    // What the page does with a found serial: Save starts the continuation.
    bool saveFoundSensor = true;

    IsaRig()
    {
        // The job reaches the protocol handler through a lambda, so it sees link.handler each time
        // it asks. The second lambda answers 0 for any argument.
        isa = new CISAConfig(std::make_unique<HandlerCanLink>([this] { return &link.handler; },
                                                             [](int) { return 0u; }));
        // The page's "Sensor found" question and its warnings hold the
        // caller as their boxes do.
        isa->setSensorFoundHandler([this](quint32 s) {
            testkit::holdLikeABox();
            serialsFound.append(s);
            // With saveFoundSensor set, discovery is started again with 0xE6 from inside the
            // handler; discoveryConfiguresSensor relies on this continuation. Otherwise the found
            // sensor is discarded, and only the 0x7B request is ever sent.
            if (saveFoundSensor)
                isa->startDiscover(0xE6);
            else
                isa->discardFoundSensor();
        });
        isa->setCanIdHandler([this](quint16 id) { idsFound.append(id); });
        isa->setWarningHandler([this](const QString& text) {
            testkit::holdLikeABox();
            warnings.append(text);
        });
        // Queued, so pump runs from the event loop after the signal's emission has returned, not
        // inside it.
        connect(link.comm, &CommunicatorBase::sigReceivedSentence, this, &IsaRig::pump, Qt::QueuedConnection);
        joinCurrentSensorToTransport(isa, link.comm);
    }
    ~IsaRig() override
    {
        // The bus and the link are stopped before the job object they feed is deleted.
        bus.stop();
        link.stop();
        delete isa;
    }
    bool start()
    {
        // The bus must be installed before link.start(), or the unit's first traffic would find no
        // sensor.
        bus.install(link.sim);
        if (!link.start() || !link.waitLinked())
            return false;
        QElapsedTimer t;
        t.start();
        // Polls every 5 ms for up to 60 s. On timeout it logs the last 400 characters of what the
        // unit received, then returns false.
        while (!link.handler.isFeatureBitmapValid() && t.elapsed() < 60000)
            QTest::qWait(5);
        if (!link.handler.isFeatureBitmapValid())
            qWarning("gave up waiting for the unit's feature bitmap; the unit received: %s",
                     qPrintable(link.sim.goodSentences().join(QLatin1Char(' ')).right(400)));
        return link.handler.isFeatureBitmapValid();
    }
    void pump()
    {
        QString line;
        // Drains every pending sentence, since one queued call may find several sentences or none.
        while (link.handler.getSentence(line))
            isa->handleCanReply(line);
    }
    // The last end status of the operation, or -1.
    static int waitEnd(QSignalSpy& spy, int operation)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kJobTimeoutMs) {
            // Scans newest first. A status of 0 marks a job's start, not its end, so it is
            // skipped. Example: entries {0,6} then {1,6} give 1 for operation 6. Operation 5 is
            // used for discovery and 6 for commit; 1 means success and 2 means failure.
            for (int i = spy.size() - 1; i >= 0; --i)
                if (spy.at(i).at(1).toInt() == operation && spy.at(i).at(0).toInt() != 0)
                    return spy.at(i).at(0).toInt();
            QTest::qWait(5);
        }
        return -1;
    }
    QList<quint8> commands() const
    {
        QList<quint8> list;
        // Keeps only the first byte of each request, its command code, in the order the sensor got
        // them.
        for (const QByteArray& r : sensor.requests())
            list.append(quint8(r.at(0)));
        return list;
    }
};
} // namespace

class TstIsaConfig : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test, silencing the bms.isa debug category.
    void init() { QLoggingCategory::setFilterRules(QStringLiteral("bms.isa.debug=false")); }
    void discoveryConfiguresSensor();
    void discardedSensorLeavesConfigMode();
    void commitMovesSensor();
    void commitStoreRefused();
    void speedChange();
    void commitNeedsKnownSensor();
    void failures_data();
    void failures();
    void foreignRepliesIgnored();
};

// 7B, then after Save: 50, 34 00 01, 20..27, 32, 34 01 01; the serial and
// the base id go to the page.
void TstIsaConfig::discoveryConfiguresSensor()
{
    IsaRig rig;
    rig.sensor.update([](IvtSensorSim::State& s) {
        s.serial = 1234567;
        s.baseId = 0x521;
    });
    QVERIFY(rig.start());
    QSignalSpy spy(rig.isa, &CISAConfig::sigCanDeviceOperationStatus);
    rig.isa->startDiscover(0x01);
    QCOMPARE(IsaRig::waitEnd(spy, 5), 1);
    QCOMPARE(rig.serialsFound, QList<quint32>{1234567});
    QCOMPARE(rig.idsFound, QList<quint16>{0x521});
    QCOMPARE(rig.commands(), (QList<quint8>{0x7B, 0x50, 0x34, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                            0x32, 0x34}));
    // Index 1 is the request that follows 0x7B, the 0x50 base-id request.
    const QByteArray baseIdRequest = rig.sensor.requests().at(1);
    // Compared as hex, so a mismatch prints both byte strings.
    QCOMPARE(baseIdRequest.toHex(), QByteArray("50000000" "12d68700"));
    const IvtSensorSim::State s = rig.sensor.state();
    // Exactly one store and one run: the configuration sequence was not repeated.
    QCOMPARE(s.stores, 1);
    QCOMPARE(s.runs, 1);
    QVERIFY(!s.stopped);
    QCOMPARE(s.resultMode[0], 0x42);
    QCOMPARE(s.resultMode[7], 0x40);
    QVERIFY(rig.warnings.isEmpty());
    QCOMPARE(rig.isa->sensorSerial(), 1234567u);
    QVERIFY(!rig.isa->isBusy());
    // Config mode is left after the job's end status, hence the retrying check.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.link.sim.configMode(), 5000);
}

void TstIsaConfig::discardedSensorLeavesConfigMode()
{
    IsaRig rig;
    rig.saveFoundSensor = false;
    QVERIFY(rig.start());
    QSignalSpy spy(rig.isa, &CISAConfig::sigCanDeviceOperationStatus);
    rig.isa->startDiscover(0x01);
    QCOMPARE(IsaRig::waitEnd(spy, 5), 1);
    QCOMPARE(rig.serialsFound.size(), 1);
    // The discarded sensor gets nothing after the discovery request.
    QCOMPARE(rig.commands(), QList<quint8>{0x7B});
    QTRY_VERIFY_WITH_TIMEOUT(!rig.link.sim.configMode(), 5000);
}

// One request per tick without waiting; late answers put nothing back.
void TstIsaConfig::commitMovesSensor()
{
    IsaRig rig;
    rig.saveFoundSensor = false;
    QVERIFY(rig.start());
    QSignalSpy spy(rig.isa, &CISAConfig::sigCanDeviceOperationStatus);
    rig.isa->startDiscover(0x01);
    QCOMPARE(IsaRig::waitEnd(spy, 5), 1);
    spy.clear();
    rig.isa->setBaseCanId(0x1A5);
    rig.isa->setVerify(true);
    rig.isa->startCommit(0xF4);
    QCOMPARE(IsaRig::waitEnd(spy, 6), 1);
    QCOMPARE(spy.first(), (QList<QVariant>{0, 6}));
    // mid(1) drops the discovery's 0x7B; the rest is the commit's order.
    QCOMPARE(rig.commands().mid(1), (QList<quint8>{0x34, 0x10, 0x20, 0x32, 0x34}));
    QCOMPARE(rig.sensor.requests().at(2).toHex(), QByteArray("1001a500" "12d68700"));
    // Late answers arrive after the job: nothing is sent again.
    QTest::qWait(500);
    // Six requests: the discovery's one plus the commit's five. A late answer that caused a retry
    // would raise this count.
    QCOMPARE(rig.commands().size(), 6);
    QCOMPARE(rig.sensor.state().baseId, quint16(0x1A5));
    QCOMPARE(rig.sensor.state().stores, 1);
    QVERIFY(rig.warnings.isEmpty());
}

// A commit whose store the sensor refuses ends as failed and names the step.
void TstIsaConfig::commitStoreRefused()
{
    IsaRig rig;
    rig.saveFoundSensor = false;
    QVERIFY(rig.start());
    QSignalSpy spy(rig.isa, &CISAConfig::sigCanDeviceOperationStatus);
    rig.isa->startDiscover(0x01);
    QCOMPARE(IsaRig::waitEnd(spy, 5), 1);
    // Set after discovery, so only the commit's store step fails.
    rig.sensor.update([](IvtSensorSim::State& s) { s.storeFails = true; });
    spy.clear();
    rig.isa->startCommit(0xF4);
    QCOMPARE(IsaRig::waitEnd(spy, 6), 2);
    QCOMPARE(rig.warnings, QStringList{"The ISAScale sensor did not confirm its configuration.\nConfirmed: stop "
                                       "mode, CAN ID, result configuration, run mode.\nNot confirmed: storing the "
                                       "configuration.\nReconnect sensor and try again."});
    QTRY_VERIFY_WITH_TIMEOUT(!rig.link.sim.configMode(), 5000);
}

void TstIsaConfig::speedChange()
{
    IsaRig rig;
    rig.saveFoundSensor = false;
    QVERIFY(rig.start());
    QSignalSpy spy(rig.isa, &CISAConfig::sigCanDeviceOperationStatus);
    rig.isa->startDiscover(0x01);
    QCOMPARE(IsaRig::waitEnd(spy, 5), 1);
    // The mapping is checked at speeds 1 and 3; speed 2 is what the commit then sends.
    QCOMPARE(CISAConfig::bitRateForSpeed(1), quint8(0));
    QCOMPARE(CISAConfig::bitRateForSpeed(3), quint8(8));
    rig.isa->setBitRateCode(CISAConfig::bitRateForSpeed(2));
    spy.clear();
    rig.isa->startCommit(0x0C);
    QCOMPARE(IsaRig::waitEnd(spy, 6), 1);
    // With mask 0x0C the commit sends exactly two requests after discovery.
    QCOMPARE(rig.sensor.requests().mid(1).size(), 2);
    QCOMPARE(rig.sensor.requests().at(2).toHex(), QByteArray("3a04000000000000"));
    QCOMPARE(rig.sensor.state().bitRate, 4);
}

void TstIsaConfig::commitNeedsKnownSensor()
{
    IsaRig rig;
    QVERIFY(rig.start());
    QSignalSpy spy(rig.isa, &CISAConfig::sigCanDeviceOperationStatus);
    // No discovery has run, so no sensor is known: the commit starts nothing, emits no status and
    // leaves config mode untouched.
    rig.isa->startCommit(0xF4);
    QVERIFY(!rig.isa->isBusy());
    QVERIFY(spy.isEmpty());
    QVERIFY(!rig.link.sim.configMode());
}

void TstIsaConfig::failures_data()
{
    // knob selects which single fault the sensor simulates, and tries is how often command must
    // appear among all requests.
    QTest::addColumn<int>("knob");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("tries");
    QTest::addColumn<quint8>("command");
    QTest::newRow("silent") << 0 << "The ISAScale sensor did not answer.\nReconnect sensor and try again." << 3
                            << quint8(0x50);
    QTest::newRow("stop refused") << 1 << "ISAScale Failed switching to STOP mode." << 3 << quint8(0x34);
    QTest::newRow("base id 0") << 2 << "ISAScale Failed geting Base CAN ID.\nReconnect sensor and try again." << 3
                               << quint8(0x50);
    // After the stop the sensor took, the box says it may still be stopped.
    const QString stopped = "\nThe current sensor SN 1234567 may still be in its stop mode, not measuring: run the "
                            "current sensor discovery to start it again.";
    QTest::newRow("result config") << 3 << "ISAScale Failed result Config.\nReconnect sensor and try again." + stopped
                                   << 3 << quint8(0x20);
    QTest::newRow("store") << 4 << "ISAScale Failed to STORE configuration.\nReconnect sensor and try again." + stopped
                           << 3 << quint8(0x32);
}

// Three tries of the failing command, one warning, and a failure status.
void TstIsaConfig::failures()
{
    QFETCH(int, knob);
    QFETCH(QString, warning);
    QFETCH(int, tries);
    QFETCH(quint8, command);
    IsaRig rig;
    rig.saveFoundSensor = false;
    QVERIFY(rig.start());
    QSignalSpy spy(rig.isa, &CISAConfig::sigCanDeviceOperationStatus);
    rig.isa->startDiscover(0x01);
    QCOMPARE(IsaRig::waitEnd(spy, 5), 1);
    // Applied after a clean first discovery, so the serial is already known; each knob value sets
    // exactly one fault flag.
    rig.sensor.update([knob](IvtSensorSim::State& s) {
        s.silent = knob == 0;
        s.stopFails = knob == 1;
        s.zeroId = knob == 2;
        s.resultFails = knob == 3;
        s.storeFails = knob == 4;
    });
    spy.clear();
    // Starting with 0xE6 runs the configuring sequence directly, as the found handler does after
    // Save.
    rig.isa->startDiscover(0xE6);
    QCOMPARE(IsaRig::waitEnd(spy, 5), 2);
    QCOMPARE(rig.warnings, QStringList{warning});
    // The count covers every request, including the first discovery's, so commands that discovery
    // also sends must be allowed for in tries.
    QCOMPARE(rig.commands().count(command), tries);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.link.sim.configMode(), 5000);
}

// Answers on another id, with too few fields, or cut short before the
// serial's last byte change nothing.
void TstIsaConfig::foreignRepliesIgnored()
{
    // The link lambda returns nullptr, so handleCanReply is exercised on its own, with no
    // transport.
    CISAConfig isa{std::make_unique<HandlerCanLink>([] { return nullptr; }, [](int) { return 0u; })};
    QList<quint32> serials;
    isa.setSensorFoundHandler([&](quint32 s) {
        testkit::holdLikeABox();
        serials.append(s);
    });
    // Id 0x512 rather than 0x511: ignored.
    isa.handleCanReply(QStringLiteral("CN1,00000512,0,0,8,BB0012D687000000"));
    // No data field at all.
    isa.handleCanReply(QStringLiteral("CN1,00000511,0,0,8"));
    isa.handleCanReply(QStringLiteral("CN1,00000511,0,0,1,BB"));
    // Four data bytes where eight are declared: cut short before the serial's last byte.
    isa.handleCanReply(QStringLiteral("CN1,00000511,0,0,8,BB0012D6"));
    QVERIFY(serials.isEmpty());
    // The same reply, complete and on 0x511, is the only one reported.
    isa.handleCanReply(QStringLiteral("CN1,00000511,0,0,8,BB0012D687000000"));
    QCOMPARE(serials, QList<quint32>{1234567});
}

// Creates the application and runs each private slot, calling init() before every test.
QTEST_MAIN(TstIsaConfig)
#include "tst_isaconfig.moc"
