#include "BluetoothModule.h"

#include "ButtonDelegate.h"
#include "DonglePort.h"
#include "Log.h"
#include "Tip.h"
#include "TypedEntry.h"

#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <algorithm>

namespace {

constexpr int kPinLength = 6;
constexpr int kNameMin = 4;
constexpr int kNameMax = 20;
constexpr int kReconnectTickMs = 2500;

const char* const kPinMask = "******";
const char* const kLabelStyle = "QLabel {font-family: Ubuntu; font-size: 10pt;}";

class MessageBoxPrompts : public BluetoothPrompts
{
public:
    explicit MessageBoxPrompts(QWidget* owner) : owner_(owner) {}
    ~MessageBoxPrompts() override { delete news_; }

    void warning(const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
        box.exec();
    }
    bool confirm(const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel);
        return box.exec() == QMessageBox::Ok;
    }
    void news(const QString& title, const QString& text) override
    {
        // A new box where the old one stood: a screen reader reads a new
        // window, where it would miss a text changed in place.
        const bool replacing = news_ && news_->isVisible();
        const QPoint at = replacing ? news_->pos() : QPoint();
        delete news_;
        news_ = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, owner_);
        news_->setAttribute(Qt::WA_DeleteOnClose);
        news_->setWindowModality(Qt::NonModal);
        if (replacing)
            news_->move(at);
        news_->show();
        news_->raise();
        news_->activateWindow();
    }

private:
    QWidget* owner_;
    QPointer<QMessageBox> news_;
};

QFrame* separator()
{
    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("separator"));
    line->setFrameStyle(QFrame::HLine);
    line->setLineWidth(1);
    return line;
}

QLabel* fieldLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QLatin1String(kLabelStyle));
    // 90 pixels, or the caption's own width and a gap where its font needs more.
    label->ensurePolished();
    label->setFixedWidth(std::max(90, label->sizeHint().width() + 6));
    return label;
}

// A field's grid: its caption in row 0, column 0.
QGridLayout* fieldGrid(int spacing, const QString& caption)
{
    auto* grid = new QGridLayout;
    grid->setSpacing(spacing);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(fieldLabel(caption), 0, 0);
    return grid;
}

// The module commands' results are not shown, but a refused one is logged.
bool logIfRefused(const char* command, int result)
{
    if (result != 0)
        logMessage(QStringLiteral("Bluetooth module %1 not sent (code %2)").arg(QLatin1String(command)).arg(result),
                   0);
    return result == 0;
}

// Why the module did not take a command, for the user.
QString refusalReason(int code)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("BluetoothModule", text); };
    switch (code) {
    case 1: return tr("the Bluetooth module is not ready");
    case 3: return tr("it is too long for the Bluetooth module");
    case 4: return tr("the Bluetooth module is locked");
    case 5: return tr("the Bluetooth module is busy; try again in a moment");
    default: return tr("the Bluetooth module refused it (code %1)").arg(code);
    }
}

// What keeps a name from the module: its name holds one byte a character
// (Latin-1, as the advertisement is read back), and a first byte 0xFF would
// be taken for a command. Empty when the name can be written.
QString nameProblem(const QString& name)
{
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u > 0xFF || u < 0x20 || (u >= 0x7F && u < 0xA0))
            return QCoreApplication::translate("BluetoothModule",
                                               "the Bluetooth module cannot hold \"%1\".\n"
                                               "Use the letters, digits and signs of Western European languages.")
                .arg(c.isPrint() ? QString(c) : QStringLiteral("U+%1").arg(u, 4, 16, QLatin1Char('0')).toUpper());
    }
    if (!name.isEmpty() && name.at(0).unicode() == 0xFF)
        return QCoreApplication::translate("BluetoothModule", "it cannot begin with \"%1\".").arg(name.at(0));
    return QString();
}

} // namespace

QByteArray digitsOf(const QString& text)
{
    QByteArray digits;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QByteArray();
        digits.append(char(c.unicode()));
    }
    return digits;
}

