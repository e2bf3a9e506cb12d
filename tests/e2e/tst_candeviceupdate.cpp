// CAN device updates as a user runs them from the Update page's "CAN Devices"
// tab, in the main window linked to the emulated unit: "Discover devices"
// finds the devices on its default bus, a click picks one, "Open firmware
// file" loads the file the emulator offers for it, "Update Firmware" runs the
// route-record or the CANopen update, and the device then runs the new
// version. A device that falls silent mid-image ends with the page saying
// that the update failed. A cable moved to another unit mid-download stops
// it in one box; nothing reaches the other unit across a break.
#include "ConfigUnitRig.h"
#include "TwoUnitsOnACable.h"

#include "FirmwareImagesSim.h"
#include "HeldBox.h"
#include "KepoBootloader.h"
#include "SdoServerSim.h"
#include "UpdatePage.h"
#include "UserEdits.h"
#include "myTabWidget.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

namespace {
constexpr int kWaitMs = 60000;

// Two units behind one cable whose far end moves, the window on its port.
struct CableRig
{
    QTemporaryDir dir;
    EmulatedUnit first{windowlink::unitOptions("0001E240")};  // SN 123456
    EmulatedUnit second{windowlink::unitOptions("0001E241")}; // SN 123457
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
    ~CableRig()
    {
        window.reset();
        cable.stop();
    }
};

// What reached the unit since its record's entry from, of these names.
QStringList receivedSince(EmulatedUnit& unit, int from, const QRegularExpression& names)
{
    QStringList found;
    const QList<ControlUnitSim::Received> rec = unit.cu().received();
    for (int i = from; i < rec.size(); ++i)
        if (rec[i].good && names.match(rec[i].sentence).hasMatch())
            found << rec[i].sentence;
    return found;
}
} // namespace

class TestCanDeviceUpdate : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void routeDeviceUpdated();
    void canopenDeviceUpdated();
    void routeDeviceFallsSilent();
    void canopenDeviceFallsSilent();
    void cableMovedMidDownload_data();
    void cableMovedMidDownload();

private:
    // The window linked to the unit these options make, its firmware files
    // written and the Update page's boxes scripted.
    bool linkUnit(const EmulatedUnit::Options& options = EmulatedUnit::Options());
    // The tab opened, the devices discovered; false when that failed.
    bool openTabAndDiscover();
    // Clicks the row of this device; false when it is not listed.
    bool clickDevice(quint32 serial);
    // The Configuration page in front, the user logs in from its Login button
    // up to level 2, typing the unit's passwords.
    bool logIn();
    // Opens the emulator's firmware file of that name for the selection.
    void openFile(const QString& name);
    // Presses "Update Firmware" and waits until the update has ended.
    void runUpdate();
    int busIndex(quint32 serial) const;
    QString versionShown(quint32 serial) const;

    // The window on two units behind one cable, the cable in the first; its
    // configuration read at level 2.
    bool linkCable();
    void scriptPage();

    std::unique_ptr<ConfigUnitRig> rig;
    std::unique_ptr<CableRig> cable;
    BMS_GUI* win = nullptr;
    EmulatedUnit* unit = nullptr; // the unit whose bus the devices are on
    QString firmwareDir;
    UpdatePage* page = nullptr;
    QStringList messages;
    QStringList files;
    QString nextFile;
};

bool TestCanDeviceUpdate::linkUnit(const EmulatedUnit::Options& options)
{
    rig.reset(new ConfigUnitRig(options));
    if (!rig->startEmulator())
        return false;
    files = EmulatedUnit::writeFirmwareFiles(rig->dir.filePath("firmware"), rig->unit.options());
    firmwareDir = rig->dir.filePath("firmware");
    // The unit answers at level 1: the user reads its configuration (the
    // page's Login works once it has been read) and logs in to level 2.
    if (files.isEmpty() || !rig->linkUnit("0001E240", 1, {}) || !rig->loadConfiguration() || !logIn())
        return false;
    win = rig->window.get();
    unit = &rig->unit;
    scriptPage();
    return true;
}

void TestCanDeviceUpdate::scriptPage()
{
    page = win->updatePage();
    page->showMessage = [this](QWidget*, const QString& text) {
        testkit::holdLikeABox();
        messages << text;
    };
    page->confirmConfigurationMode = [] {
        testkit::holdLikeABox();
        return true;
    };
    page->chooseFile = [this](QWidget*, const QString&) {
        testkit::holdLikeABox();
        return nextFile;
    };
}

