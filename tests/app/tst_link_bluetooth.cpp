// The main window's link through a change to Bluetooth and back, as the user
// makes it on the Bluetooth module page: serial, then the unit behind the BLE
// module (its keep-alive lost and found again), then serial again, linked at
// every step without choosing a port again. A dongle pulled out: its warning
// and the question to load the configuration come one after the other. A
// connection attempt that ends unmet gives the cable its unit back.
#include "BleDongleEmulator.h"
#include "BluetoothCommunicator.h"
#include "BluetoothModule.h"
#include "ButtonImageGallery.h"
#include "CommunicatorSelector.h"
#include "DonglePort.h"
#include "ConfigPage.h"
#include "ExternalComponentsPage.h"
#include "HeldBox.h"
#include "LabelToggleSwitch.h"
#include "TableView.h"
#include "ToggleButton.h"
#include "UserEdits.h"
#include "WindowLink.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace windowlink;

namespace {

// The Bluetooth page's warnings, each left open (as a user does who reads
// it) until the window is linked over the cable again.
struct WarningLeftOpen : BluetoothPrompts
{
    BMS_GUI* window = nullptr;
    QStringList warnings;
    // The load question showed while a warning was open.
    bool questionBehind = false;

    bool questionShown() const
    {
        ConfigPage* page = window->configPage();
        return page->loadQuestion() && page->loadQuestion()->isVisible();
    }
    void warning(const QString& title, const QString& text) override
    {
        testkit::holdLikeABoxUntil(
            [this] {
                questionBehind = questionBehind || questionShown();
                return window->windowTitle().contains(QStringLiteral("BMS SN:"));
            },
            kLinkTimeoutMs);
        questionBehind = questionBehind || questionShown();
        warnings << title + '|' + text;
    }
    bool confirm(const QString&, const QString&) override { return true; }
    void news(const QString& title, const QString& text) override { warnings << title + '|' + text; }
};

BluetoothModule* openBluetoothPage(BMS_GUI& w)
{
    QListWidget* pages = w.pageList();
    QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(4)).center());
    const auto items = w.extComponentsPage()->findChildren<ClickableLabel*>();
    auto* module = w.extComponentsPage()->findChild<BluetoothModule*>();
    if (items.size() != 2 || !module)
        return nullptr;
    QTest::mouseClick(items.at(1), Qt::LeftButton);
    return QTest::qWaitFor([module] { return module->isVisible(); }) ? module : nullptr;
}

} // namespace

class TestLinkBluetooth : public QObject
{
    Q_OBJECT
private slots:
    void serialBluetoothSerialStaysLinkedWithoutUserSteps_data();
    void serialBluetoothSerialStaysLinkedWithoutUserSteps();
    void dongleWarningAndLoadQuestionOneAfterTheOther();
    void repeatedRequestIsEndedByDisconnect();
    void attemptThatEndsGivesTheLinkBack_data();
    void attemptThatEndsGivesTheLinkBack();
    void linkLostOverBluetooth_data();
    void linkLostOverBluetooth();
    void silentModuleGetsOneBoxThatStaysTrue();
    void usersOwnAttemptAfterALossTakesTheBoxsPlace();
    void passkeyWindowComesAfterTheLostLinkBoxOnTop();
    void switchWaitsForTheOldLinkWithoutHoldingTheWindow();
    void linksOverBluetoothByKeys();
    // The dongle stays named until the window has gone: its port check,
    // still running while the window closes, would find no dongle and open
    // its warning box in the middle of the close.
    void cleanup() { qunsetenv(kDonglePortVariable); }
};

void TestLinkBluetooth::serialBluetoothSerialStaysLinkedWithoutUserSteps_data()
{
    QTest::addColumn<bool>("autoConnection");
    QTest::newRow("port chosen") << false;
    QTest::newRow("auto-connection") << true;
}

