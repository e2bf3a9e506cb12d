// The Update page in the main window against the emulated unit: a control
// unit update and a route-frame CAN device update, each started from its
// button, hold the window open until their outcome, and neither may start
// while the other runs. One process per function.
#include "UpdatePageBench.h"

#include "Y5FwUpdater.h"
#include "Y5ProtocolHandler.h"
#include "KepoBootloader.h"

class TestUpdatePageWindowClose : public QObject
{
    Q_OBJECT
private slots:
    void routeUpdateKeepsTheWindowOpen();
    void controlUnitUpdateKeepsTheWindowOpen();
    void canDownloadRefusedWhileTheUnitIsUpdated();
};

namespace {
// Closing is refused with this word, and the window stays.
bool closeRefused(ConfigUnitRig& rig, const QString& word)
{
    rig.dialogs.informations.clear();
    rig.dialogs.quitAnswer = true;
    const bool refused = !rig.window->close() && rig.window->isVisible() && rig.dialogs.quitQuestions == 0
                         && rig.dialogs.informations.size() == 1 && rig.dialogs.informations.at(0).contains(word);
    if (!refused)
        qWarning() << rig.dialogs.informations;
    return refused;
}

QByteArray unitFile()
{
    return FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0, FirmwareImagesSim::legacyFirmware("2.1.5.0"));
}
} // namespace

// A first-generation module found by "Discover devices" takes the records
// without a word: while its update runs the window stays open, another row
// gives no second start, and the control unit's update is refused; the
// update's outcome frees the window.
void TestUpdatePageWindowClose::routeUpdateKeepsTheWindowOpen()
{
    UpdatePageBench b;
    b.loginLevel = 2;
    const quint32 serial = EmulatedBus::kGen1Serial;
    b.bus().updateDevice(b.busIndex(serial), [](CanBusSim::Device& d) { d.ignoreRecords = 1000; });
    QVERIFY(b.start(true));
    UpdatePage* page = b.page;
    b.openUnitFile(b.writeFile("unit.hex", unitFile()));
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);

    QVERIFY(b.discover());
    QVERIFY(b.clickDevice(serial));
    QVERIFY(b.openCanFile(b.writeFile("MWB140-2.6.hex", FirmwareImagesSim::recordFile(EmulatedBus::kGen1Type, 26))));
    QCOMPARE(b.messages, QStringList{});
    QVERIFY(page->updateFirmwareButton->isEnabled());
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b.bus().routeRequestCount(0x08) > 0, b.kWaitMs);
    QVERIFY(closeRefused(b.rig, "firmware of a CAN device is being updated"));

    // Another module of the same kind: its row gives no second start.
    QVERIFY(b.clickDevice(serial + 1));
    QVERIFY(!page->updateFirmwareButton->isEnabled());

    // The control unit's update waits for the device's.
    const int mark = b.mark();
    b.openTab(UpdatePageBench::kControlUnitTab);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QCOMPARE(b.messages.size(), 1);
    QVERIFY2(b.messages.at(0).contains("a CAN device operation is running"), qPrintable(b.messages.at(0)));
    QVERIFY(page->updateRunning);

    // The device now refuses the records: the update's outcome frees the window.
    b.bus().updateDevice(b.busIndex(serial), [](CanBusSim::Device& d) {
        d.ignoreRecords = 0;
        d.rejectRecords = 1000;
    });
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateRunning, b.kWaitMs);
    QCOMPARE(page->canStatusText->text(),
             QString("Firmware upload failed: the device did not take a firmware packet\nMWB140 SN %1 waits in its "
                     "bootloader: it works again only once a whole firmware download to it completes (Update page, "
                     "CAN Devices).")
                 .arg(serial));
    QVERIFY(b.flushed());
    QCOMPARE(b.receivedSince(mark, "RS1"), QStringList{});
    QCOMPARE(b.rig.sim.mode(), ControlUnitSim::Mode::Firmware);
}

// The control unit's update, waiting for its first frame's answer, holds
// the window until it says the unit does not respond.
void TestUpdatePageWindowClose::controlUnitUpdateKeepsTheWindowOpen()
{
    UpdatePageBench b;
    b.loginLevel = 2;
    BootloaderSim& boot = b.rig.unit.bootloader();
    boot.setSilentFrom(0);
    QVERIFY(b.start(true));
    UpdatePage* page = b.page;
    b.openUnitFile(b.writeFile("unit.hex", unitFile()));
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(boot.receivedFrameCount() >= 1,
                              qPrintable(page->statusText->text() + " | " + b.messages.join('|')), b.kWaitMs);
    QVERIFY(closeRefused(b.rig, "firmware of the Control Unit is being updated"));
    QTRY_COMPARE_WITH_TIMEOUT(page->statusText->text(), QString("Update failed! Device not responding."), b.kWaitMs);
    QVERIFY(!page->updateRunning);
}

// While the control unit's firmware is written its port belongs to the
// serial updater: a CAN device download must not start and write into it.
void TestUpdatePageWindowClose::canDownloadRefusedWhileTheUnitIsUpdated()
{
    UpdatePageBench b;
    b.loginLevel = 2;
    BootloaderSim& boot = b.rig.unit.bootloader();
    boot.setSilentFrom(0); // the answer to the first frame never comes
    QVERIFY(b.start(true));
    UpdatePage* page = b.page;
    // The update waits a while for that answer.
    Y5FwTiming timing;
    timing.ackPolls = 200;
    b.rig.window->protocolHandler()->setFirmwareUpdaterFactory(Y5FwUpdater::factory(timing));

    QVERIFY(b.discover());
    const quint32 serial = EmulatedBus::kBoardSerial;
    const CanBusSim::Device board = b.bus().device(b.busIndex(serial));
    QVERIFY(b.clickDevice(serial));
    QVERIFY(b.openCanFile(b.writeFile("HXTM641-1.5.0.bin", FirmwareImagesSim::sha1Image(board.type, "1.5.0", 600))));
    QVERIFY(page->updateFirmwareButton->isEnabled());

    b.openUnitFile(b.writeFile("unit.hex", unitFile()));
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boot.receivedFrameCount() >= 1, b.kWaitMs);

    b.openTab(UpdatePageBench::kCanDevicesTab);
    const int framesBefore = b.bus().frames().size();
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QCOMPARE(page->canStatusText->text(), QString("Failed"));
    QCOMPARE(b.messages.size(), 1);
    QVERIFY2(b.messages.at(0).contains("Control Unit is being updated"), qPrintable(b.messages.at(0)));
    QVERIFY(!canModuleBootloaderRunning());
    QCOMPARE(b.bus().frames().size(), framesBefore);
    QVERIFY(board.sdo->requests().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(page->statusText->text(), QString("Update failed! Device not responding."), b.kWaitMs);
    QVERIFY(!page->updateRunning);
}

QTEST_MAIN(TestUpdatePageWindowClose)
#include "tst_updatepage_window_close.moc"
