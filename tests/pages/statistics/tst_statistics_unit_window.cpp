// The Statistics page and "Export Statistics" in the main window as a user
// meets them, linked to the emulated unit through the real serial transport:
// the totals show in the units the unit names from its first series on; an
// export read while the cable moved to another unit is not saved under the
// first unit's serial number; an export whose store cannot be written says
// so instead of passing for done; the statistics list opens at its first row
// after a page change.
#include "ConfigUnitRig.h"
#include "WaitWhileMoving.h"

#include "StatisticsPage.h"
#include "StatisticsSim.h"
#include "StatisticsView.h"
#include "UserEdits.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardItemModel>
#include <QWheelEvent>

namespace {

// The window linked to the unit SN:48879 at level 2 with "Active Polling"
// off, its configuration loaded.
bool openLinkedWindow(ConfigUnitRig& rig)
{
    if (!rig.startEmulator())
        return false;
    QSettings(kStatisticsOrganisation, kManualStatisticsStore).clear();
    QSettings().setValue("ActivePolling", false);
    rig.presentUnit("0000BEEF", 2, batteryPackValues());
    return rig.openWindow() && rig.loadConfiguration();
}

bool chooseExport(ConfigUnitRig& rig)
{
    QAction* action = rig.window->exportStatisticsAction();
    return QTest::qWaitFor(
        [&] {
            return action->isEnabled() && testkit::chooseMenuEntry(rig.window->menuBar(), "Options", action->text());
        },
        ConfigUnitRig::kLinkTimeoutMs);
}

// The manual store's top level, key=value.
QStringList manualStoreText()
{
    QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
    QStringList text;
    for (const QString& key : store.childKeys())
        text << key + "=" + store.value(key).toString();
    return text;
}

} // namespace

class TestStatisticsUnitWindow : public QObject
{
    Q_OBJECT
private slots:
    void totalsInTheUnitsOfTheFirstSeries();
    void exportReadFromAnotherUnitIsNotSaved();
    void exportIntoAStoreThatCannotBeWritten();
    void listOpensAtItsTop();
};

// The unit names its large units (statistic 50) after the totals they
// apply to. Its first series alone, right after the page is opened, shows
// them in those units, and so does the copy.
void TestStatisticsUnitWindow::totalsInTheUnitsOfTheFirstSeries()
{
    ConfigUnitRig rig;
    StatisticsSim& unit = rig.unit.statistics();
    StatisticsSim::Statistic variant = unit.statistic(50);
    variant.value = 0x3F; // kAh, kWh and h for statistics 0 to 5
    unit.setStatistic(50, variant);
    QVERIFY(openLinkedWindow(rig));
    unit.setAnsweredSs1Queries(1);

    StatisticsPage* page = rig.window->statisticsPage();
    QVERIFY(testkit::clickRow(rig.window->pageList(), rig.window->pageStack()->indexOf(page)));
    const StatisticsView* view = page->statisticsView();
    QTRY_VERIFY_WITH_TIMEOUT(!view->keptRowTexts().at(53).isEmpty(), ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(unit.queries("SS1"), 1);

    const auto shown = [](quint32 raw, double divisor, const char* unitText) {
        return QString::number(raw / divisor, 'f', 2) + unitText;
    };
    const struct
    {
        int row;
        double divisor;
        const char* unit;
    } totals[] = {{0, 100, " kAh"}, {1, 100, " kAh"}, {2, 100, " kWh"},
                  {3, 100, " kWh"}, {4, 360, " h"},   {5, 360, " h"}};
    for (const auto& t : totals) {
        const QString expected = shown(unit.statistic(t.row).value, t.divisor, t.unit);
        QCOMPARE(view->model()->index(t.row, 1).data().toString(), expected);
        QCOMPARE(view->keptRowTexts().at(t.row), expected + " \n");
    }
    QApplication::clipboard()->clear();
    QPushButton* copy = nullptr;
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == "Copy to Clipboard" && b->isVisible())
            copy = b;
    QVERIFY(copy);
    QTest::mouseClick(copy, Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.contains("Total charge energy *: " + shown(unit.statistic(3).value, 100, " kWh") + " \n"),
             qPrintable(copied.left(400)));
}

