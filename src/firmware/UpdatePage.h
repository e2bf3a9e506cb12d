#pragma once

#include "BasePage.h"
#include "CanDeviceUpdate.h"
#include "ControlUnitUpdate.h"
#include "ImageFiles.h"

#include <QByteArray>
#include <QList>
#include <QModelIndex>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class myTabWidget;
class Param;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class Y5ProtocolHandler;

// What a tab shows of the image opened: its file, version, release date
// (with its caption, only when the image has one) and whom it is for.
struct ImageRows
{
    QLabel* file = nullptr;
    QLabel* version = nullptr;
    QLabel* releaseDateCaption = nullptr;
    QLabel* releaseDate = nullptr;
    QLabel* target = nullptr;

    void build(QGridLayout* grid, const QString& targetCaption, int span);
    void show(const QString& path, const QString& versionText, const QString& date, bool withDate,
              const QString& targetText);
    void clear();
    // Each row's whole text as its tip when it is cut short.
    void watchTips(QObject* tips) const;
};

// The Update page: the control unit's firmware ("Control Unit" tab, its run
// in ControlUnitUpdate) and the firmware of one CAN device behind it ("CAN
// Devices" tab, its run in CanDeviceUpdate). GUI thread only; the updaters'
// signals arrive queued.
class UpdatePage : public BasePage
{
    Q_OBJECT
public:
    UpdatePage(CSntcMap* sentenceMap, Communicator* communicator, QWidget* parent, FeatureSupportTable* featureTable);
    ~UpdatePage() override;

    void processSentence(const QString& sentence) override { versionReceived(sentence); }
    void versionReceived(const QString& sentence);
    void connectionStatusChanged(bool linked) override;
    // The device information's labels empty and off: no unit is linked.
    void clearDeviceInfo();
    void setControlsEnabled(bool enabled);
    bool controlsEnabled() const { return m_controlsEnabled; }
    void updateChargingState(const QString& sentence);
    void warnIfCharging();

    // The page's tabs.
    myTabWidget* tabWidget = nullptr;

    // Set while a firmware update runs that closing the window would cut
    // off (the control unit's, or a CAN device's CANopen download): the
    // window refuses to close.
    std::atomic<bool> updateRunning{false};

    // Stops a running CAN device download and waits for its end (the window
    // calls it before the link and its handler go).
    void stopCanDownloads() { m_canUpdate.stopDownloads(); }

    // --- what the window sets when it builds the page (tests replace some)
    // The boxes keep their own defaults: the file dialog and the message
    // boxes of opening an image; chooseFile gets the start directory and
    // returns the chosen path (empty: none); showMessage shows one modal
    // message.
    std::function<QString(QWidget* parent, const QString& startDir)> chooseFile;
    std::function<void(QWidget* parent, const QString& text)> showMessage;
    // Titled modal notices: the charging warning and "Please log in first".
    std::function<void(const QString& title, const QString& text)> showNotice;
    // The "WARNING!" box before anything puts the unit into configuration
    // mode; true for Ok.
    std::function<bool()> confirmConfigurationMode;
    // The description of a CAN product code for "Target device:".
    std::function<QString(quint32 productCode)> canDeviceDescriber;
    // The CANopen download of a CAN device with a product code above 15.
    std::function<void(Communicator*, int deviceType, quint32 serial, const QByteArray& image)> startModuleBootloader;
    // A Yes/No question, No the default; true for Yes.
    std::function<bool(const QString& text)> askQuestion;
    // The factory reset's wait before the login (800 x 10 ms).
    int factoryResetWaitSteps = 800;

    // The control unit's update behind the Control Unit tab.
    ControlUnitUpdate* controlUnitUpdate() { return &m_update; }
    // The CAN device update behind the CAN Devices tab.
    CanDeviceUpdate* canDeviceUpdate() { return &m_canUpdate; }
    // The unit's configuration saved as before an update; false when it could not.
    bool saveConfiguration() const { return m_update.saveConfiguration(); }

    // --- Control Unit tab
    bool updateActive = false;
    // Shown while the update waits long for the unit's answer to its login.
    QPushButton* stopWaitButton = nullptr;
    // How long the login may wait unseen before the page says so.
    int unitWaitShowMs = 3000;
    QList<Param*> deviceInfoParams;
    QPushButton* openFirmwareButton = nullptr;
    QPushButton* startUpdateButton = nullptr;
    ImageRows unitImage;
    QLabel* statusText = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* setSerialButton = nullptr;
    QLineEdit* serialEdit = nullptr;
    QPushButton* setCustomerButton = nullptr;
    QLineEdit* customerEdit = nullptr;
    QLineEdit* featureSetEdit = nullptr;
    QList<QWidget*> accessControls;
    quint32 chargingMask = 0;
    bool loggedIn = false;
    // The image the serial updater writes; read by its thread during an
    // update, so it changes only through "Open firmware file...".
    QByteArray controlUnitImage;

