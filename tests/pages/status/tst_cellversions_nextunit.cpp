// The Cells tab's cycle on the unit the cable moved to: two emulated units
// behind one cable, the main window on its port, the first unit read in full.
#include "BmsGui.h"
#include "CCellsGraph.h"
#include "ConfigPage.h"
#include "EmulatedUnit.h"
#include "GraphPixels.h"
#include "PortRelay.h"
#include "ScriptedDialogs.h"
#include "ScriptedPrompter.h"
#include "StatusPage.h"
#include "TwoUnitsOnACable.h"
#include "UserEdits.h"
#include "WindowLink.h"
#include "myTabWidget.h"

#include <QMessageBox>
#include <QTest>

#include <memory>

using namespace windowlink;

namespace {

constexpr int kTimeoutMs = 40000;
constexpr quint16 kCellsPeriod = 0x0010;
constexpr int kStrings = 4;
constexpr int kCells = 16;

// A 4 x 16 pack without a master/slave network.
EmulatedUnit::Options quietUnit(const QString& serial)
{
    EmulatedUnit::Options o = unitOptions(serial);
    o.strings = kStrings;
    o.cells = kCells;
    o.masterSlaveEverySecond = false;
    return o;
}

int moduleVersionQueries(EmulatedUnit& unit)
{
    return int(unit.cu().goodSentences().count(QStringLiteral("CMV1,?")));
}

} // namespace

class TestCellVersionsNextUnit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void moduleVersionsAskedOfTheNextUnit();

private:
    StatusPage* status() const { return window->statusPage(); }
    QWidget* tab(const QString& title) const;
    bool showStatusTab(const QString& title);
    // The voltage graph's tip over a cell of string 0.
    QString tipOverCell(int cell) const;

    QTemporaryDir dir;
    // The first unit's firmware never reports its module versions; the
    // second's does.
    EmulatedUnit first{quietUnit("0001E240")};
    EmulatedUnit second{quietUnit("0001E241")};
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
};

void TestCellVersionsNextUnit::initTestCase()
{
    prepareApplication(dir.path());
    // The shortest cells period and the shortest cycle (no external
    // temperatures, feature 34), so the first unit is given up on soon.
    first.cu().setParam(kCellsPeriod, 5);
    QList<int> features = EmulatedUnit::features(first.options().variant);
    features.removeAll(34);
    first.cu().setFeatureBitmap(features.last() + 1, EmulatedUnit::featureWords(features));
    first.pack().setModuleVersionsAnswered(false);
    QVERIFY(buildOnTwoUnits(dir.path(), first, second, cable, window, dialogs, prompter));
    QVERIFY(choosePort(*window, cable.portPath()));
}

void TestCellVersionsNextUnit::cleanupTestCase()
{
    window.reset();
    cable.stop();
}

QWidget* TestCellVersionsNextUnit::tab(const QString& title) const
{
    return testkit::tabTitled(status()->tabs(), title);
}

bool TestCellVersionsNextUnit::showStatusTab(const QString& title)
{
    return testkit::clickRow(window->pageList(), window->pageStack()->indexOf(status()))
           && testkit::clickTab(status()->tabs(), tab(title));
}

QString TestCellVersionsNextUnit::tipOverCell(int cell) const
{
    CCellsGraph* g = status()->voltageGraph();
    return tipOver(*g, QPoint(geometryOf(*g, kStrings).cellCentre(0, cell, kCells), g->height() / 2));
}

// The first unit is given up on after five unanswered requests while the
// user watches its cells; the user looks at the General tab as the cable
// moves, and back at the Cells tab the second unit is asked for its module
// versions, which its cells' tips then show.
void TestCellVersionsNextUnit::moduleVersionsAskedOfTheNextUnit()
{
    ConfigPage* page = window->configPage();
    QVERIFY(answerLoadQuestion(page, QMessageBox::Yes, kTimeoutMs));
    QVERIFY(showStatusTab("Cells"));
    QTRY_COMPARE_WITH_TIMEOUT(moduleVersionQueries(first), 5, kTimeoutMs);
    QVERIFY(showStatusTab("General"));

    cable.moveTo(1, 1200);
    QVERIFY(QTest::qWaitFor([this] { return window->bmsSerialNumber() == 0x1E241u; }, kTimeoutMs));
    QVERIFY(answerLoadQuestion(page, QMessageBox::No, kTimeoutMs));
    QVERIFY(showStatusTab("Cells"));
    // A whole cycle at the first unit's period takes under 4 s.
    QTRY_VERIFY_WITH_TIMEOUT(moduleVersionQueries(second) > 0, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(tipOverCell(1).endsWith("CM VER: 1.20"), kTimeoutMs);
    QCOMPARE(moduleVersionQueries(first), 5);
}

QTEST_MAIN(TestCellVersionsNextUnit)
#include "tst_cellversions_nextunit.moc"