void TestLinkBluetooth::serialBluetoothSerialStaysLinkedWithoutUserSteps()
{
    QFETCH(bool, autoConnection);
    QTemporaryDir dir;
    prepareApplication(dir.path(), autoConnection);
    ControlUnitSim serialUnit;
    serialUnit.setVersion("BMS2", "0000AAAA", "2.1.4.2");
    const QString serialPath = dir.filePath("ttyBMS0");
    QVERIFY(serialUnit.start(serialPath));
    ControlUnitSim bleUnit;
    bleUnit.setVersion("BMS2", "0000BBBB", "2.1.4.2");
    QVERIFY(bleUnit.start(dir.filePath("ttyBLEUNIT")));
    BleDongleEmulator::Options noPin;
    noPin.passkey.clear(); // pairs without asking
    BleDongleEmulator dongle(noPin);
    QVERIFY(dongle.bridgeToPort(bleUnit.portPath()));
    const QString donglePath = dir.filePath("ttyBLED112");
    QVERIFY(dongle.start(donglePath));
    qputenv(kDonglePortVariable, donglePath.toLocal8Bit());
    listPorts({serialPath});

    BMS_GUI w;
    if (!autoConnection)
        QVERIFY(choosePort(w, serialPath));
    const QString overSerial = titleLinkedTo(serialPath, "43690", "2.1.4.2");
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), overSerial, kLinkTimeoutMs);

    // External components, Bluetooth module, "Enable Bluetooth".
    BluetoothModule* module = openBluetoothPage(w);
    QVERIFY(module);
    auto* enable = module->findChild<LabelToggleSwitch*>();
    QVERIFY(enable);
    QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
    QCOMPARE(enable->state(), LabelToggleSwitch::on);
    QTRY_VERIFY_WITH_TIMEOUT(isTrying(w), kLinkTimeoutMs);

    // The module is listed; a double click connects it and the tool links
    // over it.
    auto* view = module->findChild<TableView*>();
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > 0, kLinkTimeoutMs);
    const QPoint row = view->visualRect(view->model()->index(0, 1)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
    const QString overBluetooth = titleLinkedTo(donglePath, "48059", "2.1.4.2");
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), overBluetooth, kLinkTimeoutMs);

    // The unit behind the module falls silent: the keep-alive ends the link;
    // it speaks again and the tool links again over the module.
    bleUnit.setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(isTrying(w), kLinkTimeoutMs);
    bleUnit.setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), overBluetooth, kLinkTimeoutMs);

    // Bluetooth off: back on the cable, to the port still chosen or by the
    // search, which the ended Bluetooth link leaves on.
    QTRY_VERIFY_WITH_TIMEOUT(!enable->isResting(), kLinkTimeoutMs);
    QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
    QCOMPARE(enable->state(), LabelToggleSwitch::off);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), overSerial, kLinkTimeoutMs);
    QTRY_VERIFY(!dongle.isConnected());
    QCOMPARE(w.autoConnectBox()->isChecked(), autoConnection);
}

void TestLinkBluetooth::dongleWarningAndLoadQuestionOneAfterTheOther()
{
    QTemporaryDir dir;
    prepareApplication(dir.path());
    ControlUnitSim unit;
    unit.setVersion("BMS2", "0000AAAA", "2.1.4.2");
    const QString serialPath = dir.filePath("ttyBMS0");
    QVERIFY(unit.start(serialPath));
    BleDongleEmulator dongle;
    const QString donglePath = dir.filePath("ttyBLED112");
    QVERIFY(dongle.start(donglePath));
    qputenv(kDonglePortVariable, donglePath.toLocal8Bit());
    listPorts({serialPath});

    BMS_GUI w;
    WarningLeftOpen prompts;
    prompts.window = &w;
    QVERIFY(choosePort(w, serialPath));
    QTRY_VERIFY_WITH_TIMEOUT(prompts.questionShown(), kLinkTimeoutMs);
    QTest::mouseClick(w.configPage()->loadQuestion()->button(QMessageBox::No), Qt::LeftButton);
    QTRY_VERIFY(!prompts.questionShown());

    // Bluetooth on, then the dongle is pulled out: Bluetooth goes off, the
    // cable links again, and the question follows the warning once the user
    // has closed it.
    BluetoothModule* module = openBluetoothPage(w);
    QVERIFY(module);
    module->setPrompts(&prompts);
    auto* enable = module->findChild<LabelToggleSwitch*>();
    QVERIFY(enable);
    QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
    QCOMPARE(enable->state(), LabelToggleSwitch::on);
    QTRY_VERIFY_WITH_TIMEOUT(isTrying(w), kLinkTimeoutMs);
    auto* bt = qobject_cast<BluetoothCommunicator*>(CommunicatorSelector::instance()->communicator());
    QVERIFY(bt);
    dongle.unplug();
    // On a busy machine the page's once-a-second dongle checks pile up
    // before the window gets to them: each reports the same missing dongle,
    // one warning in all.
    bt->CheckSerialPortConnection();
    bt->CheckSerialPortConnection();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.warnings.size(), 1, kLinkTimeoutMs);
    QVERIFY(prompts.warnings.first().startsWith("Failed to detect Bluetooth Dongle|"));
    QVERIFY(w.windowTitle().contains("BMS SN:"));
    QVERIFY(!prompts.questionBehind);
    QTRY_VERIFY_WITH_TIMEOUT(prompts.questionShown(), kLinkTimeoutMs);
    QCOMPARE(enable->state(), LabelToggleSwitch::off);
}

