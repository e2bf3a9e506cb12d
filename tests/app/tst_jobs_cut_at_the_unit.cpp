// Jobs cut short at the unit's end of the cable, as a user meets them
// ("Import Statistics", "Export Statistics", "Load..." at levels 1 and 2, a
// commit of the SOC-OCV curve, the current sensor's calibration and
// compensation): the adapter stays in the computer while the
// cable is pulled from the unit or moved to another one at a known point of
// the job (the relay counts the program's lines). Each job says in one box which job it was, why it ended,
// how far it got, what is kept and for which unit, and what the program does
// by itself; no other box contradicts it or asks for a step the window does
// not offer, nothing is sent to a unit that does not answer, and the stores
// stay as they were.
#include "TwoUnitsOnACable.h"

#include "ConfigParam.h"
#include "CurrentSensorCompensation.h"
#include "GeneralTab.h"
#include "HeldBox.h"
#include "RigWait.h"
#include "ProfileDialogs.h"
#include "SOCOCVCurveEditWidget.h"
#include "SocCustomProfile.h"
#include "StatisticsBoxes.h"
#include "StatisticsPage.h"
#include "StatisticsSim.h"
#include "StatusPage.h"
#include "Y5ProtocolHandler.h"

#include <QAction>
#include <QFile>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

#include <memory>
#include <mutex>

using namespace windowlink;

namespace {

constexpr int kTimeoutMs = 40000;

// The manual store's keys and values, its groups included.
QStringList manualStoreText()
{
    QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
    QStringList text;
    for (const QString& key : store.allKeys())
        text << key + "=" + store.value(key).toString();
    text.sort();
    return text;
}

// A unit's statistics 0 to 39 as an export of it saves them, values 1 to
// changed one above the unit's own.
QStringList savedSet(StatisticsSim& statistics, int changed)
{
    QStringList set;
    for (int i = 0; i <= 39; ++i) {
        StatisticsSim::Statistic s = statistics.statistic(i);
        if (i >= 1 && i <= changed)
            ++s.value;
        set << QStringLiteral("SS1,%1,%2,%3,%4")
                   .arg(i, 2, 16, QChar('0'))
                   .arg(s.value, 0, 16)
                   .arg(s.info, 0, 16)
                   .arg(s.time, 8, 16, QChar('0'))
                   .toUpper();
    }
    return set;
}

void putExport(QSettings& store, const QStringList& set, quint32 serial)
{
    store.setValue("Statistics", 0);
    store.setValue(kStatisticsSerialKey, serial);
    store.setValue("ExportedAt", "2026-12-01T10:00:00");
    for (const QString& key : set)
        store.setValue(key, 0);
}

// Sentences that change a unit: its statistics or its mode.
QStringList unitChanges(const ControlUnitSim& unit)
{
    return unit.goodSentences().filter(QRegularExpression("^(SR1|SR2|CM1)"));
}

// The cell model editors' boxes, each held like a real one.
struct RecordedProfileBoxes : ProfileDialogs
{
    QStringList warnings;
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        testkit::holdLikeABox();
        warnings << title + "|" + text;
    }
};

} // namespace

class TestJobsCutAtTheUnit : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void importCut_data();
    void importCut();
    void exportCut_data();
    void exportCut();
    void fileLoadCut_data();
    void fileLoadCut();
    void curveCommitCut_data();
    void curveCommitCut();
    void currentSensorJobCut_data();
    void currentSensorJobCut();
    void importFromASlowUnit();
    void exportFromASlowUnit();

private:
    bool open();
    bool choose(QAction* action)
    {
        return testkit::waitFor(
            {{QString("\"%1\" enabled").arg(action->text()), [&] { return action->isEnabled(); }},
             {QString("\"%1\" chosen from the Options menu").arg(action->text()),
              [&] { return testkit::chooseMenuEntry(window->menuBar(), "Options", action->text()); }}},
            kTimeoutMs, [this] { return testkit::lastReceived(first->cu()); });
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<EmulatedUnit> first;  // SN 123456
    std::unique_ptr<EmulatedUnit> second; // SN 123457
    std::unique_ptr<PortRelay> cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
    ConfigPage* page = nullptr;
    QStringList statisticsBoxes;
    QStringList pageBoxes; // the configuration page's own boxes
};

