// The sentence pump against the control-unit emulator: lines reach the pages'
// hooks and the root map in order, and the link-state checks set the flags.
#include "BasePage.h"
#include "CISAConfig.h"
#include "Communicator.h"
#include "ConfigPageLink.h"
#include "FeatureBitmaps.h"
#include "FeatureSupportTable.h"
#include "StatisticsPage.h"
#include "SentencePump.h"
#include "SimLink.h"
#include "ToshibaSCiBModuleConfig.h"
#include "canConfig.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTest>

namespace {

// Every hook call as "name:line", shared by the recording pages and the pump's lambdas. start()
// clears it, and tests clear it again before sending their own lines.
QStringList g_calls;

// A page whose only behaviour is to record each sentence it is given, under its name.
class RecordingPage : public BasePage
{
public:
    RecordingPage(const QString& name, Communicator* c) : BasePage(nullptr, c, nullptr, nullptr), name_(name) {}
    void processSentence(const QString& sentence) override { g_calls << name_ + ":" + sentence; }

private:
    QString name_;
};

// The emulator and the real link, with a pump fed from the transport's signal.
struct Rig
{
    SimLink link;
    bool canUpdateBusy = false;
    // Each configurator gets its own HandlerCanLink over the same emulated handler.
    canConfig can{std::make_unique<HandlerCanLink>(&link.handler)};
    ToshibaSCiBModuleConfig scib{std::make_unique<HandlerCanLink>(&link.handler)};
    CISAConfig cisa{std::make_unique<HandlerCanLink>(&link.handler)};
    // Created by start() and deleted by the destructor; they stay null, and deleting them does
    // nothing, if start() is never called.
    RecordingPage* config = nullptr;
    RecordingPage* status = nullptr;
    RecordingPage* update = nullptr;
    SentencePump pump;

    bool start()
    {
        g_calls.clear();
        config = new RecordingPage("config", link.comm);
        status = new RecordingPage("status", link.comm);
        update = new RecordingPage("update", link.comm);
        pump.handler = &link.handler;
        // The pump reads the flag through this lambda on each call, so a test can flip
        // canUpdateBusy after start().
        pump.canUpdateBusy = [this] { return canUpdateBusy; };
        // The hooks run in this order, config then status then update, before the root map.
        pump.pages = {config, status, update};
        pump.canConfigurator = &can;
        pump.cisaConfig = &cisa;
        pump.scibConfig = &scib;
        pump.chargingLine = [](const QString& l) { g_calls << "charging:" + l; };
        pump.rootMap = [](const QString& l) { g_calls << "root:" + l; };
        // Joined before the link starts, so no line of the handshake bypasses the pump.
        joinSentencePump(&pump, link.comm);
        // By default CM1 is answered with "CM1,0" plus its first field. A query with field "1"
        // gets "CM1,01".
        link.sim.setHandler("CM1", [](ControlUnitSim& sim, const ControlUnitSim::Sentence& s) {
            sim.reply("CM1,0" + s.fields.value(0));
        });
        // Failures are returned rather than asserted, so each test checks start() with QVERIFY.
        if (!link.start() || !link.waitLinked())
            return false;
        // Lines of the handshake still on their way are not the test's: the
        // unit answered every question of it before this line.
        link.sim.reply("DB1,handshake over");
        if (!QTest::qWaitFor([] { return g_calls.contains("root:DB1,handshake over"); }, 30000))
            return false;
        g_calls.clear();
        link.handler.awaitUnitAnswer();
        return true;
    }
    ~Rig()
    {
        delete config;
        delete status;
        delete update;
    }
};

} // namespace

class TestSentencePump : public QObject
{
    Q_OBJECT
private slots:
    void linesReachHooksInOrderThenTheRootMap();
    void configurationModeFollowsCm1Replies();
    void awaitedLoginReply_data();
    void awaitedLoginReply();
    void deviceBannerOrVersionMeansTheUnitAnswered_data();
    void deviceBannerOrVersionMeansTheUnitAnswered();
    void linesWaitWhileFirmwareIsWritten();
    void statisticsExportCapture_data();
    void statisticsExportCapture();
};

void TestSentencePump::linesReachHooksInOrderThenTheRootMap()
{
    Rig rig;
    QVERIFY(rig.start());
    g_calls.clear();
    rig.link.sim.reply("ST1,1A,,3");
    rig.link.sim.reply("CS1,01");
    // Only the test's lines: the link's own questions may be answered between.
    const auto sent = [] { return g_calls.filter(QRegularExpression(":(ST1|CS1),")); };
    // Nine entries: four for ST1 (three pages and the root map) and five for CS1, which also
    // reaches the charging hook.
    QTRY_COMPARE(sent().size(), 9);
    // The charging hook sees CS1 first, ahead of the pages; ST1 never reaches it.
    QCOMPARE(sent(), (QStringList{"config:ST1,1A,,3", "status:ST1,1A,,3", "update:ST1,1A,,3", "root:ST1,1A,,3",
                                   "charging:CS1,01", "config:CS1,01", "status:CS1,01", "update:CS1,01",
                                   "root:CS1,01"}));
}

