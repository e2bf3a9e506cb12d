// A control-unit firmware update whose kept configuration is being written
// back when another unit comes behind the port: the write-back stops, the
// copy stays for the updated unit, and the other unit is neither reset nor
// given the updated unit's statistics. A switch box turned (its contacts
// break before they make) gets no value to the other unit; one that joins
// the other unit with no break at all is caught at the next question.
#include "FirmwareImagesSim.h"
#include "RestoreAfterUpdate.h"

#include <QScopeGuard>

#include <atomic>

using namespace restore;

class TestUpdateWriteBackUnit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(bench.rig.startEmulator()); }
    void cleanupTestCase() { bench.rig.closeWindow(); }
    void anotherUnitEndsTheWriteBack_data();
    void anotherUnitEndsTheWriteBack();
    void cableMovedWhileThePasswordIsTyped();

private:
    UpdateBench bench{"two-level"};
};

namespace {
// The values the unit was given since the first `from` records.
int writesSince(const ControlUnitSim& sim, int from)
{
    const QList<ControlUnitSim::Received> rec = sim.received();
    int n = 0;
    for (int i = from; i < rec.size(); ++i)
        n += rec[i].good && rec[i].sentence.startsWith("CF2,") && !rec[i].sentence.endsWith(",?") ? 1 : 0;
    return n;
}
} // namespace

void TestUpdateWriteBackUnit::anotherUnitEndsTheWriteBack_data()
{
    QTest::addColumn<int>("breakMs"); // -1: the other unit at once
    QTest::addColumn<int>("reached"); // values the other unit may get at most
    QTest::newRow("atOnce") << -1 << 16;
    QTest::newRow("turned") << 20 << 0;
}

void TestUpdateWriteBackUnit::anotherUnitEndsTheWriteBack()
{
    QFETCH(int, breakMs);
    QFETCH(int, reached);
    ControlUnitSim& sim = bench.rig.sim;
    QVERIFY(bench.openLoaded());
    const QList<QByteArray> firmware = FirmwareImagesSim::legacyFirmware("2.1.5.0", 2, 300);
    QVERIFY2(bench.startUpdate("bms2.hex", FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0, firmware)),
             qPrintable(bench.said().join('|')));
    QTRY_COMPARE_WITH_TIMEOUT(sim.factoryResets(), 1, kLongWaitMs);
    const int mark = sim.received().size();
    // Three values back, and the port reaches another unit.
    // Turned by the unit itself as it takes its third value: the break then
    // cuts the echo on its way, however busy the machine (a break that falls
    // between two values, with nothing on the line, is no break to see).
    std::atomic<int> swappedAt{-1};
    const ControlUnitSim::Handler value = sim.handler("CF2");
    sim.setHandler("CF2", [&, value](ControlUnitSim& unit, const ControlUnitSim::Sentence& s) {
        const bool turn = swappedAt < 0 && writesSince(unit, mark) >= 3;
        if (turn)
            swappedAt = unit.received().size();
        if (turn && breakMs >= 0)
            unit.swapUnit("0000BEEF", breakMs);
        if (value)
            value(unit, s);
        if (turn && breakMs < 0) {
            const QStringList fields = unit.versionReply().split(',');
            unit.setVersion(fields.at(1), "0000BEEF", fields.at(3));
        }
    });
    const auto restore = qScopeGuard([&] { sim.setHandler("CF2", value); });
    QTRY_VERIFY_WITH_TIMEOUT(!bench.rig.prompter.asked.filter("Another BMS answers").isEmpty(), kLongWaitMs);
    const QString said = bench.rig.prompter.asked.filter("Another BMS answers").first();
    QVERIFY2(said.contains("not the updated BMS SN 51966") && said.contains("kept"), qPrintable(said));
    // Caught at its next question at the latest: not the rest of the copy.
    QVERIFY2(writesSince(sim, swappedAt) <= reached, qPrintable(QString::number(writesSince(sim, swappedAt))));
    QVERIFY(!QSettings().allKeys().filter(QRegularExpression("^SN 51966/CF2,")).isEmpty());
    QVERIFY(QSettings().value("SN 51966/KeptAfterFactoryReset").toBool());
    // The window goes on with the other unit; nothing of the restore's end
    // reaches it.
    QTRY_COMPARE_WITH_TIMEOUT(bench.rig.window->bmsSerialNumber(), 0xBEEFu, kLongWaitMs);
    QVERIFY(!receivedSince(sim, swappedAt, "RS1,"));
    for (const QString& s : sim.goodSentences())
        QVERIFY2(!s.startsWith("SR1"), qPrintable(s));
}

