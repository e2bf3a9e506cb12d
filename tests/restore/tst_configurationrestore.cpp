// The write-back of a kept configuration run by itself, without a window:
// a view that records what it is told to draw, and the emulated unit through
// the real transport, its record the witness. The whole copy goes in and the
// unit is reset; a quit, a silent unit or another unit stop it, keep the
// rest for that unit, and say how far it came; a value the unit kept is
// named; a second write-back writes only the rest.
#include "ConfigurationRestore.h"
#include "JobRunner.h"
#include "ParamCache.h"
#include "ParamReplyWait.h"
#include "SavedConfiguration.h"
#include "SimLink.h"

#include <QCoreApplication>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr quint32 kSerial = 0x0001E240; // 123456
constexpr int kWaitMs = 30000;

// What the view was told.
struct RecordingView : ConfigurationRestoreView
{
    QList<int> shares;
    QStringList warnings;
    struct End
    {
        quint32 serial = 0;
        int inUnit = -1, total = -1;
        bool restKept = false;
    };
    QList<End> ends;
    QList<quint32> readBacks;
    std::function<void()> onProgress;

    void progress(int percent) override
    {
        shares << percent;
        if (onProgress)
            onProgress();
    }
    void warn(const QString& text) override { warnings << text; }
    void ended(quint32 serial, int inUnit, int total, bool restKept) override
    {
        ends << End{serial, inUnit, total, restKept};
    }
    void readBackAfterReset(quint32 serial) override { readBacks << serial; }
};

QString paramLine(int id, quint32 value)
{
    const int digits = 2 << ((id >> 8) & 3);
    return QString("CF2,%1,%2").arg(id, 4, 16, QChar('0')).arg(value, digits, 16, QChar('0')).toUpper();
}

} // namespace

class TestConfigurationRestore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void wholeCopyGoesInAndTheUnitIsReset();
    void stopKeepsTheRestForTheUnit_data();
    void stopKeepsTheRestForTheUnit();
    void valueTheUnitKeptIsNamed();

private:
    // The copy kept for the unit: values away from what it holds.
    void keepCopy(int count);
    std::unique_ptr<ConfigurationRestore> makeRestore();
    // The writes of the copy's values the unit received.
    int writesReceived() const;
    bool run(ConfigurationRestore& r)
    {
        r.start();
        return QTest::qWaitFor([&] { return !r.isRunning(); }, kWaitMs);
    }

    std::unique_ptr<SimLink> link;
    std::unique_ptr<JobRunner> runner;
    std::shared_ptr<ParamReplyWait> replies;
    RecordingView view;
    int imports = 0;
    bool holdImport = false;
    std::function<void()> importDone;
    QMap<quint16, quint32> copy;
    QTimer pump;
};

void TestConfigurationRestore::init()
{
    QCoreApplication::setOrganizationName("bms-tests");
    QCoreApplication::setApplicationName("tst_configurationrestore");
    QSettings().clear();
    // The emulated unit runs in this process: on a busy machine its echo
    // may come later than a real unit's ever does.
    ParamReplyWait::setReplyTimeoutMs(1000);
    view = RecordingView{};
    imports = 0;
    holdImport = false;
    importDone = nullptr;
    link = std::make_unique<SimLink>();
    link->sim.setVersion("BMS2", "0001E240", "2.1.5.0");
    QVERIFY(link->start());
    QVERIFY(link->waitLinked());
    runner = std::make_unique<JobRunner>();
    runner->setHandler([this] { return link ? &link->handler : nullptr; });
    replies = std::make_shared<ParamReplyWait>();
    ParamReplyWait::followLink(replies, &link->handler);
    // The window's pump: every line taken, the page's replies handled.
    QObject::disconnect(&pump, nullptr, nullptr, nullptr);
    connect(&pump, &QTimer::timeout, this, [this] {
        QString line;
        int id = 0;
        QString value;
        while (link->handler.getSentence(line)) {
            runner->takeLine(line);
            if (parseParamReplyLine(line, &id, &value))
                replies->noteReply(id, value);
        }
    });
    pump.start(1);
    // The update armed the restore for this unit, whose session it holds.
    link->handler.armRestore(kSerial);
    link->comm->restoreHold = true;
}

void TestConfigurationRestore::cleanup()
{
    pump.stop();
    runner.reset();
    link.reset();
    replies.reset();
}

