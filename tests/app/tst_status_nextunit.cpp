// The Status page shows the unit behind the port and nothing of the unit
// before it: two emulated units behind one cable, the first read and shown
// in full, then the cable moved to the second, looked at before its
// configuration is read and after.
#include "BmsGui.h"
#include "CCellsGraph.h"
#include "ConfigPage.h"
#include "EmulatedUnit.h"
#include "GraphPixels.h"
#include "ParamFinder.h"
#include "PortRelay.h"
#include "ScriptedDialogs.h"
#include "ScriptedPrompter.h"
#include "StatusPage.h"
#include "TwoUnitsOnACable.h"
#include "UserEdits.h"
#include "WindowLink.h"
#include "myTabWidget.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace windowlink;

namespace {

constexpr int kTimeoutMs = 40000;
constexpr quint16 kDistanceUnit = 0x0503;
constexpr quint16 kMasterSlave = 0x1600;
constexpr quint16 kChargerType = 0x1800;
constexpr quint16 kHeaterPin = 0x0809;
constexpr quint32 kMiles = 0x6D69;          // "mi"
constexpr quint32 kMasterSlaveOn = 0x4000; // one of the bits master/slave operation needs
constexpr quint32 kEnableMasterSlave = 0x00800000;
constexpr int kContactorFunction = 12;
constexpr int kStrings = 4;
constexpr int kCells = 16;

EmulatedUnit::Options unitOptions(const QString& serial, bool masterSlaveRows)
{
    EmulatedUnit::Options o;
    o.serial = serial;
    o.strings = kStrings;
    o.cells = kCells;
    o.masterSlaveEverySecond = masterSlaveRows;
    return o;
}

// The unit reports the pin-state rows and the charger outputs of the
// General tab (feature 52) besides its own features.
void reportPinRows(EmulatedUnit& unit)
{
    QList<int> features = EmulatedUnit::features(unit.options().variant);
    features << 52;
    std::sort(features.begin(), features.end());
    unit.cu().setFeatureBitmap(features.last() + 1, EmulatedUnit::featureWords(features));
}

} // namespace

class TestStatusNextUnit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void nextUnitShowsNothingOfTheLast();
    void masterSlaveViewEndsWithItsSession();

private:
    StatusPage* status() const { return window->statusPage(); }
    QWidget* tab(const QString& title) const;
    bool showStatusTab(QWidget* tab);
    bool answerLoadQuestion(QMessageBox::StandardButton answer)
    {
        return windowlink::answerLoadQuestion(page, answer, kTimeoutMs);
    }
    // The number of the page's labels that read text, shown or not.
    int labelsReading(const QString& text) const;
    QLabel* captionLabel(const QString& caption) const;
    // The text of the General tab's row bound to this value.
    QString row(const QString& value) const { return status()->getStatusValueText(value); }
    // Red wire-break pixels over the cells of string 1.
    int marksOnString1() const;
    // The voltage graph's tip over a cell of string 1.
    QString tipOverString1(int cell) const;
    bool masterSlaveBlank() const;

    bool moveToSecondUnit();

    QTemporaryDir dir;
    // The second unit sends no master/slave rows on its own, reports no
    // module versions nor wire breaks, and runs no master/slave operation.
    EmulatedUnit first{unitOptions("0001E240", true)};
    EmulatedUnit second{unitOptions("0001E241", false)};
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
    ConfigPage* page = nullptr;
};

void TestStatusNextUnit::initTestCase()
{
    prepareApplication(dir.path());
    // The user polls the status continuously.
    QSettings().setValue(QStringLiteral("ActivePolling"), true);
    first.cu().setParam(kDistanceUnit, kMiles);
    first.cu().setParam(kChargerType, 5); // the "ZVU" rows
    second.cu().setParam(kMasterSlave, first.cu().param(kMasterSlave) & ~kMasterSlaveOn);
    // Its contactor on the heater's pin: the heater function is on no pin.
    second.cu().setParam(kHeaterPin, kContactorFunction);
    second.pack().setModuleVersionsAnswered(false);
    second.cu().setHandler(QStringLiteral("BW1"), nullptr);
    reportPinRows(first);
    reportPinRows(second);
    QVERIFY(buildOnTwoUnits(dir.path(), first, second, cable, window, dialogs, prompter));
    page = window->configPage();
    QVERIFY(choosePort(*window, cable.portPath()));
}

