// What the window sends goes out through the transport's own output: while
// the unit holds the program's output (XOFF), a button that sends returns to
// the window at once, and its sentences reach the unit in the order they
// were sent once the unit lets the output go on. Held longer than a unit
// pauses, what the user asked for is given up, and the window says which
// action did not reach the unit.
#include "ConfigUnitRig.h"

#include "Log.h"
#include "LogLines.h"
#include "UserEdits.h"

#include <QListWidget>
#include <QScopeGuard>
#include <QTimer>


namespace {

constexpr char kXoff = 0x13;
constexpr char kXon = 0x11;

} // namespace

class TestLinkOutput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void cleanupTestCase() { rig.closeWindow(); }
    void heldOutputNeverHoldsTheWindow();
    void droppedActionsAreSaid();

private:
    ConfigUnitRig rig;
};

void TestLinkOutput::heldOutputNeverHoldsTheWindow()
{
    QVERIFY(rig.linkUnit("00000201", 0, batteryPackValues()));
    rig.window->pageList()->setCurrentRow(2);
    QVERIFY(rig.waitLoadQuestion());
    rig.answerLoadQuestion(QMessageBox::No);
    QTRY_VERIFY_WITH_TIMEOUT(rig.linked(), ConfigUnitRig::kLinkTimeoutMs);
    testkit::LogLines log;

    // Held longer than a unit pauses, but not beyond the generous bounds of
    // this test: the held sentences are not given up meanwhile.
    const int stallMs = Communicator::writeStallMs();
    const auto restore = qScopeGuard([stallMs] { Communicator::setWriteStallMs(stallMs); });
    Communicator::setWriteStallMs(30000);
    // The unit stops the output; the line after its XOFF shows it took effect.
    rig.sim.sendRaw(QByteArray(1, kXoff) + ControlUnitSim::frame("ZZ1,output held"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("ZZ1,output held"), ConfigUnitRig::kLinkTimeoutMs);
    rig.sim.clearReceived();

    // A timer of the window's thread, due every 10 ms: it goes on ticking
    // while the held output keeps both sentences back.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(10);
    QVERIFY(rig.page->maintenanceButton->isEnabled());
    rig.prompter.answers = {QMessageBox::Yes, QMessageBox::Yes};
    QTest::mouseClick(rig.page->maintenanceButton, Qt::LeftButton);
    QTest::mouseClick(rig.page->disableChargingButton, Qt::LeftButton);
    QCOMPARE(rig.prompter.questions.size(), 2);

    // The window keeps turning while both sentences wait for the unit.
    const int ticksAfterClicks = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= ticksAfterClicks + 5, ConfigUnitRig::kLinkTimeoutMs);
    // Both reach the held output, through the link's own thread: on a busy
    // machine that may take longer than the ticks above.
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->communicator()->pendingSentenceCount() >= 2, ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY(rig.received("CM1").isEmpty());

    rig.sim.sendRaw(QByteArray(1, kXon));
    QTRY_COMPARE_WITH_TIMEOUT(rig.received("CM1"), (QStringList{"CM1,1", "CM1,2"}), ConfigUnitRig::kLinkTimeoutMs);
    ticker.stop();
    // The same link session went on.
    QVERIFY(rig.linked());
    QVERIFY(!log.contains("Lost connection to BMS due to error receiving data"));
}

// A lone XOFF (line noise, no XON ever) holds the output while a button
// sends: once the output is given up, the window names the action that did
// not reach the unit (the login, a job, says in its box that it stopped),
// and waits for nothing. The program's own queries stay
// quiet.
void TestLinkOutput::droppedActionsAreSaid()
{
    QVERIFY(testkit::clickRow(rig.window->pageList(), 0));
    QVERIFY(testkit::clickRow(rig.window->pageList(), 2));
    QVERIFY(rig.loadConfiguration());
    QTRY_VERIFY_WITH_TIMEOUT(rig.page->loginButton->isEnabled(), ConfigUnitRig::kLinkTimeoutMs);
    testkit::LogLines log;
    const int stallMs = Communicator::writeStallMs();
    const auto restore = qScopeGuard([stallMs] { Communicator::setWriteStallMs(stallMs); });
    rig.dialogs.warnings.clear();
    rig.sim.clearReceived();
    // Held while nothing else is on its way, and not given up before the
    // button's sentence waits behind the hold: a busy machine may press
    // the button seconds after the hold began. A sentence of the program's
    // own that went out just before the hold is let go, and the output
    // held again; otherwise it would be the one given up.
    Communicator* c = rig.window->communicator();
    int holds = 0;
    const auto holdOutput = [&](const QString& marker) {
        for (int tries = 0; tries < 5; ++tries) {
            if (!QTest::qWaitFor([&] { return c->pendingSentenceCount() == 0; }, ConfigUnitRig::kLinkTimeoutMs))
                return false;
            Communicator::setWriteStallMs(600000);
            const QString line = marker + QString::number(++holds);
            rig.sim.sendLoneXoff(line);
            if (!QTest::qWaitFor([&] { return log.contains(line); }, ConfigUnitRig::kLinkTimeoutMs))
                return false;
            if (c->pendingSentenceCount() == 0)
                return true;
            rig.sim.sendRaw(QByteArray(1, kXon));
        }
        return false;
    };
    const auto giveUpSoon = [] { Communicator::setWriteStallMs(1000); };
    const auto saidNotSent = [&](const QString& action) {
        return QStringLiteral("\"%1\" did not reach the BMS.").arg(action);
    };

    QVERIFY(holdOutput("ST9,held "));
    rig.prompter.answers = {QMessageBox::Yes};
    QVERIFY(testkit::press(rig.page->maintenanceButton));
    giveUpSoon();
    QTRY_COMPARE_WITH_TIMEOUT(rig.dialogs.warnings.size(), 1, ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY2(rig.dialogs.warnings.at(0).text.startsWith(saidNotSent("Enter Maintenance Mode")),
             qPrintable(rig.dialogs.warnings.at(0).text));

    QVERIFY(holdOutput("ST9,held again "));
    rig.prompter.passwords = QStringList{EmulatedUnit::password(1)};
    rig.prompter.messages.clear();
    QVERIFY(testkit::press(rig.page->loginButton));
    giveUpSoon();
    // The login is a job of the runner: its one box says it stopped, and no
    // "not sent" word stands beside it.
    QTRY_COMPARE_WITH_TIMEOUT(rig.prompter.messages.size(), 1, ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY2(rig.prompter.messages.first().startsWith("The login stopped: "), qPrintable(rig.prompter.messages.first()));
    QCOMPARE(rig.dialogs.warnings.size(), 1);
    QVERIFY(rig.received("CM1").isEmpty());
    QVERIFY(rig.received("PW1,1").isEmpty());
    // Nothing waits for the level: the login is there to be tried again, and
    // goes through once the output runs.
    QCOMPARE(int(rig.page->accessLevel), 0);
    QVERIFY(rig.page->loginButton->isEnabled());
    QVERIFY(testkit::logIn(rig.page, rig.prompter, 1, &EmulatedUnit::password));
    QCOMPARE(rig.dialogs.warnings.size(), 1);
}

QTEST_MAIN(TestLinkOutput)
#include "tst_link_output.moc"