BluetoothModule::BluetoothModule(QWidget* /*parent: placed by its owner*/)
    : QWidget(nullptr), boxes(std::make_unique<MessageBoxPrompts>(this))
{
    buildUi();
    QPalette p = palette();
    p.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white, Qt::SolidPattern));
    setPalette(p);
    buildPasskeyDialog();
    installEventFilter(this);
    disableModuleSettings();
    // The check only lists the ports. It runs here: the transport's thread
    // is busy in its loop and would never take a queued call.
    connect(&dongleCheckTimer, &QTimer::timeout, this, [this] {
        if (communicator)
            communicator->CheckSerialPortConnection();
    });
    // The switch rests a second after every change, keeping the focus: the
    // next key must not land on whatever follows it.
    connect(enableSwitch, &LabelToggleSwitch::stateChanged, this, [this] { enableSwitch->rest(1000); });
}

BluetoothModule::~BluetoothModule()
{
    stopReconnect();
    dongleCheckTimer.stop();
    rows.clear();
    delete passkeyDialog;
    delete lockButton;
    delete updatePinButton;
    delete showPinButton;
    delete resetButton;
    delete updateNameButton;
    delete nameEdit;
    delete pinEdit;
    delete connectButton;
    delete enableSwitch;
    view.setItemDelegate(nullptr);
    delete delegate;
}

void BluetoothModule::setPrompts(BluetoothPrompts* prompts)
{
    customPrompts = prompts;
}

BluetoothPrompts& BluetoothModule::prompts()
{
    return customPrompts ? *customPrompts : *boxes;
}

void BluetoothModule::buildUi()
{
    auto* page = new QGridLayout(this);
    page->setSpacing(10);
    page->setContentsMargins(5, 0, 0, 0);
    QGridLayout* left = buildDeviceColumn();
    auto* right = new QGridLayout;
    right->addWidget(buildSettingsBox(), 0, 0);
    page->addLayout(left, 0, 0);
    page->addLayout(right, 0, 1);
    page->setColumnStretch(2, 1);
    page->setRowStretch(1, 1);

    setFixedWidth(width());
}

// The switch, the modules found and the connect button.
QGridLayout* BluetoothModule::buildDeviceColumn()
{
    auto* left = new QGridLayout;
    left->setSpacing(10);
    enableSwitch = new LabelToggleSwitch(tr("Enable Bluetooth"), QFont(QStringLiteral("Ubuntu"), 10));
    connect(enableSwitch, &LabelToggleSwitch::stateChanged, this, &BluetoothModule::moduleDiscoveryStateChanged);
    left->addWidget(enableSwitch, 0, 0);
    buildDeviceTable();
    left->addWidget(&view, 1, 0);
    left->setRowStretch(1, 1);
    connectButton = new ToggleButton(tr("Connect"), tr("Disconnect"));
    connectButton->setEnabled(false);
    connect(connectButton, QOverload<ToggleButton::State>::of(&ToggleButton::clicked), this,
            &BluetoothModule::connectionRequestStateChanged);
    left->addWidget(connectButton, 2, 0);
    connect(&view, &QAbstractItemView::pressed, this, &BluetoothModule::pickRow, Qt::DirectConnection);
    connect(
        &view, &QAbstractItemView::doubleClicked, this,
        [this](const QModelIndex& index) {
            pickRow(index);
            connectPicked();
        },
        Qt::DirectConnection);
    view.installEventFilter(this);
    return left;
}