void TestJobsCutAtTheUnit::init()
{
    dir.reset(new QTemporaryDir);
    first.reset(new EmulatedUnit(unitOptions("0001E240")));
    second.reset(new EmulatedUnit(unitOptions("0001E241")));
    cable.reset(new PortRelay);
    dialogs = ScriptedDialogs();
    statisticsBoxes.clear();
    pageBoxes.clear();
}

void TestJobsCutAtTheUnit::cleanup()
{
    page = nullptr;
    window.reset();
    cable.reset();
    second.reset();
    first.reset();
}

// The window on the first unit, its configuration read at level 2, the
// boxes of the statistics page recorded.
bool TestJobsCutAtTheUnit::open()
{
    prepareApplication(dir->path());
    QSettings().setValue("ActivePolling", true);
    QSettings(kStatisticsOrganisation, kManualStatisticsStore).clear();
    if (!buildOnTwoUnits(dir->path(), *first, *second, *cable, window, dialogs, prompter))
        return false;
    page = window->configPage();
    page->setModalBoxRunner([this](QMessageBox* box) {
        testkit::holdLikeABox();
        pageBoxes << box->text();
    });
    window->statisticsPage()->setDialogs(testkit::recordingStatisticsBoxes(&statisticsBoxes, [] { return false; }));
    return choosePort(*window, cable->portPath())
           && testkit::clickRow(window->pageList(), window->pageStack()->indexOf(page))
           && loadedAtLevelTwo(page, prompter, kTimeoutMs);
}

void TestJobsCutAtTheUnit::importCut_data()
{
    QTest::addColumn<QString>("cutAfter"); // the line after which the cable leaves the unit
    QTest::addColumn<int>("written");      // values the unit took before it
    QTest::addColumn<int>("movedTo");      // -1: pulled
    QTest::addColumn<QString>("cause");
    QTest::newRow("pulled") << "SR1" << 3 << -1 << "the link to the BMS SN 123456 was lost";
    QTest::newRow("moved") << "SR1" << 3 << 1 << "another BMS, SN 123457, answers on the port now";
    // Just after the unit took the request for its configuration mode.
    QTest::newRow("pulledInMode") << "CM1,1" << 0 << -1 << "the link to the BMS SN 123456 was lost";
    QTest::newRow("movedInMode") << "CM1,1" << 0 << 1 << "another BMS, SN 123457, answers on the port now";
}

// "Import Statistics" of the first unit's saved values; the cable leaves
// the unit after the third value written back, or as it enters its mode.
void TestJobsCutAtTheUnit::importCut()
{
    QFETCH(QString, cutAfter);
    QFETCH(int, written);
    QFETCH(int, movedTo);
    QFETCH(QString, cause);
    QVERIFY(open());
    constexpr int kChanged = 8;
    {
        QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
        putExport(store, savedSet(first->statistics(), kChanged), 123456);
    }
    const QStringList before = manualStoreText();
    first->cu().clearReceived();
    cable->leaveAfter(cutAfter.toLatin1(), written > 0 ? written : 1, movedTo, 1000);
    QVERIFY(choose(window->importStatisticsAction()));

    QCOMPARE(statisticsBoxes.size(), 1);
    const QString box = statisticsBoxes.first();
    QVERIFY2(box.startsWith("Critical!|The statistics import stopped: " + cause), qPrintable(box));
    // As far as the unit's record goes: the values it took were sent.
    if (written > 0)
        QVERIFY2(box.contains(QString("%1 of its %2 values were sent").arg(written).arg(kChanged)), qPrintable(box));
    else
        QVERIFY2(box.contains("None of its values was sent."), qPrintable(box));
    QVERIFY2(box.contains("The saved statistics of SN:123456 (exported 2026-12-01 10:00) are kept"), qPrintable(box));
    QVERIFY2(box.contains("The BMS SN 123456 was left in its configuration mode"), qPrintable(box));
    QVERIFY2(!box.contains("did not enter") && !box.contains("Please try again"), qPrintable(box));
    // No other box, and nothing advised that the window does not offer.
    QVERIFY2(dialogs.informations.isEmpty(), qPrintable(dialogs.informations.join("\n")));
    QVERIFY2(dialogs.warnings.isEmpty(), qPrintable(dialogs.warnings.isEmpty() ? QString() : dialogs.warnings.first().text));
    QCOMPARE(manualStoreText(), before);
    // The first unit took the values and was left in the mode; the second
    // was neither written nor told to leave a mode it is not in.
    QCOMPARE(first->statistics().writeBacks().size(), written);
    QVERIFY(first->cu().configMode());
    QCOMPARE(unitChanges(first->cu()).filter("CM1,0"), QStringList());
    QCOMPARE(unitChanges(second->cu()), QStringList());

    // Back in the first unit once the window has seen the link end: the
    // link takes it out of the mode, and says so in one box. While no unit
    // answers, the import is not offered.
    if (movedTo < 0) {
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().startsWith("Trying to connect"), kTimeoutMs);
        QVERIFY(!window->importStatisticsAction()->isEnabled());
    }
    cable->plugInto(0);
    QTRY_VERIFY_WITH_TIMEOUT(!first->cu().configMode(), kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.informations.size(), 1, kTimeoutMs);
    QVERIFY2(dialogs.informations.first().startsWith("The BMS SN 123456 answered again and was taken out of the "
                                                     "configuration mode that the statistics import left it in"),
             qPrintable(dialogs.informations.first()));
    QCOMPARE(statisticsBoxes.size(), 1);
}

