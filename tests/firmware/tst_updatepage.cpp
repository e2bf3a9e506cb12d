// The Update page as a user drives it, in the main window linked to the
// emulated unit: the CAN device list from "Discover devices", the choice of
// a device by a click on its row and its match with the opened image, the
// refusals of "Update Firmware", the gates of "Start update", the device
// information and the factory provisioning. The rules with no user path of
// their own (matching, version texts, the 2.7 line) are tables on their
// functions. Each window function runs in a process of its own.
#include "UpdatePageBench.h"

#include "ConfigPage.h"
#include "Param.h"

#include <QLineEdit>
#include <QMessageBox>

#include <functional>
#include <QSettings>
#include <QTimer>

namespace {
// The bus with its one first-generation module only.
EmulatedUnit::Options oneModuleBus()
{
    EmulatedUnit::Options o;
    o.strings = 1;
    o.bus.strings = 1;
    o.bus.secondGeneration = false;
    o.bus.splitter = false;
    o.bus.temperatureBoard = false;
    o.bus.currentSensor = false;
    return o;
}

QLabel* infoLabel(UpdatePage* page, int row)
{
    return qobject_cast<QLabel*>(page->deviceInfoParams.at(row)->widget);
}

const QString kCharging = QStringLiteral("Charging is in progress");
constexpr quint16 kCanFlags = 0x1600;
constexpr quint32 kCanEnable = 0x200;

// "Discover" on the Configuration page's CAN Devices tab, whose boxes are
// answered Ok; back to the Update page. True when the search was pressed;
// checkStarted runs right after the press.
bool discoverFromConfigPage(UpdatePageBench& b, const std::function<void()>& checkStarted)
{
    ConfigPage* config = b.rig.page;
    config->setModalBoxRunner([](QMessageBox* box) {
        testkit::holdLikeABox();
        box->setResult(QMessageBox::Ok);
    });
    QListWidget* pages = b.rig.window->pageList();
    for (int i = 0; i < pages->count() && !config->isVisible(); ++i)
        pages->setCurrentRow(i);
    config->tabWidget->setCurrentWidget(config->canDevicesTab);
    if (!QTest::qWaitFor([config] { return config->discoverButton->isVisible() && config->discoverButton->isEnabled(); },
                         b.kWaitMs)) {
        qWarning() << "the CAN Devices tab's Discover stays off: visible" << config->discoverButton->isVisible()
                   << "linked" << b.rig.linked() << "loaded" << config->configurationLoaded << "access level"
                   << config->accessLevel;
        return false;
    }
    QTest::mouseClick(config->discoverButton, Qt::LeftButton);
    checkStarted();
    const bool ended =
        QTest::qWaitFor([&] { return config->discoverButton->isEnabled() && b.discoveryEnded(); }, b.kWaitMs);
    if (!ended)
        qWarning() << "the search does not end: Discover on the tab" << config->discoverButton->isEnabled()
                   << "on the Update page" << b.page->discoverButton->isEnabled() << "wait cursor"
                   << (b.page->cursor().shape() == Qt::WaitCursor) << "the unit's last lines"
                   << b.receivedSince(std::max(0, b.mark() - 12), QString());
    pages->setCurrentRow(3);
    return ended;
}
} // namespace

class TestUpdatePage : public QObject
{
    Q_OBJECT
private slots:
    void deviceMatches_data();
    void deviceMatches();
    void versionColumn_data();
    void versionColumn();
    void versionCrossing_data();
    void versionCrossing();
    void oneDeviceIsSelectedWithoutAClick();
    void rowsChooseTheDevice();
    void searchElsewhereWaitsForAClick();
    void pickEndsWithItsLink();
    void controlUnitStartGates();
    void startProtectsTheUnit();
    void factoryProvisioning();
};

void TestUpdatePage::deviceMatches_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("match");
    QTest::newRow("same upper bits") << 0x2C << 0x21 << true;
    QTest::newRow("other upper bits") << 0x31 << 0x21 << false;
    QTest::newRow("small, equal") << 0x05 << 0x05 << true;
    QTest::newRow("small type, large code") << 0x05 << 0x15 << false;
    QTest::newRow("large type, small code") << 0x15 << 0x05 << false;
    QTest::newRow("small, different") << 0x05 << 0x06 << false;
}

void TestUpdatePage::deviceMatches()
{
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(bool, match);
    QCOMPARE(CanDeviceUpdate::deviceMatches(quint16(type), quint16(code)), match);
}