// The connected module's name, PIN, lock and reset.
QGroupBox* BluetoothModule::buildSettingsBox()
{
    auto* box = new QGroupBox;
    box->setObjectName(QStringLiteral("not_bold"));
    auto* settings = new QGridLayout(box);
    settings->setSpacing(10);

    QGridLayout* nameGrid = fieldGrid(2, tr("Device name:"));
    nameEdit = new QLineEdit;
    nameEdit->setMaxLength(kNameMax);
    nameGrid->addWidget(nameEdit, 0, 1);
    updateNameButton = new QPushButton(tr("Update"));
    updateNameButton->setAccessibleName(tr("Update the name"));
    nameGrid->addWidget(updateNameButton, 1, 1, Qt::AlignTop);
    connect(nameEdit, &QLineEdit::returnPressed, this, &BluetoothModule::UpdateDeviceName);
    connect(updateNameButton, &QPushButton::released, this, &BluetoothModule::UpdateDeviceName);
    settings->addLayout(nameGrid, 0, 0);
    settings->addWidget(separator(), 1, 0);

    QGridLayout* pinGrid = fieldGrid(5, tr("PIN code:"));
    pinEdit = new QLineEdit;
    pinEdit->setMaxLength(kPinLength);
    pinEdit->setValidator(wholeNumberValidator(0, 999999, pinEdit));
    pinEdit->setFixedWidth(130);
    pinEdit->setEchoMode(QLineEdit::Password);
    pinGrid->addWidget(pinEdit, 0, 1, 1, 2);
    showPinButton = new QPushButton(tr("Show PIN"));
    pinGrid->addWidget(showPinButton, 1, 1, Qt::AlignTop);
    updatePinButton = new QPushButton(tr("Update"));
    updatePinButton->setAccessibleName(tr("Update the PIN"));
    pinGrid->addWidget(updatePinButton, 1, 2, Qt::AlignTop);
    connect(pinEdit, &QLineEdit::returnPressed, this, &BluetoothModule::UpdateDevicePIN);
    connect(updatePinButton, &QPushButton::released, this, &BluetoothModule::UpdateDevicePIN);
    maskPin();
    settings->addLayout(pinGrid, 2, 0);
    settings->addWidget(separator(), 3, 0);

    lockButton = new QPushButton(tr("Lock device"));
    connect(lockButton, &QPushButton::released, this, &BluetoothModule::LockDevice);
    settings->addWidget(lockButton, 4, 0);
    settings->addWidget(separator(), 5, 0);
    resetButton = new QPushButton(tr("Reset device"));
    connect(resetButton, &QPushButton::released, this, &BluetoothModule::resetModule);
    settings->addWidget(resetButton, 6, 0);

    for (QPushButton* b : {updateNameButton, showPinButton, updatePinButton, lockButton})
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    new Tip(nameEdit,
            tr("Bluetooth module name. To change its name, text inside adjacent field must be overridden.<br>Name "
               "should consists of at least %1 and no more thant %2 symbols.")
                .arg(kNameMin)
                .arg(kNameMax),
            1, 200, 10000, 0);
    new Tip(pinEdit, tr("PIN code must be 6 digits long. Used to secure connection to Kepo BMS."), 1, 200, 10000, 0);

    connect(showPinButton, &QPushButton::pressed, this, &BluetoothModule::showDevicePin);
    connect(showPinButton, &QPushButton::released, this, &BluetoothModule::hideDevicePin);
    return box;
}

void BluetoothModule::buildPasskeyDialog()
{
    passkeyDialog = new QDialog(nullptr);
    // Named, for the user and a screen reader: the window asks what the
    // module asks.
    passkeyDialog->setWindowTitle(tr("Bluetooth Module PIN"));
    auto* grid = new QGridLayout(passkeyDialog);
    passkeyEdit = new QLineEdit;
    passkeyEdit->setAccessibleName(tr("Device PIN"));
    passkeyEdit->setMaxLength(kPinLength);
    passkeyEdit->setPlaceholderText(QStringLiteral("Enter device PIN"));
    passkeyEdit->setValidator(wholeNumberValidator(0, 999999, passkeyEdit));
    passkeyEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(passkeyEdit, 0, 0, 1, 2, Qt::AlignCenter);
    passkeyDialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* ok = new QPushButton(tr("Ok"));
    auto* cancel = new QPushButton(tr("Cancel"));
    ok->setObjectName(QStringLiteral("passkeyOk"));
    ok->setDefault(true); // Return in the field sends the PIN
    cancel->setObjectName(QStringLiteral("passkeyCancel"));
    grid->addWidget(ok, 1, 0);
    grid->addWidget(cancel, 1, 1);
    connect(ok, &QPushButton::clicked, this, &BluetoothModule::passkeyOk);
    // Cancel, Escape and the window's close all give the connection up.
    connect(cancel, &QPushButton::clicked, passkeyDialog, &QDialog::reject);
    connect(passkeyDialog, &QDialog::rejected, this, &BluetoothModule::passkeyCancel);
}