void TestSentencePump::configurationModeFollowsCm1Replies()
{
    Rig rig;
    QVERIFY(rig.start());
    // The link takes the reply before the pump hands it on: wait for both.
    rig.link.handler.sendSentence("CM1", ",1");
    QTRY_VERIFY2(g_calls.contains("root:CM1,01"), qPrintable(g_calls.join(" | ")));
    QVERIFY(rig.link.comm->isConfigModeActive());
    rig.link.handler.sendSentence("CM1", ",0");
    QTRY_VERIFY(g_calls.contains("root:CM1,00"));
    QVERIFY(!rig.link.comm->isConfigModeActive());
    // A one-character field leaves the mode as it is.
    rig.link.handler.sendSentence("CM1", ",1");
    // Two, because the first "CM1,01" is still in g_calls.
    QTRY_COMPARE(g_calls.count("root:CM1,01"), 2);
    QVERIFY(rig.link.comm->isConfigModeActive());
    // From here on the reply carries the one-character field "1", which must leave the mode
    // active.
    rig.link.sim.setHandler("CM1", [](ControlUnitSim& sim, const ControlUnitSim::Sentence&) { sim.reply("CM1,1"); });
    rig.link.handler.sendSentence("CM1", ",1");
    QTRY_VERIFY(g_calls.contains("root:CM1,1"));
    QVERIFY(rig.link.comm->isConfigModeActive());
}

void TestSentencePump::awaitedLoginReply_data()
{
    QTest::addColumn<bool>("awaited");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("accepted");
    // Levels 1 and 2 are accepted; level 0, a letter or a missing level is refused, and a reply no
    // one awaited is never accepted.
    QTest::newRow("level 2") << true << "PW1,2" << true;
    QTest::newRow("level 1") << true << "PW1,1" << true;
    QTest::newRow("level 0") << true << "PW1,0" << false;
    QTest::newRow("a letter") << true << "PW1,A" << false;
    QTest::newRow("no level") << true << "PW1" << false;
    QTest::newRow("not awaited") << false << "PW1,2" << false;
}

void TestSentencePump::awaitedLoginReply()
{
    QFETCH(bool, awaited);
    QFETCH(QString, reply);
    QFETCH(bool, accepted);
    Rig rig;
    QVERIFY(rig.start());
    rig.link.handler.awaitLogin(awaited);
    // Set so the check at the end shows that an awaited login reply clears the pending reset and
    // an unawaited one does not.
    rig.link.handler.setResetPending(true);
    // The unit's answer to the program's login query.
    rig.link.sim.setHandler("PW1", [reply](ControlUnitSim& sim, const ControlUnitSim::Sentence&) { sim.reply(reply); });
    rig.link.handler.sendPasswordQuery(0);
    QTRY_VERIFY(g_calls.contains("root:" + reply));
    QCOMPARE(rig.link.handler.isLoginAccepted(), accepted);
    // The awaited flag is cleared by the reply whether or not it was accepted.
    QVERIFY(!rig.link.handler.isLoginAwaited());
    // The login reply also ends a pending reset's wait.
    QCOMPARE(rig.link.handler.isResetPending(), !awaited);
}

void TestSentencePump::deviceBannerOrVersionMeansTheUnitAnswered_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("answered");
    // Only some DB1 lines count as the unit answering: a plain debug line does not. A VR1 version
    // line counts, an ST1 status line does not.
    QTest::newRow("banner") << "DB1,Kepo BMS firmware started" << true;
    QTest::newRow("debug line") << "DB1,CAN1 bus-off recovered" << false;
    QTest::newRow("version") << "VR1,BMS2,0001E240,2.1.4.2" << true;
    QTest::newRow("status line") << "ST1,1" << false;
}

void TestSentencePump::deviceBannerOrVersionMeansTheUnitAnswered()
{
    QFETCH(QString, line);
    QFETCH(bool, answered);
    Rig rig;
    QVERIFY(rig.start());
    rig.link.handler.awaitUnitAnswer();
    rig.link.sim.reply(line);
    QTRY_VERIFY(g_calls.contains("root:" + line));
    QCOMPARE(rig.link.handler.hasUnitAnswered(), answered);
}