    // --- CAN Devices tab
    QTreeWidget* deviceTree = nullptr;
    QPushButton* discoverButton = nullptr;
    QPushButton* openCanFirmwareButton = nullptr;
    ImageRows canImageRows;
    QLabel* canStatusText = nullptr;
    QProgressBar* canProgressBar = nullptr;
    QPushButton* updateFirmwareButton = nullptr;

public slots:
    void slotOpenFirmwareFileClicked(bool checked = false);
    void slotStartUpdateClicked(bool checked = false);
    void slotUpdateProgress(int value, int kind, QString text);
    void slotUpdateProgress(int value, int kind);
    void slotSerialNumberPressed();
    void slotSetCustomerIDPressed();
    void slotCanDevicesDiscover();
    void slotCanDevicesOpenFirmware();
    void slotCanDevicesStartUpdate();
    void slotCanDevicesProgress(int value);
    void slotCanDevicesStatusUpdate(int stage, int code, QString text);
    void slotCanDevicesStatusUpdate(int stage, int code);
    void slotCanDeviceListWidgetItemClicked(const QModelIndex& index);
    void slotCanDeviceOperationStatus(int status, int operation);
    void slotConfigParamUpdate(int id, uint32_t value);
    // The user chose a port (or another transport): a wait for the updated
    // unit ends with the link it was waiting on.
    void slotPortChosen();

private:
    QWidget* buildControlUnitTab(QWidget* parent);
    // The Control Unit tab's parts: the "Device Information" and "New
    // Firmware" groups, and its connections.
    QWidget* buildDeviceInformation();
    QWidget* buildNewFirmwareGroup();
    void connectControlUnitTab();
    QWidget* buildCanDevicesTab(QWidget* parent);
    void addDeviceInfoParam(const QString& caption, const QString& sentenceName, int field, int valueType);
    // The chosen file, or empty; remembers its folder for the next dialog.
    QString askForFirmwareFile();
    void resetNewFirmware();
    void connectProgress(Communicator* c);
    Y5ProtocolHandler* handler() const;
    // "Start update" and "Open firmware file..." as the link and the update allow.
    void refreshUpdateButtons();
    bool m_controlsEnabled = false;

    // The page as its control unit's update sees it.
    class ControlUnitSide final : public ControlUnitView
    {
    public:
        explicit ControlUnitSide(UpdatePage* page) : m_page(page) {}
        Y5ProtocolHandler* handler() const override;
        Communicator* transport() const override;
        bool isLinked() const override;
        bool canJobBusy() const override;
        const QByteArray& image() const override;
        QString shownImageVersion() const override;
        bool keepsStatistics(const QString& imageVersion) const override;
        void setUpdateActive(bool on) override;
        void setUpdateRunning(bool on) override;
        void refreshUpdateButtons() override;
        void setStatus(const QString& text) override;
        void showStatusLine() override;
        void showProgress(bool shown) override;
        void setBar(int value) override;
        void setBarValue(int value) override;
        void setBarBusy() override;
        void showStopWait(bool shown) override;
        void showMessage(const QString& text) override;
        bool ask(const QString& text) override;
        int unitWaitShowMs() const override;
        int factoryResetWaitSteps() const override;

    private:
        UpdatePage* m_page;
    };
    ControlUnitSide m_updateSide{this};
    ControlUnitUpdate m_update{&m_updateSide};

    // The page as its CAN device update sees it.
    class CanDeviceSide final : public CanDeviceUpdateView
    {
    public:
        explicit CanDeviceSide(UpdatePage* page) : m_page(page) {}
        Y5ProtocolHandler* handler() const override;
        bool isLinked() const override;
        bool unitUpdateActive() const override;
        void setUpdateRunning(bool on) override;
        void clearDevices() override;
        void addDevice(const QString& type, const QString& serial, const QString& version) override;
        void showImage(const QString& path, const QString& version, const QString& date, bool withDate,
                       const QString& target) override;
        void setStatus(const QString& text) override;
        void setBar(int value) override;
        void setBarBusy() override;
        void enableBar(bool enabled) override;
        void showBar() override;
        void enableDiscover(bool enabled) override;
        void enableOpen(bool enabled) override;
        void enableStart(bool enabled) override;
        void setBusyCursor(bool busy) override;
        bool confirmConfigurationMode() override;
        void showMessage(const QString& text) override;
        QString chooseFirmwareFile() override;
        QString describeDevice(quint32 productCode) const override;
        bool startModuleBootloader(int deviceType, quint32 serial, const QByteArray& image) override;

    private:
        UpdatePage* m_page;
    };
    CanDeviceSide m_canSide{this};
    CanDeviceUpdate m_canUpdate{&m_canSide};
};