void BluetoothModule::openConfigPage()
{
    show();
    raise();
}

// ---- the transport switch

void BluetoothModule::moduleDiscoveryStateChanged(LabelToggleSwitch::SwitchState state)
{
    // A change that comes while another is handled (from events processed
    // inside it) waits its turn here; waiting on the stack below the running
    // one would never end.
    pendingSwitch.push_back(state);
    if (!switchIdle)
        return;
    switchIdle = false;
    while (!pendingSwitch.empty()) {
        const LabelToggleSwitch::SwitchState next = pendingSwitch.front();
        pendingSwitch.erase(pendingSwitch.begin());
        if (next == LabelToggleSwitch::on) {
            bool attached = true;
            if (rememberedSelection != CommunicatorSelector::Bluetooth)
                attached = attachCommunicator();
            if (attached) {
                dongleFaultSaid = false; // a dongle missing now is said again
                connectButton->setEnabled(true);
            } else {
                enableSwitch->moveSlider(LabelToggleSwitch::off);
                connectButton->setEnabled(false);
            }
        } else {
            detachCommunicator();
            connectButton->setEnabled(false);
        }
    }
    switchIdle = true;
}

template <typename Signal, typename Slot>
void BluetoothModule::follow(BluetoothCommunicator* bt, Signal signal, Slot slot)
{
    const quint64 attachment = attachments;
    connect(
        bt, signal, this,
        [this, attachment, slot](auto... args) {
            if (attachment == attachments)
                (this->*slot)(args...);
        },
        Qt::QueuedConnection);
}

bool BluetoothModule::attachCommunicator()
{
    CommunicatorSelector* selector = CommunicatorSelector::instance();
    const CommunicatorSelector::Selection before = selector->currentSelection();
    if (Communicator* current = selector->communicator())
        current->resetConnection();
    selector->select(CommunicatorSelector::Bluetooth);
    auto* bt = qobject_cast<BluetoothCommunicator*>(selector->communicator());
    if (!bt || selector->currentSelection() != CommunicatorSelector::Bluetooth) {
        logMessage(QStringLiteral("The Bluetooth link is not available"), 0);
        return false;
    }
    rememberedSelection = before;
    communicator = bt;
    ++attachments;
    // Connected before the thread starts, so that nothing it reports at once
    // (a missing dongle, the first scan results) is lost.
    follow(bt, &BluetoothCommunicator::NewDeviceFound, &BluetoothModule::NewDeviceFound);
    follow(bt, &BluetoothCommunicator::DongleConnectionFailed, &BluetoothModule::processDongleFault);
    follow(bt, &BluetoothCommunicator::Disconnected, &BluetoothModule::Disconnected);
    follow(bt, &BluetoothCommunicator::Connected, &BluetoothModule::Connected);
    follow(bt, &BluetoothCommunicator::passkeyRequested, &BluetoothModule::providePasskey);
    follow(bt, &BluetoothCommunicator::incorrectPasskey, &BluetoothModule::passkeyRejected);
    follow(bt, &BluetoothCommunicator::PasskeyReceived, &BluetoothModule::SetUserPasskeyFromDevice);
    follow(bt, &BluetoothCommunicator::ConnectionTimedOut, &BluetoothModule::connectionTimedOut);
    follow(bt, &BluetoothCommunicator::DongleFoundAgain, &BluetoothModule::dongleFoundAgain);
    startSelectedThread();
    dongleCheckTimer.start(1000);
    return true;
}

