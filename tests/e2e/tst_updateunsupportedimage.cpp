// An update whose image is a firmware this program does not support (a
// legacy image versioned "beta-2.1.6"): the unit starts it, the program asks
// its obsolete-firmware question, and Yes puts the unit into its bootloader.
// The page says just that, not that the unit did not start the image; when
// the bootloader starts that firmware again by itself, the answer stands:
// no second question, the unit goes back into its bootloader.
#include "FirmwareImagesSim.h"
#include "RestoreAfterUpdate.h"

using namespace restore;

class TestUpdateUnsupportedImage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(bench.rig.startEmulator()); }
    void cleanupTestCase() { bench.rig.closeWindow(); }
    void startedImageIsSaidAndAskedOnce();

private:
    UpdateBench bench{"two-level"};
};

void TestUpdateUnsupportedImage::startedImageIsSaidAndAskedOnce()
{
    ConfigUnitRig& rig = bench.rig;
    QVERIFY(bench.openLoaded());
    rig.dialogs.yesNoAnswer = true;
    rig.dialogs.questions.clear();
    QVERIFY2(bench.startUpdate("beta.hex", FirmwareImagesSim::legacyFile("BMS2", "beta-2.1.6", 0,
                                                                         FirmwareImagesSim::legacyFirmware("beta-2.1.6"))),
             qPrintable(bench.said().join('|')));
    // Once the image runs, the bootloader starts the firmware again soon
    // after it was entered; the update's own entry waits the usual time for
    // the image, however slowly a busy machine gets there.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.versionReply().endsWith(",beta-2.1.6"), kLongWaitMs);
    rig.sim.setBootloaderWaitMs(1000);
    QTRY_VERIFY_WITH_TIMEOUT(!bench.update->updateActive, kLongWaitMs);
    QCOMPARE(bench.update->statusText->text(),
             QString("Update failed! The Control Unit started the new firmware beta-2.1.6, which this program does "
                     "not support. On your answer to that question it was put into its bootloader, where it stays "
                     "for an update: open a firmware file this program supports and start the update again."));
    QCOMPARE(rig.dialogs.questions.size(), 1);
    QCOMPARE(rig.dialogs.questions.first().kind, UserQuestion::ObsoleteFirmware);

    // The bootloader starts the new firmware again: back into the
    // bootloader with no question, and the page still says the same.
    const int probes = rig.sim.probeAnswerCount();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.probeAnswerCount() > probes
                                 && rig.sim.mode() == ControlUnitSim::Mode::Bootloader
                                 && rig.window->protocolHandler()->isBootMode() && rig.linked(),
                             kLongWaitMs);
    QCOMPARE(rig.dialogs.questions.size(), 1);
    QVERIFY(bench.update->statusText->text().startsWith("Update failed! The Control Unit started the new firmware "
                                                        "beta-2.1.6"));
}

QTEST_MAIN(TestUpdateUnsupportedImage)
#include "tst_updateunsupportedimage.moc"