namespace {
// The dongle's record: a gap_end_procedure after the last gap_connect_direct.
bool lastRequestEnded(const BleDongleEmulator& dongle)
{
    const auto commands = dongle.commands();
    bool ended = false;
    for (const auto& c : commands) {
        if (c.cls == 6 && c.id == 3)
            ended = false;
        else if (c.cls == 6 && c.id == 4)
            ended = true;
    }
    return ended;
}
} // namespace

void TestLinkBluetooth::repeatedRequestIsEndedByDisconnect()
{
    QTemporaryDir dir;
    prepareApplication(dir.path());
    BleDongleEmulator::Options away;
    away.passkey.clear();
    away.inRange = false;
    away.otherAdvertiser = false;
    BleDongleEmulator dongle(away);
    const QString donglePath = dir.filePath("ttyBLED112");
    QVERIFY(dongle.start(donglePath));
    qputenv(kDonglePortVariable, donglePath.toLocal8Bit());
    listPorts({});

    BMS_GUI w;
    BluetoothModule* module = openBluetoothPage(w);
    QVERIFY(module);
    auto* enable = module->findChild<LabelToggleSwitch*>();
    QVERIFY(enable);
    QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
    auto* view = module->findChild<TableView*>();
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > 0, kLinkTimeoutMs);
    const QPoint row = view->visualRect(view->model()->index(0, 1)).center();
    ToggleButton* connectButton = nullptr;
    for (ToggleButton* b : module->findChildren<ToggleButton*>())
        if (b->offText == QStringLiteral("Connect") && b->onText == QStringLiteral("Disconnect"))
            connectButton = b;
    QVERIFY(connectButton);

    // A double click finds no answer; a second one asks again; the user
    // gives up.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
    QTRY_COMPARE_WITH_TIMEOUT(dongle.connectRequests(), 1, kLinkTimeoutMs);
    QCOMPARE(connectButton->text(), QStringLiteral("Disconnect"));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
    QTRY_COMPARE_WITH_TIMEOUT(dongle.connectRequests(), 2, kLinkTimeoutMs);
    QCOMPARE(connectButton->text(), QStringLiteral("Disconnect"));
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
    QTRY_VERIFY_WITH_TIMEOUT(lastRequestEnded(dongle), kLinkTimeoutMs);

    // The module comes within range: nothing connects it behind the user.
    dongle.comeIntoRange();
    QVERIFY(!dongle.isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > 0, kLinkTimeoutMs);
    QVERIFY(!dongle.isConnected());

    // Asked for again, it connects and pairs.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
    QTRY_VERIFY_WITH_TIMEOUT(dongle.isPaired(), kLinkTimeoutMs);
    // The page shows the connection (its list held) before the user ends it.
    QTRY_VERIFY_WITH_TIMEOUT(!view->isEnabled(), kLinkTimeoutMs);
    QCOMPARE(connectButton->text(), QStringLiteral("Disconnect"));
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dongle.isConnected(), kLinkTimeoutMs);
}

namespace {
enum AttemptEnd { TimedOut, WrongPasskey, DonglePulled };

// The passkey window of the Bluetooth page, a window of its own.
QDialog* passkeyWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (!dialog || !dialog->isVisible())
            continue;
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
            if (edit->placeholderText() == QStringLiteral("Enter device PIN"))
                return dialog;
    }
    return nullptr;
}
} // namespace

void TestLinkBluetooth::attemptThatEndsGivesTheLinkBack_data()
{
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("said");
    const QString linkBack = "\nBluetooth is switched off: the program looks for the unit on its serial port "
                             "again. Switch Bluetooth on to try once more.";
    QTest::newRow("time-out: the module out of range")
        << int(TimedOut)
        << "Bluetooth connection|The Bluetooth module did not answer the connection request.\nCheck that it is "
           "switched on and within range of the dongle."
               + linkBack;
    QTest::newRow("refusal: a wrong passkey") << int(WrongPasskey)
                                              << "Bluetooth module passkey|The passkey was wrong." + linkBack;
    QTest::newRow("the dongle pulled out") << int(DonglePulled)
                                           << QString("Failed to detect Bluetooth Dongle|Check if Bluetooth Dongle is "
                                                      "connected to USB port\nand/or its drivers are properly "
                                                      "installed.");
}

