// Lines nobody asked for whose check sums are right, each of which would
// change what the window believes about the unit: a feature list of other
// features (and more than this program knows), the configuration mode on,
// the CAN configuration mode on, another unit's version, access level 0.
// Put on the emulated unit's line before and during the read-out, during
// the status poll pass and during "Load...": the read-out reads every value,
// the poller goes on, the load writes every line, and the window says
// nothing of them. Where the poller does wait for the unit's mode, because
// the program put the unit into it, the Status page says so.
#include "ConfigUnitRig.h"

#include "ConfigParam.h"
#include "StatusPage.h"
#include "UserEdits.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace {

const QStringList kUnasked = {"FP1,AB,00000001,00000000,00000000,00000000", "CM1,01", "CM2,01,1234",
                              "VR1,BMS2,0000B002,2.1.4.2", "PW1,0"};

void inject(ControlUnitSim& sim)
{
    for (const QString& line : kUnasked)
        sim.reply(line);
}

// Does what once due() holds, looking every few milliseconds from the
// test's thread (the window's waits run its events).
class When
{
public:
    When(std::function<bool()> due, std::function<void()> what)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, due, what] {
            if (!due())
                return;
            timer_.stop();
            what();
            done_ = true;
        });
        timer_.start(2);
    }
    bool done() const { return done_; }

private:
    QTimer timer_;
    bool done_ = false;
};

int countReceived(const ControlUnitSim& sim, const std::function<bool(const QString&)>& match)
{
    int n = 0;
    for (const QString& s : sim.goodSentences())
        n += match(s) ? 1 : 0;
    return n;
}

bool isQuery(const QString& s)
{
    return s.startsWith("CF2,") && s.endsWith(",?");
}
bool isWrite(const QString& s)
{
    return s.startsWith("CF2,") && !s.endsWith(",?");
}

} // namespace

class TestUnaskedLines : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup() { rig.reset(); }
    void readOutReadsEveryValue();
    void pollerGoesOn();
    void loadWritesEveryLine();
    void strayAnswerJustAfterTheQuestion_data();
    void strayAnswerJustAfterTheQuestion();
    void slowUnitsAnswerOutlastsAStray_data();
    void slowUnitsAnswerOutlastsAStray();

private:
    // Linked, the Configuration page shown; its title kept.
    void link();
    // The window holds nothing of the lines.
    void saysNothingOfThem(int level);
    std::unique_ptr<ConfigUnitRig> rig;
    QString title;
};

void TestUnaskedLines::init()
{
    rig.reset(new ConfigUnitRig);
    QVERIFY(rig->startEmulator());
}

void TestUnaskedLines::link()
{
    rig->presentUnit("00000388", 0, {});
    QVERIFY(rig->openWindow());
    QVERIFY(testkit::clickRow(rig->window->pageList(), rig->window->pageStack()->indexOf(rig->page)));
    QVERIFY(rig->waitLoadQuestion());
    title = rig->window->windowTitle();
    QVERIFY2(title.contains("SN:904 ver.:2.1.4.2"), qPrintable(title));
}

void TestUnaskedLines::saysNothingOfThem(int level)
{
    // Another unit's version is asked about, and the unit behind the port
    // answers with its own.
    QTRY_VERIFY_WITH_TIMEOUT(rig->sim.sent().size() > 0 && rig->window->windowTitle() == title, 10000);
    QVERIFY(rig->linked());
    QCOMPARE(rig->window->protocolHandler()->deviceSerial(), QString("00000388"));
    QCOMPARE(rig->dialogs.informations, QStringList{});
    QCOMPARE(rig->dialogs.warnings.size(), 0);
    QCOMPARE(rig->page->accessLevel, level);
    QVERIFY(!rig->window->communicator()->isConfigModeActive());
    QVERIFY(rig->window->statusPage()->pollWaitNote()->isHidden());
    const QVector<quint32> features = rig->window->protocolHandler()->featureBitmap();
    QVERIFY2(features.size() > 4, qPrintable(QString::number(features.size())));
}