void TestConfigurationRestore::keepCopy(int count)
{
    copy.clear();
    QList<ParamCache::Value> values;
    const QMap<quint16, quint32> factory = ControlUnitSim::factoryConfiguration();
    for (auto it = factory.cbegin(); it != factory.cend() && values.size() < count; ++it) {
        if (((it.key() >> 8) & 3) != 1 || it.key() >= 0x1000)
            continue; // 16-bit values
        link->sim.setParam(it.key(), it.value());
        const quint32 v = (it.value() + 1) & 0xFFFF;
        copy.insert(it.key(), v);
        values << ParamCache::Value{it.key(), v};
    }
    QCOMPARE(values.size(), count);
    QSettings settings;
    QVERIFY(ParamCache::save(settings, kSerial, values));
    SavedConfiguration::copyTaken(settings, kSerial);
    SavedConfiguration::markRestoreDue(settings, kSerial, QString());
}

std::unique_ptr<ConfigurationRestore> TestConfigurationRestore::makeRestore()
{
    ConfigurationRestoreServices s;
    s.handler = [this] { return &link->handler; };
    s.transport = [this] { return link->comm; };
    s.writeLine = [](int id, quint32 value, const QString&) { return paramLine(id, value); };
    s.namedForUser = [](int id, const QString& raw) { return QString("#%1 %2").arg(id, 4, 16, QChar('0')).arg(raw); };
    s.runner = [this] { return runner.get(); };
    s.importStatistics = [this](std::function<void()> done) {
        ++imports;
        // Ends later, as the import beside the window does; held by a test.
        importDone = std::move(done);
        if (!holdImport)
            QTimer::singleShot(0, this, [this] { importDone(); });
    };
    s.resetUnit = [this] { link->handler.sendReset(20); };
    return std::make_unique<ConfigurationRestore>(&view, s, kSerial);
}

int TestConfigurationRestore::writesReceived() const
{
    // A value written again (its echo late on a busy machine) counts once.
    QSet<quint16> ids;
    for (const QString& s : link->sim.goodSentences()) {
        const quint16 id = quint16(s.mid(4, 4).toUInt(nullptr, 16));
        if (s.startsWith("CF2,") && !s.endsWith(",?") && copy.contains(id))
            ids.insert(id);
    }
    return ids.size();
}

// Every value goes in once, the unit is reset, the statistics go back, and
// the page is told to read the unit back; the copy is gone.
void TestConfigurationRestore::wholeCopyGoesInAndTheUnitIsReset()
{
    keepCopy(40);
    auto restore = makeRestore();
    QSignalSpy status(link->comm, &CommunicatorBase::sigStatusChanged);
    // The unit restarts only after the statistics went back, and the
    // restore is over only then.
    holdImport = true;
    restore->start();
    QTRY_COMPARE_WITH_TIMEOUT(imports, 1, kWaitMs);
    QVERIFY(restore->isRunning());
    QVERIFY(view.ends.isEmpty());
    QVERIFY(!link->sim.goodSentences().contains("RS1,"));
    importDone();
    QTRY_VERIFY_WITH_TIMEOUT(!restore->isRunning(), kWaitMs);
    // The held session's end is reported as the restore ends: the window
    // takes the unit's next session as new, and reads it back.
    QVERIFY(status.contains(QVariantList{0}));
    for (auto it = copy.cbegin(); it != copy.cend(); ++it)
        QCOMPARE(link->sim.param(it.key()), it.value());
    QCOMPARE(writesReceived(), copy.size());
    QVERIFY(link->sim.waitForSentence("RS1,", kWaitMs));
    QCOMPARE(imports, 1);
    QCOMPARE(view.readBacks, QList<quint32>{kSerial});
    QCOMPARE(view.ends.size(), 1);
    QCOMPARE(view.ends.first().inUnit, copy.size());
    QCOMPARE(view.ends.first().total, copy.size());
    QVERIFY(!view.ends.first().restKept);
    QCOMPARE(view.warnings, QStringList{});
    QCOMPARE(view.shares.last(), 100);
    QVERIFY(!SavedConfiguration::hasEntries(QSettings(), kSerial));
    QVERIFY(!link->comm->restoreHold);
}