void TestUpdatePage::versionColumn_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<quint32>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("bootloader") << 0x30 << 0xFF00FF00u << "Bootloader Mode";
    QTest::newRow("small version, three-part type") << 0x30 << 21u << "2.1";
    QTest::newRow("two-part type") << 0x05 << 21u << "2.1";
    QTest::newRow("large version, two-part type") << 0x31 << 300u << "30.0";
    QTest::newRow("three parts") << 0x30 << ((1u << 28) | (2u << 20) | 3u) << "1.2.3";
    QTest::newRow("three parts, 0x90") << 0x90 << ((15u << 28) | (255u << 20) | 0xFFFFFu) << "15.255.1048575";
}

void TestUpdatePage::versionColumn()
{
    QFETCH(int, type);
    QFETCH(quint32, version);
    QFETCH(QString, text);
    QCOMPARE(CanDeviceUpdate::versionColumnText(quint16(type), version), text);
}

void TestUpdatePage::versionCrossing_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("next");
    QTest::addColumn<bool>("crosses");
    QTest::newRow("2.6.3 to 2.7.0") << "2.6.3" << "2.7.0" << true;
    QTest::newRow("2.7.1 to 2.8.0") << "2.7.1" << "2.8.0" << false;
    QTest::newRow("2.8 to 2.6") << "2.8" << "2.6" << true;
    QTest::newRow("2.6.1 to 2.10.0") << "2.6.1" << "2.10.0" << true;
    QTest::newRow("2.10.0 to 2.8.0") << "2.10.0" << "2.8.0" << false;
    // The whole minor number counts (2.10 is not 2.1), and a leading "v" is
    // passed over.
    QTest::newRow("2.10 to 2.6.5") << "2.10" << "2.6.5" << true;
    QTest::newRow("v2.8 to 2.6.0") << "v2.8" << "2.6.0" << true;
    QTest::newRow("2.6.0 to v2.8") << "2.6.0" << "v2.8" << true;
    QTest::newRow("v2.8 to v2.10") << "v2.8" << "v2.10" << false;
    // A text that is no version reads as below the line.
    QTest::newRow("version LED_TEST to 2.8.0") << "version LED_TEST" << "2.8.0" << true;
    QTest::newRow("version LED_TEST to 2.1.5.0") << "version LED_TEST" << "2.1.5.0" << false;
}

void TestUpdatePage::versionCrossing()
{
    QFETCH(QString, current);
    QFETCH(QString, next);
    QFETCH(bool, crosses);
    QCOMPARE(ControlUnitUpdate::crossesFactoryResetLine(current, next), crosses);
}

// A search that finds one device, with a matching image already open,
// selects it without a click. A refused image and the link's loss take the
// update away again; the link's loss empties the list and the device
// information.
void TestUpdatePage::oneDeviceIsSelectedWithoutAClick()
{
    UpdatePageBench b(oneModuleBus());
    QVERIFY(b.start(true, true));
    UpdatePage* page = b.page;
    // The unit's "VR1" reply fills the device information.
    QTRY_COMPARE_WITH_TIMEOUT(infoLabel(page, 0)->text(), QString("2.1.4.2"), b.kWaitMs);
    QCOMPARE(infoLabel(page, 1)->text(), QString("123456"));
    QVERIFY(infoLabel(page, 0)->isEnabled());

    QVERIFY(b.openCanFile(b.writeFile("MWB140-2.6.hex", FirmwareImagesSim::recordFile(EmulatedBus::kGen1Type, 26))));
    QCOMPARE(b.messages, QStringList{});
    QCOMPARE(page->canImageRows.version->text(), QString("2.6"));
    QVERIFY(!page->updateFirmwareButton->isEnabled());

    QVERIFY(b.discover());
    QCOMPARE(page->deviceTree->topLevelItemCount(), 1);
    QTreeWidgetItem* row = b.row(EmulatedBus::kGen1Serial);
    QVERIFY(row);
    QCOMPARE(row->text(2), QString("2.5"));
    QVERIFY(page->updateFirmwareButton->isEnabled());
    QVERIFY(page->openCanFirmwareButton->isEnabled());

    // The unit does not enter its configuration mode: the update says so
    // and gives the tab back; the module was never touched.
    b.rig.sim.setConfigModeConfirmed(false);
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateRunning && page->discoverButton->isEnabled(), b.kWaitMs);
    QCOMPARE(page->canStatusText->text(), QString("Control unit did not enter configuration mode. Update failed"));
    QVERIFY(page->openCanFirmwareButton->isEnabled());
    QCOMPARE(b.bus().device(0).enterRequests, 0);
    b.rig.sim.setConfigModeConfirmed(true);

    // A file the page refuses leaves nothing to update with.
    QVERIFY(b.openCanFile(b.writeFile("junk.bin", QByteArray(100, 'z'))));
    QCOMPARE(b.messages, QStringList{"Wrong file specified!"});
    QVERIFY(!page->updateFirmwareButton->isEnabled());
    b.messages.clear();
    QVERIFY(b.openCanFile(b.rig.dir.filePath("files/MWB140-2.6.hex")));
    QVERIFY(page->updateFirmwareButton->isEnabled());

    // The unit goes: the list, the device information and the buttons go.
    QVERIFY(b.rig.unplug());
    QTRY_COMPARE_WITH_TIMEOUT(page->deviceTree->topLevelItemCount(), 0, b.kWaitMs);
    QVERIFY(!page->discoverButton->isEnabled());
    QVERIFY(!page->updateFirmwareButton->isEnabled());
    QVERIFY(infoLabel(page, 0)->text().isEmpty());
    QVERIFY(!infoLabel(page, 0)->isEnabled());
}

