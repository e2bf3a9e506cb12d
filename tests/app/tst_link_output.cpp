// What the window sends goes out through the transport's own output: while
// the unit holds the program's output (XOFF), a button that sends returns to
// the window at once, and its sentences reach the unit in the order they
// were sent once the unit lets the output go on.
#include "ConfigUnitRig.h"

#include "Log.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>

namespace {

constexpr char kXoff = 0x13;
constexpr char kXon = 0x11;

// The window's log lines from here on (the window's own sink is replaced).
struct LogLines
{
    LogLines()
    {
        setLogSink([this](const QString& text, int) {
            QMutexLocker lock(&mutex);
            lines << text;
        });
    }
    ~LogLines() { setLogSink(nullptr); }
    bool contains(const QString& text) const
    {
        QMutexLocker lock(&mutex);
        return lines.contains(text);
    }
    mutable QMutex mutex;
    QStringList lines;
};

} // namespace

class TestLinkOutput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void cleanupTestCase() { rig.closeWindow(); }
    void heldOutputNeverHoldsTheWindow();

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
    LogLines log;

    // The unit stops the output; the line after its XOFF shows it took effect.
    rig.sim.sendRaw(QByteArray(1, kXoff) + ControlUnitSim::frame("DB1,output held"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("DB1,output held"), ConfigUnitRig::kLinkTimeoutMs);
    // Held longer than a unit pauses, but not beyond the generous bounds of
    // this test: the held sentences are not given up meanwhile.
    const int stallMs = Communicator::writeStallMs();
    Communicator::setWriteStallMs(30000);
    rig.sim.clearReceived();

    // A timer of the window's thread, due every 10 ms: the largest gap
    // between its ticks is how long the window stood still.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longestGap = 0;
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        ++ticks;
    });
    ticker.start(10);
    QVERIFY(rig.page->maintenanceButton->isEnabled());
    rig.prompter.answers = {QMessageBox::Yes, QMessageBox::Yes};
    QTest::mouseClick(rig.page->maintenanceButton, Qt::LeftButton);
    QTest::mouseClick(rig.page->disableChargingButton, Qt::LeftButton);
    QCOMPARE(rig.prompter.questions.size(), 2);

    // The window keeps turning while both sentences wait for the unit.
    const int ticksAfterClicks = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= ticksAfterClicks + 5, ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY(rig.received("CM1").isEmpty());
    QVERIFY(rig.window->communicator()->pendingSentenceCount() >= 2);

    rig.sim.sendRaw(QByteArray(1, kXon));
    QTRY_COMPARE_WITH_TIMEOUT(rig.received("CM1"), (QStringList{"CM1,1", "CM1,2"}), ConfigUnitRig::kLinkTimeoutMs);
    Communicator::setWriteStallMs(stallMs);
    ticker.stop();
    // Far below the 3 s a held write stood the window still for; generous,
    // for a busy machine.
    QVERIFY2(longestGap < 1000, qPrintable(QString("the window stood still for %1 ms").arg(longestGap)));
    // The same link session went on.
    QVERIFY(rig.linked());
    QVERIFY(!log.contains("Lost connection to BMS due to error receiving data"));
}

QTEST_MAIN(TestLinkOutput)
#include "tst_link_output.moc"