// Before the load question is answered, and again amid the reading: every
// value the unit holds that the page shows is read, with the unit's value.
void TestUnaskedLines::readOutReadsEveryValue()
{
    link();
    inject(rig->sim);
    // Their answer to the version query they bring is in before the reading.
    QTRY_VERIFY_WITH_TIMEOUT(countReceived(rig->sim, [](const QString& s) { return s == "VR1,?"; }) > 2, 10000);
    rig->sim.clearReceived();
    const When amid([this] { return countReceived(rig->sim, isQuery) >= 60; }, [this] { inject(rig->sim); });
    rig->answerLoadQuestion(QMessageBox::Yes);
    QVERIFY(rig->waitLoaded());
    QVERIFY(amid.done());
    // The unit's own features decide what is read.
    const QList<quint32> words = EmulatedUnit::featureWords(EmulatedUnit::features(EmulatedUnit::defaultVariant()));
    QCOMPARE(rig->window->protocolHandler()->featureBitmap(), QVector<quint32>(words.begin(), words.end()));
    int read = 0;
    const QMap<quint16, quint32> held = rig->sim.params();
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        const ConfigParamSlot* slot = rig->page->paramSlot(it.key());
        if (!slot || !rig->page->isIdSupported(it.key(), "2.1.4.2"))
            continue;
        QVERIFY2(slot->valid && slot->value == it.value(), qPrintable(QString::number(it.key(), 16)));
        ++read;
    }
    QVERIFY2(read > 400, qPrintable(QString::number(read)));
    saysNothingOfThem(0);
}