// Linked over the cable, the user switches Bluetooth on and asks for a
// module; the attempt ends without the user: nothing answers, the passkey is
// wrong, or the dongle goes. The page says so, and while its box is still
// open the window is linked over the cable again, as before Bluetooth, which
// the title says. Nothing went to the cable while Bluetooth was on.
void TestLinkBluetooth::attemptThatEndsGivesTheLinkBack()
{
    QFETCH(int, end);
    QFETCH(QString, said);
    QTemporaryDir dir;
    prepareApplication(dir.path());
    ControlUnitSim unit;
    unit.setVersion("BMS2", "0000AAAA", "2.1.4.2");
    const QString serialPath = dir.filePath("ttyBMS0");
    QVERIFY(unit.start(serialPath));
    BleDongleEmulator::Options options;
    options.inRange = end != TimedOut;
    options.otherAdvertiser = false;
    BleDongleEmulator dongle(options);
    const QString donglePath = dir.filePath("ttyBLED112");
    QVERIFY(dongle.start(donglePath));
    qputenv(kDonglePortVariable, donglePath.toLocal8Bit());
    listPorts({serialPath});

    BMS_GUI w;
    WarningLeftOpen prompts;
    prompts.window = &w;
    QVERIFY(choosePort(w, serialPath));
    const QString overSerial = titleLinkedTo(serialPath, "43690", "2.1.4.2");
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), overSerial, kLinkTimeoutMs);
    BluetoothModule* module = openBluetoothPage(w);
    QVERIFY(module);
    module->setPrompts(&prompts);
    auto* enable = module->findChild<LabelToggleSwitch*>();
    QVERIFY(enable);
    QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
    QCOMPARE(enable->state(), LabelToggleSwitch::on);
    // Bluetooth is on once the cable's link has ended (what it had on its
    // way goes out before its port closes).
    QTRY_VERIFY_WITH_TIMEOUT(!CommunicatorSelector::instance()->isSwitching(), kLinkTimeoutMs);
    unit.clearReceived();
    QTRY_VERIFY_WITH_TIMEOUT(isTrying(w), kLinkTimeoutMs);

    auto* view = module->findChild<TableView*>();
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > 0, kLinkTimeoutMs);
    const QPoint row = view->visualRect(view->model()->index(0, 1)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
    QTRY_COMPARE_WITH_TIMEOUT(dongle.connectRequests(), 1, kLinkTimeoutMs);
    QVERIFY(unit.received().isEmpty());
    if (end != TimedOut) {
        QTRY_VERIFY_WITH_TIMEOUT(passkeyWindow(), kLinkTimeoutMs);
        QDialog* passkey = passkeyWindow();
        if (end == WrongPasskey) {
            passkey->findChild<QLineEdit*>()->setText(QStringLiteral("654321"));
            QTest::mouseClick(passkey->findChild<QPushButton*>(QStringLiteral("passkeyOk")), Qt::LeftButton);
        } else {
            dongle.unplug();
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(prompts.warnings, QStringList{said},
                              BluetoothCommunicator::kConnectTimeoutMs + kLinkTimeoutMs);
    QCOMPARE(w.windowTitle(), overSerial);
    QCOMPARE(enable->state(), LabelToggleSwitch::off);
    QCOMPARE(CommunicatorSelector::instance()->currentSelection(), CommunicatorSelector::Serial);
    QVERIFY(!dongle.isPaired());
    QVERIFY(!unit.received().isEmpty());
}

namespace {
// The Bluetooth page's warnings, each held like a real box, and its news
// box, left open (a news call takes its place): a warning while it is open
// would stand on it.
struct RecordedWarnings : BluetoothPrompts
{
    QStringList warnings;
    QStringList newsSaid;
    // Called as each news box shows.
    std::function<void()> onNews;
    void warning(const QString& title, const QString& text) override
    {
        testkit::holdLikeABox();
        warnings << title + '|' + text;
    }
    bool confirm(const QString&, const QString&) override { return true; }
    void news(const QString& title, const QString& text) override
    {
        newsSaid << title + '|' + text;
        if (onNews)
            onNews();
    }
    // What the user read, in order.
    QStringList said() const { return warnings + newsSaid; }
};
} // namespace

void TestLinkBluetooth::linkLostOverBluetooth_data()
{
    QTest::addColumn<bool>("donglePulled");
    QTest::addColumn<QString>("said");
    QTest::newRow("the module out of range")
        << false
        << "Bluetooth connection|The link to the BMS over the Bluetooth module was lost: the module went out of "
           "range or was switched off.\nBluetooth stays on: the program connects to the module again as soon as the "
           "dongle hears it. Press \"Connect\" or switch Bluetooth off to stop it.";
    QTest::newRow("the dongle pulled out") << true
                                           << "Failed to detect Bluetooth Dongle|Check if Bluetooth Dongle is "
                                              "connected to USB port\nand/or its drivers are properly installed.";
}

// Linked to the unit over a Bluetooth module, the link goes without the
// user: the module leaves, or the dongle is pulled out. One box says so. A
// module that comes back is connected again, Bluetooth still on as the user
// set it; without a dongle the cable's unit is linked again.
void TestLinkBluetooth::linkLostOverBluetooth()
{
    QFETCH(bool, donglePulled);
    QFETCH(QString, said);
    QTemporaryDir dir;
    prepareApplication(dir.path());
    ControlUnitSim serialUnit;
    serialUnit.setVersion("BMS2", "0000AAAA", "2.1.4.2");
    const QString serialPath = dir.filePath("ttyBMS0");
    QVERIFY(serialUnit.start(serialPath));
    ControlUnitSim bleUnit;
    bleUnit.setVersion("BMS2", "0000BBBB", "2.1.4.2");
    QVERIFY(bleUnit.start(dir.filePath("ttyBLEUNIT")));
    BleDongleEmulator::Options noPin;
    noPin.passkey.clear();
    BleDongleEmulator dongle(noPin);
    QVERIFY(dongle.bridgeToPort(bleUnit.portPath()));
    const QString donglePath = dir.filePath("ttyBLED112");
    QVERIFY(dongle.start(donglePath));
    qputenv(kDonglePortVariable, donglePath.toLocal8Bit());
    listPorts({serialPath});

    BMS_GUI w;
    QVERIFY(choosePort(w, serialPath));
    const QString overSerial = titleLinkedTo(serialPath, "43690", "2.1.4.2");
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), overSerial, kLinkTimeoutMs);
    BluetoothModule* module = openBluetoothPage(w);
    QVERIFY(module);
    RecordedWarnings prompts;
    module->setPrompts(&prompts);
    auto* enable = module->findChild<LabelToggleSwitch*>();
    QVERIFY(enable);
    QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
    auto* view = module->findChild<TableView*>();
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > 0, kLinkTimeoutMs);
    const QPoint row = view->visualRect(view->model()->index(0, 1)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
    const QString overBluetooth = titleLinkedTo(donglePath, "48059", "2.1.4.2");
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), overBluetooth, kLinkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(module->linkRunsOverModule(), kLinkTimeoutMs);

    if (donglePulled)
        dongle.unplug();
    else
        dongle.loseConnection();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.said().size(), 1, kLinkTimeoutMs);
    QCOMPARE(prompts.said().first(), said);
    if (donglePulled) {
        QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), overSerial, kLinkTimeoutMs);
        QCOMPARE(enable->state(), LabelToggleSwitch::off);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(dongle.isConnected(), kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), overBluetooth, kLinkTimeoutMs);
        QCOMPARE(enable->state(), LabelToggleSwitch::on);
    }
    QCOMPARE(prompts.said().size(), 1);
}