void TestJobsCutAtTheUnit::exportCut_data()
{
    QTest::addColumn<int>("movedTo");
    QTest::addColumn<QString>("cause");
    QTest::newRow("pulled") << -1 << "The link to the BMS was lost while its statistics were read.";
    QTest::newRow("moved") << 1 << "Another control unit, SN:123457, answered while the statistics were read.";
}

// "Export Statistics" of the first unit while the second unit's export is
// at the store's top level and the first's own earlier one waits in its
// group; the cable leaves the unit just after the request.
void TestJobsCutAtTheUnit::exportCut()
{
    QFETCH(int, movedTo);
    QFETCH(QString, cause);
    QVERIFY(open());
    {
        QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
        store.beginGroup("Unit 123456");
        putExport(store, savedSet(first->statistics(), 2), 123456);
        store.endGroup();
        putExport(store, savedSet(second->statistics(), 3), 123457);
    }
    const QStringList before = manualStoreText();
    first->cu().clearReceived();
    cable->leaveAfter("SS1,?", 1, movedTo, 1000);
    QVERIFY(choose(window->exportStatisticsAction()));

    QTRY_COMPARE_WITH_TIMEOUT(dialogs.informations.size(), 1, kTimeoutMs);
    const QString box = dialogs.informations.first();
    QVERIFY2(box.startsWith("Exporting statistic values failed."), qPrintable(box));
    QVERIFY2(box.contains(cause), qPrintable(box));
    QVERIFY2(box.contains("The statistics exported before from the control unit SN:123456 are kept, and so are "
                          "those of SN:123457."),
             qPrintable(box));
    QVERIFY2(statisticsBoxes.isEmpty(), qPrintable(statisticsBoxes.join("\n")));
    QVERIFY2(dialogs.warnings.isEmpty(), qPrintable(dialogs.warnings.isEmpty() ? QString() : dialogs.warnings.first().text));
    QCOMPARE(manualStoreText(), before);
    QCOMPARE(unitChanges(first->cu()), QStringList());
    QCOMPARE(unitChanges(second->cu()), QStringList());
}

void TestJobsCutAtTheUnit::fileLoadCut_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("movedTo"); // -1: the cable stays out; -2: it stays, the unit restarts
    QTest::addColumn<int>("breakMs");
    QTest::addColumn<QString>("cause");
    QTest::newRow("pulledAtLevel1") << 1 << -1 << 0 << "the link to the BMS was lost";
    // Back after the break, the unit says who it is and takes the value
    // sent again: the load goes on to its end.
    QTest::newRow("breakAtLevel2") << 2 << 0 << 200 << QString();
    QTest::newRow("movedAtLevel1") << 1 << 1 << 0 << "another BMS, SN 123457, answers now";
    QTest::newRow("movedAfter1sAtLevel1") << 1 << 1 << 1000 << "another BMS, SN 123457, answers now";
    // The unit starts again as the third value reaches it: logged out and
    // out of its configuration mode, it takes no more of the file.
    QTest::newRow("restartedAtLevel1") << 1 << -2 << 0 << "the BMS SN 123456 started again";
}