// Amid a pass of the status poller, "Active Polling" on: the next pass
// comes. The unit put into its maintenance mode by the button holds the
// poller back, and the Status page says so.
void TestUnaskedLines::pollerGoesOn()
{
    link();
    rig->answerLoadQuestion(QMessageBox::Yes);
    QVERIFY(rig->waitLoaded());
    QVERIFY(testkit::chooseMenuEntry(rig->window->menuBar(), "Options", "Active Polling"));
    rig->sim.clearReceived();
    const auto passEnds = [this] { return countReceived(rig->sim, [](const QString& s) { return s == "RS2,?"; }); };
    const When amid(
        [this] {
            return countReceived(rig->sim, [](const QString& s) { return s.endsWith(",?") && !s.startsWith("VR1"); })
                   >= 3;
        },
        [this] { inject(rig->sim); });
    QTRY_VERIFY_WITH_TIMEOUT(amid.done(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(passEnds() >= 2, 30000);
    saysNothingOfThem(0);

    QVERIFY(testkit::logIn(rig->page, rig->prompter, 2, &EmulatedUnit::password));
    rig->prompter.answers = {QMessageBox::Yes};
    QVERIFY(testkit::press(rig->page->maintenanceButton));
    QTRY_VERIFY_WITH_TIMEOUT(rig->sim.configMode(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig->window->statusPage()->pollWaitNote()->isHidden(), 20000);
    QVERIFY(rig->window->statusPage()->pollWaitNote()->text().contains("configuration mode"));
}

// A file of the unit's own values, loaded at level 2: every line is written
// and echoed, and the level stays.
void TestUnaskedLines::loadWritesEveryLine()
{
    link();
    rig->answerLoadQuestion(QMessageBox::Yes);
    QVERIFY(rig->waitLoaded());
    QVERIFY(testkit::logIn(rig->page, rig->prompter, 2, &EmulatedUnit::password));
    QString text = "BMSCFG\r\n" + rig->sim.versionReply() + "\r\n";
    QStringList lines;
    const QMap<quint16, quint32> held = rig->sim.params();
    for (auto it = held.cbegin(); it != held.cend() && lines.size() < 80; ++it) {
        const ConfigParamSlot* slot = rig->page->paramSlot(it.key());
        if (!slot || !slot->valid || it.key() >= 0x1000)
            continue;
        const int digits = 2 << ((it.key() >> 8) & 3);
        lines << QString("CF2,%1,%2").arg(it.key(), 4, 16, QChar('0')).arg(it.value(), digits, 16, QChar('0')).toUpper();
        text += lines.last() + "\r\n";
    }
    const QString file = rig->dir.filePath("own.bcf");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text.toLatin1()) > 0);
    f.close();

    rig->sim.clearReceived();
    rig->prompter.asked.clear();
    rig->prompter.fileName = file;
    const When amid([this] { return countReceived(rig->sim, isWrite) >= 20; }, [this] { inject(rig->sim); });
    // Before the load's end resets the unit: the level and mode it had.
    int levelAmid = -1;
    bool modeAmid = true;
    const When later([this] { return countReceived(rig->sim, isWrite) >= 60; },
                     [&] {
                         levelAmid = rig->page->accessLevel;
                         modeAmid = rig->window->communicator()->isConfigModeActive();
                     });
    QVERIFY(testkit::press(rig->page->loadButton));
    QTRY_VERIFY_WITH_TIMEOUT(!rig->page->isFileLoadRunning(), ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY(amid.done() && later.done());
    QCOMPARE(levelAmid, 2);
    QVERIFY(!modeAmid);
    QCOMPARE(rig->prompter.asked, QStringList{});
    for (const QString& line : lines)
        QVERIFY2(rig->sim.goodSentences().contains(line), qPrintable(line));
    QVERIFY(rig->sim.waitForSentence("RS1,", 10000));
    // The load's reset logs the unit out: the level asked for after it.
    QTRY_VERIFY_WITH_TIMEOUT(rig->page->loginButton->isEnabled(), 40000);
    saysNothingOfThem(0);
}

void TestUnaskedLines::strayAnswerJustAfterTheQuestion_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stray");
    QTest::newRow("features") << "FP1" << kUnasked.at(0);
    QTest::newRow("level") << "PW1" << "PW1,2";
}

// A line of the kind the program just asked for comes on the wire at once,
// before the unit's own answer: the two differ, so the program asks again,
// and the window shows only what the unit answers.
void TestUnaskedLines::strayAnswerJustAfterTheQuestion()
{
    QFETCH(QString, name);
    QFETCH(QString, stray);
    const ControlUnitSim::Handler own = rig->sim.handler(name);
    QVERIFY(own);
    auto once = std::make_shared<std::atomic<bool>>(false);
    rig->sim.setHandler(name, [own, stray, once](ControlUnitSim& sim, const ControlUnitSim::Sentence& s) {
        if (s.fields.value(0) == QLatin1String("?") && !once->exchange(true))
            sim.reply(stray);
        own(sim, s);
    });
    link();
    QTRY_VERIFY_WITH_TIMEOUT(*once, 10000);
    // Asked again before anything else of the window asks.
    const QString query = name + ",?";
    QTRY_VERIFY_WITH_TIMEOUT(countReceived(rig->sim, [&](const QString& s) { return s == query; }) >= 2, 10000);
    const QList<quint32> words = EmulatedUnit::featureWords(EmulatedUnit::features(EmulatedUnit::defaultVariant()));
    QCOMPARE(rig->window->protocolHandler()->featureBitmap(), QVector<quint32>(words.begin(), words.end()));
    QTRY_COMPARE_WITH_TIMEOUT(rig->page->accessLevel, 0, 10000);
    rig->answerLoadQuestion(QMessageBox::Yes);
    QVERIFY(rig->waitLoaded());
    saysNothingOfThem(0);
}

void TestUnaskedLines::slowUnitsAnswerOutlastsAStray_data()
{
    strayAnswerJustAfterTheQuestion_data();
}

// A unit that answers 2.5 s late, and a line of the kind the program just
// asked for on the wire at once: the unit's own answer, when it comes, says
// otherwise, so the program asks again and believes what the two answers of
// the unit agree on. The window shows only that: no message of features
// this program does not know, the level the unit is at.
void TestUnaskedLines::slowUnitsAnswerOutlastsAStray()
{
    QFETCH(QString, name);
    QFETCH(QString, stray);
    rig->sim.setReplyDelay(2500);
    const ControlUnitSim::Handler own = rig->sim.handler(name);
    QVERIFY(own);
    auto once = std::make_shared<std::atomic<bool>>(false);
    rig->sim.setHandler(name, [own, stray, once](ControlUnitSim& sim, const ControlUnitSim::Sentence& s) {
        if (s.fields.value(0) == QLatin1String("?") && !once->exchange(true))
            sim.sendStray(stray);
        own(sim, s);
    });
    link();
    QTRY_VERIFY_WITH_TIMEOUT(*once, 10000);
    const QString query = name + ",?";
    QTRY_VERIFY_WITH_TIMEOUT(countReceived(rig->sim, [&](const QString& s) { return s == query; }) >= 2, 20000);
    const QList<quint32> words = EmulatedUnit::featureWords(EmulatedUnit::features(EmulatedUnit::defaultVariant()));
    QTRY_COMPARE_WITH_TIMEOUT(rig->window->protocolHandler()->featureBitmap(),
                              QVector<quint32>(words.begin(), words.end()), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rig->page->accessLevel, 0, 20000);
    saysNothingOfThem(0);
}

QTEST_MAIN(TestUnaskedLines)
#include "tst_unasked_lines.moc"
