// What the program keeps of one unit for later goes back only into that
// unit, as a user meets it in the window: two emulated units behind one port
// whose cable moves while the port stays open (the moved cable shows only in
// the answer to a version query).
#include "BmsGui.h"
#include "ConfigPage.h"
#include "EmulatedUnit.h"
#include "HeldBox.h"
#include "PortRelay.h"
#include "ScriptedDialogs.h"
#include "ScriptedPrompter.h"
#include "StatisticsBoxes.h"
#include "StatisticsPage.h"
#include "StatisticsSim.h"
#include "TwoUnitsOnACable.h"
#include "UserEdits.h"
#include "WindowLink.h"
#include "Y5ProtocolHandler.h"

#include <QAction>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <memory>

using namespace windowlink;

namespace {

constexpr int kTimeoutMs = 40000;

QStringList manualStoreKeys()
{
    QSettings store(kStatisticsOrganisation, kManualStatisticsStore);
    QStringList keys = store.allKeys();
    keys.sort();
    return keys;
}

} // namespace

class TestKeptDataUnit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void importedStatisticsReachOnlyTheirUnit();

private:
    EmulatedUnit& unit(int index) { return index == 0 ? first : second; }
    bool ready();
    bool choose(QAction* action)
    {
        return QTest::qWaitFor(
            [&] { return action->isEnabled() && testkit::chooseMenuEntry(window->menuBar(), "Options", action->text()); },
            kTimeoutMs);
    }

    QTemporaryDir dir;
    EmulatedUnit first{unitOptions("0001E240")};  // 123456
    EmulatedUnit second{unitOptions("0001E241")}; // 123457
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
    ConfigPage* page = nullptr;
    QStringList statisticsBoxes;
};

void TestKeptDataUnit::initTestCase()
{
    prepareApplication(dir.path());
    QSettings().setValue("ActivePolling", true);
    QVERIFY(buildOnTwoUnits(dir.path(), first, second, cable, window, dialogs, prompter));
    page = window->configPage();
    page->setModalBoxRunner([](QMessageBox*) { testkit::holdLikeABox(); });
    window->statisticsPage()->setDialogs(testkit::recordingStatisticsBoxes(&statisticsBoxes, [] { return false; }));
    QVERIFY(choosePort(*window, cable.portPath()));
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(page)));
}

void TestKeptDataUnit::cleanupTestCase()
{
    page = nullptr;
    window.reset();
    cable.stop();
}

bool TestKeptDataUnit::ready()
{
    return loadedAtLevelTwo(page, prompter, kTimeoutMs);
}

// Exported from the first unit; the cable moves to the second just after
// the first said who it is, and "Import Statistics" is chosen at once: the
// first unit's statistics must not be written into the second, nor its
// configuration mode asked for. A box says nothing was sent, and the export
// stays for its unit.
void TestKeptDataUnit::importedStatisticsReachOnlyTheirUnit()
{
    QVERIFY(ready());
    QSettings(kStatisticsOrganisation, kManualStatisticsStore).clear();
    QVERIFY(choose(window->exportStatisticsAction()));
    QVERIFY2(dialogs.informations.isEmpty(), qPrintable(dialogs.informations.join("\n")));
    const QStringList exported = manualStoreKeys();
    QVERIFY(exported.contains(first.statistics().statisticLine(5)));
    QCOMPARE(QSettings(kStatisticsOrganisation, kManualStatisticsStore).value(kStatisticsSerialKey).toUInt(),
             123456u);

    // The second unit's statistic 5 differs from what the first one saved.
    StatisticsSim::Statistic s5 = second.statistics().statistic(5);
    s5.value = first.statistics().statistic(5).value + 7;
    second.statistics().setStatistic(5, s5);
    const QString second5 = second.statistics().statisticLine(5);

    // Moved as soon as the first unit has answered a version query.
    const auto versionQueries = [this] { return first.cu().goodSentences().count("VR1,?"); };
    const int asked = versionQueries();
    QTRY_VERIFY_WITH_TIMEOUT(versionQueries() > asked, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window->protocolHandler()->isUnitInDoubt(), kTimeoutMs);
    cable.plugInto(1);
    second.cu().clearReceived();
    QVERIFY(testkit::chooseMenuEntry(window->menuBar(), "Options", window->importStatisticsAction()->text()));

    QTRY_COMPARE_WITH_TIMEOUT(window->bmsSerialNumber(), 123457u, kTimeoutMs);
    QVERIFY2(second.statistics().writeBacks().isEmpty(), qPrintable(second.statistics().writeBacks().join(" ")));
    QCOMPARE(second.statistics().statisticLine(5), second5);
    // Said by the import, or before it by the window: the request for the
    // configuration mode waits for the unit's name, and the other unit's
    // ends the session.
    const auto said = [this] {
        return (!statisticsBoxes.isEmpty()
                && (statisticsBoxes.last().contains("nothing was sent")
                    || statisticsBoxes.last().contains("None of its values was sent.")))
               || (!dialogs.informations.isEmpty() && dialogs.informations.last().startsWith("Nothing was imported"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(said(), kTimeoutMs);
    QVERIFY2(second.cu().goodSentences().filter(QRegularExpression("^(CM1,1|SR|SS1,[0-9A-F])")).isEmpty(),
             qPrintable(second.cu().goodSentences().join(" ")));
    // The first unit's export is kept whole for it.
    for (const QString& key : exported)
        QVERIFY2(manualStoreKeys().contains(key), qPrintable(key));
}

QTEST_MAIN(TestKeptDataUnit)
#include "tst_kept_data_unit.moc"
