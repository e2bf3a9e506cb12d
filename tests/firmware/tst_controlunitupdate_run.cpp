// The control unit's update run by itself, without a window: a view that
// records what it is told to show, the emulated unit (its bootloader
// included) through the real transport, and the write-back of the kept
// configuration behind a recording view of its own. The unit's record is the
// witness. Refused starts change nothing; an update goes through its texts
// once each and ends with the copy back in the unit; a cut during the image
// ends it; the copy kept after a factory reset goes back only while it is the
// user's latest, and the user is asked when the unit changed since; an image
// this program does not support is said as such.
#include "ConfigurationRestore.h"
#include "ControlUnitUpdate.h"
#include "EmulatedUnitLink.h"
#include "FirmwareImagesSim.h"
#include "ImageFiles.h"
#include "JobRunner.h"
#include "LinkRig.h"
#include "ParamCache.h"
#include "ParamReplyWait.h"
#include "QuickTiming.h"
#include "SavedConfiguration.h"
#include "Y5FwUpdater.h"

#include <QBuffer>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

constexpr int kWaitMs = 60000;
constexpr quint16 kCapacity = 0x01F5;

QString paramLine(int id, quint32 value)
{
    const int digits = 2 << ((id >> 8) & 3);
    return QString("CF2,%1,%2").arg(id, 4, 16, QChar('0')).arg(value, digits, 16, QChar('0')).toUpper();
}

// The update, its unit and what the view was told.
class UpdateRun : public ControlUnitView, public ConfigurationRestoreView
{
public:
    EmulatedUnitLink link;
    ScriptedAsker asker{ScriptedAsker::Yes};
    ControlUnitUpdate update{this};
    // What the page would hold.
    QByteArray imageBytes;
    QString shownVersion;
    bool linked = false;
    bool configurationRead = true;
    // Recorded.
    QStringList statuses, messages, questions;
    bool answer = true;
    bool active = false;

    explicit UpdateRun(const EmulatedUnit::Options& options) : link(options) {}
    ~UpdateRun() override
    {
        link.handler.requestStop();
        link.comm->requestStop();
        if (keepAlive.isRunning()) {
            keepAlive.quit();
            keepAlive.wait(5000);
        }
        link.stop();
    }

    bool start()
    {
        Y5ProtocolHandler& h = link.handler;
        h.setTiming(testkit::quickUnitTiming());
        h.setFirmwareUpdaterFactory(Y5FwUpdater::factory());
        h.setUserQuestionAsker(&asker);
        QObject::connect(&h, &Y5ProtocolHandler::sigLogin, &context, [this] {
            link.handler.sendPassword(EmulatedUnit::password(1));
            link.handler.answerLogin();
        });
        QObject::connect(link.comm, &CommunicatorBase::sigFirmwareUpdateProgress, &context,
                         [this](int value, int kind, const QString& text) { update.progress(value, kind, text); });
        QObject::connect(link.comm, &Communicator::sigStatusChanged, &context, [this](int status) {
            const bool now = status != 0 && link.handler.isConnected();
            if (now != linked) {
                linked = now;
                update.linkChanged(now);
            }
            // The page reads the configuration back on the firmware's link
            // after a write-back: a moment's reading.
            if (now && readBackDue && !link.handler.isBootMode()) {
                readBackDue = false;
                readingLooks = 3;
            }
        });
        QObject::connect(&h, &Y5ProtocolHandler::sigLoadConfigurationFromHardDrive, &context,
                         [this] { writeBack(); });
        ControlUnitUpdateServices s;
        s.saveConfiguration = [this] { return saveConfiguration(); };
        s.configurationRead = [this] { return configurationRead; };
        // A reading seen by whoever looks a few times, then done.
        s.configurationLoading = [this] { return readingLooks > 0 && readingLooks--; };
        s.bmsSerialNumber = [this] { return link.sim.serial().toUInt(nullptr, 16); };
        update.setServices(s);
        runner.setHandler([this] { return &link.handler; });
        replies = std::make_shared<ParamReplyWait>();
        ParamReplyWait::followLink(replies, &h);
        QObject::connect(&pump, &QTimer::timeout, &context, [this] {
            // As the window's pump: the update reads the unit's lines itself.
            if (link.handler.isFirmwareUpdating())
                return;
            QString line;
            int id = 0;
            QString value;
            while (link.handler.getSentence(line)) {
                runner.takeLine(line);
                if (parseParamReplyLine(line, &id, &value))
                    replies->noteReply(id, value);
            }
        });
        pump.start(1);
        if (!link.start())
            return false;
        // The window's keep-alive loop: it sees the unit leave its bootloader.
        keepAlive.setObjectName("Y5 Handler Thread");
        QObject::connect(&keepAlive, &QThread::started, [this] { link.handler.run(); });
        keepAlive.start();
        return QTest::qWaitFor([this] { return linked; }, kWaitMs);
    }