bool TestCanDeviceUpdate::linkCable()
{
    cable.reset(new CableRig);
    windowlink::prepareApplication(cable->dir.path());
    if (!windowlink::buildOnTwoUnits(cable->dir.path(), cable->first, cable->second, cable->cable, cable->window,
                                     cable->dialogs, cable->prompter))
        return false;
    firmwareDir = cable->dir.filePath("firmware");
    files = EmulatedUnit::writeFirmwareFiles(firmwareDir, cable->first.options());
    win = cable->window.get();
    unit = &cable->first;
    scriptPage();
    ConfigPage* config = win->configPage();
    return !files.isEmpty() && windowlink::choosePort(*win, cable->cable.portPath())
           && testkit::clickRow(win->pageList(), win->pageStack()->indexOf(config))
           && windowlink::loadedAtLevelTwo(config, cable->prompter, kWaitMs);
}

bool TestCanDeviceUpdate::logIn()
{
    return testkit::clickRow(rig->window->pageList(), rig->window->pageStack()->indexOf(rig->page))
           && testkit::logIn(rig->page, rig->prompter, 2, &EmulatedUnit::password, kWaitMs);
}

void TestCanDeviceUpdate::cleanup()
{
    if (rig)
        rig->closeWindow();
    rig.reset();
    cable.reset();
    page = nullptr;
    win = nullptr;
    unit = nullptr;
    messages.clear();
}

bool TestCanDeviceUpdate::openTabAndDiscover()
{
    win->pageList()->setCurrentRow(3);
    QTabBar* tabs = page->tabWidget->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    if (!QTest::qWaitFor([this] { return page->discoverButton->isEnabled(); }, kWaitMs))
        return false;
    CanBusSim& bus = unit->bus().bus();
    // The page's search asks with the legacy request (00 FF).
    const int searches = bus.routeRequestCount(0x00);
    QTest::mouseClick(page->discoverButton, Qt::LeftButton);
    const int devices = bus.deviceCount();
    return QTest::qWaitFor(
        [&] {
            return bus.routeRequestCount(0x00) > searches && page->discoverButton->isEnabled()
                   && page->deviceTree->topLevelItemCount() == devices;
        },
        kWaitMs);
}

bool TestCanDeviceUpdate::clickDevice(quint32 serial)
{
    QTreeWidget* tree = page->deviceTree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        if (item->text(1) != QString::number(serial))
            continue;
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        return true;
    }
    return false;
}

void TestCanDeviceUpdate::openFile(const QString& name)
{
    nextFile = QDir(firmwareDir).filePath(name);
    QVERIFY(files.contains(nextFile));
    QTRY_VERIFY_WITH_TIMEOUT(page->openCanFirmwareButton->isEnabled(), kWaitMs);
    QTest::mouseClick(page->openCanFirmwareButton, Qt::LeftButton);
    QCOMPARE(messages, QStringList{});
}

void TestCanDeviceUpdate::runUpdate()
{
    QVERIFY(page->updateFirmwareButton->isEnabled());
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QVERIFY(page->updateRunning);
    // While the device takes its image, neither another image nor a search.
    QVERIFY(!page->openCanFirmwareButton->isEnabled());
    QVERIFY(!page->discoverButton->isEnabled());
    QVERIFY(testkit::waitWhileMoving([this] { return !page->updateRunning && page->discoverButton->isEnabled(); },
                                     [this] { return page->canProgressBar->value(); }, kWaitMs));
    QVERIFY(!canModuleBootloaderRunning());
    // The unit is out of its configuration mode, and the window free again.
    QTRY_VERIFY_WITH_TIMEOUT(!unit->cu().configMode(), kWaitMs);
}

int TestCanDeviceUpdate::busIndex(quint32 serial) const
{
    CanBusSim& bus = unit->bus().bus();
    for (int i = 0; i < bus.deviceCount(); ++i)
        if (bus.device(i).serial == serial)
            return i;
    return -1;
}

QString TestCanDeviceUpdate::versionShown(quint32 serial) const
{
    for (int i = 0; i < page->deviceTree->topLevelItemCount(); ++i)
        if (page->deviceTree->topLevelItem(i)->text(1) == QString::number(serial))
            return page->deviceTree->topLevelItem(i)->text(2);
    return QString();
}

// A first-generation cell group module takes route records and then runs the
// version the file names.
void TestCanDeviceUpdate::routeDeviceUpdated()
{
    QVERIFY(linkUnit());
    const quint32 serial = EmulatedBus::kGen1Serial;
    QVERIFY(openTabAndDiscover());
    QCOMPARE(versionShown(serial), QString("2.5"));
    // Whole device names in the list.
    QTreeWidgetItem* board = page->deviceTree->findItems("HXTM641", Qt::MatchStartsWith).value(0);
    QVERIFY(board);
    QVERIFY2(page->deviceTree->visualItemRect(board).width() > 0
                 && page->deviceTree->columnWidth(0)
                        >= page->deviceTree->fontMetrics().horizontalAdvance(board->text(0)),
             qPrintable(board->text(0)));

    QVERIFY(clickDevice(serial));
    openFile("MWB140-2.6.hex");
    QCOMPARE(page->canImageRows.version->text(), QString("2.6"));
    runUpdate();
    QCOMPARE(page->canStatusText->text(), QString("Application CRC OK, device is working. Update was successful"));
    QCOMPARE(page->canProgressBar->value(), 100);
    const CanBusSim::Device d = rig->unit.bus().bus().device(busIndex(serial));
    QCOMPARE(d.version, 26u);
    QCOMPARE(d.updates, 1);
    QCOMPARE(d.records.size(), 9); // the end-of-file record is not sent
}