namespace {

const QString kLostText = "Bluetooth connection|The link to the BMS over the Bluetooth module was lost: the module "
                          "went out of range or was switched off.\nBluetooth stays on: the program connects to the "
                          "module again as soon as the dongle hears it. Press \"Connect\" or switch Bluetooth off to "
                          "stop it.";

// A control unit on the cable and another behind the BLE module, the window
// on the cable's port, linked.
struct TwoWays
{
    QTemporaryDir dir;
    ControlUnitSim serialUnit;
    ControlUnitSim bleUnit;
    std::unique_ptr<BleDongleEmulator> dongle;
    QString serialPath;
    QString donglePath;

    bool start(const BleDongleEmulator::Options& options)
    {
        prepareApplication(dir.path());
        serialUnit.setVersion("BMS2", "0000AAAA", "2.1.4.2");
        serialPath = dir.filePath("ttyBMS0");
        bleUnit.setVersion("BMS2", "0000BBBB", "2.1.4.2");
        dongle = std::make_unique<BleDongleEmulator>(options);
        donglePath = dir.filePath("ttyBLED112");
        if (!serialUnit.start(serialPath) || !bleUnit.start(dir.filePath("ttyBLEUNIT"))
            || !dongle->bridgeToPort(bleUnit.portPath()) || !dongle->start(donglePath))
            return false;
        qputenv(kDonglePortVariable, donglePath.toLocal8Bit());
        listPorts({serialPath});
        return true;
    }
    QString overSerial() const { return titleLinkedTo(serialPath, "43690", "2.1.4.2"); }
    QString overBluetooth() const { return titleLinkedTo(donglePath, "48059", "2.1.4.2"); }
};

// Bluetooth switched on by a click on the page, the first module listed
// connected by a double click.
bool connectFirstModule(BluetoothModule* module)
{
    auto* enable = module->findChild<LabelToggleSwitch*>();
    auto* view = module->findChild<TableView*>();
    if (!enable || !view)
        return false;
    QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
    if (!QTest::qWaitFor([view] { return view->model()->rowCount() > 0; }, kLinkTimeoutMs))
        return false;
    const QPoint row = view->visualRect(view->model()->index(0, 1)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
    return true;
}

// The lost link's box, when shown.
QMessageBox* lostLinkBox()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()
            && box->text().startsWith("The link to the BMS over the Bluetooth module was lost"))
            return box;
    return nullptr;
}