// With several devices listed the click decides, against the opened image;
// a charging unit, a Cancel in the configuration-mode question and a product
// the page cannot update each start nothing on the bus.
void TestUpdatePage::rowsChooseTheDevice()
{
    UpdatePageBench b;
    // A device of a product no update exists for (type 0x45).
    CanBusSim::Device odd;
    odd.type = 0x45;
    odd.serial = 60001;
    odd.version = 21;
    b.bus().addDevice(odd);
    // The window hears the charger from the unit's status.
    b.activePolling = true;
    // "Discover devices" is for level 2: a unit open at that level (the
    // window learns the level as the link starts).
    b.loginLevel = 2;
    QVERIFY(b.start());
    UpdatePage* page = b.page;

    // Cancel in the configuration-mode question: no search.
    int mark = b.mark();
    b.confirm = false;
    QVERIFY(b.clickDiscover());
    QCOMPARE(b.confirmations, 1);
    QVERIFY(page->discoverButton->isEnabled());
    QVERIFY(b.flushed());
    QCOMPARE(b.receivedSince(mark, "CM"), QStringList{});
    b.confirm = true;

    // The search: the tab waits with everything off, then lists the bus.
    QVERIFY(b.clickDiscover());
    QCOMPARE(page->cursor().shape(), Qt::WaitCursor);
    QVERIFY(!page->discoverButton->isEnabled());
    QVERIFY(!page->openCanFirmwareButton->isEnabled());
    QVERIFY(!page->updateFirmwareButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(b.discoveryEnded(), b.kWaitMs);
    QVERIFY(!b.receivedSince(mark, "CM").isEmpty());
    QCOMPARE(page->deviceTree->topLevelItemCount(), b.bus().deviceCount());
    QCOMPARE(b.row(EmulatedBus::kGen1Serial)->text(2), QString("2.5"));
    QCOMPARE(b.row(EmulatedBus::kGen2Serial)->text(2), QString("3.1"));
    QCOMPARE(b.row(EmulatedBus::kBoardSerial)->text(2), QString("1.4.0"));

    // An image for the second-generation module: only its row enables the update.
    QVERIFY(b.openCanFile(b.writeFile("MWB340-3.2.hex", FirmwareImagesSim::recordFile(EmulatedBus::kGen2Type, 32))));
    QCOMPARE(b.messages, QStringList{});
    QVERIFY(!page->updateFirmwareButton->isEnabled());
    QVERIFY(b.clickDevice(EmulatedBus::kGen1Serial));
    QVERIFY(!page->updateFirmwareButton->isEnabled());
    QVERIFY(b.clickDevice(EmulatedBus::kGen2Serial));
    QVERIFY(page->updateFirmwareButton->isEnabled());

    // Cancel in the question before the update: nothing starts.
    mark = b.mark();
    b.confirmations = 0;
    b.confirm = false;
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QCOMPARE(b.confirmations, 1);
    QVERIFY(page->updateFirmwareButton->isEnabled());
    QVERIFY(page->canStatusText->text().isEmpty());
    QVERIFY(!page->updateRunning);
    b.confirm = true;
    QVERIFY(b.flushed());
    QCOMPARE(b.receivedSince(mark, "CM"), QStringList{});
    const CanBusSim::Device gen2 = b.bus().device(b.busIndex(EmulatedBus::kGen2Serial));
    QCOMPARE(gen2.enterRequests, 0);

    // A product the page has no update for: said, and nothing is sent.
    const int odd45 = b.busIndex(60001);
    QVERIFY(b.openCanFile(b.writeFile("odd.bin", FirmwareImagesSim::sha1Image(0x40, "1.0.0", 400))));
    QCOMPARE(b.messages, QStringList{});
    QVERIFY(b.clickDevice(60001));
    QVERIFY(page->updateFirmwareButton->isEnabled());
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QCOMPARE(b.messages, QStringList{"Trying to start update of unsupported product: 69."});
    QCOMPARE(page->canStatusText->text(), QString("Failed"));
    QVERIFY(page->discoverButton->isEnabled());
    QVERIFY(!page->updateRunning);
    QVERIFY(b.flushed());
    QCOMPARE(b.receivedSince(mark, "CM"), QStringList{});
    QCOMPARE(b.bus().device(odd45).enterRequests, 0);

    // Charging: neither a search nor an update starts.
    b.rig.unit.pack().setCharging(true);
    QTRY_VERIFY_WITH_TIMEOUT(page->chargingMask != 0, b.kWaitMs);
    QVERIFY(b.openCanFile(b.rig.dir.filePath("files/MWB340-3.2.hex")));
    QVERIFY(b.clickDevice(EmulatedBus::kGen2Serial));
    QVERIFY(page->updateFirmwareButton->isEnabled());
    mark = b.mark();
    b.confirmations = 0;
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QTest::mouseClick(page->discoverButton, Qt::LeftButton);
    QCOMPARE(b.notices.size(), 2);
    QVERIFY2(b.notices.at(0).startsWith(kCharging) && b.notices.at(1).startsWith(kCharging),
             qPrintable(b.notices.join('|')));
    QCOMPARE(b.confirmations, 0);
    QVERIFY(b.flushed());
    QCOMPARE(b.receivedSince(mark, "CM"), QStringList{});
}

// A search from the Configuration page's CAN Devices tab fills this list
// too. One that starts while a row is chosen empties the list and leaves
// the update off until a new click, an image opened meanwhile included: the
// row of that number in the new list was not picked.
void TestUpdatePage::searchElsewhereWaitsForAClick()
{
    UpdatePageBench b;
    // The Configuration page's CAN buttons wait for its configuration and a
    // login that allows editing (the level the unit reports after the load
    // takes them back otherwise).
    QVERIFY(b.start(true, true));
    UpdatePage* page = b.page;
    QVERIFY(discoverFromConfigPage(b, [] {}));
    const int devices = b.bus().deviceCount();
    QCOMPARE(page->deviceTree->topLevelItemCount(), devices);
    const QString file = b.writeFile("MWB140-2.6.hex", FirmwareImagesSim::recordFile(EmulatedBus::kGen1Type, 26));
    QVERIFY(b.openCanFile(file));
    QVERIFY(!page->updateFirmwareButton->isEnabled());
    QVERIFY(b.clickDevice(EmulatedBus::kGen1Serial + 1));
    QVERIFY(page->updateFirmwareButton->isEnabled());

    bool emptied = false;
    QVERIFY(discoverFromConfigPage(b, [&] {
        emptied = page->deviceTree->topLevelItemCount() == 0 && !page->updateFirmwareButton->isEnabled();
    }));
    QVERIFY(emptied);
    QCOMPARE(page->deviceTree->topLevelItemCount(), devices);
    QVERIFY(!page->updateFirmwareButton->isEnabled());
    QVERIFY(b.openCanFile(file));
    QCOMPARE(b.messages, QStringList{});
    QVERIFY(!page->updateFirmwareButton->isEnabled());
    QVERIFY(b.clickDevice(EmulatedBus::kGen1Serial + 1));
    QVERIFY(page->updateFirmwareButton->isEnabled());
}

// The device picked is one behind the unit of that link. The port lost
// while the configuration-mode question of "Update Firmware" is open: its Ok
// starts nothing and says why. Another unit on the port then: its devices
// listed (from the Configuration page, the quicker search) and the image
// opened again, the update waits for a click.
void TestUpdatePage::pickEndsWithItsLink()
{
    UpdatePageBench b;
    QVERIFY(b.start(true, true));
    UpdatePage* page = b.page;
    QVERIFY(discoverFromConfigPage(b, [] {}));
    const QString file = b.writeFile("MWB340-3.2.hex", FirmwareImagesSim::recordFile(EmulatedBus::kGen2Type, 32));
    QVERIFY(b.openCanFile(file));
    QVERIFY(b.clickDevice(EmulatedBus::kGen2Serial));
    QVERIFY(page->updateFirmwareButton->isEnabled());

    page->confirmConfigurationMode = [&b] {
        b.rig.sim.vanish();
        testkit::holdLikeABoxUntil([&b] { return !b.rig.linked(); }, b.kWaitMs);
        return true;
    };
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QVERIFY(!b.rig.linked());
    QCOMPARE(b.messages,
             QStringList{"The link to the BMS changed while the question was open: nothing was sent."});
    QCOMPARE(page->canStatusText->text(), QString());
    QVERIFY(!page->updateRunning);

    b.serial = "0001E241";
    QVERIFY(b.relink(true) && b.logIn());
    QVERIFY(discoverFromConfigPage(b, [] {}));
    QCOMPARE(page->deviceTree->topLevelItemCount(), b.bus().deviceCount());
    QVERIFY(b.openCanFile(file));
    QVERIFY(!page->updateFirmwareButton->isEnabled());
    QVERIFY(b.clickDevice(EmulatedBus::kGen2Serial));
    QVERIFY(page->updateFirmwareButton->isEnabled());
    QCOMPARE(b.bus().device(b.busIndex(EmulatedBus::kGen2Serial)).enterRequests, 0);
}

// A unit with its CAN interface off disables the CAN Devices tab when its
// configuration is read, one with it on enables it again. "Start update" asks for the login first, and
// refuses an update whose configuration cannot be saved (the unit does not give its statistics and the
// user does not go on without them, or its configuration was never read); nothing reaches the unit then.
void TestUpdatePage::controlUnitStartGates()
{
    UpdatePageBench b;
    // The unit's CAN interface is off: its CAN devices cannot be reached.
    b.rig.unit.cu().setParam(kCanFlags, ControlUnitSim::factoryConfiguration().value(kCanFlags) & ~kCanEnable);
    QVERIFY(b.start(true, false));
    UpdatePage* page = b.page;
    QVERIFY(!page->tabWidget->isTabEnabled(UpdatePageBench::kCanDevicesTab));
    const QString file = b.writeFile("unit.hex", FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0,
                                                                             FirmwareImagesSim::legacyFirmware("2.1.5.0")));
    b.openUnitFile(file);
    QCOMPARE(b.messages, QStringList{});
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    const int mark = b.mark();
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QCOMPARE(b.notices, QStringList{"Please log in first"});
    QVERIFY(!page->updateRunning);

    // Logged in; the unit does not answer the statistics.
    QVERIFY(b.logIn());
    b.rig.sim.setHandler("SS1", nullptr);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page->statusText->text().startsWith("Update not started: the statistics could not be "
                                                                  "saved."),
                             b.kWaitMs);
    // Asked first whether to go on without them: No.
    QCOMPARE(b.questions.size(), 1);
    QVERIFY(page->statusText->isVisible());
    QVERIFY(!page->updateRunning);
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    QVERIFY(!b.receivedSince(mark, "SS1").isEmpty());

    // Another unit, whose configuration is not read.
    b.rig.unit.statistics().install(b.rig.sim);
    b.serial = "0001E241";
    QVERIFY(b.relink());
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QCOMPARE(b.notices.size(), 1);
    QCOMPARE(b.messages.size(), 1);
    QVERIFY2(b.messages.at(0).contains("the configuration has not been read from the Control Unit"),
             qPrintable(b.messages.at(0)));
    QCOMPARE(page->statusText->text(), b.messages.at(0));
    QVERIFY(!page->updateRunning);
    QVERIFY(page->startUpdateButton->isEnabled());
    QVERIFY(b.flushed());
    QCOMPARE(b.receivedSince(mark, "FD1"), QStringList{});
    QCOMPARE(b.receivedSince(mark, "RS1"), QStringList{});
    QCOMPARE(b.rig.sim.mode(), ControlUnitSim::Mode::Firmware);

    // A unit whose CAN interface is on gives the tab back when its
    // configuration is read.
    QVERIFY(!page->tabWidget->isTabEnabled(UpdatePageBench::kCanDevicesTab));
    b.rig.sim.setParam(kCanFlags, ControlUnitSim::factoryConfiguration().value(kCanFlags));
    b.serial = "0001E242";
    QVERIFY(b.relink(true));
    QVERIFY(page->tabWidget->isTabEnabled(UpdatePageBench::kCanDevicesTab));
}

