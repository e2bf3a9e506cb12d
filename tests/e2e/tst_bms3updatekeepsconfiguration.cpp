// A "BMS3" control unit's firmware update as the user runs it from the Update
// page: the image goes through the emulated unit's own CANopen bootloader
// over the serial link, the unit starts the new firmware and comes back at
// its factory values, the kept copy puts every value back, the password is
// asked once and the unit ends up running its application.
#include "FirmwareImagesSim.h"
#include "RestoreAfterUpdate.h"

#include <QCryptographicHash>

using namespace restore;

class TestBms3UpdateKeepsConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(bench.rig.startEmulator());
        // The reset that ends the restore leaves the unit's bootloader
        // waiting 30 s for an update, as long as this test may take in all:
        // here it waits long enough for a download to begin, not longer.
        bench.rig.sim.setBootloaderWaitMs(8000);
    }
    void cleanupTestCase() { bench.rig.closeWindow(); }
    void updateFromTheButtonRestoresEveryValue();

private:
    UpdateBench bench{"bms3"};
};

void TestBms3UpdateKeepsConfiguration::updateFromTheButtonRestoresEveryValue()
{
    QVERIFY(bench.openLoaded());
    // The firmware carries the flow-control bytes 0x11 and 0x13.
    QByteArray file = FirmwareImagesSim::sha1Image(0x120, "2.1.5.0", 2300);
    file.replace(file.size() - 300, 2, "\x11\x13");
    file.replace(0, 20, QCryptographicHash::hash(file.mid(20), QCryptographicHash::Sha1));
    QVERIFY2(bench.startUpdate("bms3.bin", file), qPrintable(bench.said().join('|')));

    // The image reaches the bootloader, which restarts the unit. Every wait
    // below keeps the window's event loop running: the handler hears the
    // unit's replies through it.
    QTRY_COMPARE_WITH_TIMEOUT(bench.rig.unit.canopenBoot().restarts(), 1, kLongWaitMs);
    QCOMPARE(bench.rig.unit.canopenBootloader().programData(), file);

    checkRestoredAndRunning(bench.rig, bench.update, "51966", bench.before, bench.boxes);
    checkRunsVersion(bench.rig, bench.update, "2.1.5.0");
}

QTEST_MAIN(TestBms3UpdateKeepsConfiguration)
#include "tst_bms3updatekeepsconfiguration.moc"
