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
#include "StatisticsPage.h"
#include "StatisticsSim.h"
#include "TwoUnitsOnACable.h"
#include "UserEdits.h"
#include "WindowLink.h"
#include "Y5ProtocolHandler.h"

#include <QAction>
#include <QMenuBar>
#include <QMessageBox>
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
    StatisticsPage::Dialogs boxes;
    boxes.critical = [this](const QString& title, const QString& text) {
        testkit::holdLikeABox();
        statisticsBoxes << title + "|" + text;
    };
    boxes.confirm = [this](const QString& text) {
        testkit::holdLikeABox();
        statisticsBoxes << "?|" + text;
        return false;
    };
    window->statisticsPage()->setDialogs(boxes);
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
// values read from the unit behind the port are the second's, and the first
// unit's statistics must not be written into it. The box says nothing was
// sent, and the export stays for its unit.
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

    Y5ProtocolHandler* handler = window->protocolHandler();
    QTRY_VERIFY_WITH_TIMEOUT(!handler->isIdentityFresh(), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(handler->isIdentityFresh(), kTimeoutMs);
    cable.plugInto(1);
    second.cu().clearReceived();
    QVERIFY(testkit::chooseMenuEntry(window->menuBar(), "Options", window->importStatisticsAction()->text()));

    QTRY_COMPARE_WITH_TIMEOUT(window->bmsSerialNumber(), 123457u, kTimeoutMs);
    QVERIFY2(second.statistics().writeBacks().isEmpty(), qPrintable(second.statistics().writeBacks().join(" ")));
    QCOMPARE(second.statistics().statisticLine(5), second5);
    QTRY_VERIFY_WITH_TIMEOUT(!statisticsBoxes.isEmpty(), kTimeoutMs);
    QVERIFY2(statisticsBoxes.last().contains("nothing was sent"), qPrintable(statisticsBoxes.join("\n---\n")));
    // The first unit's export is kept whole for it.
    for (const QString& key : exported)
        QVERIFY2(manualStoreKeys().contains(key), qPrintable(key));
}

QTEST_MAIN(TestKeptDataUnit)
#include "tst_kept_data_unit.moc"