// Crossing 2.7 restores the unit's factory defaults before the update and
// shows it with a busy bar. A unit unplugged during the wait after them
// leaves the login waiting; "Stop waiting" ends the start with a failure
// that says the unit was reset.
void TestUpdatePage::startProtectsTheUnit()
{
    UpdatePageBench b;
    b.version = "2.6.3";
    QVERIFY(b.start(true, true));
    UpdatePage* page = b.page;
    const QList<QByteArray> firmware = FirmwareImagesSim::legacyFirmware("2.7.0");
    b.openUnitFile(b.writeFile("unit.hex", FirmwareImagesSim::legacyFile("BMS2", "2.7.0", 0, firmware)));
    QCOMPARE(b.messages, QStringList{});
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);

    page->factoryResetWaitSteps = 300;
    page->unitWaitShowMs = 500;
    bool formatting = false, stopped = false;
    QObject watch;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &watch, [&] {
        if (page->statusText->text() == "Formatting EEPROM..." && page->statusText->isVisible()
            && page->progressBar->maximum() == 0)
            formatting = true;
        if (b.rig.sim.factoryResets() > 0 && b.rig.sim.isPresent())
            b.rig.sim.vanish();
        // The wait after the reset; on a loaded machine the one before it
        // (who answers) may show the button too.
        if (page->stopWaitButton->isVisible() && !stopped && b.rig.sim.factoryResets() > 0) {
            stopped = true;
            QTest::mouseClick(page->stopWaitButton, Qt::LeftButton);
        }
    });
    poll.start(10);
    const int mark = b.mark();
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateRunning, b.kWaitMs);
    poll.stop();
    QVERIFY(formatting);
    QCOMPARE(b.receivedSince(mark, "FD1").size(), 1);
    QCOMPARE(b.receivedSince(mark, "RS1"), QStringList{});
    QVERIFY(stopped);
    QCOMPARE(page->statusText->text(),
             QString("Update failed! The update could not be started. The Control Unit SN 123456 was reset to its "
                     "factory defaults before the update. Its configuration saved before the reset is kept on this "
                     "computer and is written back after its next update."));
    QVERIFY(page->statusText->isVisible());
    QVERIFY(!page->updateActive);
}