// The module serving temperature boards takes a CANopen image.
void TestCanDeviceUpdate::canopenDeviceUpdated()
{
    QVERIFY(linkUnit());
    const quint32 serial = EmulatedBus::kBoardSerial;
    QVERIFY(openTabAndDiscover());
    QCOMPARE(versionShown(serial), QString("1.4.0"));
    QVERIFY(clickDevice(serial));
    // An image of several full sub-blocks, and a unit that takes a while to
    // pass the device's answers on: the device acknowledges a sub-block only
    // once all of its segments went through the unit.
    {
        QFile image(rig->dir.filePath("firmware/HXTM641-1.5.0.bin"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        QVERIFY(image.write(FirmwareImagesSim::sha1Image(EmulatedBus::kBoardType, "1.5.0", 2000)) > 0);
    }
    openFile("HXTM641-1.5.0.bin");
    rig->sim.setReplyDelay(150);
    // A busy bus: a sensor's frame passes before each late answer to the
    // bootloader check.
    CanBusSim& bus = rig->unit.bus().bus();
    bus.setCyclicFrame(0x521, false, QByteArray::fromHex("0000000012345678"), 100);
    bus.updateDevice(busIndex(serial), [](CanBusSim::Device& d) { d.routeReplyDelayMs = 300; });
    runUpdate();
    QCOMPARE(page->canStatusText->text(), QString("Firmware upload finished"));
    const CanBusSim::Device d = rig->unit.bus().bus().device(busIndex(serial));
    QCOMPARE(d.updates, 1);
    QVERIFY(!d.inBootloader);
    QFile file(rig->dir.filePath("firmware/HXTM641-1.5.0.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(d.sdo->programData(), file.readAll());
    QCOMPARE(d.version, (1u << 28) | (5u << 20)); // 1.5.0 in the device's encoding
}

// The second-generation module stops answering after two records: the page
// says the upload failed and that the device waits in its bootloader (its
// old application is not run again).
void TestCanDeviceUpdate::routeDeviceFallsSilent()
{
    QVERIFY(linkUnit());
    const quint32 serial = EmulatedBus::kGen2Serial;
    QVERIFY(openTabAndDiscover());
    rig->unit.bus().bus().updateDevice(busIndex(serial), [](CanBusSim::Device& d) { d.silentAfterRecords = 2; });
    QVERIFY(clickDevice(serial));
    openFile("MWB340-3.2.hex");
    runUpdate();
    QCOMPARE(page->canStatusText->text(),
             QString("Firmware upload failed: the device did not take a firmware packet\nMWB340 SN %1 waits in its "
                     "bootloader: it works again only once a whole firmware download to it completes (Update page, "
                     "CAN Devices).")
                 .arg(serial));
    QCOMPARE(page->canProgressBar->value(), 0);
    const CanBusSim::Device d = rig->unit.bus().bus().device(busIndex(serial));
    QCOMPARE(d.records.size(), 2);
    QCOMPARE(d.updates, 0);
    QCOMPARE(d.version, EmulatedBus::kGen2Version);
}

// The CANopen device stops answering in the image download (its cable cut):
// the page says that it waits in its bootloader, its old firmware cleared.
// The device, with no time-out of its own, stays inside that download; once
// it answers again, the next update goes through.
void TestCanDeviceUpdate::canopenDeviceFallsSilent()
{
    QVERIFY(linkUnit());
    const quint32 serial = EmulatedBus::kBoardSerial;
    QVERIFY(openTabAndDiscover());
    const CanBusSim::Device board = rig->unit.bus().bus().device(busIndex(serial));
    QVERIFY(clickDevice(serial));
    openFile("HXTM641-1.5.0.bin");
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    // Past the probe, the clear and into the image.
    QTRY_VERIFY_WITH_TIMEOUT(board.sdo->requests().size() >= 12, kWaitMs);
    board.sdo->setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateRunning && page->discoverButton->isEnabled(), kWaitMs);
    QCOMPARE(page->canStatusText->text(),
             QString("Failed to send firmware\nHXTM641 SN %1 waits in its bootloader: it works again only once a "
                     "whole firmware download to it completes (Update page, CAN Devices).")
                 .arg(serial));
    QCOMPARE(page->canProgressBar->value(), 0);
    QVERIFY(!canModuleBootloaderRunning());
    QCOMPARE(rig->unit.bus().bus().device(busIndex(serial)).updates, 0);

    board.sdo->setSilent(false);
    QVERIFY(clickDevice(serial));
    runUpdate();
    QCOMPARE(page->canStatusText->text(), QString("Firmware upload finished"));
    QCOMPARE(rig->unit.bus().bus().device(busIndex(serial)).updates, 1);
}

void TestCanDeviceUpdate::cableMovedMidDownload_data()
{
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("movedTo"); // -1: the cable hangs free
    QTest::addColumn<int>("breakMs");
    const quint32 route = EmulatedBus::kGen1Serial;
    const quint32 canopen = EmulatedBus::kBoardSerial;
    QTest::newRow("routeNoBreak") << route << "MWB140-2.6.hex" << 1 << 0;
    QTest::newRow("routeAfter200ms") << route << "MWB140-2.6.hex" << 1 << 200;
    QTest::newRow("routeAfter1s") << route << "MWB140-2.6.hex" << 1 << 1000;
    QTest::newRow("routePulled") << route << "MWB140-2.6.hex" << -1 << 0;
    QTest::newRow("canopenNoBreak") << canopen << "HXTM641-1.5.0.bin" << 1 << 0;
    QTest::newRow("canopenAfter200ms") << canopen << "HXTM641-1.5.0.bin" << 1 << 200;
}

// The cable leaves the first unit after the 20th frame of a download (the
// device's old firmware already being replaced) and reaches the second, or
// nothing. One box says which download stopped and why, what may have
// reached the other unit, that the device waits in its bootloader and that
// the first unit was left in its configuration mode until it answers again;
// the second unit's record bears it out. Back on the first unit, the link
// takes it out of the mode.
void TestCanDeviceUpdate::cableMovedMidDownload()
{
    QFETCH(quint32, serial);
    QFETCH(QString, file);
    QFETCH(int, movedTo);
    QFETCH(int, breakMs);
    QVERIFY(linkCable());
    QVERIFY(openTabAndDiscover());
    QVERIFY(clickDevice(serial));
    openFile(file);
    QVERIFY(page->updateFirmwareButton->isEnabled());
    const QRegularExpression changes("^(CN1|CM1|CM2)");
    const int secondFrom = cable->second.cu().received().size();
    cable->cable.leaveAfter("CN1", 20, movedTo, breakMs);
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateRunning && !messages.isEmpty(), kWaitMs);

    const QString box = messages.value(0);
    const QString device = (serial == EmulatedBus::kGen1Serial ? QString("MWB140 SN %1") : QString("HXTM641 SN %1"))
                               .arg(serial);
    const QString cause = movedTo >= 0 ? QString("another BMS, SN 123457, answers on the port now.")
                                       : QString("the BMS SN 123456 stopped answering, and its link was ended.");
    QVERIFY2(box.startsWith(QString("The firmware update of %1 stopped: %2").arg(device, cause)), qPrintable(box));
    QVERIFY2(box.contains(device + " waits in its bootloader"), qPrintable(box));
    QVERIFY2(box.contains("The BMS SN 123456 was left in its configuration mode, its normal operation stopped: it is "
                          "taken out of it as soon as it answers again."),
             qPrintable(box));
    // Nothing but questions who answers reached the second unit across a
    // break; with none, no more frames than the box says may have.
    const QStringList toSecond = receivedSince(cable->second, secondFrom, changes);
    if (breakMs > 0 || movedTo < 0) {
        QCOMPARE(toSecond, QStringList());
    } else {
        QVERIFY2(toSecond.filter(QRegularExpression("^CM")).isEmpty(), qPrintable(toSecond.join(' ')));
        const QRegularExpressionMatch said = QRegularExpression("may have taken up to (\\d+) of its CAN frames")
                                                 .match(box);
        const int mayHave = said.hasMatch() ? said.captured(1).toInt() : 0;
        QVERIFY2(toSecond.size() <= mayHave, qPrintable(box + "\n" + toSecond.join(' ')));
    }
    QVERIFY(cable->first.cu().configMode());
    const CanBusSim::Device d = cable->first.bus().bus().device(busIndex(serial));
    QCOMPARE(d.updates, 0);

    // Back on the first unit: taken out of its mode, and no second box.
    if (movedTo < 0)
        cable->cable.plugInto(0);
    else
        cable->cable.moveTo(0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!cable->first.cu().configMode(), kWaitMs);
    QCOMPARE(messages.size(), 1);
}

QTEST_MAIN(TestCanDeviceUpdate)
#include "tst_candeviceupdate.moc"
