// Status tabs kept in windows of their own, as the user drags them out of
// the tab bar and closes them again: the window of a view the next unit does
// not have goes with it, a window closed while another page is shown starts
// no cell polling, and a tab docked back takes the state the unit's
// configuration gave it meanwhile; a Configuration tab's window stays when
// the configuration is read. Two emulated units behind one cable, the first
// read in full.
#include "BmsGui.h"
#include "ConfigPage.h"
#include "EmulatedUnit.h"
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
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QTabBar>
#include <QTest>

#include <memory>

using namespace windowlink;

namespace {

constexpr int kTimeoutMs = 40000;
constexpr quint16 kCellsPeriod = 0x0010;
constexpr quint16 kMasterSlave = 0x1600;
constexpr quint16 kKeepAliveId = 0x1E00;
constexpr quint32 kEnableMasterSlave = 0x00800000;
constexpr int kCellsPeriodMs = 500;

// Queries only the cells cycle sends; the status poller asks for the cell
// arrays too, once a pass.
bool isCellsCycleOnly(const QString& s)
{
    return s == QLatin1String("CMV1,?") || s == QLatin1String("BW1,?");
}

bool isCellArrayQuery(const QString& s)
{
    for (const char* n : {"BV2,?", "BT2,?", "BB2,?", "BT4,?", "BB4,?"})
        if (s == QLatin1String(n))
            return true;
    return false;
}

} // namespace

class TestStatusWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void dockingElsewhereStartsNoCellPolling();
    void masterSlaveWindowDocksAsConfigured();
    // Moves the cable: last but one.
    void masterSlaveWindowGoesWithAKindWithoutIt();
    // On the unit the cable moved to, its configuration not read.
    void canDevicesWindowStaysWhenReadAgain();

private:
    StatusPage* status() const { return window->statusPage(); }
    myTabWidget* tabs() const { return status()->tabs(); }
    QWidget* tab(const QString& title) const;
    bool showPage(QWidget* page);
    bool undock(QWidget* page);
    // Drags the page's tab out of these tabs into a window of its own.
    bool dragOut(myTabWidget* from, QWidget* page);
    bool answerLoadQuestion(QMessageBox::StandardButton answer)
    {
        return windowlink::answerLoadQuestion(page, answer, kTimeoutMs);
    }
    bool toggleMasterSlaveByKeys();
    // Good sentences the first unit got after ms.
    QStringList receivedSince(qint64 ms);

    QTemporaryDir dir;
    EmulatedUnit first{unitOptions("0001E240")};
    EmulatedUnit second{unitOptions("0001E241", QStringLiteral("BMS1"))};
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
    ConfigPage* page = nullptr;
};

void TestStatusWindows::initTestCase()
{
    prepareApplication(dir.path());
    QSettings().setValue(QStringLiteral("ActivePolling"), true);
    first.cu().setParam(kCellsPeriod, kCellsPeriodMs / 100);
    QVERIFY(first.cu().param(kMasterSlave) & kEnableMasterSlave);
    QVERIFY(buildOnTwoUnits(dir.path(), first, second, cable, window, dialogs, prompter));
    page = window->configPage();
    QVERIFY(choosePort(*window, cable.portPath()));
    QVERIFY(answerLoadQuestion(QMessageBox::Yes));
    QTRY_VERIFY_WITH_TIMEOUT(status()->isMasterSlaveActive(), kTimeoutMs);
}

void TestStatusWindows::cleanupTestCase()
{
    page = nullptr;
    window.reset();
    cable.stop();
}

QWidget* TestStatusWindows::tab(const QString& title) const
{
    return testkit::tabTitled(tabs(), title);
}

bool TestStatusWindows::showPage(QWidget* p)
{
    return testkit::clickRow(window->pageList(), window->pageStack()->indexOf(p));
}

bool TestStatusWindows::undock(QWidget* p)
{
    return showPage(status()) && dragOut(tabs(), p);
}