// The window linked to the cable's unit, then over the first module listed
// (no PIN asked), the page's words recorded.
BluetoothModule* linkOverFirstModule(TwoWays& rig, BMS_GUI& w, RecordedWarnings& prompts)
{
    if (!choosePort(w, rig.serialPath)
        || !QTest::qWaitFor([&] { return w.windowTitle() == rig.overSerial(); }, kLinkTimeoutMs)) {
        qWarning() << "not linked over the cable:" << w.windowTitle();
        return nullptr;
    }
    BluetoothModule* module = openBluetoothPage(w);
    if (!module)
        return nullptr;
    module->setPrompts(&prompts);
    if (!connectFirstModule(module)
        || !QTest::qWaitFor([&] { return w.windowTitle() == rig.overBluetooth(); }, kLinkTimeoutMs)) {
        qWarning() << "not linked over Bluetooth:" << w.windowTitle();
        return nullptr;
    }
    return module;
}

} // namespace

// Linked over a module that goes out of range but is still heard: it goes on
// advertising and answers no connection request. One box says the link was
// lost, before the page asks for the module again; when that attempt is given
// up, its word takes the box's place (nothing stands on it) and says what is
// true from then on: Bluetooth off, the cable's unit linked again.
void TestLinkBluetooth::silentModuleGetsOneBoxThatStaysTrue()
{
    BleDongleEmulator::Options noPin;
    noPin.passkey.clear();
    TwoWays rig;
    QVERIFY(rig.start(noPin));
    BMS_GUI w;
    RecordedWarnings prompts;
    BluetoothModule* module = linkOverFirstModule(rig, w, prompts);
    QVERIFY(module);

    int requestsAtTheBox = -1;
    prompts.onNews = [&] {
        if (requestsAtTheBox < 0)
            requestsAtTheBox = rig.dongle->connectRequests();
    };
    rig.dongle->leaveRange();
    rig.dongle->loseConnection();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.newsSaid.size(), 1, kLinkTimeoutMs);
    QCOMPARE(prompts.newsSaid.first(), kLostText);
    QCOMPARE(requestsAtTheBox, 1);
    // Heard, the module is asked for again; it never answers.
    QTRY_COMPARE_WITH_TIMEOUT(rig.dongle->connectRequests(), 2, kLinkTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(prompts.newsSaid.size(), 2, BluetoothCommunicator::kConnectTimeoutMs + kLinkTimeoutMs);
    QCOMPARE(prompts.newsSaid.last(),
             "Bluetooth connection|The Bluetooth module did not answer the connection request.\nCheck that it is "
             "switched on and within range of the dongle.\nBluetooth is switched off: the program looks for the "
             "unit on its serial port again. Switch Bluetooth on to try once more.");
    QVERIFY(prompts.warnings.isEmpty());
    auto* enable = module->findChild<LabelToggleSwitch*>();
    QCOMPARE(enable->state(), LabelToggleSwitch::off);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), rig.overSerial(), kLinkTimeoutMs);
    QCOMPARE(prompts.newsSaid.size(), 2);
    QVERIFY(prompts.warnings.isEmpty());
}

// The same silent module: the user ends the page's new connection and
// makes one of his own, which the module never answers either. Its word
// takes the place of the box that said Bluetooth stays on; no box stands on
// that one.
void TestLinkBluetooth::usersOwnAttemptAfterALossTakesTheBoxsPlace()
{
    BleDongleEmulator::Options noPin;
    noPin.passkey.clear();
    TwoWays rig;
    QVERIFY(rig.start(noPin));
    BMS_GUI w;
    RecordedWarnings prompts;
    BluetoothModule* module = linkOverFirstModule(rig, w, prompts);
    QVERIFY(module);

    rig.dongle->leaveRange();
    rig.dongle->loseConnection();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.newsSaid, QStringList({kLostText}), kLinkTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.dongle->connectRequests(), 2, kLinkTimeoutMs);
    // "Disconnect" ends the page's attempt; the module picked again and
    // "Connect".
    auto* connect = qobject_cast<QPushButton*>(module->findChild<ToggleButton*>());
    QVERIFY(connect);
    QTRY_COMPARE_WITH_TIMEOUT(connect->text(), QString("Disconnect"), kLinkTimeoutMs);
    QTest::mouseClick(connect, Qt::LeftButton);
    QTRY_COMPARE(connect->text(), QString("Connect"));
    auto* view = module->findChild<TableView*>();
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > 0, kLinkTimeoutMs);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 1)).center());
    QTest::mouseClick(connect, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.dongle->connectRequests(), 3, kLinkTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(prompts.newsSaid.size() + prompts.warnings.size(), 2,
                              BluetoothCommunicator::kConnectTimeoutMs + kLinkTimeoutMs);
    QVERIFY2(prompts.warnings.isEmpty(), qPrintable(prompts.warnings.join('\n')));
    QVERIFY(prompts.newsSaid.last().contains("Bluetooth is switched off"));
    QCOMPARE(module->findChild<LabelToggleSwitch*>()->state(), LabelToggleSwitch::off);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), rig.overSerial(), kLinkTimeoutMs);
}