void TestStatusNextUnit::cleanupTestCase()
{
    page = nullptr;
    window.reset();
    cable.stop();
}

QWidget* TestStatusNextUnit::tab(const QString& title) const
{
    return testkit::tabTitled(status()->tabs(), title);
}

bool TestStatusNextUnit::showStatusTab(QWidget* tab)
{
    return testkit::clickRow(window->pageList(), window->pageStack()->indexOf(status()))
           && testkit::clickTab(status()->tabs(), tab);
}

int TestStatusNextUnit::labelsReading(const QString& text) const
{
    int n = 0;
    for (QLabel* l : status()->findChildren<QLabel*>())
        n += l->text() == text;
    return n;
}

QLabel* TestStatusNextUnit::captionLabel(const QString& caption) const
{
    for (QLabel* l : status()->findChildren<QLabel*>())
        if (l->text() == caption)
            return l;
    return nullptr;
}

int TestStatusNextUnit::marksOnString1() const
{
    CCellsGraph* g = status()->voltageGraph();
    const Geometry at = geometryOf(*g, kStrings);
    const QImage img = renderOf(g);
    return countIn(img, QRect(at.left(1), 0, at.right(1) - at.left(1), img.height()), isMarkRed);
}

QString TestStatusNextUnit::tipOverString1(int cell) const
{
    CCellsGraph* g = status()->voltageGraph();
    return tipOver(*g, QPoint(geometryOf(*g, kStrings).cellCentre(1, cell, kCells), g->height() / 2));
}

bool TestStatusNextUnit::moveToSecondUnit()
{
    cable.moveTo(1, 1200);
    return QTest::qWaitFor([this] { return window->bmsSerialNumber() == 0x1E241u; }, kTimeoutMs)
           && answerLoadQuestion(QMessageBox::No);
}

bool TestStatusNextUnit::masterSlaveBlank() const
{
    QTableWidget* t = status()->masterSlaveTableWidget();
    for (int r = 0; r < t->rowCount(); ++r)
        for (int c = 0; c < t->columnCount(); ++c)
            if (!t->isRowHidden(r) || !t->item(r, c)->text().isEmpty())
                return false;
    return status()->splitterSerialLabel()->text().isEmpty() && status()->networkStateLabel()->text().isEmpty()
           && status()->roleLabel()->text().isEmpty();
}