void BluetoothModule::detachCommunicator()
{
    CommunicatorSelector* selector = CommunicatorSelector::instance();
    if (rememberedSelection == selector->currentSelection())
        return;
    if (connectButton->state == ToggleButton::on) {
        setConnectButton(ToggleButton::off);
        connectionRequestStateChanged(ToggleButton::off);
    }
    attempting = false;
    tellingLoss = false;
    // Nothing waits here for the module to let go: the transport's own stop
    // disconnects it and waits for that in its thread, while the window goes on.
    clearDeviceList();
    stopReconnect();
    linkedModule.clear();
    if (communicator)
        disconnect(communicator, nullptr, this, nullptr);
    communicator = nullptr;
    ++attachments;
    dongleCheckTimer.stop();
    disableModuleSettings();
    forgetConnection();

    selector->select(rememberedSelection);
    startSelectedThread();
}

void BluetoothModule::startSelectedThread()
{
    // While the old link ends, the new thread starts after it.
    CommunicatorSelector::instance()->startCommunicator();
}

bool BluetoothModule::fromStaleCommunicator() const
{
    QObject* s = sender();
    return s && qobject_cast<BluetoothCommunicator*>(s) && s != communicator;
}

// ---- connection

void BluetoothModule::setConnectButton(ToggleButton::State state)
{
    connectButton->state = state;
    connectButton->setText(state == ToggleButton::on ? connectButton->onText : connectButton->offText);
}

void BluetoothModule::connectionRequestStateChanged(ToggleButton::State state)
{
    // The user's own choice: the page no longer reconnects to a module it
    // has just renamed, or whose link was lost, which would replace this
    // attempt.
    stopReconnect();
    linkedModule.clear();
    if (state == ToggleButton::on) {
        if (!selected) {
            setConnectButton(ToggleButton::off);
            if (enableSwitch->state() == LabelToggleSwitch::on) {
                flashTableBorder();
                prompts().warning(tr("Bluetooth connection"),
                                  tr("No module is chosen. Choose one in the list of modules found (by a click or "
                                     "the arrow keys), then press \"Connect\"."));
            }
            return;
        }
        if (connectToRow(selected) != 0)
            setConnectButton(ToggleButton::off);
        return;
    }
    // The user's own end of the connection or its attempt.
    attempting = false;
    selected = nullptr;
    if (communicator)
        communicator->disconnectDevice();
    Disconnected();
}

void BluetoothModule::Connected()
{
    if (fromStaleCommunicator())
        return;
    attempting = false;
    // From now on its loss is a lost link, however soon it comes.
    if (selected)
        linkedModule = selected->address.isEmpty() ? QByteArrayLiteral("?") : selected->address;
    tellingLoss = false;
    // The module's own word on its lock, read as it connected.
    lockedByPage = false;
    if (reportIfLocked()) {
        // The warning is a box of its own: the connection may have ended,
        // or Bluetooth been turned off, while it was open. The page already
        // shows that, and must not go on to show the connection.
        if (!communicator || !communicator->isDeviceConnected())
            return;
        disableModuleSettings();
        showPinButton->setEnabled(true);
    } else {
        enableModuleSettings();
    }
    setConnectButton(ToggleButton::on);
    // The table is held while connected: the keys go on from where they
    // change nothing by themselves.
    if (view.hasFocus()) {
        QWidget* next = nameEdit->isEnabled() ? static_cast<QWidget*>(nameEdit) : showPinButton;
        next->setFocus(Qt::OtherFocusReason);
    }
    view.setEnabled(false);
}

void BluetoothModule::Disconnected()
{
    if (fromStaleCommunicator())
        return;
    // The module or the dongle ended an attempt the user still waits on.
    if (attempting && communicator && sender() == communicator) {
        PortEntry dongle;
        if (!findDonglePort(dongle))
            processDongleFault(); // said as the dongle check says it
        else
            attemptFailed(tr("Bluetooth connection"),
                          tr("The connection to the Bluetooth module ended before it was ready."));
        return;
    }
    const QByteArray lost = sender() == communicator ? linkedModule : QByteArray();
    linkedModule.clear();
    clearFields();
    disableModuleSettings();
    setConnectButton(ToggleButton::off);
    view.setEnabled(true);
    forgetConnection();
    if (!lost.isEmpty() && enableSwitch->state() == LabelToggleSwitch::on)
        linkLost(lost);
}

