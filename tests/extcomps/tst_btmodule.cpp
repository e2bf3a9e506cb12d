// The Bluetooth module page against the BLE dongle emulator (bridged to a
// control-unit emulator): switching the tool's link to Bluetooth and back,
// connecting with the passkey window, the module settings as the module
// receives them (or refuses them), a locked module, and a missing or
// unplugged dongle.
#include "BleDongleEmulator.h"
#include "BluetoothModule.h"
#include "ControlUnitSim.h"
#include "DonglePort.h"
#include "Log.h"
#include "RecordingPrompts.h"
#include "UserEdits.h"
#include "Y5ProtocolHandler.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QAccessible>
#include <QTest>
#include <QtEndian>

#include <functional>

namespace {

const QString kLockedText = "Device security|Device is currently locked.\nAll configurations are disabled.\n"
                            "Unlocking procedure can be found in the reference manual.";
const QString kDongleText = "Failed to detect Bluetooth Dongle|Check if Bluetooth Dongle is connected to USB "
                            "port\nand/or its drivers are properly installed.";
const QString kNoModuleText = "Bluetooth connection|No module is chosen. Choose one in the list of modules found (by a "
                              "click or the arrow keys), then press \"Connect\".";
// How an attempt that ended tells the link given back.
const QString kLinkBack = "\nBluetooth is switched off: the program looks for the unit on its serial port again. "
                          "Switch Bluetooth on to try once more.";

CommunicatorSelector* selector()
{
    return CommunicatorSelector::instance();
}

// A control unit behind a BLE dongle, found through BMS_BLE_DONGLE_PORT.
struct DongleRig
{
    QTemporaryDir dir;
    ControlUnitSim unit;
    BleDongleEmulator dongle;

    explicit DongleRig(const BleDongleEmulator::Options& options = {}) : dongle(options) {}
    bool start()
    {
        const QString path = dir.filePath("ttyBLED112");
        if (!unit.start(dir.filePath("ttyUNIT")) || !dongle.bridgeToPort(unit.portPath()) || !dongle.start(path))
            return false;
        qputenv(kDonglePortVariable, path.toLocal8Bit());
        return true;
    }
    ~DongleRig() { qunsetenv(kDonglePortVariable); }
    // The dongle pulled, or only its link to the module lost.
    void takeAway(bool unplug) { unplug ? dongle.unplug() : dongle.loseConnection(); }
};

// How a connection, or the attempt at one, ends.
enum Ending { DisconnectPressed, ModuleOutOfRange, BluetoothOffAndOn };

void addEndings()
{
    QTest::addColumn<int>("ending");
    QTest::newRow("Disconnect pressed") << int(DisconnectPressed);
    QTest::newRow("module out of range") << int(ModuleOutOfRange);
    QTest::newRow("Bluetooth off and on") << int(BluetoothOffAndOn);
}

// The passkeys the dongle was given to pair with, in order.
QList<quint32> passkeysEntered(const BleDongleEmulator& dongle)
{
    QList<quint32> out;
    for (const BleDongleEmulator::Command& c : dongle.commands())
        if (c.cls == 5 && c.id == 4 && c.payload.size() >= 5) // sm_passkey_entry
            out << qFromLittleEndian<quint32>(c.payload.constData() + 1);
    return out;
}

// How the user asks for a connection to the first listed module.
void addGestures()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("row picked, Connect pressed") << false;
    QTest::newRow("row double-clicked") << true;
}

using Neighbours = QList<BleDongleEmulator::Neighbour>;

} // namespace

Q_DECLARE_METATYPE(BleDongleEmulator::Neighbour)

class TestBtModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void switchesTheLinkAndConnectsWithThePasskey();
    void moduleSettingsReachTheModule();
    void moduleGoneWhileThePinQuestionIsOpen_data();
    void moduleGoneWhileThePinQuestionIsOpen();
    void moduleNameKeepsItsLetters();
    void lockedModuleLeavesOnlyShowPin();
    void lockingLeavesOnlyShowPin();
    void lockedModuleGoneWhileItsWarningIsOpen_data();
    void lockedModuleGoneWhileItsWarningIsOpen();
    void missingDongleTurnsBluetoothOff();
    void moduleWithoutPinThenUnpluggedDongle();
    void switchChangeDuringAChangeIsHandledAfterIt();
    void moduleOutOfRangeEndsTheAttemptAndGivesTheLinkBack();
    void replacedDongleIsFoundAgain();
    void captionsClearTheirFields();
    void knownPinIsTheConnectedModulesOnly_data() { addEndings(); }
    void knownPinIsTheConnectedModulesOnly();
    void passkeyWindowEndsWithItsAttempt_data() { addEndings(); }
    void passkeyWindowEndsWithItsAttempt();
    void passkeyWindowLeftGivesTheAttemptUp_data();
    void passkeyWindowLeftGivesTheAttemptUp();
    void attemptIsShownAndEndedFromThePage_data() { addGestures(); }
    void attemptIsShownAndEndedFromThePage();
    void slowPasskeyKeepsThePickedModule_data() { addGestures(); }
    void slowPasskeyKeepsThePickedModule();
    void pickedModuleStaysPickedAsTheListChanges_data();
    void pickedModuleStaysPickedAsTheListChanges();
    void reconnectionAfterRenameIsTheUsersToEnd_data();
    void reconnectionAfterRenameIsTheUsersToEnd();