// The restore's login asks for the password, and while the user types it the
// cable goes to another unit: the wait ends for that unit, and neither the
// mode request that keeps the wait going nor the password reaches it; the
// window says so, and the copy stays for the updated unit.
void TestUpdateWriteBackUnit::cableMovedWhileThePasswordIsTyped()
{
    ControlUnitSim& sim = bench.rig.sim;
    QVERIFY(bench.openLoaded());
    const int resets = sim.factoryResets();
    // Moved by the unit itself once the wait has kept it in its mode, right
    // after it took the request: what the program sends later meets the
    // other unit, however busy the machine.
    std::atomic<bool> passwordAsked{false};
    std::atomic<int> movedAt{-1};
    const ControlUnitSim::Handler mode = sim.handler("CM1");
    sim.setHandler("CM1", [&, mode](ControlUnitSim& unit, const ControlUnitSim::Sentence& s) {
        if (mode)
            mode(unit, s);
        if (passwordAsked && movedAt < 0 && s.text == QLatin1String("CM1,1")) {
            movedAt = unit.received().size();
            unit.swapUnit("0000BEEF");
        }
    });
    bench.rig.prompter.whileOpen = [&](const QString& title) {
        if (passwordAsked || title != QLatin1String("Enter login password")) {
            testkit::holdLikeABox();
            return;
        }
        passwordAsked = true;
        testkit::holdLikeABoxUntil(
            [&] { return !bench.rig.dialogs.informations.filter("Another BMS").isEmpty(); }, kLongWaitMs);
    };
    const auto restore = qScopeGuard([&] {
        bench.rig.prompter.whileOpen = {};
        sim.setHandler("CM1", mode);
    });
    const QList<QByteArray> firmware = FirmwareImagesSim::legacyFirmware("2.1.5.0", 2, 300);
    QVERIFY2(bench.startUpdate("bms2.hex", FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0, firmware)),
             qPrintable(bench.said().join('|')));
    QTRY_VERIFY_WITH_TIMEOUT(!bench.rig.dialogs.informations.filter("Another BMS").isEmpty(), kLongWaitMs);
    const QString said = bench.rig.dialogs.informations.filter("Another BMS").first();
    QVERIFY2(said.contains("SN 48879") && said.contains("SN 51966")
                 && said.contains("nothing", Qt::CaseInsensitive),
             qPrintable(said));
    // The password typed is not sent, and the window says so.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.rig.prompter.messages.filter("the password was not sent").isEmpty(),
                             kLongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(bench.rig.window->bmsSerialNumber(), 0xBEEFu, kLongWaitMs);
    QVERIFY(movedAt >= 0);
    const QList<ControlUnitSim::Received> rec = sim.received();
    QStringList heard;
    for (int i = movedAt; i < rec.size(); ++i)
        heard << rec[i].sentence;
    QVERIFY2(heard.filter(QRegularExpression("^(CM1,1|PW1,1111|FD1)")).isEmpty(), qPrintable(heard.join(' ')));
    QCOMPARE(sim.factoryResets(), resets);
    QVERIFY(!sim.configMode());
    QVERIFY(!QSettings().allKeys().filter(QRegularExpression("^SN 51966/CF2,")).isEmpty());
}

QTEST_MAIN(TestUpdateWriteBackUnit)
#include "tst_updatewritebackunit.moc"