// The module the window's link ran over went: as after any lost link the
// program looks for the unit again, here by connecting the module once the
// dongle hears it, Bluetooth staying on as the user set it. Said first, in a
// box that does not hold the page: what the reconnection asks (the passkey)
// comes after it, and if it gives up its word takes that box's place.
void BluetoothModule::linkLost(const QByteArray& module)
{
    PortEntry dongle;
    if (!findDonglePort(dongle)) {
        processDongleFault(); // said as the dongle check says it
        return;
    }
    tellingLoss = true;
    prompts().news(tr("Bluetooth connection"),
                   tr("The link to the BMS over the Bluetooth module was lost: the module went out of range or "
                      "was switched off.\nBluetooth stays on: the program connects to the module again as soon "
                      "as the dongle hears it. Press \"Connect\" or switch Bluetooth off to stop it."));
    startReconnect(module);
}

void BluetoothModule::tellLink(const QString& title, const QString& text)
{
    if (tellingLoss) {
        tellingLoss = false;
        prompts().news(title, text);
        return;
    }
    prompts().warning(title, text);
}

// The PIN a module told and the passkey typed for it are that connection's
// alone: the next module must not be shown or sent them.
void BluetoothModule::forgetConnection()
{
    devicePin.clear();
    lockedByPage = false;
    passkeyDialog->hide();
    passkeyEdit->clear();
}

void BluetoothModule::connectionTimedOut()
{
    if (fromStaleCommunicator())
        return;
    attemptFailed(tr("Bluetooth connection"),
                  tr("The Bluetooth module did not answer the connection request.\n"
                     "Check that it is switched on and within range of the dongle."));
}

void BluetoothModule::dongleFoundAgain()
{
    dongleFaultSaid = false;
    // The modules listed were the lost dongle's, by its indices: the new
    // one lists them again by its own.
    clearDeviceList();
}

void BluetoothModule::attemptFailed(const QString& title, const QString& why)
{
    attempting = false;
    stopReconnect();
    // "Disconnect" would claim a connection that never came.
    selected = nullptr;
    Disconnected();
    // While Bluetooth is on the tool looks for no unit anywhere else: with
    // the attempt over it goes back to the link it had before.
    const bool telling = tellingLoss;
    if (enableSwitch->state() == LabelToggleSwitch::on)
        enableSwitch->setState(LabelToggleSwitch::off);
    tellingLoss = telling;
    tellLink(title, why + QLatin1Char('\n')
                        + tr("Bluetooth is switched off: the program looks for the unit on its serial "
                             "port again. Switch Bluetooth on to try once more."));
}

bool BluetoothModule::reportIfLocked()
{
    if (communicator && !lockedByPage && !communicator->isModuleBusy())
        return false;
    prompts().warning(tr("Device security"), tr("Device is currently locked.\nAll configurations are disabled.\n"
                                                "Unlocking procedure can be found in the reference manual."));
    return true;
}

void BluetoothModule::disableModuleSettings()
{
    setModuleSettingsEnabled(false);
}

void BluetoothModule::enableModuleSettings()
{
    setModuleSettingsEnabled(true);
}

void BluetoothModule::setModuleSettingsEnabled(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{nameEdit, updateNameButton, pinEdit, lockButton, resetButton,
                                                      showPinButton, updatePinButton})
        w->setEnabled(on);
}

void BluetoothModule::clearFields()
{
    nameEdit->clear();
    pinEdit->clear();
    clearDeviceList();
}

void BluetoothModule::maskPin()
{
    pinEdit->setText(QLatin1String(kPinMask));
}

// ---- passkey and PIN

void BluetoothModule::providePasskey()
{
    if (fromStaleCommunicator())
        return;
    // Over whatever box the page showed before: the user types here now.
    passkeyDialog->show();
    passkeyDialog->raise();
    passkeyDialog->activateWindow();
    passkeyEdit->setFocus(Qt::OtherFocusReason);
}