    bool openImage(const QString& version)
    {
        QByteArray file = FirmwareImagesSim::legacyFile("BMS2", version, 0, FirmwareImagesSim::legacyFirmware(version));
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        const ControlUnitImageFile r =
            readControlUnitImage(buffer, link.handler.deviceKind(), link.sim.serial().toUInt(nullptr, 16));
        if (!r.ok)
            return false;
        imageBytes = r.image;
        shownVersion = r.versionValue;
        update.setImage(r.versionText, r.target);
        update.dropOutcome();
        return true;
    }
    // Started, and run until its outcome.
    bool runUpdate()
    {
        update.start(&link.handler);
        return QTest::qWaitFor([this] { return !update.isActive(); }, kWaitMs);
    }
    QString status() const { return statuses.isEmpty() ? QString() : statuses.last(); }

    // --- ControlUnitView
    Y5ProtocolHandler* handler() const override { return &const_cast<UpdateRun*>(this)->link.handler; }
    Communicator* transport() const override { return link.comm; }
    bool isLinked() const override { return linked; }
    bool canJobBusy() const override { return false; }
    const QByteArray& image() const override { return imageBytes; }
    QString shownImageVersion() const override { return shownVersion; }
    bool keepsStatistics(const QString&) const override { return false; }
    void setUpdateActive(bool on) override { active = on; }
    void setUpdateRunning(bool) override {}
    void refreshUpdateButtons() override {}
    void setStatus(const QString& text) override
    {
        if (statuses.isEmpty() || statuses.last() != text)
            statuses << text;
    }
    void showStatusLine() override {}
    void showProgress(bool) override {}
    void setBar(int) override {}
    void setBarValue(int) override {}
    void setBarBusy() override {}
    void showStopWait(bool) override {}
    void showMessage(const QString& text) override { messages << text; }
    bool ask(const QString& text) override
    {
        questions << text;
        return answer;
    }
    int unitWaitShowMs() const override { return 2000; }
    int factoryResetWaitSteps() const override { return 50; }

    // --- ConfigurationRestoreView
    void progress(int percent) override { update.progress(percent, 2, QString()); }
    void warn(const QString& text) override { messages << text; }
    void ended(quint32 serial, int inUnit, int total, bool restKept) override
    {
        update.restoreEnded(serial, inUnit, total, restKept);
    }
    void readBackAfterReset(quint32) override { readBackDue = true; }

private:
    bool saveConfiguration()
    {
        // What the page read is what the unit holds.
        QList<ParamCache::Value> values;
        const QMap<quint16, quint32> held = link.sim.params();
        for (auto it = held.cbegin(); it != held.cend(); ++it)
            if (it.key() < 0x1000 && ((it.key() >> 8) & 3) < 3)
                values << ParamCache::Value{it.key(), it.value()};
        QSettings settings;
        const quint32 serial = link.sim.serial().toUInt(nullptr, 16);
        if (!ParamCache::save(settings, serial, values))
            return false;
        SavedConfiguration::copyTaken(settings, serial);
        return true;
    }
    void writeBack()
    {
        ConfigurationRestoreServices s;
        s.handler = [this] { return &link.handler; };
        s.transport = [this] { return link.comm; };
        s.writeLine = [](int id, quint32 value, const QString&) { return paramLine(id, value); };
        s.runner = [this] { return &runner; };
        s.resetUnit = [this] { link.handler.sendReset(20); };
        quint32 serial = 0;
        link.handler.identifiedSerial(&serial);
        restore = std::make_unique<ConfigurationRestore>(this, s, serial);
        restore->start();
    }

    QObject context;
    QThread keepAlive;
    QTimer pump;
    JobRunner runner;
    std::shared_ptr<ParamReplyWait> replies;
    std::unique_ptr<ConfigurationRestore> restore;
    bool readBackDue = false;
    int readingLooks = 0;
};

EmulatedUnit::Options unitOptions()
{
    EmulatedUnit::Options o;
    o.serial = "0000CAFE";
    o.loginLevel = 1;
    return o;
}

int countOf(const ControlUnitSim& sim, const QString& sentence)
{
    return sim.goodSentences().count(sentence);
}

} // namespace

class TestControlUnitUpdateRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void refusedStartChangesNothing_data();
    void refusedStartChangesNothing();
    void updateGoesThroughItsTextsOnce();
    void cutDuringTheImage();
    void keptCopyGoesBackOnlyWhileLatest_data();
    void keptCopyGoesBackOnlyWhileLatest();
    void unsupportedImageIsSaid();
};

void TestControlUnitUpdateRun::init()
{
    QCoreApplication::setOrganizationName("bms-tests");
    QCoreApplication::setApplicationName("tst_controlunitupdate_run");
    QSettings().clear();
}

void TestControlUnitUpdateRun::refusedStartChangesNothing_data()
{
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("said");
    QTest::newRow("not read") << "notRead" << "Update not started: the configuration has not been read";
    QTest::newRow("no link") << "noLink" << "Update not started: there is no link to the Control Unit.";
    QTest::newRow("other unit's image") << "misfit" << "The firmware is for different device!";
}

// A refused start says why once, changes nothing in the unit, and leaves
// no update running.
void TestControlUnitUpdateRun::refusedStartChangesNothing()
{
    QFETCH(QString, why);
    QFETCH(QString, said);
    UpdateRun run(unitOptions());
    QVERIFY(run.start());
    QVERIFY(run.openImage("2.1.5.0"));
    if (why == "notRead")
        run.configurationRead = false;
    if (why == "noLink")
        run.linked = false;
    if (why == "misfit") {
        // The file of a "BMS3" unit's kind for this "BMS2".
        ControlUnitImageTarget target;
        target.deviceKind = "BMS3";
        run.update.setImage("2.1.5.0", target);
    }
    run.link.sim.clearReceived();
    QVERIFY(run.runUpdate());
    QCOMPARE(run.messages.size(), 1);
    QVERIFY2(run.messages.first().startsWith(said),
             qPrintable(run.messages.first()));
    QVERIFY(!run.active);
    QCOMPARE(countOf(run.link.sim, "RS1,") + countOf(run.link.sim, "FD1,"), 0);
    QVERIFY(!SavedConfiguration::hasEntries(QSettings(), 0xCAFE));
}

// The update saves the configuration, writes the image, writes the copy back
// after the unit's factory reset, and ends once the configuration was read
// back. The status line goes through each of its texts once.
void TestControlUnitUpdateRun::updateGoesThroughItsTextsOnce()
{
    UpdateRun run(unitOptions());
    QVERIFY(run.start());
    run.link.sim.changeParam(kCapacity, 1234);
    QVERIFY(run.openImage("2.1.5.0"));
    QVERIFY(run.runUpdate());
    QCOMPARE(run.status(), QString("Loading configuration complete."));
    QCOMPARE(run.link.sim.param(kCapacity), 1234u);
    QCOMPARE(run.link.sim.factoryResets(), 1);
    QCOMPARE(run.messages, QStringList{});
    QVERIFY(!SavedConfiguration::hasEntries(QSettings(), 0xCAFE));
    // After the write-back: the unit's restart, its read-back, the end.
    const int written = run.statuses.lastIndexOf("Loading configuration to BMS...");
    QVERIFY(written >= 0);
    QCOMPARE(run.statuses.mid(written + 1),
             QStringList({"Waiting for the Control Unit to start its firmware...", "Loading configuration from BMS...",
                          "Loading configuration complete."}));
    QStringList fromStart = run.statuses.mid(run.statuses.indexOf("Saving configuration..."));
    QVERIFY2(fromStart.removeDuplicates() == 0, qPrintable(run.statuses.join('|')));
}

// The unit's power goes during the image: the update ends, saying so, and
// the copy saved at its start stays kept for the unit.
void TestControlUnitUpdateRun::cutDuringTheImage()
{
    UpdateRun run(unitOptions());
    QVERIFY(run.start());
    QVERIFY(run.openImage("2.1.5.0"));
    bool cut = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!cut && run.status() == "Updating firmware...") {
            cut = true;
            run.link.sim.switchOff();
        }
    });
    watch.start(1);
    QVERIFY(run.runUpdate());
    QVERIFY(cut);
    QVERIFY2(run.status().startsWith("Update failed!") || run.status().contains("did not finish"),
             qPrintable(run.status()));
    QVERIFY(SavedConfiguration::hasKeptValues(QSettings(), 0xCAFE));
    QCOMPARE(run.link.sim.factoryResets(), 0);
}