// The cable moves to the unit SN:12648430 while the port stays open, and
// the user exports before the window has noticed: what was read is the
// second unit's, and it is not saved as the first unit's export.
void TestStatisticsUnitWindow::exportReadFromAnotherUnitIsNotSaved()
{
    ConfigUnitRig rig;
    QVERIFY(openLinkedWindow(rig));
    QVERIFY(rig.window->windowTitle().contains("SN:48879"));
    StatisticsSim& unit = rig.unit.statistics();
    const QString first5 = unit.statisticLine(5);
    StatisticsSim::Statistic s5 = unit.statistic(5);
    s5.value += 7;
    QVERIFY(QTest::qWaitFor([&] { return rig.window->exportStatisticsAction()->isEnabled(); },
                            ConfigUnitRig::kLinkTimeoutMs));

    // Right after the first unit has said who it is: the window asks again
    // only after a while.
    const auto versionReplies = [&rig] {
        int n = 0;
        for (const ControlUnitSim::Sent& sent : rig.sim.sent())
            n += sent.bytes.startsWith("VR1,") ? 1 : 0;
        return n;
    };
    const int repliesBefore = versionReplies();
    QTRY_VERIFY_WITH_TIMEOUT(versionReplies() > repliesBefore, ConfigUnitRig::kLinkTimeoutMs);
    rig.sim.swapUnit("00C0FFEE");
    unit.setStatistic(5, s5);
    const QString second5 = unit.statisticLine(5);
    QVERIFY(chooseExport(rig));

    const QStringList store = manualStoreText();
    QVERIFY(!store.contains(first5 + "=0"));
    if (store.contains(second5 + "=0")) {
        // The window had already linked the second unit.
        QVERIFY2(store.contains("SerialNumber=12648430"), qPrintable(store.join(" ")));
    } else {
        QVERIFY2(!store.contains("SerialNumber=48879"), qPrintable(store.join(" ")));
        QCOMPARE(rig.dialogs.informations.size(), 1);
        const QString told = rig.dialogs.informations.first();
        QVERIFY2(told.startsWith("Exporting statistic values failed.\nPlease try again."), qPrintable(told));
        // Unless the window had seen the link end before the click. The
        // session the read began in ended with the other unit's answer; on a
        // busy machine that unit may not yet have said who it is when the
        // export stops asking, and then the export says only the link's end.
        QVERIFY2(told.contains("Another control unit, SN:12648430, answered while the statistics were read.")
                     || told.contains("The link to the BMS was lost while its statistics were read.")
                     || !told.contains("\n\n"),
                 qPrintable(told));
        QVERIFY(!rig.window->importStatisticsAction()->isEnabled());
    }

    // Once the window has linked the second unit, its export is its own.
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->windowTitle().contains("SN:12648430"), ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY(rig.loadConfiguration());
    // The second unit has not been logged in to.
    QVERIFY(testkit::clickRow(rig.window->pageList(), rig.window->pageStack()->indexOf(rig.page)));
    QVERIFY(testkit::logIn(rig.page, rig.prompter, 2, &EmulatedUnit::password));
    rig.dialogs.informations.clear();
    QVERIFY(chooseExport(rig));
    QVERIFY2(rig.dialogs.informations.isEmpty(), qPrintable(rig.dialogs.informations.join("\n")));
    const QStringList second = manualStoreText();
    QVERIFY(second.contains("SerialNumber=12648430"));
    QVERIFY(second.contains(second5 + "=0"));
}

// The store's file cannot be written (a folder stands in its place): the
// box says that the export failed and where, "Import Statistics" is not
// offered, and an export once the store can be written succeeds.
void TestStatisticsUnitWindow::exportIntoAStoreThatCannotBeWritten()
{
    ConfigUnitRig rig;
    QVERIFY(openLinkedWindow(rig));
    const QString file = QSettings(kStatisticsOrganisation, kManualStatisticsStore).fileName();
    QFile::remove(file);
    QVERIFY(QDir().mkpath(file));
    // The link's poll pass asks for "SS1" too. Polling is off: once the pass
    // is over (it asks every 60 to 260 ms) any later "SS1" is the export's.
    const auto passOver = [&rig] {
        qint64 last = 0;
        for (const ControlUnitSim::Received& r : rig.sim.received())
            if (r.good && r.sentence.endsWith(",?") && !r.sentence.startsWith("CF2,")
                && !r.sentence.startsWith("VR1,"))
                last = r.ms;
        return rig.sim.elapsedMs() - last > 1500;
    };
    // On a loaded machine the pass takes long: it has failed only once the
    // unit stopped hearing from the window without the pass being over.
    QVERIFY(testkit::waitWhileMoving(passOver, [&rig] { return rig.sim.received().size(); },
                                     ConfigUnitRig::kLinkTimeoutMs));
    const int polled = rig.unit.statistics().queries("SS1");

    QVERIFY(chooseExport(rig));
    QCOMPARE(rig.dialogs.informations.size(), 1);
    const QString told = rig.dialogs.informations.first();
    QVERIFY2(told.startsWith("Exporting statistic values failed.\nPlease try again.\n\nThe statistics could not be "
                             "written to " + QDir::toNativeSeparators(file) + "."),
             qPrintable(told));
    QVERIFY(!rig.window->importStatisticsAction()->isEnabled());
    QCOMPARE(rig.unit.statistics().queries("SS1"), polled);

    QVERIFY(QDir(file).removeRecursively());
    rig.dialogs.informations.clear();
    QVERIFY(chooseExport(rig));
    QVERIFY2(rig.dialogs.informations.isEmpty(), qPrintable(rig.dialogs.informations.join("\n")));
    QVERIFY(manualStoreText().contains("SerialNumber=48879"));
    QVERIFY(rig.window->importStatisticsAction()->isEnabled());
}

// The statistics list scrolled to its end with the wheel, then the page
// left for another and chosen again: the list opens at its first row.
void TestStatisticsUnitWindow::listOpensAtItsTop()
{
    ConfigUnitRig rig;
    QVERIFY(openLinkedWindow(rig));
    BMS_GUI& w = *rig.window;
    StatisticsView* view = w.statisticsPage()->statisticsView();
    QScrollBar* bar = view->verticalScrollBar();
    QVERIFY(testkit::clickRow(w.pageList(), w.pageStack()->indexOf(w.statisticsPage())));
    QTRY_VERIFY_WITH_TIMEOUT(!view->statisticsModel()->item(0, 1)->text().isEmpty() && bar->maximum() > 0,
                             ConfigUnitRig::kLinkTimeoutMs);
    const QPoint at = view->viewport()->rect().center();
    for (int turn = 0; turn < 50 && bar->value() < bar->maximum(); ++turn) {
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
    }
    QCOMPARE(bar->value(), bar->maximum());

    QVERIFY(testkit::clickRow(w.pageList(), 0));
    QVERIFY(testkit::clickRow(w.pageList(), w.pageStack()->indexOf(w.statisticsPage())));
    QTRY_COMPARE(view->indexAt(QPoint(2, 2)).row(), 0);
    QCOMPARE(bar->value(), 0);
}

QTEST_MAIN(TestStatisticsUnitWindow)
#include "tst_statistics_unit_window.moc"