void BluetoothModule::passkeyRejected()
{
    if (fromStaleCommunicator())
        return;
    // The module ends this connection: a passkey typed now would go nowhere.
    // The next connection asks again.
    attemptFailed(QStringLiteral("Bluetooth module passkey"), tr("The passkey was wrong."));
}

void BluetoothModule::passkeyOk()
{
    const QByteArray digits = digitsOf(passkeyEdit->text());
    if (digits.size() == kPinLength) {
        const int rc = communicator ? communicator->enterPasskey(digits.constData()) : 1;
        passkeyDialog->hide();
        if (rc != 0)
            prompts().warning(passkeyDialog->windowTitle(),
                              tr("The module no longer waits for a PIN. Connect again to enter it."));
    } else {
        // Named as the window the PIN was typed into.
        prompts().warning(passkeyDialog->windowTitle(),
                          tr(QStringLiteral("PIN must be %1 digits long").arg(kPinLength).toUtf8().constData()));
    }
    passkeyEdit->clear();
}

void BluetoothModule::passkeyCancel()
{
    // The user ends the attempt: Bluetooth stays on for another one.
    attempting = false;
    selected = nullptr;
    if (communicator)
        communicator->disconnectDevice();
}

void BluetoothModule::SetUserPasskeyFromDevice(BluetoothCommunicator::BTDevPasskey passkey)
{
    if (fromStaleCommunicator())
        return;
    devicePin = passkey.text();
    maskPin();
}

void BluetoothModule::showDevicePin()
{
    typedPin = pinEdit->text();
    pinEdit->setEchoMode(QLineEdit::Normal);
    pinEdit->setText(devicePin);
}

void BluetoothModule::hideDevicePin()
{
    maskPin();
    pinEdit->setEchoMode(QLineEdit::Password);
    if (!typedPin.isEmpty())
        pinEdit->setText(typedPin);
}

void BluetoothModule::UpdateDevicePIN()
{
    if (reportIfLocked())
        return;
    const QString text = pinEdit->text();
    const QString title = tr("User PIN change");
    // An empty field switches the protection off: the question says so
    // rather than promise a new PIN.
    const QString question =
        text.isEmpty() ? tr("KEPO BMS Bluetooth module PIN protection will be switched off.\nPress 'Ok' to proceed.")
                       : tr("KEPO BMS Bluetooth module will be set with the provided PIN code.\nPress 'Ok' to proceed.");
    if (!prompts().confirm(title, question))
        return;
    const QString failed = text.isEmpty() ? tr("PIN protection was not switched off: %1")
                                          : tr("The PIN was not set: %1");
    // The question is a box of its own: the dongle or the module may have
    // gone while it was open.
    if (!communicator || !communicator->isDeviceConnected()) {
        prompts().warning(title, failed.arg(tr("the Bluetooth module is no longer connected.")));
        return;
    }
    if (text.isEmpty()) {
        const int rc = communicator->setPinProtection(nullptr, false);
        if (logIfRefused("PIN protection off", rc))
            devicePin.clear();
        else
            prompts().warning(title, failed.arg(rc == 2 ? tr("the Bluetooth module has no PIN.")
                                                        : refusalReason(rc) + QLatin1Char('.')));
        return;
    }
    // Six digits or nothing: the mask "******" left in the field is no PIN,
    // and must not switch the protection off.
    const QByteArray digits = digitsOf(text);
    if (digits.size() != kPinLength) {
        prompts().warning(title,
                          tr(QStringLiteral("PIN must be %1 digits long.").arg(kPinLength).toUtf8().constData()));
        return;
    }
    // The PIN shown later is the last one sent; a refused one is said and
    // not shown as the module's.
    const int rc = communicator->setPinProtection(digits.constData(), true);
    if (logIfRefused("PIN", rc))
        devicePin = text;
    else
        prompts().warning(title, failed.arg(refusalReason(rc) + QLatin1Char('.')));
}

// ---- name, lock, reset