// "Load..." of a file of twelve values of the first unit; the cable leaves
// the unit as the third value goes out, for good, for a moment, or to the
// second unit, or the unit starts again. The program waits for each echo as
// long as it does with a real unit.
void TestJobsCutAtTheUnit::fileLoadCut()
{
    QFETCH(int, level);
    QFETCH(int, movedTo);
    QFETCH(int, breakMs);
    QFETCH(QString, cause);
    QVERIFY(open());
    if (level == 1) {
        first->cu().setLoginLevel(0);
        QTest::mouseClick(page->logoutButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page->accessLevel, 0, kTimeoutMs);
        QVERIFY(testkit::logIn(page, prompter, 1, &EmulatedUnit::password, kTimeoutMs));
    }
    QTRY_VERIFY_WITH_TIMEOUT(page->loadButton->isEnabled(), kTimeoutMs);
    ParamReplyWait::setReplyTimeoutMs(ParamReplyWait::kReplyTimeoutMs);
    QByteArray file = "BMSCFG\r\nVR1,BMS2,0001E240,2.1.4.2\r\n";
    constexpr int kValues = 12;
    int values = 0;
    const QMap<quint16, quint32> held = first->cu().params();
    for (auto it = held.cbegin(); it != held.cend() && values < kValues; ++it) {
        const ConfigParamSlot* slot = page->paramSlot(it.key());
        if (!slot || !slot->valid || it.key() >= 0x1000)
            continue;
        const int digits = 2 << ((it.key() >> 8) & 3);
        file += QString("CF2,%1,%2\r\n").arg(it.key(), 4, 16, QChar('0')).arg(it.value(), digits, 16, QChar('0'))
                    .toUpper()
                    .toLatin1();
        ++values;
    }
    QCOMPARE(values, kValues);
    const QString name = dir->filePath("unit.bcf");
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(file), qint64(file.size()));
    f.close();
    prompter.fileName = name;
    prompter.asked.clear();
    prompter.messages.clear();
    first->cu().clearReceived();
    second->cu().clearReceived();
    if (movedTo == -2)
        first->cu().restartOnNext(QString::fromLatin1(file).split("\r\n").filter("CF2,").at(2));
    else
        cable->leaveAfter("CF2,", 3, movedTo, breakMs);
    QTest::mouseClick(page->loadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isFileLoadRunning(), kTimeoutMs);
    if (cause.isEmpty()) {
        QVERIFY2(prompter.messages.isEmpty(), qPrintable(prompter.messages.join("\n")));
        QVERIFY2(dialogs.warnings.isEmpty(),
                 qPrintable(dialogs.warnings.isEmpty() ? QString() : dialogs.warnings.first().text));
        for (const QString& line : QString::fromLatin1(file).split("\r\n").filter("CF2,"))
            QVERIFY2(first->cu().goodSentences().contains(line), qPrintable(line));
        QTRY_VERIFY_WITH_TIMEOUT(!first->cu().goodSentences().filter("RS1").isEmpty(), kTimeoutMs);
        return;
    }
    QVERIFY2(prompter.messages.size() == 1, qPrintable(prompter.messages.join("\n--\n")));
    const QString box = prompter.messages.first();
    QVERIFY2(box.startsWith("Loading the configuration file stopped at line"), qPrintable(box));
    QVERIFY2(box.contains(cause), qPrintable(box));
    QVERIFY2(box.contains(QRegularExpression(QString("echoed [0-3] of the file's %1 values").arg(kValues))),
             qPrintable(box));
    QVERIFY2(!box.contains("attempts"), qPrintable(box));
    if (level == 1 && movedTo != -2)
        QVERIFY2(box.contains("The BMS SN 123456 was left in its configuration mode"), qPrintable(box));
    QVERIFY2(dialogs.informations.isEmpty(), qPrintable(dialogs.informations.join("\n")));
    QVERIFY2(dialogs.warnings.isEmpty(), qPrintable(dialogs.warnings.isEmpty() ? QString() : dialogs.warnings.first().text));
    QVERIFY(first->cu().goodSentences().filter("RS1").isEmpty());
    // What reached the second unit: nothing across a break, and with none
    // only what the box says it may have taken, never the mode request.
    const QStringList secondTook =
        second->cu().goodSentences().filter(QRegularExpression("^(CF2,[0-9A-F]{4},[0-9A-F]+|CM1,1|SC1.*)$"));
    if (breakMs > 0 || movedTo < 1)
        QCOMPARE(secondTook, QStringList());
    if (!secondTook.isEmpty())
        QVERIFY2(box.contains("may have reached the BMS SN 123457"), qPrintable(secondTook.join(' ') + "\n" + box));
    QVERIFY(!second->cu().configMode());
    if (movedTo == -2) {
        // Out of its mode and logged out: nothing of the file after the
        // value that met the restart.
        const QStringList lines = QString::fromLatin1(file).split("\r\n").filter("CF2,");
        const QStringList took = first->cu().goodSentences().filter(QRegularExpression("^CF2,[0-9A-F]{4},[0-9A-F]+$"));
        for (const QString& line : lines.mid(3))
            QVERIFY2(!took.contains(line), qPrintable(line));
        QVERIFY(!first->cu().configMode());
        return;
    }
    // Nothing after the cut reached a unit that did not answer.
    QCOMPARE(unitChanges(first->cu()).filter("CM1,0"), QStringList());
    if (level == 1) {
        QVERIFY(first->cu().configMode());
        if (movedTo < 0)
            QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().startsWith("Trying to connect"), kTimeoutMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().contains("SN:123457"), kTimeoutMs);
        cable->plugInto(0);
        QTRY_VERIFY_WITH_TIMEOUT(!first->cu().configMode(), kTimeoutMs);
    }
}

