// What the unit's own lines may change in the window linked to the emulated
// unit: a debug line of the running firmware is no restart (the level and
// the configuration mode stay, nothing goes to the unit for it), the
// firmware's start banner is one, and bursts of line noise whose check sums
// are right end no session, ask nothing, and leave the link talking. The
// Debug tab, which the window does not place, shows the debug lines as they
// are taken: the witness that the window has read them.
#include "ConfigUnitRig.h"

#include "ConfigParam.h"
#include "ParamFinder.h"

#include "SignalWindowTab.h"
#include "StatusPage.h"
#include "UserEdits.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

namespace {

// Counts what a user would see of a button going: hidden, or greyed out.
struct ButtonWatch : QObject
{
    int changes = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Hide || e->type() == QEvent::EnabledChange)
            ++changes;
        return false;
    }
};

// The sentences the unit received at or after ms, but the version queries
// (the link asks who answers, at its own pace).
QStringList receivedBesidesVersionQueries(const ControlUnitSim& sim, qint64 ms)
{
    QStringList out;
    for (const ControlUnitSim::Received& r : sim.received())
        if (r.ms >= ms && r.sentence != QLatin1String("VR1,?"))
            out << (r.good ? r.sentence : QString::fromLatin1(r.raw));
    return out;
}

} // namespace

class TestLinkUnitLines : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void debugLineIsNoRestart_data();
    void debugLineIsNoRestart();
    void debugLineGoesToTheEnd_data();
    void debugLineGoesToTheEnd();
    void startBannerIsARestart_data();
    void startBannerIsARestart();
    void noiseEndsNoSession();
    // Last: it leaves the poller running.
    void probeLineAloneChangesNothing();

private:
    // Sends n debug lines and waits until the Debug tab shows them all.
    bool debugLinesShown(int n);
    ConfigUnitRig rig;
    SignalWindowTab* debugTab = nullptr;
    int debugLinesSent = 0;
};

void TestLinkUnitLines::initTestCase()
{
    QVERIFY(rig.startEmulator());
    QVERIFY(rig.linkUnit("00000301", 0, batteryPackValues()));
    QVERIFY(testkit::clickRow(rig.window->pageList(), rig.window->pageStack()->indexOf(rig.page)));
    QVERIFY(rig.loadConfiguration());
    QVERIFY(testkit::logIn(rig.page, rig.prompter, 2, &EmulatedUnit::password));
    // The login's own traffic (the sensor takes its settings again as the
    // page refreshes) is out before a test counts what reaches the unit.
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->communicator()->pendingSentenceCount(), 0, ConfigUnitRig::kLinkTimeoutMs);
    StatusPage* status = rig.window->statusPage();
    debugTab = status->createDebugTab(status);
    debugTab->setWindowFlags(Qt::Window);
    debugTab->show();
    QVERIFY(QTest::qWaitForWindowExposed(debugTab));
}

void TestLinkUnitLines::cleanupTestCase()
{
    if (debugTab)
        debugTab->hide();
    rig.closeWindow();
}

bool TestLinkUnitLines::debugLinesShown(int n)
{
    for (int i = 0; i < n; ++i)
        rig.sim.sendDebugLine();
    debugLinesSent += n;
    QPlainTextEdit* view = rig.window->statusPage()->debugWindow();
    return QTest::qWaitFor(
        [&] { return view->toPlainText().count(QStringLiteral("CAN1 bus-off recovered")) >= debugLinesSent; },
        ConfigUnitRig::kLinkTimeoutMs);
}

void TestLinkUnitLines::debugLineIsNoRestart_data()
{
    QTest::addColumn<bool>("maintenance");
    QTest::newRow("level 2") << false;
    QTest::newRow("maintenance mode") << true;
}

void TestLinkUnitLines::debugLineIsNoRestart()
{
    QFETCH(bool, maintenance);
    ConfigPage* page = rig.page;
    QCOMPARE(page->logoutButton->text(), QString("Logout of access level 2"));
    Communicator* comm = rig.window->communicator();
    if (maintenance) {
        rig.prompter.answers = {QMessageBox::Yes};
        QVERIFY(testkit::press(page->maintenanceButton));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.configMode() && comm->isConfigModeActive(), ConfigUnitRig::kLinkTimeoutMs);
        // A poller that would query the status as soon as the mode ends.
        if (!rig.window->activePollingAction()->isChecked())
            rig.window->activePollingAction()->trigger();
    }
    ButtonWatch watch;
    page->loginButton->installEventFilter(&watch);
    page->logoutButton->installEventFilter(&watch);
    const qint64 from = rig.sim.elapsedMs();

    QVERIFY(debugLinesShown(3));
    if (maintenance) {
        // The poller looks again every 5 s while the unit is busy: long
        // enough for it to have sent a status query if it took the mode
        // for ended.
        QVERIFY(!QTest::qWaitFor([&] { return !receivedBesidesVersionQueries(rig.sim, from).isEmpty(); }, 6000));
        QVERIFY(comm->isConfigModeActive());
        QVERIFY(rig.sim.configMode());
    }
    QCOMPARE(watch.changes, 0);
    QCOMPARE(page->logoutButton->text(), QString("Logout of access level 2"));
    QCOMPARE(rig.window->accessLevel(), 2);
    // Nothing went to the unit for them: no level query, no status pass,
    // no frame to the current sensor.
    const QStringList received = receivedBesidesVersionQueries(rig.sim, from);
    QVERIFY2(received.isEmpty(), qPrintable(received.join(QLatin1String("; "))));
}

void TestLinkUnitLines::debugLineGoesToTheEnd_data()
{
    QTest::addColumn<bool>("selectWord");
    QTest::newRow("clicked into a line") << false;
    QTest::newRow("word selected") << true;
}