void BluetoothModule::UpdateDeviceName()
{
    if (reportIfLocked() || !selected)
        return;
    const QString name = nameEdit->text();
    const QString title = tr("Device name");
    const QString problem = nameProblem(name);
    if (!problem.isEmpty()) {
        prompts().warning(title, tr("The name was not set: %1").arg(problem));
        return;
    }
    // Counted in the bytes the module holds: one a character.
    const int bytes = name.toLatin1().size();
    if (bytes < kNameMin || bytes > kNameMax)
        return;
    const int rc = communicator->setDeviceName(name);
    if (!logIfRefused("name", rc)) {
        // Nothing changed: the connection stays.
        prompts().warning(title, tr("The name was not set: %1.").arg(refusalReason(rc)));
        return;
    }
    const QByteArray address = selected->address;
    selected = nullptr;
    linkedModule.clear(); // ended by the page, not lost
    if (communicator->disconnectDevice() != 0)
        return;
    clearFields();
    startReconnect(address);
}

void BluetoothModule::startReconnect(const QByteArray& address)
{
    stopReconnect();
    reconnectAddress = address;
    reconnectTimer = new QTimer(this);
    connect(reconnectTimer, &QTimer::timeout, this, &BluetoothModule::reconnectTick);
    reconnectTimer->start(kReconnectTickMs);
}

void BluetoothModule::stopReconnect()
{
    if (!reconnectTimer)
        return;
    reconnectTimer->stop();
    reconnectTimer->deleteLater();
    reconnectTimer = nullptr;
}

void BluetoothModule::reconnectTick()
{
    if (!communicator) {
        stopReconnect();
        return;
    }
    // The module, once the dongle lists it again: by its address, whatever
    // name or serial it advertises now.
    DeviceRow* found = nullptr;
    for (const auto& row : rows)
        if (!reconnectAddress.isEmpty() && row->address == reconnectAddress)
            found = row.get();
    if (!found)
        return;
    stopReconnect();
    selected = found;
    // The same attempt as "Connect": the button shows it and can end it, and
    // the list holds the module while the dongle, busy connecting, does not
    // report it.
    setConnectButton(ToggleButton::on);
    if (connectToRow(selected) == 0)
        nameEdit->setText(selected->nameItem.text());
    else
        setConnectButton(ToggleButton::off);
}

void BluetoothModule::LockDevice()
{
    if (!communicator)
        return;
    const int rc = communicator->lockModule();
    if (!logIfRefused("lock", rc)) {
        prompts().warning(tr("Device security"), tr("The module was not locked: %1.").arg(refusalReason(rc)));
        return;
    }
    // The transport learns of a lock only at the next connection: until
    // then the page knows it, and offers what a locked module takes.
    lockedByPage = true;
    disableModuleSettings();
    showPinButton->setEnabled(true);
}

void BluetoothModule::resetModule()
{
    if (reportIfLocked())
        return;
    // The module restarts and ends the connection: asked for, not lost.
    if (logIfRefused("reset", communicator->resetModule()))
        linkedModule.clear();
}

// ---- dongle

void BluetoothModule::processDongleFault()
{
    // Checks that piled up report the same fault: those delivered while the
    // switch goes off (the transport change processes events, and their
    // sender is no longer connected) or while the box is open show no
    // second box.
    if (fromStaleCommunicator() || dongleBoxOpen || dongleFaultSaid || !communicator)
        return;
    dongleBoxOpen = true;
    dongleFaultSaid = true;
    const bool telling = tellingLoss;
    if (enableSwitch->state() == LabelToggleSwitch::on) {
        enableSwitch->setState(LabelToggleSwitch::off);
        setConnectButton(ToggleButton::off);
    }
    tellingLoss = telling;
    tellLink(QStringLiteral("Failed to detect Bluetooth Dongle"),
             tr("Check if Bluetooth Dongle is connected to USB port\nand/or its drivers are properly installed."));
    dongleBoxOpen = false;
}

bool BluetoothModule::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &view && event->type() == QEvent::KeyPress)
        return tableKey(static_cast<QKeyEvent*>(event));
    if (watched == this && event->type() == QEvent::MouseButtonPress) {
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        if (selected && nameEdit->text().isEmpty())
            nameEdit->setText(selected->nameItem.text());
    }
    return false;
}