// What the first unit's configuration and reports put on the page (its
// master/slave network with a time-out of minutes, its wire break and module
// versions, its pin map, distance unit, charger type and estimator) is gone
// once its link session ends: the second unit's page shows only what that
// unit says, until its own configuration is read.
void TestStatusNextUnit::nextUnitShowsNothingOfTheLast()
{
    QVERIFY(answerLoadQuestion(QMessageBox::Yes));
    StatusPage* s = status();
    QTableWidget* table = s->masterSlaveTableWidget();

    // The first unit, as read.
    QVERIFY(showStatusTab(tab("Cells")));
    QTRY_VERIFY_WITH_TIMEOUT(marksOnString1() > 20, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(tipOverString1(0).endsWith("CM VER: 1.21"), kTimeoutMs);
    QVERIFY(showStatusTab(s->masterSlavePage()));
    QTRY_VERIFY_WITH_TIMEOUT(!table->isRowHidden(0) && !table->item(0, 0)->text().isEmpty()
                                 && !s->splitterSerialLabel()->text().isEmpty(),
                             kTimeoutMs);
    QVERIFY(showStatusTab(tab("General")));
    QTRY_COMPARE_WITH_TIMEOUT(row("Battery Relay"), QString("Not mapped"), kTimeoutMs);
    QVERIFY(!captionLabel("Contactor:")->isHidden());
    QCOMPARE(labelsReading("mi/h"), 1);
    QLabel* zvu = captionLabel("ZVU Boost Charge Output:");
    QVERIFY(zvu && !zvu->isHidden());
    QVERIFY(s->sohLabel && s->sohLabel->isHidden());
    // Its caption and unit go with it: no bare "%" beside a caption.
    auto* grid = qobject_cast<QGridLayout*>(s->sohLabel->parentWidget()->layout());
    QVERIFY(grid);
    int sohRow = -1, column = 0, span = 0;
    grid->getItemPosition(grid->indexOf(s->sohLabel), &sohRow, &column, &span, &span);
    auto* sohCaption = qobject_cast<QLabel*>(grid->itemAtPosition(sohRow, 0)->widget());
    auto* sohUnit = qobject_cast<QLabel*>(grid->itemAtPosition(sohRow, 3)->widget());
    QVERIFY(sohCaption && sohCaption->text() == "State of Health:" && sohCaption->isHidden());
    QVERIFY(sohUnit && sohUnit->text() == "%" && sohUnit->isHidden());

    // The cable moves; the second unit is not read yet.
    QVERIFY(moveToSecondUnit());
    QVERIFY(masterSlaveBlank());
    QCOMPARE(labelsReading("mi/h"), 0);
    QCOMPARE(labelsReading("/h"), 1);
    QVERIFY(zvu->isHidden());
    QVERIFY(!s->sohLabel->isHidden());
    QVERIFY(!sohCaption->isHidden() && !sohUnit->isHidden());
    // Its own report of each output stands while its pin map is unknown.
    QTRY_VERIFY_WITH_TIMEOUT(!row("Battery Relay").isEmpty(), kTimeoutMs);
    QVERIFY2(row("Battery Relay") == "ON" || row("Battery Relay") == "OFF", qPrintable(row("Battery Relay")));
    QVERIFY2(row("Battery Fan") == "ON" || row("Battery Fan") == "OFF", qPrintable(row("Battery Fan")));
    QVERIFY(showStatusTab(tab("Cells")));
    QCOMPARE(marksOnString1(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(tipOverString1(1).endsWith("CM VER: N/A"), kTimeoutMs);

    // Its own rows, once sent, wait the time-out it has until its
    // configuration says otherwise, not the first unit's minutes.
    bool shown = false;
    QObject watch;
    connect(table->model(), &QAbstractItemModel::dataChanged, &watch,
            [&] { shown = shown || !table->item(0, 0)->text().isEmpty(); });
    second.pack().sendMasterSlave(second.cu());
    QTRY_VERIFY_WITH_TIMEOUT(shown, kTimeoutMs);
    // Five ticks of 500 ms, far from the first unit's 605.
    QTRY_VERIFY_WITH_TIMEOUT(masterSlaveBlank(), 20000);

    // Read, its own configuration decides.
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(page)));
    QVERIFY(answerLoadQuestion(QMessageBox::Yes));
    QVERIFY(showStatusTab(tab("General")));
    QCOMPARE(labelsReading("km/h"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(row("Battery Fan"), QString("Not mapped"), kTimeoutMs);
    QVERIFY(row("Battery Relay") == "ON" || row("Battery Relay") == "OFF");
    QVERIFY(zvu->isHidden());
    QVERIFY(masterSlaveBlank());
}

// The first unit's master/slave operation switched off by the user: its
// table and summary keep their last rows (nothing times them out any more)
// until its link session ends.
void TestStatusNextUnit::masterSlaveViewEndsWithItsSession()
{
    QVERIFY(answerLoadQuestion(QMessageBox::Yes));
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(page)));
    QVERIFY(testkit::logIn(page, prompter, 2, &EmulatedUnit::password, kTimeoutMs));
    StatusPage* s = status();
    QTableWidget* table = s->masterSlaveTableWidget();
    QVERIFY(showStatusTab(s->masterSlavePage()));
    QTRY_VERIFY_WITH_TIMEOUT(!table->isRowHidden(0) && !s->splitterSerialLabel()->text().isEmpty(), kTimeoutMs);

    ConfigParam* enable = testkit::findParam(page, kMasterSlave, kEnableMasterSlave);
    QVERIFY(enable);
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(page)));
    QVERIFY(testkit::clickAndLeave(qobject_cast<QAbstractButton*>(enable->widget)));
    QTRY_VERIFY_WITH_TIMEOUT(!s->tabs()->isTabEnabled(s->tabs()->indexOf(s->masterSlavePage())), kTimeoutMs);
    QVERIFY(!(first.cu().param(kMasterSlave) & kEnableMasterSlave));
    QVERIFY(!masterSlaveBlank());

    QVERIFY(moveToSecondUnit());
    QVERIFY(masterSlaveBlank());
}

QTEST_MAIN(TestStatusNextUnit)
#include "tst_status_nextunit.moc"