void TestJobsCutAtTheUnit::currentSensorJobCut_data()
{
    QTest::addColumn<int>("which"); // 0: the L value's calibration, 2: the compensation
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("line");    // as the first unit received it
    QTest::addColumn<int>("movedTo");     // -1: pulled; else moved after a second's break
    QTest::addColumn<QStringList>("said"); // the box's statements
    // The unit's L value 5000 scaled by 10.5 A measured / 10.0 A shown.
    QTest::newRow("calibrationPulled")
        << 0 << "10.5" << "CF2,1100,1482" << -1
        << QStringList{"The calibration of the current sensor's L value stopped: the link to the BMS SN 123456 was "
                       "lost.",
                       "The L calibration value 5250 was sent, and no echo came: whether the BMS SN 123456 took it "
                       "is not known."};
    QTest::newRow("compensationPulled")
        << 2 << "12.5" << "RC2,007D" << -1
        << QStringList{"The current compensation stopped: the link to the BMS SN 123456 was lost.",
                       "The momentary current 12.5 A was sent; the BMS SN 123456 does not answer it, so whether it "
                       "took it is not known."};
    QTest::newRow("compensationMovedAfter1s")
        << 2 << "12.5" << "RC2,007D" << 1
        << QStringList{"The current compensation stopped: another BMS, SN 123457, answers on the port now.",
                       "The momentary current 12.5 A was sent; the BMS SN 123456 does not answer it, so whether it "
                       "took it is not known.",
                       "Nothing of it reached the BMS SN 123457: the line went silent before that BMS answered."};
}

// A current typed into a calibration or compensation window of the General
// tab and applied; the cable is pulled from the unit as its line reaches
// it, or moved to the other unit after a break. The job ends in one box whose
// statements the units' records bear out: the line reached the first unit,
// and nothing reached the second.
void TestJobsCutAtTheUnit::currentSensorJobCut()
{
    QFETCH(int, which);
    QFETCH(QString, typed);
    QFETCH(QString, line);
    QFETCH(int, movedTo);
    QFETCH(QStringList, said);
    EmulatedUnit::Options o = unitOptions("0001E240");
    o.currentDeciAmps = 100; // a bench load: 10.0 A, steady
    first.reset(new EmulatedUnit(o));
    first->cu().setParam(0x1100, 5000);
    QVERIFY(open());
    GeneralTabWidgets* g = page->general;
    // The current the calibration scales by, read on the Status page.
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(window->statusPage())));
    QTRY_VERIFY_WITH_TIMEOUT(g->shownCurrent && g->shownCurrent().startsWith("10"), kTimeoutMs);
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(page)));
    window->protocolHandler()->sendParamRequest(0x1100);
    QTRY_COMPARE_WITH_TIMEOUT(page->paramValue(0x1100), 5000u, kTimeoutMs);
    QPushButton* button = which == 0 ? g->lowButton : g->compensateButton;
    CurrentSensorCompensation* dialog = which == 0 ? g->lowWindow : g->compensationWindow;
    QVERIFY(testkit::press(button));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), kTimeoutMs);
    QVERIFY(testkit::clickInto(dialog->valueEdit()));
    QTest::keyClick(dialog->valueEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dialog->valueEdit(), typed);
    prompter.messages.clear();
    first->cu().clearReceived();
    second->cu().clearReceived();
    cable->leaveAfter(line.left(4).toLatin1(), 1, movedTo, movedTo < 0 ? 0 : 1000);
    QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);

    const auto allBoxes = [&] {
        QStringList all = prompter.messages + pageBoxes + dialogs.informations;
        for (const UserQuestion& q : dialogs.warnings)
            all << q.title + "|" + q.text;
        return all;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!allBoxes().isEmpty(), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!page->jobRunner()->isRunning(), kTimeoutMs);
    const QStringList boxes = allBoxes();
    QVERIFY2(boxes.size() == 1, qPrintable(boxes.join("\n--\n")));
    QCOMPARE(boxes.first().split("\n\n"), said);
    QCOMPARE(first->cu().goodSentences().filter(line.left(4)), QStringList{line});
    QCOMPARE(second->cu().goodSentences().filter(QRegularExpression("^(CF2,110[03],|RC2)")), QStringList());
}