// Linked over a module with a PIN, which leaves and is back at once. The
// lost link's box shows first; the page's new connection then asks for the
// PIN in its window, on top of the box and ready for the keys. The module is
// found by its address: the serial its row lists changed since it was
// picked.
void TestLinkBluetooth::passkeyWindowComesAfterTheLostLinkBoxOnTop()
{
    TwoWays rig;
    QVERIFY(rig.start(BleDongleEmulator::Options()));
    BMS_GUI w;
    QVERIFY(choosePort(w, rig.serialPath));
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), rig.overSerial(), kLinkTimeoutMs);
    BluetoothModule* module = openBluetoothPage(w);
    QVERIFY(module);
    auto* view = module->findChild<TableView*>();
    QVERIFY(connectFirstModule(module));
    const QString listedAtFirst = view->model()->index(0, 2).data().toString();
    QTRY_VERIFY_WITH_TIMEOUT(passkeyWindow(), kLinkTimeoutMs);
    QTest::keyClicks(passkeyWindow()->findChild<QLineEdit*>(), "123456");
    QTest::keyClick(passkeyWindow()->findChild<QLineEdit*>(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), rig.overBluetooth(), kLinkTimeoutMs);
    // The bond the dongle keeps would spare the PIN: the module forgets it.
    rig.dongle->forgetBond();
    // Its unit is given another serial number meanwhile: the row the page
    // finds again lists another one.
    rig.dongle->advertiseValue(0x00C0FFEE);

    rig.dongle->loseConnection();
    QTRY_VERIFY_WITH_TIMEOUT(lostLinkBox(), kLinkTimeoutMs);
    QMessageBox* box = lostLinkBox();
    QTRY_VERIFY_WITH_TIMEOUT(passkeyWindow(), kLinkTimeoutMs);
    QCOMPARE(rig.dongle->connectTargets(),
             QList<QByteArray>({BleDongleEmulator::moduleAddress, BleDongleEmulator::moduleAddress}));
    QVERIFY(view->model()->rowCount() > 0);
    QVERIFY(view->model()->index(0, 2).data().toString() != listedAtFirst);
    QDialog* passkey = passkeyWindow();
    QVERIFY(box->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(passkey));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(passkey->findChild<QLineEdit*>()));
    QTest::keyClicks(QApplication::focusWidget(), "123456");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), rig.overBluetooth(), kLinkTimeoutMs);
    // Still true, and closed by a key.
    QVERIFY(box->isVisible());
    QTest::keyClick(box, Qt::Key_Escape);
    QTRY_VERIFY(!lostLinkBox());
}