private:
    void turn(LabelToggleSwitch::SwitchState state) { page->enableSwitch->setState(state); }
    // The page has seen the dongle go (its box shown and Bluetooth off), or
    // the module's link lost (shown as disconnected).
    bool sawItGo(bool unplugged) const
    {
        return unplugged ? !page->communicator && !prompts.warnings.isEmpty()
                         : page->connectButton->text() == QString("Connect");
    }
    QStringList table() const
    {
        QStringList out;
        for (int r = 0; r < page->model.rowCount(); ++r)
            out << page->model.item(r, 1)->text() + ' ' + page->model.item(r, 2)->text();
        return out;
    }
    // The rows the table paints as picked.
    QStringList highlighted() const
    {
        QStringList out;
        for (int r = 0; r < page->model.rowCount(); ++r) {
            bool lit = true;
            for (int c = 0; c < page->model.columnCount(); ++c)
                lit = lit && page->model.item(r, c)->background() == TableView::highlightBrush();
            if (lit)
                out << table().at(r);
        }
        return out;
    }
    QPoint rowCentre(int row) const { return page->view.visualRect(page->model.index(row, 1)).center(); }
    // Whether the dongle was told to discover again after the last
    // connection request and the end of it.
    static bool scanRestartedAfterRequest(const BleDongleEmulator& dongle)
    {
        enum Step { Request, Ended, Discovering } step = Request;
        const auto commands = dongle.commands();
        int from = -1;
        for (int i = 0; i < commands.size(); ++i)
            if (commands[i].cls == 6 && commands[i].id == 3) // gap_connect_direct
                from = i;
        if (from < 0)
            return false;
        for (int i = from + 1; i < commands.size(); ++i) {
            if (commands[i].cls == 6 && commands[i].id == 4 && step == Request) // gap_end_procedure
                step = Ended;
            else if (commands[i].cls == 6 && commands[i].id == 2 && step == Ended) // gap_discover
                step = Discovering;
        }
        return step == Discovering;
    }
    QPushButton* passkeyButton(const char* name) const
    {
        return page->passkeyDialog->findChild<QPushButton*>(QLatin1String(name));
    }
    // Asks for the first listed module as said.
    bool askForFirstModule(bool doubleClick)
    {
        if (!QTest::qWaitFor([&] { return page->model.rowCount() > 0; }, 5000))
            return false;
        QTest::mouseClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
        if (doubleClick) {
            QTest::mouseDClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
            QTest::mouseRelease(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
        } else {
            QTest::mouseClick(page->connectButton, Qt::LeftButton);
        }
        return true;
    }
    // Picks the first listed module by a double click and answers the
    // passkey window if it comes; true once the page shows the connection,
    // or once settled() holds when given.
    bool connectFirstModule(const QByteArray& passkey = "123456", const std::function<bool()>& settled = {});
    // Ends the connection or its attempt as said, and waits until the page
    // and the dongle both have let go; Bluetooth is on again after.
    bool endConnection(Ending ending, BleDongleEmulator& dongle);
    // What "Show PIN" shows while it is held.
    QString heldPin() const
    {
        QTest::mousePress(page->showPinButton, Qt::LeftButton);
        const QString shown = page->pinEdit->text();
        QTest::mouseRelease(page->showPinButton, Qt::LeftButton);
        return shown;
    }
    bool settingsEnabled() const
    {
        for (QWidget* w : std::initializer_list<QWidget*>{page->nameEdit, page->updateNameButton, page->pinEdit,
                                                          page->lockButton, page->resetButton, page->showPinButton,
                                                          page->updatePinButton})
            if (!w->isEnabled())
                return false;
        return true;
    }

    std::unique_ptr<BluetoothModule> page;
    RecordingPrompts prompts;
    QTemporaryDir noDongleDir;
};

void TestBtModule::initTestCase()
{
    // Made before the selector, so it outlives the selector's transports.
    static Y5ProtocolHandler handler(nullptr);
    BluetoothCommunicator::registerTransport(*selector());
    selector()->setProtocolHandler(&handler);
    // The link the tool had before Bluetooth was turned on.
    QVERIFY(selector()->select(CommunicatorSelector::Dummy));
    selector()->startCommunicator();
}

void TestBtModule::init()
{
    qputenv(kDonglePortVariable, noDongleDir.filePath("none").toLocal8Bit());
    PortEntry real;
    if (findDonglePort(real))
        QSKIP("a real BLE dongle is plugged in");
    prompts = RecordingPrompts();
    page = std::make_unique<BluetoothModule>();
    page->setPrompts(&prompts);
    page->resize(640, 400);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
}

void TestBtModule::cleanup()
{
    if (page && page->communicator)
        turn(LabelToggleSwitch::off);
    page.reset();
    QCOMPARE(selector()->currentSelection(), CommunicatorSelector::Dummy);
    qunsetenv(kDonglePortVariable);
}

bool TestBtModule::connectFirstModule(const QByteArray& passkey, const std::function<bool()>& settled)
{
    QObject context; // dies before the locals the lambda uses
    bool answered = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, &context, [&] {
        if (answered || !page->passkeyDialog->isVisible())
            return;
        answered = true;
        page->passkeyEdit->setText(QString::fromLatin1(passkey));
        QTest::mouseClick(passkeyButton("passkeyOk"), Qt::LeftButton);
    });
    answer.start(50);
    if (!QTest::qWaitFor([&] { return page->model.rowCount() > 0; }, 5000))
        return false;
    QTest::mouseClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
    QTest::mouseDClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
    QTest::mouseRelease(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
    if (settled)
        return QTest::qWaitFor(settled, 20000);
    return QTest::qWaitFor([&] { return page->connectButton->state == ToggleButton::on && !page->view.isEnabled(); },
                           8000)
        && page->connectButton->text() == "Disconnect";
}