void TestControlUnitUpdateRun::keptCopyGoesBackOnlyWhileLatest_data()
{
    QTest::addColumn<QString>("since");   // what happened since the copy was kept
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("answer");     // Yes: the copy
    QTest::addColumn<quint32>("expected"); // the capacity after the update
    QTest::newRow("copy") << "" << false << true << 999u;
    QTest::newRow("wholeFile") << "whole" << false << true << 1011u;
    QTest::newRow("declinedThenWrite") << "declined" << false << true << 1011u;
    QTest::newRow("writeThenYes") << "write" << true << true << 999u;
    QTest::newRow("writeThenNo") << "write" << true << false << 1011u;
}

// A copy kept after a factory reset (capacity 99.9) and the unit holding
// 101.1: the update writes back the user's latest, asking when it cannot
// tell, the question naming both by date.
void TestControlUnitUpdateRun::keptCopyGoesBackOnlyWhileLatest()
{
    QFETCH(QString, since);
    QFETCH(bool, asked);
    QFETCH(bool, answer);
    QFETCH(quint32, expected);
    UpdateRun run(unitOptions());
    QVERIFY(run.start());
    const quint32 serial = 0xCAFE;
    {
        QSettings settings;
        run.link.sim.changeParam(kCapacity, 999);
        QList<ParamCache::Value> values;
        const QMap<quint16, quint32> held = run.link.sim.params();
        for (auto it = held.cbegin(); it != held.cend(); ++it)
            if (it.key() < 0x1000 && ((it.key() >> 8) & 3) < 3)
                values << ParamCache::Value{it.key(), it.value()};
        QVERIFY(ParamCache::save(settings, serial, values));
        SavedConfiguration::copyTaken(settings, serial);
        settings.setValue(SavedConfiguration::keptAfterResetKey(serial), true);
        run.link.sim.changeParam(kCapacity, 1011);
        if (since == "whole")
            SavedConfiguration::unitConfigurationIsNewest(settings, serial);
        if (since == "declined")
            SavedConfiguration::noteRestDeclined(settings, serial);
        if (since == "declined" || since == "write")
            SavedConfiguration::noteUserWrites(settings, serial);
    }
    run.answer = answer;
    QVERIFY(run.openImage("2.1.5.0"));
    QVERIFY(run.runUpdate());
    QCOMPARE(run.status(), QString("Loading configuration complete."));
    QCOMPARE(run.questions.size(), asked ? 1 : 0);
    if (asked) {
        const QString q = run.questions.first();
        QVERIFY2(q.startsWith("Which configuration should the Control Unit SN 51966 have after the update?"),
                 qPrintable(q));
        const QString today = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
        QCOMPARE(q.count(today), 4);
    }
    QCOMPARE(run.link.sim.param(kCapacity), expected);
}

// The unit starts the new image, whose firmware this program does not
// support; Yes to the question puts it into its bootloader. The outcome says
// that, and the question is not asked again when the bootloader starts that
// firmware once more.
void TestControlUnitUpdateRun::unsupportedImageIsSaid()
{
    UpdateRun run(unitOptions());
    QVERIFY(run.start());
    QVERIFY(run.openImage("beta-2.1.6"));
    run.update.start(&run.link.handler);
    // Once the image runs, the bootloader it is sent back to starts it again
    // soon; the update's own entry into it waits the usual time for the
    // image, however slowly a busy machine gets there.
    QTRY_VERIFY_WITH_TIMEOUT(run.link.sim.versionReply().endsWith(",beta-2.1.6"), kWaitMs);
    run.link.sim.setBootloaderWaitMs(1000);
    QTRY_VERIFY_WITH_TIMEOUT(!run.update.isActive(), kWaitMs);
    QVERIFY2(run.status().startsWith("Update failed! The Control Unit started the new firmware beta-2.1.6, which "
                                     "this program does not support."),
             qPrintable(run.status()));
    QCOMPARE(run.asker.asked().size(), 1);
    const int probes = run.link.sim.probeAnswerCount();
    QTRY_VERIFY_WITH_TIMEOUT(run.link.sim.probeAnswerCount() > probes
                                 && run.link.sim.mode() == ControlUnitSim::Mode::Bootloader,
                             kWaitMs);
    QCOMPARE(run.asker.asked().size(), 1);
    QVERIFY(run.status().startsWith("Update failed! The Control Unit started the new firmware beta-2.1.6"));
}

QTEST_MAIN(TestControlUnitUpdateRun)
#include "tst_controlunitupdate_run.moc"