// With the program started in factory mode, a unit without a serial number
// offers the provisioning fields; what is typed reaches the unit only when
// it reads as a number.
void TestUpdatePage::factoryProvisioning()
{
    g_factoryMode = true;
    UpdatePageBench b;
    b.serial = "FFFFFFFF";
    QVERIFY(b.start());
    g_factoryMode = false;
    UpdatePage* page = b.page;
    QVERIFY(page->serialEdit);
    QTRY_VERIFY_WITH_TIMEOUT(page->serialEdit->isVisible() && page->featureSetEdit->isVisible(), b.kWaitMs);
    const int mark = b.mark();

    auto type = [](QLineEdit* edit, const QString& text) {
        edit->clear();
        QTest::keyClicks(edit, text);
    };
    type(page->serialEdit, "12a");
    QTest::mouseClick(page->setSerialButton, Qt::LeftButton);
    type(page->serialEdit, "123");
    QTest::mouseClick(page->setSerialButton, Qt::LeftButton);
    QVERIFY(b.rig.sim.waitForSentence("SN1,0000007B", b.kWaitMs));
    QVERIFY(page->serialEdit->text().isEmpty());

    type(page->customerEdit, "x");
    type(page->featureSetEdit, "2");
    QTest::mouseClick(page->setCustomerButton, Qt::LeftButton);
    type(page->customerEdit, "1");
    QTest::mouseClick(page->setCustomerButton, Qt::LeftButton);
    QVERIFY(b.rig.sim.waitForSentence("CI1,00000001,00000002", b.kWaitMs));
    QVERIFY(page->customerEdit->text().isEmpty());
    // Neither refused text was sent.
    QCOMPARE(b.receivedSince(mark, "SN1,"), QStringList{"SN1,0000007B"});
    QCOMPARE(b.receivedSince(mark, "CI1,"), QStringList{"CI1,00000001,00000002"});
}

QTEST_MAIN(TestUpdatePage)
#include "tst_updatepage.moc"