// The user clicks into the Debug tab's log, or selects a word of it to copy:
// the unit's next line still goes to the end, and nothing shown is replaced.
void TestLinkUnitLines::debugLineGoesToTheEnd()
{
    QFETCH(bool, selectWord);
    QVERIFY(debugLinesShown(2));
    QPlainTextEdit* view = rig.window->statusPage()->debugWindow();
    const QString before = view->toPlainText();
    QTextCursor inFirst(view->document());
    inFirst.setPosition(2);
    const QPoint at = view->cursorRect(inFirst).center();
    if (selectWord)
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    else
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(view->textCursor().hasSelection(), selectWord);

    QVERIFY(debugLinesShown(1));
    const QString after = view->toPlainText();
    QVERIFY2(after.startsWith(before), qPrintable(after));
    QVERIFY2(after.mid(before.size()).contains("CAN1 bus-off recovered"), qPrintable(after));
}

void TestLinkUnitLines::startBannerIsARestart_data()
{
    QTest::addColumn<bool>("cutLine");
    QTest::newRow("on a line of its own") << false;
    // Reset while it sent a line: the banner follows the half line with no
    // line end between.
    QTest::newRow("after a half line") << true;
}

// The firmware's start banner (a power blip): the unit is out of its
// configuration mode and logged out, and the window says so.
void TestLinkUnitLines::startBannerIsARestart()
{
    QFETCH(bool, cutLine);
    ConfigPage* page = rig.page;
    Communicator* comm = rig.window->communicator();
    if (!comm->isConfigModeActive()) {
        QVERIFY(testkit::logIn(page, rig.prompter, 2, &EmulatedUnit::password));
        rig.prompter.answers = {QMessageBox::Yes};
        QVERIFY(testkit::press(page->maintenanceButton));
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim.configMode() && comm->isConfigModeActive(), ConfigUnitRig::kLinkTimeoutMs);
    }
    QCOMPARE(rig.window->accessLevel(), 2);
    if (cutLine)
        rig.sim.sendRaw("ST1,1,2");
    rig.sim.restart();
    QTRY_VERIFY_WITH_TIMEOUT(!comm->isConfigModeActive(), ConfigUnitRig::kLinkTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(page->loginButton->text(), QString("Login to access level 1"),
                              ConfigUnitRig::kLinkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(page->loginButton->isEnabled(), ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(rig.window->accessLevel(), 0);
    QVERIFY(page->configurationLoaded);
}

// Bursts of noise with version replies of other units, without a serial or
// with a version that does not read: the title keeps naming the unit, no
// question is asked, and after each burst the link talks to the unit again
// within seconds.
void TestLinkUnitLines::noiseEndsNoSession()
{
    // Only the link's own sentences show it talking.
    if (rig.window->activePollingAction()->isChecked())
        rig.window->activePollingAction()->trigger();
    const QString title = rig.window->windowTitle();
    QVERIFY(title.contains("SN:769 ver.:2.1.4.2"));
    QStringList titles;
    QObject watching;
    connect(rig.window.get(), &QWidget::windowTitleChanged, &watching, [&](const QString& t) { titles << t; });
    const int questions = rig.dialogs.questions.size();
    for (int burst = 0; burst < 3; ++burst) {
        rig.sim.sendNoise(1500, 20);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sim.noiseRunning(), ConfigUnitRig::kLinkTimeoutMs);
        const qint64 end = rig.sim.elapsedMs();
        // The link asks who answers at least every 5 s while lines flow, or
        // after 2 s of silence.
        QVERIFY(rig.sim.waitUntil(
            [end](const QList<ControlUnitSim::Received>& rec) {
                return std::any_of(rec.begin(), rec.end(),
                                   [end](const ControlUnitSim::Received& r) { return r.good && r.ms > end; });
            },
            8000));
        QVERIFY(rig.linked());
    }
    titles.removeAll(title);
    QCOMPARE(titles, QStringList());
    QCOMPARE(rig.dialogs.questions.size(), questions);
    QCOMPARE(rig.window->windowTitle(), title);
}

// A "#?" line from a unit that keeps running its firmware: the window answers
// it with "#", and the status polls and the user's writes go on reaching the
// unit, under the same title.
void TestLinkUnitLines::probeLineAloneChangesNothing()
{
    if (rig.window->accessLevel() != 2)
        QVERIFY(testkit::logIn(rig.page, rig.prompter, 2, &EmulatedUnit::password));
    const QString title = rig.window->windowTitle();
    if (!rig.window->activePollingAction()->isChecked())
        rig.window->activePollingAction()->trigger();
    const int answers = rig.sim.probeAnswerCount();
    rig.sim.sendProbe();
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.probeAnswerCount(), answers + 1, ConfigUnitRig::kLinkTimeoutMs);
    const qint64 from = rig.sim.elapsedMs();
    const auto polled = [from](const QList<ControlUnitSim::Received>& rec) {
        return std::any_of(rec.begin(), rec.end(), [from](const ControlUnitSim::Received& r) {
            return r.good && r.ms > from && r.sentence != QLatin1String("VR1,?") && r.sentence.endsWith('?');
        });
    };
    QVERIFY(rig.sim.waitUntil(polled, ConfigUnitRig::kLinkTimeoutMs));

    ConfigParam* cells = testkit::findParam(rig.page, 0x0100);
    QVERIFY(cells);
    auto* edit = qobject_cast<QLineEdit*>(cells->widget);
    QVERIFY(edit);
    const quint32 value = rig.sim.param(0x0100) == 52 ? 53 : 52;
    QVERIFY(testkit::typeInto(edit, QString::number(value)));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.param(0x0100), value, ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(rig.window->windowTitle(), title);
}

QTEST_MAIN(TestLinkUnitLines)
#include "tst_link_unitlines.moc"