void TestJobsCutAtTheUnit::curveCommitCut_data()
{
    QTest::addColumn<int>("movedTo"); // -1: pulled
    QTest::addColumn<QString>("cause");
    QTest::newRow("pulled") << -1 << "the link to the BMS SN 123456 was lost";
    QTest::newRow("moved") << 1 << "another BMS, SN 123457, answers on the port now";
}

// The SOC-OCV curve committed as the cable leaves the first unit after the
// curve's first value, pulled or moved to the second unit after a break:
// the commit is said once, by the curve's points the first unit confirmed;
// the second unit takes none of them, and the editor keeps the user's
// curve, to be committed only into the first unit.
void TestJobsCutAtTheUnit::curveCommitCut()
{
    QFETCH(int, movedTo);
    QFETCH(QString, cause);
    first->cu().setParam(0x2000, 1); // the estimator whose cell model the page shows
    QVERIFY(open());
    auto* profile = page->findChild<SocCustomProfile*>();
    QVERIFY(profile);
    RecordedProfileBoxes profileBoxes;
    profile->setDialogs(&profileBoxes);
    QVERIFY(testkit::press(testkit::buttonIn(profile, "SOC-OCV Curve")));
    SOCOCVCurveEditWidget* editor = profile->curveEditor();
    QTRY_VERIFY_WITH_TIMEOUT(editor->isVisible(), kTimeoutMs);
    second->cu().clearReceived();
    cable->leaveAfter("CF2,2420,", 1, movedTo, 1000);
    QVERIFY(testkit::press(testkit::buttonIn(editor, "Commit Changes")));
    const auto allBoxes = [&] {
        QStringList all = profileBoxes.warnings + pageBoxes;
        for (const UserQuestion& q : dialogs.warnings)
            all << q.title + "|" + q.text;
        return all;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!allBoxes().isEmpty(), kTimeoutMs);
    const QStringList said = allBoxes();
    QCOMPARE(said.size(), 1);
    const QString box = said.first();
    const int points = editor->modifiedPoints().size();
    QVERIFY2(box.contains("The SOC-OCV curve commit stopped: " + cause), qPrintable(box));
    QVERIFY2(box.contains(QString("confirmed 0 of the %1 points of the SOC-OCV curve").arg(points)), qPrintable(box));
    QVERIFY2(box.contains("The editor keeps your curve"), qPrintable(box));
    QVERIFY2(!box.contains("BSM_"), qPrintable(box));
    QVERIFY(editor->isVisible());
    // The first unit took the value before the cut; the second none.
    QCOMPARE(second->cu().goodSentences().filter(QRegularExpression("^CF2,2[45][0-9A-F]{2},[0-9A-F]+$")),
             QStringList());
    if (movedTo < 0) {
        // Committed again while no unit answers: the box says so, and the
        // editor keeps the curve for its unit.
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().startsWith("Trying to connect"), kTimeoutMs);
        profileBoxes.warnings.clear();
        QVERIFY(testkit::press(testkit::buttonIn(editor, "Commit Changes")));
        QTRY_COMPARE_WITH_TIMEOUT(profileBoxes.warnings.size(), 1, kTimeoutMs);
        QVERIFY2(profileBoxes.warnings.first().contains("No BMS answers on the port now: nothing was sent. The "
                                                        "editor keeps your values for the BMS SN 123456."),
                 qPrintable(profileBoxes.warnings.first()));
        QVERIFY(editor->isVisible());
        return;
    }
    QVERIFY2(!box.contains("may have taken"), qPrintable(box));
    // Committed again once the window shows the second unit: nothing goes
    // into it.
    QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().contains("SN:123457"), kTimeoutMs);
    profileBoxes.warnings.clear();
    QVERIFY(testkit::press(testkit::buttonIn(editor, "Commit Changes")));
    QTRY_COMPARE_WITH_TIMEOUT(profileBoxes.warnings.size(), 1, kTimeoutMs);
    QVERIFY2(profileBoxes.warnings.first().contains("it is for the BMS SN 123456, and the BMS SN 123457 answers"),
             qPrintable(profileBoxes.warnings.first()));
    QCOMPARE(second->cu().goodSentences().filter(QRegularExpression("^CF2,2[45][0-9A-F]{2},[0-9A-F]+$")),
             QStringList());
}

