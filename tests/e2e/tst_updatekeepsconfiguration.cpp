// A control-unit firmware update as the user runs it from the Update page,
// through the real transport into the emulated unit's own legacy bootloader:
// the unit starts the new firmware, comes back at its factory values, and
// the per-serial copy the page kept puts every value of the whole
// configuration back.
#include "FirmwareImagesSim.h"
#include "RestoreAfterUpdate.h"

using namespace restore;

class TestUpdateKeepsConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(bench.rig.startEmulator()); }
    void cleanupTestCase() { bench.rig.closeWindow(); }
    void updateFromTheButtonRestoresEveryValue();

private:
    UpdateBench bench{"two-level"};
};

void TestUpdateKeepsConfiguration::updateFromTheButtonRestoresEveryValue()
{
    QVERIFY(bench.openLoaded());
    // The firmware carries the flow-control bytes 0x11 and 0x13.
    QList<QByteArray> firmware = FirmwareImagesSim::legacyFirmware("2.1.5.0", 2, 300);
    firmware[1].replace(0, 9, QByteArray("\x11\x13payload", 9));
    QVERIFY2(bench.startUpdate("bms2.hex", FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0, firmware)),
             qPrintable(bench.said().join('|')));

    // The image reaches the bootloader, which starts it. Every wait below
    // keeps the window's event loop running: the handler hears the unit's
    // replies through it.
    BootloaderSim& boot = bench.rig.unit.bootloader();
    QTRY_COMPARE_WITH_TIMEOUT(boot.restarts(), 1, kLongWaitMs);
    QByteArray image;
    for (const QByteArray& frame : firmware)
        image += FirmwareImagesSim::lengthFramed(frame);
    QCOMPARE(boot.takenImage(), image);

    checkRestoredAndRunning(bench.rig, bench.update, "51966", bench.before, bench.boxes);
    checkRunsVersion(bench.rig, bench.update, "2.1.5.0");
}

QTEST_MAIN(TestUpdateKeepsConfiguration)
#include "tst_updatekeepsconfiguration.moc"