// Drags the tab out of the bar, as the user does: pressed, moved further
// than 20 pixels with the button held, released. Qt 5's QTest moves only the
// pointer, with no button held, so the move is sent as the system sends it.
bool TestStatusWindows::dragOut(myTabWidget* tabWidget, QWidget* p)
{
    if (!testkit::clickTab(tabWidget, p))
        return false;
    QTabBar* bar = tabWidget->tabBar();
    const QPoint from = bar->tabRect(tabWidget->indexOf(p)).center();
    const QPoint to = from + QPoint(0, 40);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, to, bar->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, to);
    return p->isWindow() && p->isVisible() && tabWidget->indexOf(p) < 0;
}

// The "Enable Master/Slave:" box toggled from the keyboard: into the editor
// after it, Shift+Tab back to the box, Space, Tab.
bool TestStatusWindows::toggleMasterSlaveByKeys()
{
    ConfigParam* enable = testkit::findParam(page, kMasterSlave, kEnableMasterSlave);
    ConfigParam* next = testkit::findParam(page, kKeepAliveId);
    auto* box = enable ? qobject_cast<QAbstractButton*>(enable->widget) : nullptr;
    if (!box || !next || !testkit::reach(box) || !testkit::clickInto(next->widget))
        return false;
    for (int i = 0; i < 10 && QApplication::focusWidget() != box; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    if (QApplication::focusWidget() != box)
        return false;
    const bool was = box->isChecked();
    QTest::keyClick(box, Qt::Key_Space);
    return box->isChecked() != was && testkit::leave(box);
}

QStringList TestStatusWindows::receivedSince(qint64 ms)
{
    QStringList out;
    const QList<ControlUnitSim::Received> record = first.cu().received();
    for (const ControlUnitSim::Received& r : record)
        if (r.good && r.ms > ms)
            out << r.sentence;
    return out;
}

// The Sensors tab in a window of its own, the Cells tab current; the user
// goes to the Configuration page and closes the Sensors window there. The
// tab docks back; nobody sees the Cells tab, so no cell is polled until the
// user comes back to the Status page.
void TestStatusWindows::dockingElsewhereStartsNoCellPolling()
{
    QWidget* sensors = tab("Sensors");
    QVERIFY(sensors);
    QVERIFY(undock(sensors));
    QVERIFY(testkit::clickTab(tabs(), tab("Cells")));
    qint64 since = first.cu().elapsedMs();
    QTRY_VERIFY_WITH_TIMEOUT(receivedSince(since).contains(QStringLiteral("BW1,?")), kTimeoutMs);

    QVERIFY(showPage(page));
    QVERIFY(sensors->close());
    QVERIFY(tabs()->indexOf(sensors) >= 0);
    since = first.cu().elapsedMs();
    // Two passes of the status poller, and no fewer than eight periods of
    // the cells cycle, which asks for the wire breaks every cycle.
    const auto polledEnough = [&] {
        const QList<ControlUnitSim::Received> record = first.cu().received();
        int passEnds = 0;
        qint64 last = 0;
        for (const ControlUnitSim::Received& r : record) {
            if (r.good && r.ms > since) {
                passEnds += r.sentence == QLatin1String("RS2,?");
                last = r.ms;
            }
        }
        return passEnds >= 2 && last - since > 8 * kCellsPeriodMs;
    };
    QTRY_VERIFY_WITH_TIMEOUT(polledEnough(), kTimeoutMs);
    const QStringList after = receivedSince(since);
    for (const QString& s : after)
        QVERIFY2(!isCellsCycleOnly(s), qPrintable(s + " asked while the Configuration page is shown"));
    // The passes under way when the window closed and since.
    const int passes = after.count(QStringLiteral("RS2,?")) + 1;
    for (const QString& s : after)
        if (isCellArrayQuery(s))
            QVERIFY2(after.count(s) <= passes, qPrintable(s + " asked more often than the poller asks it"));

    // Back on the Status page the Cells tab is polled again.
    since = first.cu().elapsedMs();
    QVERIFY(showPage(status()));
    QCOMPARE(tabs()->currentWidget(), tab("Cells"));
    QTRY_VERIFY_WITH_TIMEOUT(receivedSince(since).contains(QStringLiteral("BW1,?")), kTimeoutMs);
}

// The user switches master/slave operation off while the Master/Slave tab is
// in a window of its own, then closes the window: the tab comes back
// disabled, like a tab that stayed docked; switched on, it is enabled again.
void TestStatusWindows::masterSlaveWindowDocksAsConfigured()
{
    QWidget* ms = status()->masterSlavePage();
    QVERIFY(undock(ms));
    QVERIFY(showPage(page));
    QVERIFY(testkit::logIn(page, prompter, 2, &EmulatedUnit::password, kTimeoutMs));

    QVERIFY(toggleMasterSlaveByKeys());
    QTRY_VERIFY_WITH_TIMEOUT(!(first.cu().param(kMasterSlave) & kEnableMasterSlave), kTimeoutMs);
    // The unit's answer has reached the Status page.
    QTRY_VERIFY_WITH_TIMEOUT(!status()->isMasterSlaveActive(), kTimeoutMs);
    QVERIFY(ms->isWindow() && ms->isVisible());

    QVERIFY(ms->close());
    QVERIFY(showPage(status()));
    const int at = tabs()->indexOf(ms);
    QVERIFY(at >= 0);
    QVERIFY2(!tabs()->isTabEnabled(at), "an enabled Master/Slave tab with master/slave operation off");

    QVERIFY(showPage(page));
    QVERIFY(toggleMasterSlaveByKeys());
    QTRY_VERIFY_WITH_TIMEOUT(status()->isMasterSlaveActive(), kTimeoutMs);
    QVERIFY(first.cu().param(kMasterSlave) & kEnableMasterSlave);
    QVERIFY(showPage(status()));
    QVERIFY(testkit::clickTab(tabs(), ms));
}

// The Master/Slave tab in a window of its own; the cable moves to a "BMS1",
// a unit without a master/slave network. The window goes with the tab, and
// no window the user closes later brings a Master/Slave tab back.
void TestStatusWindows::masterSlaveWindowGoesWithAKindWithoutIt()
{
    QWidget* ms = status()->masterSlavePage();
    QVERIFY(undock(ms));
    const int docked = tabs()->count();

    cable.moveTo(1, 1200);
    QTRY_COMPARE_WITH_TIMEOUT(window->bmsSerialNumber(), 0x1E241u, kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(int(status()->kind()), 1, kTimeoutMs);
    QVERIFY(answerLoadQuestion(QMessageBox::No));

    QVERIFY2(!(ms->isWindow() && ms->isVisible()), "the Master/Slave window stays open for a BMS1 unit");
    QCOMPARE(tabs()->indexOf(ms), -1);
    QCOMPARE(tabs()->count(), docked);

    // Another tab's window, opened and closed, docks only that tab.
    QWidget* sensors = tab("Sensors");
    QVERIFY(undock(sensors));
    QVERIFY(sensors->close());
    QCOMPARE(tabs()->indexOf(ms), -1);
    QCOMPARE(tabs()->count(), docked);
}

// The unit the cable moved to, its configuration not read, starts again
// with its first level open (no password). The user drags the CAN Devices
// tab out into a window of its own, then has the configuration read after
// all: the window stays with its page, and closed, its tab comes back in its
// place, showing the page.
void TestStatusWindows::canDevicesWindowStaysWhenReadAgain()
{
    QVERIFY(!page->configurationLoaded);
    second.cu().setPassword(1, QString());
    second.cu().restart();
    QTRY_COMPARE_WITH_TIMEOUT(int(page->accessLevel), 1, kTimeoutMs);
    QVERIFY(showPage(page));
    QVERIFY(answerLoadQuestion(QMessageBox::No));
    myTabWidget* configTabs = page->tabWidget;
    QWidget* devices = page->canDevicesTab;
    const int at = configTabs->indexOf(devices);
    QVERIFY(at >= 0);
    QVERIFY(dragOut(configTabs, devices));

    QVERIFY(showPage(status()));
    QVERIFY(showPage(page));
    QVERIFY(answerLoadQuestion(QMessageBox::Yes));
    QVERIFY2(devices->isWindow() && devices->isVisible(), "the CAN Devices window went with the reading");
    QCOMPARE(configTabs->indexOf(devices), -1);
    QVERIFY(page->discoverButton->isVisible());

    QVERIFY(devices->close());
    QCOMPARE(configTabs->indexOf(devices), at);
    QVERIFY(testkit::clickTab(configTabs, devices));
    QVERIFY(devices->isVisible() && page->discoverButton->isVisible());
}

QTEST_MAIN(TestStatusWindows)
#include "tst_status_windows.moc"