// "Import Statistics" and "Export Statistics" with a unit whose every
// answer comes 1.5 s late: each wait is a time on the wire, so both go
// through. The import reads the unit and writes it in its configuration
// mode.
void TestJobsCutAtTheUnit::importFromASlowUnit()
{
    QVERIFY(open());
    constexpr int kChanged = 3;
    {
        QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
        putExport(store, savedSet(first->statistics(), kChanged), 123456);
    }
    // Offered by the polled charging state; then, without the polling,
    // every statistics request is the import's.
    QTRY_VERIFY_WITH_TIMEOUT(window->importStatisticsAction()->isEnabled(), kTimeoutMs);
    QVERIFY(testkit::chooseMenuEntry(window->menuBar(), "Options", "Active Polling"));
    // Whether the unit was in its configuration mode at each request of its
    // statistics and each value written.
    struct Record
    {
        std::mutex mutex;
        QStringList lines;
    };
    auto record = std::make_shared<Record>();
    for (const QString name : {"SS1", "SR1"}) {
        const ControlUnitSim::Handler own = first->cu().handler(name);
        QVERIFY(own);
        first->cu().setHandler(name, [own, record](ControlUnitSim& unit, const ControlUnitSim::Sentence& s) {
            {
                std::lock_guard<std::mutex> lock(record->mutex);
                record->lines << s.text + (unit.configMode() ? " in mode" : "");
            }
            own(unit, s);
        });
    }
    first->cu().setReplyDelay(1500);
    QVERIFY(choose(window->importStatisticsAction()));
    QVERIFY2(statisticsBoxes.isEmpty(), qPrintable(statisticsBoxes.join("\n")));
    QVERIFY2(dialogs.informations.isEmpty(), qPrintable(dialogs.informations.join("\n")));
    QCOMPARE(first->statistics().writeBacks().size(), kChanged);
    QVERIFY(!StatisticsPage::manualStoreHoldsStatistics());
    QTRY_VERIFY_WITH_TIMEOUT(!first->cu().configMode(), kTimeoutMs);
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        const QStringList writes = record->lines.filter(QRegularExpression("^SR1"));
        QCOMPARE(writes.size(), kChanged);
        QCOMPARE(writes.filter(" in mode").size(), kChanged);
        const int firstWrite = record->lines.indexOf(writes.first());
        QVERIFY2(record->lines.mid(0, firstWrite).contains("SS1,? in mode"), qPrintable(record->lines.join(" | ")));
    }
}

void TestJobsCutAtTheUnit::exportFromASlowUnit()
{
    QVERIFY(open());
    first->cu().setReplyDelay(1500);
    QVERIFY(choose(window->exportStatisticsAction()));
    QVERIFY2(dialogs.informations.isEmpty(), qPrintable(dialogs.informations.join("\n")));
    QVERIFY(StatisticsPage::manualStoreHoldsStatistics());
    QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
    QCOMPARE(store.value(kStatisticsSerialKey).toUInt(), 123456u);
    QVERIFY(store.contains(first->statistics().statisticLine(39)));
}

QTEST_MAIN(TestJobsCutAtTheUnit)
#include "tst_jobs_cut_at_the_unit.moc"