namespace {
// A serial link whose loop is busy: it takes the stop request at once but
// ends only when the test lets it.
class BusyLink : public Communicator
{
public:
    static std::atomic<int> stopsTaken;
    static std::atomic<bool> letGo;
    static std::atomic<bool> ended;
    void run() override
    {
        loopThread_ = QThread::currentThread();
        bool taken = false;
        while (!(stopRequested_ && letGo)) {
            if (stopRequested_ && !taken) {
                taken = true;
                ++stopsTaken;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        loopThread_ = nullptr;
        ended = true;
        emit done();
    }
};
std::atomic<int> BusyLink::stopsTaken{0};
std::atomic<bool> BusyLink::letGo{false};
std::atomic<bool> BusyLink::ended{false};
} // namespace

// Bluetooth switched on while the serial link is busy: the switch asks the
// link to stop and returns; while the link ends, the window's timers fire and
// the keys reach it. The Bluetooth link starts once the serial one has ended.
void TestLinkBluetooth::switchWaitsForTheOldLinkWithoutHoldingTheWindow()
{
    QTemporaryDir dir;
    prepareApplication(dir.path());
    BleDongleEmulator dongle;
    const QString donglePath = dir.filePath("ttyBLED112");
    QVERIFY(dongle.start(donglePath));
    qputenv(kDonglePortVariable, donglePath.toLocal8Bit());
    listPorts({});
    CommunicatorSelector* selector = CommunicatorSelector::instance();
    selector->setFactory(CommunicatorSelector::Serial, [] { return new BusyLink; });
    struct Restore
    {
        CommunicatorSelector* s;
        ~Restore()
        {
            BusyLink::letGo = true;
            s->setFactory(CommunicatorSelector::Serial, [] { return new Communicator; });
        }
    } restore{selector};

    BMS_GUI w;
    QVERIFY(dynamic_cast<BusyLink*>(selector->communicator()));
    bool busyEndedWhenAnnounced = false;
    QObject context;
    connect(selector, &CommunicatorSelector::CommunicatorChanged, &context,
            [&](CommunicatorSelector::Selection kind, AbstractCommunicator*) {
                if (kind == CommunicatorSelector::Bluetooth)
                    busyEndedWhenAnnounced = BusyLink::ended;
            });
    BluetoothModule* module = openBluetoothPage(w);
    QVERIFY(module);
    RecordedWarnings prompts;
    module->setPrompts(&prompts);
    auto* enable = module->findChild<LabelToggleSwitch*>();
    QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
    // Back from the click with the old link still running.
    QVERIFY(!BusyLink::ended);
    QVERIFY(selector->isSwitching());
    QTRY_COMPARE(BusyLink::stopsTaken.load(), 1);
    int ticks = 0;
    QTimer timer(&w);
    connect(&timer, &QTimer::timeout, &w, [&ticks] { ++ticks; });
    timer.start(10);
    QTRY_VERIFY(ticks >= 3);
    const int pageBefore = w.pageStack()->currentIndex();
    w.pageList()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.pageList(), Qt::Key_Up);
    QCOMPARE(w.pageStack()->currentIndex(), pageBefore - 1);
    QVERIFY(!BusyLink::ended);
    QVERIFY(selector->isSwitching());

    BusyLink::letGo = true;
    QTRY_VERIFY_WITH_TIMEOUT(!selector->isSwitching(), kLinkTimeoutMs);
    QVERIFY(busyEndedWhenAnnounced);
    // The Bluetooth link runs: the dongle is asked for modules.
    QTRY_VERIFY_WITH_TIMEOUT(dongle.bytesReceived() > 0, kLinkTimeoutMs);
    QVERIFY(prompts.warnings.isEmpty());
}

// A keyboard-only user: the side list walked by the arrows (the load
// question, declined at the link, does not take the keys on the way past
// the Configuration page),
// the Bluetooth module's picture opened by Space, Bluetooth switched on by
// Space, the module picked by an arrow and connected by Return, its PIN typed
// into the window that asks for it.
void TestLinkBluetooth::linksOverBluetoothByKeys()
{
    TwoWays rig;
    QVERIFY(rig.start(BleDongleEmulator::Options()));
    BMS_GUI w;
    QVERIFY(choosePort(w, rig.serialPath));
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), rig.overSerial(), kLinkTimeoutMs);
    // Asked at the link whether to load: not now (Escape).
    ConfigPage* config = w.configPage();
    QTRY_VERIFY_WITH_TIMEOUT(config->loadQuestion() && config->loadQuestion()->isVisible(), kLinkTimeoutMs);
    QTest::keyClick(config->loadQuestion(), Qt::Key_Escape);
    QTRY_VERIFY(!config->loadQuestion()->isVisible());
    QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);

    QListWidget* pages = w.pageList();
    pages->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(pages, Qt::Key_Down);
    QCOMPARE(pages->currentRow(), 4);
    QVERIFY(!config->loadQuestion()->isVisible());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(pages));

    // Back into the page: its last stop is the Bluetooth module's picture.
    QTest::keyClick(pages, Qt::Key_Backtab, Qt::ShiftModifier);
    auto* tile = qobject_cast<ClickableLabel*>(QApplication::focusWidget());
    QVERIFY(tile);
    QCOMPARE(tile->accessibleName(), QString("Bluetooth Module"));
    QTest::keyClick(tile, Qt::Key_Space);
    auto* module = w.extComponentsPage()->findChild<BluetoothModule*>();
    QTRY_VERIFY(module->isVisible());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* enable = module->findChild<LabelToggleSwitch*>();
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(enable->toggleSwitch()));
    QCOMPARE(QApplication::focusWidget()->accessibleName(), QString("Enable Bluetooth"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(enable->state(), LabelToggleSwitch::on);
    // The switch keeps the keys while it rests.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(enable->toggleSwitch()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* view = module->findChild<TableView*>();
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > 0, kLinkTimeoutMs);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(passkeyWindow(), kLinkTimeoutMs);
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(passkeyWindow()));
    QTest::keyClicks(QApplication::focusWidget(), "123456");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), rig.overBluetooth(), kLinkTimeoutMs);
}

QTEST_MAIN(TestLinkBluetooth)
#include "tst_link_bluetooth.moc"