void TestSentencePump::linesWaitWhileFirmwareIsWritten()
{
    Rig rig;
    QVERIFY(rig.start());
    // Drain by hand: the lines queue up first.
    QObject::disconnect(rig.link.comm, nullptr, &rig.pump, nullptr);
    rig.link.sim.reply("ST1,1");
    rig.link.sim.reply("ST1,2");
    // Waits until both lines are queued, so the drains below see both.
    QTRY_COMPARE(rig.link.handler.queuedSentenceCount(), 2);

    // First the handler's update flag, then the CAN update check, each alone blocks a drain: both
    // drains deliver nothing and both lines stay queued.
    rig.link.handler.updateRunning = true;
    rig.pump.drain();
    rig.link.handler.updateRunning = false;
    rig.canUpdateBusy = true;
    rig.pump.drain();
    QVERIFY(g_calls.isEmpty());
    QCOMPARE(rig.link.handler.queuedSentenceCount(), 2);

    rig.canUpdateBusy = false;
    // With both flags clear, one drain delivers both lines in the order they came.
    rig.pump.drain();
    QCOMPARE(rig.link.handler.queuedSentenceCount(), 0);
    QCOMPARE(g_calls.filter("root:"), (QStringList{"root:ST1,1", "root:ST1,2"}));
}

void TestSentencePump::statisticsExportCapture_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("stored");    // lines in the store that is written
    QTest::addColumn<bool>("manual");
    QTest::addColumn<int>("flagsAfter");
    // 0x00..0x35 sent; the automatic export leaves out 0x12 and 0x1E.
    QTest::newRow("automatic SS1") << int(StatisticsPage::ExportAutoSs1) << "SS1" << 52 << false << 0;
    QTest::newRow("manual SS1") << int(StatisticsPage::ExportManualSs1) << "SS1" << 54 << true << 0;
    // With only the SS2 export pending, SS1 lines store nothing and the flags stay as they were.
    QTest::newRow("SS1 while only SS2 is pending") << int(StatisticsPage::ExportAutoSs2) << "SS1" << 0 << false
                                                   << int(StatisticsPage::ExportAutoSs2);
    // SS2 ends at index 7 and clears both exports.
    QTest::newRow("manual SS2") << int(StatisticsPage::ExportManualSs2 | StatisticsPage::ExportAutoSs1) << "SS2" << 8
                                << true << 0;
}

void TestSentencePump::statisticsExportCapture()
{
    QFETCH(int, flags);
    QFETCH(QString, prefix);
    QFETCH(int, stored);
    QFETCH(bool, manual);
    QFETCH(int, flagsAfter);
    QCoreApplication::setOrganizationName(kStatisticsOrganisation);
    // The default-constructed appStore below opens the store named by this organisation and
    // application.
    QCoreApplication::setApplicationName("KEPO BMS Dadevoz Arezi");
    QSettings manualStore(kStatisticsOrganisation, kManualStatisticsStore);
    QSettings appStore;
    // Both stores are emptied first, so the key counts hold only this run's lines.
    manualStore.clear();
    appStore.clear();

    testkit::FeatureBitmap features;
    features.all = true;
    FeatureSupportTable table(&features);
    Communicator transport;
    StatisticsPage page(nullptr, &transport, nullptr, &table);
    page.StatisticsExportFlags = uint8_t(flags);
    SentencePump pump;
    pump.statisticsPage = &page;
    pump.featureTable = &table;
    // One line past the end is also sent (0x36 for SS1, 8 for SS2) to show that nothing after the
    // last index is stored.
    const int last = prefix == "SS1" ? 0x35 : 7;
    for (int i = 0; i <= last + 1; ++i)
        pump.handleLine(QString("%1,%2,00AB").arg(prefix).arg(i, 2, 16, QChar('0')).toUpper());
    // Synced so the counts read what the page has written.
    manualStore.sync();
    appStore.sync();
    QSettings& written = manual ? manualStore : appStore;
    QSettings& other = manual ? appStore : manualStore;
    QCOMPARE(written.allKeys().size(), stored);
    QCOMPARE(other.allKeys().size(), 0);
    QCOMPARE(int(page.StatisticsExportFlags), flagsAfter);
    if (stored && prefix == "SS1") {
        QCOMPARE(written.value("SS1,35,00AB").toInt(), 0);
        // Each line is stored under its whole text as the key. 0x12 is present only in the manual
        // export.
        QCOMPARE(written.contains("SS1,12,00AB"), manual);
        QVERIFY(!written.contains("SS1,36,00AB")); // after the end
    }
}

QTEST_MAIN(TestSentencePump)
#include "tst_sentencepump.moc"