void TestConfigurationRestore::stopKeepsTheRestForTheUnit_data()
{
    QTest::addColumn<QString>("cut");
    QTest::addColumn<QString>("said");
    QTest::newRow("quit") << "quit" << "Dadevoz Arezi was closed while";
    QTest::newRow("unitOff") << "off" << "The BMS SN 123456 stopped answering while";
    QTest::newRow("anotherUnit") << "other" << "Another BMS answers, not the updated BMS SN 123456";
}

// Cut after 20 values: the box says it, the rest stays kept for the unit
// (what it confirmed counts as in), nothing is reset; a second write-back
// writes only the rest, and the unit ends with the whole copy.
void TestConfigurationRestore::stopKeepsTheRestForTheUnit()
{
    QFETCH(QString, cut);
    QFETCH(QString, said);
    keepCopy(50);
    auto restore = makeRestore();
    bool done = false;
    view.onProgress = [&] {
        if (done || writesReceived() < 20)
            return;
        done = true;
        if (cut == "quit")
            restore->requestStop();
        else if (cut == "off")
            link->sim.switchOff();
        else
            link->sim.swapUnit("0001E241");
    };
    QVERIFY(run(*restore));
    QVERIFY(done);
    QCOMPARE(view.warnings.size(), 1);
    QVERIFY2(view.warnings.first().startsWith(said), qPrintable(view.warnings.first()));
    QVERIFY(view.warnings.first().contains("the rest is offered when the BMS SN 123456 answers again"));
    QCOMPARE(view.ends.size(), 1);
    const RecordingView::End end = view.ends.first();
    QVERIFY(end.restKept);
    QCOMPARE(end.total, copy.size());
    // What the box counts as in is what the unit took, or less (values since
    // it last said who it is go again).
    QVERIFY2(end.inUnit <= writesReceived() && end.inUnit >= 1,
             qPrintable(QString("%1 of %2 received").arg(end.inUnit).arg(writesReceived())));
    QVERIFY(view.warnings.first().contains(QString("%1 of %2").arg(copy.size() - end.inUnit).arg(copy.size())));
    QCOMPARE(SavedConfiguration::valuesStillToWrite(QSettings(), kSerial), copy.size() - end.inUnit);
    QCOMPARE(imports, 0);
    QVERIFY(view.readBacks.isEmpty());
    QVERIFY(!link->sim.goodSentences().contains("RS1,"));

    // The unit back (the other unit gone, the power on): the rest goes in.
    if (cut == "off")
        link->sim.switchOn();
    else if (cut == "other")
        link->sim.swapUnit("0001E240");
    QVERIFY(link->waitLinked(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(link->handler.deviceSerial() == "0001E240", kWaitMs);
    link->handler.armRestore(kSerial);
    link->comm->restoreHold = true;
    link->sim.clearReceived();
    view = RecordingView{};
    auto rest = makeRestore();
    QVERIFY(run(*rest));
    QCOMPARE(writesReceived(), copy.size() - end.inUnit);
    for (auto it = copy.cbegin(); it != copy.cend(); ++it)
        QCOMPARE(link->sim.param(it.key()), it.value());
    QCOMPARE(view.ends.size(), 1);
    QCOMPARE(view.ends.first().inUnit, copy.size());
    QVERIFY(!view.ends.first().restKept);
    QVERIFY(link->sim.waitForSentence("RS1,", kWaitMs));
}

// A value the unit answers with its own: the write-back goes on, and the box
// names it for the user to set again.
void TestConfigurationRestore::valueTheUnitKeptIsNamed()
{
    keepCopy(10);
    const quint16 kept = copy.firstKey();
    link->sim.setParamWritesRefused({kept});
    auto restore = makeRestore();
    QVERIFY(run(*restore));
    QCOMPARE(view.warnings.size(), 1);
    QVERIFY2(view.warnings.first().contains(QString("#%1 %2").arg(kept, 4, 16, QChar('0')).arg(paramLine(kept, copy.value(kept)))),
             qPrintable(view.warnings.first()));
    QCOMPARE(view.ends.first().inUnit, copy.size() - 1);
    for (auto it = copy.cbegin(); it != copy.cend(); ++it)
        if (it.key() != kept)
            QCOMPARE(link->sim.param(it.key()), it.value());
}

QTEST_MAIN(TestConfigurationRestore)
#include "tst_configurationrestore.moc"