void TestBtModule::switchesTheLinkAndConnectsWithThePasskey()
{
    DongleRig rig;
    QVERIFY(rig.start());

    turn(LabelToggleSwitch::on);
    QCOMPARE(selector()->currentSelection(), CommunicatorSelector::Bluetooth);
    BluetoothCommunicator* first = page->communicator;
    QVERIFY(first);
    QCOMPARE(static_cast<Communicator*>(first), selector()->communicator());
    QVERIFY(page->connectButton->isEnabled());
    QVERIFY(!settingsEnabled());
    // The switch rests for a second after the change.
    QVERIFY(page->enableSwitch->isResting());
    QTRY_VERIFY_WITH_TIMEOUT(!page->enableSwitch->isResting(), 3000);

    QTRY_COMPARE_WITH_TIMEOUT(table(), QStringList({"BMS Module 66051"}), 5000);

    // "Connect" with nothing selected sends nothing, and says why in words.
    QTest::mouseClick(page->connectButton, Qt::LeftButton);
    QCOMPARE(page->connectButton->text(), QString("Connect"));
    QCOMPARE(page->view.styleSheet(), QString("QTableView { border: 2px dashed #FA8072; }"));
    QCOMPARE(rig.dongle.connectRequests(), 0);
    QCOMPARE(prompts.warnings, QStringList({kNoModuleText}));
    prompts.warnings.clear();

    // Pick the module, then connect: the module asks for its passkey.
    QTest::mouseClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
    QCOMPARE(page->nameEdit->text(), QString("BMS Module"));
    QTest::mouseClick(page->connectButton, Qt::LeftButton);
    QCOMPARE(page->connectButton->text(), QString("Disconnect"));
    QTRY_VERIFY_WITH_TIMEOUT(page->passkeyDialog->isVisible(), 5000);
    QCOMPARE(rig.dongle.connectRequests(), 1);
    // The window and its field are named, for the user and a screen reader.
    QCOMPARE(page->passkeyDialog->windowTitle(), QString("Bluetooth Module PIN"));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(page->passkeyEdit);
    QVERIFY(field);
    QCOMPARE(field->text(QAccessible::Name), QString("Device PIN"));

    // Too short: said, the window stays, nothing is sent.
    page->passkeyEdit->setText("12345");
    QTest::mouseClick(passkeyButton("passkeyOk"), Qt::LeftButton);
    // Titled as the window the PIN was typed into.
    QCOMPARE(prompts.warnings, QStringList({"Bluetooth Module PIN|PIN must be 6 digits long"}));
    QVERIFY(page->passkeyDialog->isVisible());
    QVERIFY(page->passkeyEdit->text().isEmpty());
    // A wrong one: the module refuses and ends the connection. Said; the
    // box stays shut, as a passkey typed now would go nowhere, and the tool
    // is back on its earlier link.
    page->passkeyEdit->setText("654321");
    QTest::mouseClick(passkeyButton("passkeyOk"), Qt::LeftButton);
    QVERIFY(!page->passkeyDialog->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(prompts.warnings.size(), 2, 20000);
    QCOMPARE(prompts.warnings.last(), "Bluetooth module passkey|The passkey was wrong." + kLinkBack);
    QCOMPARE(page->connectButton->text(), QString("Connect"));
    QCOMPARE(page->enableSwitch->state(), LabelToggleSwitch::off);
    QCOMPARE(selector()->currentSelection(), CommunicatorSelector::Dummy);
    QVERIFY(!page->passkeyDialog->isVisible());
    // On again, the next connection asks again, and the right passkey pairs.
    QTRY_VERIFY_WITH_TIMEOUT(!page->enableSwitch->isResting(), 3000);
    turn(LabelToggleSwitch::on);
    QVERIFY(page->communicator && page->communicator != first);
    BluetoothCommunicator* second = page->communicator;
    QVERIFY(connectFirstModule("123456"));
    QVERIFY(settingsEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(rig.dongle.isPaired(), 5000);

    // The module's PIN is known and masked; "Show PIN" shows it while held.
    QTRY_COMPARE(page->devicePin, QString("123456"));
    QCOMPARE(page->pinEdit->text(), QString("******"));
    QTest::mousePress(page->showPinButton, Qt::LeftButton);
    QCOMPARE(page->pinEdit->text(), QString("123456"));
    QCOMPARE(page->pinEdit->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(page->showPinButton, Qt::LeftButton);
    QCOMPARE(page->pinEdit->text(), QString("******"));
    QCOMPARE(page->pinEdit->echoMode(), QLineEdit::Password);

    // Connected: further scan results are ignored and the row stays.
    page->NewDeviceFound(BluetoothCommunicator::BTDevInfo{5, "Other module", 77, {}});
    QTest::qWait(1500);
    QCOMPARE(table(), QStringList({"BMS Module 66051"}));

    // Off while connected: the module is let go, the list emptied, and the
    // tool is back on its earlier link.
    turn(LabelToggleSwitch::off);
    QCOMPARE(selector()->currentSelection(), CommunicatorSelector::Dummy);
    QVERIFY(!page->communicator);
    QCOMPARE(table(), QStringList());
    QCOMPARE(page->connectButton->text(), QString("Connect"));
    QVERIFY(!page->connectButton->isEnabled());
    QVERIFY(!settingsEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.dongle.isConnected(), 3000);

    // On again: a new transport, a new set of connections, the list refills.
    QTRY_VERIFY_WITH_TIMEOUT(!page->enableSwitch->isResting(), 3000);
    turn(LabelToggleSwitch::on);
    QVERIFY(page->communicator && page->communicator != second);
    QCOMPARE(static_cast<Communicator*>(page->communicator), selector()->communicator());
    QTRY_COMPARE_WITH_TIMEOUT(table(), QStringList({"BMS Module 66051"}), 5000);
    // Off with only a row selected sends nothing to the module.
    QTest::mouseClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
    turn(LabelToggleSwitch::off);
    QCOMPARE(rig.dongle.connectRequests(), 2);
    QCOMPARE(selector()->currentSelection(), CommunicatorSelector::Dummy);
    QCOMPARE(prompts.warnings.size(), 2);
}

void TestBtModule::moduleSettingsReachTheModule()
{
    DongleRig rig;
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QVERIFY(connectFirstModule());
    QCOMPARE(page->nameEdit->text(), QString("BMS Module"));
    QTRY_COMPARE(page->devicePin, QString("123456"));

    // PIN: the mask left in the field is no PIN and switches nothing off;
    // five digits are refused; Cancel sends nothing.
    QCOMPARE(page->pinEdit->text(), QString("******"));
    QTest::mouseClick(page->updatePinButton, Qt::LeftButton);
    QCOMPARE(prompts.warnings, QStringList({"User PIN change|PIN must be 6 digits long."}));
    page->pinEdit->setText("12345");
    QTest::mouseClick(page->updatePinButton, Qt::LeftButton);
    QCOMPARE(prompts.warnings.size(), 2);
    page->pinEdit->setText("111111");
    prompts.answer = false;
    QTest::mouseClick(page->updatePinButton, Qt::LeftButton);
    prompts.answer = true;
    QCOMPARE(prompts.questions.size(), 3);
    QCOMPARE(prompts.questions.last(), QString("User PIN change|KEPO BMS Bluetooth module will be set with the "
                                               "provided PIN code.\nPress 'Ok' to proceed."));
    QTest::qWait(300);
    QVERIFY(rig.dongle.moduleCommands().isEmpty());

    // Six digits set the PIN; an emptied field, after a question that says
    // so, switches the protection off.
    page->pinEdit->setText("654321");
    QTest::keyClick(page->pinEdit, Qt::Key_Return);
    QCOMPARE(page->devicePin, QString("654321"));
    page->pinEdit->clear();
    QTest::mouseClick(page->updatePinButton, Qt::LeftButton);
    QCOMPARE(prompts.questions.last(), QString("User PIN change|KEPO BMS Bluetooth module PIN protection will be "
                                               "switched off.\nPress 'Ok' to proceed."));
    QVERIFY(page->devicePin.isEmpty());
    QTRY_COMPARE(rig.dongle.moduleCommands(), QList<QByteArray>({"\xffR654321", "\xffS"}));
    // "Show PIN" with no PIN known shows an empty field while held.
    page->pinEdit->setText("******");
    QTest::mousePress(page->showPinButton, Qt::LeftButton);
    QCOMPARE(page->pinEdit->text(), QString());
    QTest::mouseRelease(page->showPinButton, Qt::LeftButton);
    QCOMPARE(page->pinEdit->text(), QString("******"));

    // Name: three characters do nothing; a valid one is sent, the module
    // dropped, and the page reconnects to it once it is listed again.
    page->nameEdit->setText("abc");
    QTest::mouseClick(page->updateNameButton, Qt::LeftButton);
    QCOMPARE(rig.dongle.moduleCommands().size(), 2);
    QCOMPARE(page->connectButton->text(), QString("Disconnect"));
    page->nameEdit->setText("Pack 7");
    QTest::mouseClick(page->updateNameButton, Qt::LeftButton);
    QTRY_COMPARE(rig.dongle.moduleCommands().size(), 3);
    QCOMPARE(rig.dongle.moduleCommands().last(), QByteArray("Pack 7"));
    QVERIFY(page->nameEdit->text().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(page->connectButton->text(), QString("Connect"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.dongle.connectRequests(), 2, 10000);
    QCOMPARE(page->nameEdit->text(), QString("Pack 7"));
    // The button shows the attempt; the settings come with the connection.
    QTRY_COMPARE_WITH_TIMEOUT(page->connectButton->text(), QString("Disconnect"), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(settingsEnabled(), 8000);

    // Reset ends the connection; the page says nothing but shows it.
    QTest::mouseClick(page->resetButton, Qt::LeftButton);
    QTRY_COMPARE(rig.dongle.moduleCommands().last(), QByteArray("\xffU"));
    QTRY_COMPARE_WITH_TIMEOUT(page->connectButton->text(), QString("Connect"), 5000);
    QVERIFY(!settingsEnabled());
    QVERIFY(page->view.isEnabled());
    // Asked for, the end is no lost link: no box, no new connection.
    QVERIFY(prompts.newsSaid.isEmpty());
    QVERIFY(!page->linkRunsOverModule());

    // Lock goes without a question.
    QVERIFY(connectFirstModule());
    QTest::mouseClick(page->lockButton, Qt::LeftButton);
    QTRY_COMPARE(rig.dongle.moduleCommands().last(), QByteArray("\xffT"));
    QCOMPARE(prompts.questions.size(), 5);
    QCOMPARE(prompts.warnings.size(), 2);
}

// "Update" with six digits typed; while the question is open the dongle is
// pulled out, or the module goes out of range. Ok then sets nothing, and
// the page says so.
void TestBtModule::moduleGoneWhileThePinQuestionIsOpen_data()
{
    QTest::addColumn<bool>("unplugDongle");
    QTest::addColumn<QStringList>("warnings");
    const QString notSet = "User PIN change|The PIN was not set: the Bluetooth module is no longer connected.";
    QTest::newRow("dongle unplugged") << true << QStringList({kDongleText, notSet});
    QTest::newRow("module out of range") << false << QStringList({notSet});
}

void TestBtModule::moduleGoneWhileThePinQuestionIsOpen()
{
    QFETCH(bool, unplugDongle);
    QFETCH(QStringList, warnings);
    DongleRig rig;
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QVERIFY(connectFirstModule());
    QTRY_COMPARE(page->devicePin, QString("123456"));

    prompts.whileAsking = [&] { rig.takeAway(unplugDongle); };
    // Ok once the page has seen it.
    prompts.answerWhen = [&] { return sawItGo(unplugDongle); };
    QVERIFY(testkit::typeInto(page->pinEdit, "654321"));
    QTest::mouseClick(page->updatePinButton, Qt::LeftButton);
    QCOMPARE(prompts.questions.size(), 1);
    QCOMPARE(prompts.warnings, warnings);
    // The module left: no PIN is known, the unsent one least of all.
    QVERIFY(page->devicePin.isEmpty());
    QVERIFY(rig.dongle.moduleCommands().isEmpty());
    QCOMPARE(page->enableSwitch->state(), unplugDongle ? LabelToggleSwitch::off : LabelToggleSwitch::on);
}

namespace {
// Types as a keyboard whose layout has the letters does, one key a character.
bool typeLetters(QLineEdit* edit, const QString& text)
{
    if (!testkit::clickInto(edit))
        return false;
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    return edit->text() == text;
}
} // namespace

// A name in the letters the module's name can hold is given to it, byte for
// byte, and read back the same from its advertisement; one the module
// cannot hold is refused with the reason and not sent.
void TestBtModule::moduleNameKeepsItsLetters()
{
    DongleRig rig;
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QVERIFY(connectFirstModule());

    const struct
    {
        QString typed;
        QString said;
    } refused[] = {
        {QString::fromUtf8("Łódź Pack"),
         QString::fromUtf8("Device name|The name was not set: the Bluetooth module cannot hold \"Ł\".\n"
                           "Use the letters, digits and signs of Western European languages.")},
        {QString::fromUtf8("ÿ Pack"),
         QString::fromUtf8("Device name|The name was not set: it cannot begin with \"ÿ\".")},
    };
    QStringList said;
    for (const auto& r : refused) {
        QVERIFY(typeLetters(page->nameEdit, r.typed));
        QTest::mouseClick(page->updateNameButton, Qt::LeftButton);
        said << r.said;
        QCOMPARE(prompts.warnings, said);
        QCOMPARE(page->connectButton->text(), QString("Disconnect"));
    }

    // Twenty characters, twenty bytes.
    const QString name = QString::fromUtf8("Überwachung Süd-Öst1");
    QVERIFY(typeLetters(page->nameEdit, name));
    QTest::mouseClick(page->updateNameButton, Qt::LeftButton);
    QTRY_COMPARE(rig.dongle.moduleCommands(), QList<QByteArray>({name.toLatin1()}));
    QTRY_COMPARE_WITH_TIMEOUT(rig.dongle.connectRequests(), 2, 10000);
    QCOMPARE(page->nameEdit->text(), name);
    QTRY_COMPARE_WITH_TIMEOUT(page->connectButton->text(), QString("Disconnect"), 8000);
    QCOMPARE(table(), QStringList({name + " 66051"}));
    QCOMPARE(prompts.warnings, said);
}

void TestBtModule::lockedModuleLeavesOnlyShowPin()
{
    BleDongleEmulator::Options options;
    options.locked = true;
    DongleRig rig(options);
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QVERIFY(connectFirstModule());
    QCOMPARE(prompts.warnings, QStringList({kLockedText}));
    QVERIFY(page->showPinButton->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{page->nameEdit, page->updateNameButton, page->pinEdit,
                                                      page->lockButton, page->resetButton, page->updatePinButton})
        QVERIFY(!w->isEnabled());

    // Reached anyway (the field's Return, say): refused with the warning.
    page->nameEdit->setText("Pack 7");
    page->UpdateDeviceName();
    page->pinEdit->setText("654321");
    page->UpdateDevicePIN();
    page->resetModule();
    QCOMPARE(prompts.warnings.size(), 4);
    QVERIFY(prompts.questions.isEmpty());
    QTest::qWait(300);
    QVERIFY(rig.dongle.moduleCommands().isEmpty());
}

// A locked module connects, and while its warning is open the module goes
// out of range or the dongle is pulled out. Once the box is closed the page
// shows no connection: nothing to disconnect, the list open to picks.
void TestBtModule::lockedModuleGoneWhileItsWarningIsOpen_data()
{
    QTest::addColumn<bool>("unplugDongle");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("dongle unplugged") << true << QStringList({kDongleText, kLockedText});
    QTest::newRow("module out of range") << false << QStringList({kLockedText});
}

void TestBtModule::lockedModuleGoneWhileItsWarningIsOpen()
{
    QFETCH(bool, unplugDongle);
    QFETCH(QStringList, warnings);
    BleDongleEmulator::Options options;
    options.locked = true;
    DongleRig rig(options);
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    prompts.whileWarning = [&] { rig.takeAway(unplugDongle); };
    prompts.warningClosesWhen = [&] { return sawItGo(unplugDongle); };
    QVERIFY(connectFirstModule("123456", [&] { return prompts.warnings.size() == warnings.size(); }));
    QCOMPARE(prompts.warnings, warnings);
    QCOMPARE(page->connectButton->text(), QString("Connect"));
    QCOMPARE(page->connectButton->state, ToggleButton::off);
    QVERIFY(page->view.isEnabled());
    QVERIFY(!page->showPinButton->isEnabled());
    QCOMPARE(page->enableSwitch->state(), unplugDongle ? LabelToggleSwitch::off : LabelToggleSwitch::on);
    if (!unplugDongle)
        QTRY_COMPARE_WITH_TIMEOUT(table(), QStringList({"BMS Module 66051"}), 5000);
}

// "Lock device" on an unlocked module: from then on the module takes no
// settings, so the page offers none and sends none, as for a module found
// locked; a PIN typed then is not taken for the module's.
void TestBtModule::lockingLeavesOnlyShowPin()
{
    DongleRig rig;
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QVERIFY(connectFirstModule());
    QTRY_COMPARE(page->devicePin, QString("123456"));
    QVERIFY(settingsEnabled());

    QTest::mouseClick(page->lockButton, Qt::LeftButton);
    QTRY_COMPARE(rig.dongle.moduleCommands(), QList<QByteArray>({"\xffT"}));
    QVERIFY(page->showPinButton->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{page->nameEdit, page->updateNameButton, page->pinEdit,
                                                      page->lockButton, page->resetButton, page->updatePinButton})
        QVERIFY(!w->isEnabled());
    QVERIFY(prompts.warnings.isEmpty());

    // The next connection is the module's own word on its lock again.
    QTest::mouseClick(page->connectButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page->connectButton->text(), QString("Connect"), 5000);
    QVERIFY(connectFirstModule());
    QCOMPARE(prompts.warnings, QStringList({kLockedText}));
    QVERIFY(!page->updatePinButton->isEnabled());
}

void TestBtModule::missingDongleTurnsBluetoothOff()
{
    turn(LabelToggleSwitch::on);
    QTRY_COMPARE_WITH_TIMEOUT(page->enableSwitch->state(), LabelToggleSwitch::off, 5000);
    QCOMPARE(selector()->currentSelection(), CommunicatorSelector::Dummy);
    QVERIFY(!page->communicator);
    QVERIFY(!page->connectButton->isEnabled());
    QCOMPARE(prompts.warnings, QStringList({kDongleText}));
    // Reported once, though the transport and its check both found it.
    QTest::qWait(1500);
    QCOMPARE(prompts.warnings.size(), 1);
}

void TestBtModule::moduleWithoutPinThenUnpluggedDongle()
{
    BleDongleEmulator::Options options;
    options.passkey.clear(); // pairs without asking
    DongleRig rig(options);
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QVERIFY(connectFirstModule());

    // No PIN to switch off: the module refuses, the log and the page say
    // so, and the page does not pretend the protection changed.
    QStringList log;
    QMutex logMutex;
    setLogSink([&](const QString& text, int) {
        QMutexLocker lock(&logMutex);
        log << text;
    });
    QCOMPARE(heldPin(), QString());
    page->pinEdit->clear();
    QTest::mouseClick(page->updatePinButton, Qt::LeftButton);
    setLogSink(nullptr);
    QVERIFY(page->devicePin.isEmpty());
    QVERIFY(log.contains("Bluetooth module PIN protection off not sent (code 2)"));
    const QString noPin = "User PIN change|PIN protection was not switched off: the Bluetooth module has no PIN.";
    QCOMPARE(prompts.warnings, QStringList({noPin}));
    QVERIFY(rig.dongle.moduleCommands().isEmpty());

    rig.dongle.unplug();
    QTRY_COMPARE_WITH_TIMEOUT(page->enableSwitch->state(), LabelToggleSwitch::off, 5000);
    QCOMPARE(selector()->currentSelection(), CommunicatorSelector::Dummy);
    QCOMPARE(prompts.warnings, QStringList({noPin, kDongleText}));
    QCOMPARE(page->connectButton->text(), QString("Connect"));
    QCOMPARE(table(), QStringList());
}

void TestBtModule::switchChangeDuringAChangeIsHandledAfterIt()
{
    DongleRig rig;
    QVERIFY(rig.start());
    // Something reacting to the link change turns Bluetooth off again while
    // the page is still turning it on.
    QObject context;
    int changes = 0;
    connect(selector(), &CommunicatorSelector::CommunicatorChanged, &context,
            [&](CommunicatorSelector::Selection kind, AbstractCommunicator*) {
                ++changes;
                if (kind == CommunicatorSelector::Bluetooth)
                    turn(LabelToggleSwitch::off);
            });
    turn(LabelToggleSwitch::on);
    // Announced once the earlier link has ended, and turned off from there.
    QTRY_COMPARE_WITH_TIMEOUT(changes, 2, 5000);
    QCOMPARE(selector()->currentSelection(), CommunicatorSelector::Dummy);
    QTRY_VERIFY(selector()->communicatorThread()->isRunning());
    QCOMPARE(page->enableSwitch->state(), LabelToggleSwitch::off);
    QVERIFY(!page->communicator);
    QVERIFY(!page->connectButton->isEnabled());
    QTest::qWait(1500);
    QVERIFY(prompts.warnings.isEmpty());
    QCOMPARE(page->model.rowCount(), 0);
}

void TestBtModule::captionsClearTheirFields()
{
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    for (QLineEdit* field : {page->nameEdit, page->pinEdit}) {
        QLabel* caption = nullptr;
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->isVisible() && label->geometry().center().y() == field->geometry().center().y()
                && label->parentWidget() == field->parentWidget())
                caption = label;
        QVERIFY(caption);
        // The caption's text ends a few pixels before its field begins.
        const int textEnd = caption->x() + caption->contentsMargins().left()
                            + caption->fontMetrics().horizontalAdvance(caption->text());
        QVERIFY2(textEnd + 4 <= field->x(), qPrintable(caption->text()));
    }
}

// A module out of range never answers a connection request: the user who
// cancels it gets the scan back; the one who waits is told why after a
// while, and the tool goes back to the link it had before Bluetooth.
void TestBtModule::moduleOutOfRangeEndsTheAttemptAndGivesTheLinkBack()
{
    BleDongleEmulator::Options away;
    away.inRange = false;
    DongleRig rig(away);
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QTRY_COMPARE_WITH_TIMEOUT(table(), QStringList({"BMS Module 66051"}), 5000);

    // The row is picked and "Connect" pressed. A row the module stopped
    // advertising during the last attempt may expire just as it is picked
    // (the button then stays "Connect"): the user picks it again once the
    // scan has reported it anew.
    const auto pickAndConnect = [&] {
        QElapsedTimer picking;
        picking.start();
        do {
            QTest::mouseClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
            QTest::mouseClick(page->connectButton, Qt::LeftButton);
            if (page->connectButton->text() == QString("Disconnect"))
                return true;
            QTest::qWait(50); // the scan's next report
        } while (picking.elapsed() < 5000);
        return false;
    };

    // "Connect", then "Disconnect" before any answer.
    QVERIFY(pickAndConnect());
    QTRY_COMPARE_WITH_TIMEOUT(rig.dongle.connectRequests(), 1, 5000);
    QTest::mouseClick(page->connectButton, Qt::LeftButton);
    QCOMPARE(page->connectButton->text(), QString("Connect"));
    QTRY_VERIFY_WITH_TIMEOUT(scanRestartedAfterRequest(rig.dongle), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(table(), QStringList({"BMS Module 66051"}), 5000);

    // "Connect" and wait: given up after the time-out, said, and the link
    // is the one from before Bluetooth again.
    QVERIFY(pickAndConnect());
    QTRY_COMPARE_WITH_TIMEOUT(rig.dongle.connectRequests(), 2, 5000);
    QVERIFY(!scanRestartedAfterRequest(rig.dongle));
    QTRY_COMPARE_WITH_TIMEOUT(prompts.warnings.size(), 1, BluetoothCommunicator::kConnectTimeoutMs + 10000);
    QCOMPARE(prompts.warnings.first(),
             "Bluetooth connection|The Bluetooth module did not answer the connection request.\n"
             "Check that it is switched on and within range of the dongle."
                 + kLinkBack);
    QCOMPARE(page->connectButton->text(), QString("Connect"));
    QCOMPARE(page->connectButton->state, ToggleButton::off);
    QVERIFY(!page->connectButton->isEnabled());
    QCOMPARE(page->enableSwitch->state(), LabelToggleSwitch::off);
    QCOMPARE(selector()->currentSelection(), CommunicatorSelector::Dummy);
    QVERIFY(!page->communicator);
    QCOMPARE(table(), QStringList());
    QVERIFY(!rig.dongle.isConnected());
    QCOMPARE(rig.dongle.connectRequests(), 2);
}

// While Bluetooth is on and no module is asked for, the dongle is pulled
// out and another put in its place: it is found again, scans, lists the
// module, and connects to it, without a word to the user.
void TestBtModule::replacedDongleIsFoundAgain()
{
    DongleRig rig;
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QTRY_COMPARE_WITH_TIMEOUT(table(), QStringList({"BMS Module 66051"}), 5000);
    const auto opened = [&rig] {
        int n = 0;
        for (const BleDongleEmulator::Command& c : rig.dongle.commands())
            n += c.cls == 0 && c.id == 6; // system_get_connections, sent as the dongle is opened
        return n;
    };
    QCOMPARE(opened(), 1);

    QSignalSpy foundAgain(page->communicator, &BluetoothCommunicator::DongleFoundAgain);
    rig.dongle.replace();
    QTRY_COMPARE_WITH_TIMEOUT(foundAgain.count(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(opened(), 2, 5000);
    // The page takes the news before any row of the new scan.
    QCoreApplication::processEvents();
    QTRY_COMPARE_WITH_TIMEOUT(table(), QStringList({"BMS Module 66051"}), 5000);
    QVERIFY(connectFirstModule());
    QVERIFY(rig.dongle.isPaired());
    QVERIFY(settingsEnabled());
    QCOMPARE(page->enableSwitch->state(), LabelToggleSwitch::on);
    QCOMPARE(selector()->currentSelection(), CommunicatorSelector::Bluetooth);
    QVERIFY(prompts.warnings.isEmpty());
}

bool TestBtModule::endConnection(Ending ending, BleDongleEmulator& dongle)
{
    switch (ending) {
    case DisconnectPressed:
        QTest::mouseClick(page->connectButton, Qt::LeftButton);
        break;
    case ModuleOutOfRange:
        dongle.loseConnection();
        break;
    case BluetoothOffAndOn:
        turn(LabelToggleSwitch::off);
        break;
    }
    if (!QTest::qWaitFor([&] { return page->connectButton->text() == "Connect" && !dongle.isConnected(); }, 5000))
        return false;
    // A module lost while it was being connected gives the link back.
    if (ending != BluetoothOffAndOn && page->enableSwitch->state() == LabelToggleSwitch::on)
        return true;
    if (!QTest::qWaitFor([&] { return !page->enableSwitch->isResting(); }, 3000))
        return false;
    turn(LabelToggleSwitch::on);
    return page->communicator != nullptr;
}

// Module A's PIN is shown while connected to it; once that connection has
// ended, however it ended, module B that reports no PIN shows none.
void TestBtModule::knownPinIsTheConnectedModulesOnly()
{
    QFETCH(int, ending);
    DongleRig rig;
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QVERIFY(connectFirstModule("123456"));
    QTRY_COMPARE(page->devicePin, QString("123456"));
    QCOMPARE(heldPin(), QString("123456"));

    QVERIFY(endConnection(Ending(ending), rig.dongle));
    rig.dongle.setPasskey(QByteArray()); // B has no PIN and pairs without one
    QVERIFY(connectFirstModule());
    QVERIFY(settingsEnabled());
    QCOMPARE(heldPin(), QString());
    QCOMPARE(page->pinEdit->text(), QString("******"));
    QVERIFY(prompts.warnings.isEmpty());
}

// Module A asks for its passkey and the user types it, but A's attempt ends
// before Ok. The window goes with it; when module B asks, the window is
// empty and Ok sends B nothing until B's own passkey is typed.
void TestBtModule::passkeyWindowEndsWithItsAttempt()
{
    QFETCH(int, ending);
    DongleRig rig;
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    const auto pickAndConnect = [&] {
        if (!QTest::qWaitFor([&] { return page->model.rowCount() > 0; }, 5000))
            return false;
        QTest::mouseClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
        QTest::mouseClick(page->connectButton, Qt::LeftButton);
        return QTest::qWaitFor([&] { return page->passkeyDialog->isVisible(); }, 5000);
    };
    QVERIFY(pickAndConnect());
    QVERIFY(testkit::typeInto(page->passkeyEdit, "123456"));

    QVERIFY(endConnection(Ending(ending), rig.dongle));
    QVERIFY(!page->passkeyDialog->isVisible());
    // The module, not the user, ended the attempt.
    const QString ended = "Bluetooth connection|The connection to the Bluetooth module ended before it was ready.";
    QCOMPARE(prompts.warnings, ending == ModuleOutOfRange ? QStringList{ended + kLinkBack} : QStringList());
    prompts.warnings.clear();

    rig.dongle.setPasskey("654321");
    QVERIFY(pickAndConnect());
    QVERIFY(page->passkeyEdit->text().isEmpty());
    QTest::mouseClick(passkeyButton("passkeyOk"), Qt::LeftButton);
    QCOMPARE(prompts.warnings, QStringList({"Bluetooth Module PIN|PIN must be 6 digits long"}));
    QVERIFY(page->passkeyDialog->isVisible());
    QVERIFY(testkit::typeInto(page->passkeyEdit, "654321"));
    QTest::mouseClick(passkeyButton("passkeyOk"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(settingsEnabled(), 8000);
    QVERIFY(rig.dongle.isPaired());
    QCOMPARE(passkeysEntered(rig.dongle), QList<quint32>({654321}));
}

void TestBtModule::passkeyWindowLeftGivesTheAttemptUp_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "Cancel";
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("window closed") << "close";
}

// The passkey window left by Cancel, by Escape or by its close button: each
// ends the attempt alike, and no passkey reaches the module.
void TestBtModule::passkeyWindowLeftGivesTheAttemptUp()
{
    QFETCH(QString, how);
    DongleRig rig;
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QTRY_VERIFY_WITH_TIMEOUT(page->model.rowCount() > 0, 5000);
    QTest::mouseClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(0));
    QTest::mouseClick(page->connectButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page->passkeyDialog->isVisible() && rig.dongle.isConnected(), 5000);
    QVERIFY(testkit::clickInto(page->passkeyEdit));
    QTest::keyClicks(page->passkeyEdit, "123");
    if (how == "Cancel")
        QTest::mouseClick(passkeyButton("passkeyCancel"), Qt::LeftButton);
    else if (how == "Escape")
        QTest::keyClick(page->passkeyEdit, Qt::Key_Escape);
    else
        QVERIFY(page->passkeyDialog->close());
    QVERIFY(!page->passkeyDialog->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.dongle.isConnected() && page->connectButton->text() == QString("Connect"), 8000);
    QVERIFY(passkeysEntered(rig.dongle).isEmpty());
}

// While the dongle tries to reach a module out of range, the button reads
// "Disconnect", however the attempt was asked for, and pressing it ends the
// attempt rather than asking again.
void TestBtModule::attemptIsShownAndEndedFromThePage()
{
    QFETCH(bool, doubleClick);
    BleDongleEmulator::Options away;
    away.inRange = false;
    DongleRig rig(away);
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QVERIFY(askForFirstModule(doubleClick));
    QTRY_COMPARE_WITH_TIMEOUT(rig.dongle.connectRequests(), 1, 5000);
    QCOMPARE(page->connectButton->text(), QString("Disconnect"));
    QCOMPARE(page->connectButton->state, ToggleButton::on);

    QTest::mouseClick(page->connectButton, Qt::LeftButton);
    QCOMPARE(page->connectButton->text(), QString("Connect"));
    QTRY_VERIFY_WITH_TIMEOUT(scanRestartedAfterRequest(rig.dongle), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(table(), QStringList({"BMS Module 66051"}), 5000);
    QCOMPARE(rig.dongle.connectRequests(), 1);
    QVERIFY(!rig.dongle.isConnected());
    QVERIFY(prompts.warnings.isEmpty());
}

// The dongle stops scanning while it connects. A user who takes a few
// seconds over the passkey still finds the module listed and picked once
// connected, so that a new name reaches it.
void TestBtModule::slowPasskeyKeepsThePickedModule()
{
    QFETCH(bool, doubleClick);
    DongleRig rig;
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QVERIFY(askForFirstModule(doubleClick));
    QTRY_VERIFY_WITH_TIMEOUT(page->passkeyDialog->isVisible(), 5000);
    QCOMPARE(page->connectButton->text(), QString("Disconnect"));

    QVERIFY(testkit::clickInto(page->passkeyEdit));
    QTest::keyClicks(page->passkeyEdit, "123456", Qt::NoModifier, 400); // a user's pace
    QCOMPARE(table(), QStringList({"BMS Module 66051"}));
    QTest::mouseClick(passkeyButton("passkeyOk"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->view.isEnabled() && settingsEnabled(), 8000);
    QCOMPARE(page->connectButton->text(), QString("Disconnect"));
    QCOMPARE(page->nameEdit->text(), QString("BMS Module"));

    QVERIFY(testkit::typeInto(page->nameEdit, "Pack 7"));
    QTest::mouseClick(page->updateNameButton, Qt::LeftButton);
    QTRY_COMPARE(rig.dongle.moduleCommands(), QList<QByteArray>({"Pack 7"}));
    QVERIFY(prompts.warnings.isEmpty());
}

// The user picks a module's row; while the scan goes on, another module
// appears, one listed before it goes silent or is renamed (its row moves to
// the end). The table keeps showing the picked module as picked, also after
// the pointer crosses it on its way to "Connect", and "Connect" asks the
// dongle for that module. A picked module that goes silent takes the pick
// with it, in the table as well.
void TestBtModule::pickedModuleStaysPickedAsTheListChanges_data()
{
    QTest::addColumn<Neighbours>("before");
    QTest::addColumn<Neighbours>("after");
    QTest::addColumn<QStringList>("tableBefore");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QStringList>("tableAfter");
    QTest::addColumn<QString>("shown"); // empty: none
    QTest::addColumn<QByteArray>("target"); // empty: nothing sent

    const QByteArray eastAddress = QByteArray::fromHex("010203040506");
    const QByteArray westAddress = QByteArray::fromHex("0a0b0c0d0e0f");
    const BleDongleEmulator::Neighbour eastFirst{eastAddress, "Pack East", 501, true};
    const BleDongleEmulator::Neighbour northFirst{eastAddress, "Pack North", 501, true};
    const BleDongleEmulator::Neighbour west{westAddress, "Pack West", 502, false};
    const QString module = "BMS Module 66051";
    const QByteArray moduleAddress = BleDongleEmulator::moduleAddress;

    QTest::newRow("another module appears") << Neighbours{} << Neighbours{west} << QStringList{module} << module
                                            << QStringList{module, "Pack West 502"} << module << moduleAddress;
    QTest::newRow("a module before it goes") << Neighbours{eastFirst} << Neighbours{}
                                             << QStringList{"Pack East 501", module} << module << QStringList{module}
                                             << module << moduleAddress;
    QTest::newRow("a module before it is renamed")
        << Neighbours{eastFirst} << Neighbours{northFirst} << QStringList{"Pack East 501", module} << module
        << QStringList{module, "Pack North 501"} << module << moduleAddress;
    QTest::newRow("the last of three picked, the first goes")
        << Neighbours{eastFirst, west} << Neighbours{west} << QStringList{"Pack East 501", module, "Pack West 502"}
        << "Pack West 502" << QStringList{module, "Pack West 502"} << "Pack West 502" << westAddress;
    QTest::newRow("the picked module goes") << Neighbours{eastFirst} << Neighbours{}
                                            << QStringList{"Pack East 501", module} << "Pack East 501"
                                            << QStringList{module} << QString() << QByteArray();
}

void TestBtModule::pickedModuleStaysPickedAsTheListChanges()
{
    QFETCH(Neighbours, before);
    QFETCH(Neighbours, after);
    QFETCH(QStringList, tableBefore);
    QFETCH(QString, picked);
    QFETCH(QStringList, tableAfter);
    QFETCH(QString, shown);
    QFETCH(QByteArray, target);
    const QStringList shownRows = shown.isEmpty() ? QStringList() : QStringList{shown};

    BleDongleEmulator::Options options;
    options.neighbours = before;
    DongleRig rig(options);
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QTRY_COMPARE_WITH_TIMEOUT(table(), tableBefore, 5000);
    QTest::mouseClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(tableBefore.indexOf(picked)));
    QCOMPARE(highlighted(), QStringList{picked});

    rig.dongle.setNeighbours(after);
    QTRY_COMPARE_WITH_TIMEOUT(table(), tableAfter, 5000);
    QCOMPARE(highlighted(), shownRows);
    // On its way to "Connect" the pointer crosses the rows.
    for (int r = 0; r < page->model.rowCount(); ++r)
        QTest::mouseMove(page->view.viewport(), rowCentre(r));
    QTest::mouseMove(page->connectButton);
    QCOMPARE(highlighted(), shownRows);

    QTest::mouseClick(page->connectButton, Qt::LeftButton);
    if (target.isEmpty()) {
        QCOMPARE(page->connectButton->text(), QString("Connect"));
        QCOMPARE(page->view.styleSheet(), QString("QTableView { border: 2px dashed #FA8072; }"));
        QVERIFY(rig.dongle.connectTargets().isEmpty());
    } else {
        QCOMPARE(page->connectButton->text(), QString("Disconnect"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.dongle.connectTargets(), QList<QByteArray>{target}, 5000);
    }
}

void TestBtModule::reconnectionAfterRenameIsTheUsersToEnd_data()
{
    QTest::addColumn<bool>("userAsksFirst");
    QTest::newRow("another module asked for before it") << true;
    QTest::newRow("renamed module out of range") << false;
}

// A rename drops the module, and the page connects to it again once it is
// listed under its new name. An attempt the user asks for first stands; the
// page's own attempt shows on the button, which ends it, and holds the list.
void TestBtModule::reconnectionAfterRenameIsTheUsersToEnd()
{
    QFETCH(bool, userAsksFirst);
    const QByteArray westAddress = QByteArray::fromHex("0a0b0c0d0e0f");
    const QByteArray moduleAddress = BleDongleEmulator::moduleAddress;
    BleDongleEmulator::Options options;
    options.neighbours = {{westAddress, "Pack West", 502, false}};
    DongleRig rig(options);
    QVERIFY(rig.start());
    turn(LabelToggleSwitch::on);
    QVERIFY(connectFirstModule());
    QVERIFY(testkit::typeInto(page->nameEdit, "Pack 7"));
    QTest::mouseClick(page->updateNameButton, Qt::LeftButton);
    QTRY_COMPARE(rig.dongle.moduleCommands(), QList<QByteArray>({"Pack 7"}));
    if (!userAsksFirst)
        rig.dongle.leaveRange();
    QTRY_COMPARE_WITH_TIMEOUT(table(), QStringList({"Pack 7 66051", "Pack West 502"}), 5000);

    if (userAsksFirst) {
        QTest::mouseClick(page->view.viewport(), Qt::LeftButton, {}, rowCentre(1));
        QTest::mouseClick(page->connectButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.dongle.connectTargets(), QList<QByteArray>({moduleAddress, westAddress}), 5000);
        // Past the time the page would have reconnected.
        QTest::qWait(3000);
        QCOMPARE(rig.dongle.connectTargets(), QList<QByteArray>({moduleAddress, westAddress}));
        QCOMPARE(page->connectButton->text(), QString("Disconnect"));
        QVERIFY(!rig.dongle.isConnected());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.dongle.connectTargets(), QList<QByteArray>({moduleAddress, moduleAddress}), 5000);
    QCOMPARE(page->connectButton->text(), QString("Disconnect"));
    QCOMPARE(page->nameEdit->text(), QString("Pack 7"));
    // Not reported while the dongle connects, the module stays listed.
    QTest::qWait(1500);
    QCOMPARE(table(), QStringList({"Pack 7 66051", "Pack West 502"}));
    QTest::mouseClick(page->connectButton, Qt::LeftButton);
    QCOMPARE(page->connectButton->text(), QString("Connect"));
    QTRY_VERIFY_WITH_TIMEOUT(scanRestartedAfterRequest(rig.dongle), 5000);
    QCOMPARE(rig.dongle.connectRequests(), 2);
    QVERIFY(!rig.dongle.isConnected());
    QVERIFY(prompts.warnings.isEmpty());
}

QTEST_MAIN(TestBtModule)
#include "tst_btmodule.moc"
