#pragma once

#include "BluetoothCommunicator.h"
#include "CommunicatorSelector.h"
#include "LabelToggleSwitch.h"
#include "TableView.h"
#include "ToggleButton.h"

#include <QByteArray>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class ButtonDelegate;
class QDialog;
class QKeyEvent;
class QLineEdit;
class QPushButton;

// The boxes the Bluetooth module page puts in front of the user. The page
// shows them through this interface so that a test can answer them without a
// modal box blocking it.
class BluetoothPrompts
{
public:
    virtual ~BluetoothPrompts() = default;
    // A box with an Ok button; returns when it is closed.
    virtual void warning(const QString& title, const QString& text) = 0;
    // Ok and Cancel; true for Ok.
    virtual bool confirm(const QString& title, const QString& text) = 0;
    // News of the link that may change while it is read: a box with an Ok
    // button that does not hold the caller. A later call while it is open
    // replaces it (in its place) rather than opening a second box.
    virtual void news(const QString& title, const QString& text) = 0;
};

// One module seen by the dongle's scan. A row is known by its three texts;
// the module behind it by its address.
struct DeviceRow
{
    QStandardItem idItem;     // scan index, decimal
    QStandardItem nameItem;   // advertised name
    QStandardItem serialItem; // the control unit's serial number, decimal
    QTimer expiryTimer;       // restarted whenever the module is reported again
    QByteArray address;       // six bytes as on the air; empty when unknown
};

// The digits of a text as bytes: all of its characters when each is a decimal
// digit, else nothing.
QByteArray digitsOf(const QString& text);

// The page of the control unit's Bluetooth module: switches the whole tool to
// the Bluetooth link and back, lists the modules the dongle sees, connects to
// one (answering its passkey request), and sets its name and PIN, locks it or
// resets it.
class BluetoothModule : public QWidget
{
    Q_OBJECT
public:
    explicit BluetoothModule(QWidget* parent = nullptr);
    ~BluetoothModule() override;

    // Replaces the message boxes (tests); null restores the real ones. The
    // page does not own it.
    void setPrompts(BluetoothPrompts* prompts);

    // The module the page connected carries the window's link (or is about
    // to): losing it without the user is a lost link.
    bool linkRunsOverModule() const { return !linkedModule.isEmpty(); }

public slots:
    void openConfigPage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void NewDeviceFound(BluetoothCommunicator::BTDevInfo device);
    void UpdateDeviceName();
    void UpdateDevicePIN();
    void Connected();
    void Disconnected();
    void LockDevice();
    void SetUserPasskeyFromDevice(BluetoothCommunicator::BTDevPasskey passkey);
    void setSelectedDevice(int row);
    void processDongleFault();
    void providePasskey();
    void passkeyRejected();
    void connectionTimedOut();
    void dongleFoundAgain();
    void connectionRequestStateChanged(ToggleButton::State state);
    void moduleDiscoveryStateChanged(LabelToggleSwitch::SwitchState state);

private:
    friend class TestBtDeviceList;
    friend class TestBtModule;

    void buildUi();
    class QGridLayout* buildDeviceColumn();
    class QGroupBox* buildSettingsBox();
    void buildDeviceTable();
    void buildPasskeyDialog();
    bool attachCommunicator();
    void detachCommunicator();
    void startSelectedThread();
    // Connects a signal of the attached transport to a slot of the page,
    // queued: it comes from the transport's thread. What is still on its way
    // from a transport detached meanwhile is dropped.
    template <typename Signal, typename Slot>
    void follow(BluetoothCommunicator* bt, Signal signal, Slot slot);
    // True for a signal of a transport that is no longer attached.
    bool fromStaleCommunicator() const;

    // The device list.
    void addOrUpdateRow(const BluetoothCommunicator::BTDevInfo& device);
    void rowTimerFired(DeviceRow* row);
    bool expireRow(DeviceRow* row);
    void refreshDeviceTable();
    void clearDeviceList();
    int connectToRow(DeviceRow* row);
    int rowIndex(const DeviceRow* row) const;
    void pickRow(const QModelIndex& index);
    void showSelection();
    void flashTableBorder();
    // The table's keys: the arrows pick a row, Return connects it.
    bool tableKey(QKeyEvent* event);
    // A connection asked for with the row picked, as a double click does.
    void connectPicked();

    bool reportIfLocked();
    void disableModuleSettings();
    void enableModuleSettings();
    void setModuleSettingsEnabled(bool on);
    void clearFields();
    void forgetConnection();
    void maskPin();
    void setConnectButton(ToggleButton::State state);
    // A connection attempt ended by the module, the dongle or the time-out:
    // the tool's link goes back to the one before Bluetooth, and the user is
    // told why and what the tool does now.
    void attemptFailed(const QString& title, const QString& why);
    void resetModule();
    void passkeyOk();
    void passkeyCancel();
    void showDevicePin();
    void hideDevicePin();
    void linkLost(const QByteArray& module);
    // A box of the link: news while a lost link is being told (it replaces
    // that box), else a warning of its own.
    void tellLink(const QString& title, const QString& text);
    void startReconnect(const QByteArray& address);
    void stopReconnect();
    void reconnectTick();

    BluetoothPrompts& prompts();

    BluetoothCommunicator* communicator = nullptr;
    TableView view;
    LabelToggleSwitch* enableSwitch = nullptr;
    ToggleButton* connectButton = nullptr;
    QLineEdit* nameEdit = nullptr;
    QLineEdit* pinEdit = nullptr;
    QStandardItemModel model;
    QString devicePin;
    QString typedPin;
    CommunicatorSelector::Selection rememberedSelection = CommunicatorSelector::NoSelection;
    QTimer dongleCheckTimer;
    QPushButton* lockButton = nullptr;
    QPushButton* updatePinButton = nullptr;
    QPushButton* showPinButton = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* updateNameButton = nullptr;
    QDialog* passkeyDialog = nullptr;
    bool switchIdle = true;
    // Rows keep their address while listed, so the selection can point at one.
    std::vector<std::unique_ptr<DeviceRow>> rows;
    DeviceRow* selected = nullptr;

    QLineEdit* passkeyEdit = nullptr;
    ButtonDelegate* delegate = nullptr;
    QTimer* reconnectTimer = nullptr;
    std::vector<LabelToggleSwitch::SwitchState> pendingSwitch;
    bool dongleBoxOpen = false;
    // "Lock device" went to the connected module (the transport reads the
    // lock only as a module connects).
    bool lockedByPage = false;
    // A connection the page asked for that the module has not completed
    // yet (not ended by the user).
    bool attempting = false;
    // Counts attachments and detachments: a signal queued during one is
    // not for a later one (a new transport may even take the old one's
    // address).
    quint64 attachments = 0;
    QByteArray reconnectAddress;
    // The address of the module the page connected; empty while none is.
    QByteArray linkedModule;
    // A lost link is being told: what becomes of the reconnection, or of an
    // attempt the user makes in its place, replaces its box (a box on it
    // would contradict its "stays on"), until the link is back or Bluetooth
    // is switched off.
    bool tellingLoss = false;
    // The missing dongle was said: once, until it is found again or
    // Bluetooth is switched on again.
    bool dongleFaultSaid = false;
    BluetoothPrompts* customPrompts = nullptr;
    std::unique_ptr<BluetoothPrompts> boxes;
};
