// What the window sends has one sender and goes out once per cause, counted
// in the emulated unit's record: the current sensor's settings frame once
// when the configuration has been read, not again for a login, once after
// the unit started again; and nothing but the question of who it is reaches
// a unit between its reset and its answer.
#include "ConfigUnitRig.h"

#include "UserEdits.h"

#include <QFile>
#include <QListWidget>
#include <QPushButton>

namespace {

const QString kSensorFrame = "CN1,00000400,";

// The sentences the unit received from the record's index on.
QStringList receivedFrom(const ControlUnitSim& sim, int from)
{
    QStringList out;
    const QList<ControlUnitSim::Received> rec = sim.received();
    for (int i = from; i < rec.size(); ++i)
        if (rec[i].good)
            out << rec[i].sentence;
    return out;
}

} // namespace

class TestOncePerCause : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void cleanupTestCase() { rig.closeWindow(); }
    void sensorSettingsAndResets();

private:
    // The unit has started again and said who it is: the window offers the
    // login of a unit logged out.
    bool backLoggedOut()
    {
        return QTest::qWaitFor(
            [this] {
                return rig.sim.mode() == ControlUnitSim::Mode::Firmware && rig.linked()
                       && rig.page->loginButton->isEnabled() && rig.page->accessLevel == 0;
            },
            ConfigUnitRig::kLinkTimeoutMs);
    }
    // From fromMs on, until the unit's first version reply from its
    // firmware after its start banner, the unit received only version
    // queries; the time of that reply.
    qint64 onlyAskedItsName(qint64 fromMs)
    {
        qint64 banner = -1, named = -1;
        for (const ControlUnitSim::Sent& s : rig.sim.sent()) {
            if (s.ms < fromMs)
                continue;
            if (banner < 0 && s.bytes.startsWith(rig.sim.bannerText().toLatin1()))
                banner = s.ms;
            else if (banner >= 0 && s.bytes.startsWith("VR1,") && !s.bytes.contains(",boot")) {
                named = s.ms;
                break;
            }
        }
        if (banner < 0 || named < 0) {
            qWarning("no banner (%lld) or no version reply after it (%lld)", banner, named);
            return -1;
        }
        for (const ControlUnitSim::Received& r : rig.sim.received())
            if (r.good && r.ms >= fromMs && r.ms <= named && r.sentence != "VR1,?") {
                qWarning("%s reached the unit %lld ms after it began to start again", qPrintable(r.sentence),
                         r.ms - fromMs);
                return -1;
            }
        return named;
    }
    ConfigUnitRig rig;
};

void TestOncePerCause::sensorSettingsAndResets()
{
    QVERIFY(rig.openWindow());
    QVERIFY(testkit::clickRow(rig.window->pageList(), rig.window->pageStack()->indexOf(rig.page)));

    // The session's start: the configuration read, then the frame once.
    QVERIFY(rig.loadConfiguration());
    QTRY_COMPARE_WITH_TIMEOUT(rig.received(kSensorFrame).size(), 1, ConfigUnitRig::kLinkTimeoutMs);

    // A login refreshes every editor: no frame.
    int mark = rig.sim.received().size();
    QVERIFY(testkit::logIn(rig.page, rig.prompter, 2, &EmulatedUnit::password));
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->communicator()->pendingSentenceCount(), 0, ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(receivedFrom(rig.sim, mark).filter(kSensorFrame), QStringList{});

    // The unit starts again on its own: nothing but the question of who it
    // is reaches it after its banner until it has answered, and the frame
    // goes once more.
    mark = rig.sim.received().size();
    const qint64 restarted = rig.sim.elapsedMs();
    rig.sim.restart();
    QVERIFY(backLoggedOut());
    QVERIFY(onlyAskedItsName(restarted) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(receivedFrom(rig.sim, mark).filter(kSensorFrame).size(), 1,
                              ConfigUnitRig::kLinkTimeoutMs);

    // "Load..." ends with a reset: from the reset on, the unit gets nothing
    // but the question of who it is until it has answered, and the frame
    // at most once after it.
    QVERIFY(testkit::logIn(rig.page, rig.prompter, 2, &EmulatedUnit::password));
    const QString file = rig.dir.filePath("few.bcf");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(("BMSCFG\r\n" + rig.sim.versionReply() + "\r\n"
             + QString("CF2,0010,%1\r\n").arg(rig.sim.param(0x0010), 2, 16, QChar('0')).toUpper())
                .toLatin1());
    f.close();
    rig.prompter.fileName = file;
    rig.prompter.asked.clear();
    mark = rig.sim.received().size();
    QVERIFY(testkit::press(rig.page->loadButton));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.page->isFileLoadRunning(), ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(rig.prompter.asked, QStringList{});
    QVERIFY(rig.sim.waitForSentence("RS1,", 10000));
    qint64 reset = -1;
    for (const ControlUnitSim::Received& r : rig.sim.received())
        if (r.good && r.sentence == "RS1,")
            reset = r.ms;
    QVERIFY(backLoggedOut());
    QVERIFY(onlyAskedItsName(reset + 1) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->communicator()->pendingSentenceCount() == 0, ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY(receivedFrom(rig.sim, mark).filter(kSensorFrame).size() <= 1);
}

QTEST_MAIN(TestOncePerCause)
#include "tst_once_per_cause.moc"
