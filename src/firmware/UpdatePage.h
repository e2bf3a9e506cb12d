#pragma once

#include "BasePage.h"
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
class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class Y5CanFwUpdater;
class Y5ProtocolHandler;

// One discovered CAN device, one row of the device list.
struct CanDeviceListEntry
{
    quint16 typeId = 0;
    quint32 serial = 0;
    quint32 softwareVersion = 0;
    QTreeWidgetItem* item = nullptr; // owned by the entry
    bool valid = false;
};

// The Update page: the control unit's firmware ("Control Unit" tab) and the
// firmware of one CAN device behind it ("CAN Devices" tab). GUI thread only;
// the updaters' signals arrive queued.
class UpdatePage : public BasePage
{
    Q_OBJECT
public:
    UpdatePage(CSntcMap* sentenceMap, Communicator* communicator, QWidget* parent, FeatureSupportTable* featureTable);
    ~UpdatePage() override;

    void processSentence(const QString& sentence) override { versionReceived(sentence); }
    void versionReceived(const QString& sentence);
    void connectionStatusChanged(bool linked) override;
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
    void stopCanDownloads();

    // Opens a CAN-device image ("Open firmware file" of the CAN Devices tab);
    // true when it is loaded. The caller marks it loaded.
    bool openCanFirmwareFile();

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
    // What the window hands over; unset, the page does without it: updates
    // that need the configuration saved are refused (it is never put at
    // risk), no device is found, no statistics are exported.
    // Saves the unit's configuration before a control-unit update; false
    // when it could not.
    std::function<bool()> saveConfiguration;
    // Whether the unit's configuration was read; an update that must save it
    // first is refused until then.
    std::function<bool()> configurationRead;
    // Whether the configuration is being read now.
    std::function<bool()> configurationLoading;
    // The statistics export before an update.
    std::function<bool()> exportStatistics;
    // Why the last export failed (the damaged values it names); may be empty.
    std::function<QString()> statisticsProblem;
    // A Yes/No question, No the default; true for Yes.
    std::function<bool(const QString& text)> askQuestion;
    // "Export Statistics" and "Import Statistics" allowed (false while a
    // control-unit update runs).
    std::function<void(bool allowed)> enableStatisticsActions;
    // The window's serial number of the linked unit, for an image when the
    // link has not identified the unit itself.
    std::function<quint32()> bmsSerialNumber;
    // The discovery engine and the route-frame updater.
    struct DiscoveredDevice
    {
        quint16 typeId = 0;
        quint32 serial = 0;
        quint32 version = 0;
    };
    std::function<int()> discoverListSize;
    std::function<bool(quint8 index, DiscoveredDevice* device)> discoverListEntry;
    std::function<bool()> canJobsBusy;
    std::function<bool()> canJobsPresent;
    std::function<void()> startCanDiscovery;
    Y5CanFwUpdater* canUpdater = nullptr;
    // The factory reset's wait before the login (800 x 10 ms).
    int factoryResetWaitSteps = 800;

    // --- Control Unit tab
    bool updateActive = false;
    // An update's outcome, or why it did not start, is on the page: it stays
    // through link changes until the user opens a file or starts again.
    bool outcomeShown = false;
    // Shown while the update waits long for the unit's answer to its login.
    QPushButton* stopWaitButton = nullptr;
    // How long the login may wait unseen before the page says so.
    int unitWaitShowMs = 3000;
    QList<Param*> deviceInfoParams;
    QPushButton* openFirmwareButton = nullptr;
    QPushButton* startUpdateButton = nullptr;
    QLabel* fileValue = nullptr;
    QLabel* versionValue = nullptr;
    QLabel* releaseDateCaption = nullptr;
    QLabel* releaseDateValue = nullptr;
    QLabel* targetSerialValue = nullptr;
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
    // The loaded image's own version (without the "v" shown).
    QString controlUnitImageVersion;
    // The unit the loaded image is for: the open checked it against the unit
    // of that moment, the start checks it against the unit linked then.
    ControlUnitImageTarget controlUnitImageTarget;

    // --- CAN Devices tab
    QTreeWidget* deviceTree = nullptr;
    QList<CanDeviceListEntry*> deviceEntries;
    QPushButton* discoverButton = nullptr;
    QPushButton* openCanFirmwareButton = nullptr;
    QLabel* canFileValue = nullptr;
    QLabel* canVersionValue = nullptr;
    QLabel* canReleaseDateCaption = nullptr;
    QLabel* canReleaseDateValue = nullptr;
    QLabel* targetDeviceValue = nullptr;
    QLabel* canStatusText = nullptr;
    QProgressBar* canProgressBar = nullptr;
    QPushButton* updateFirmwareButton = nullptr;
    bool canImageLoaded = false;
    quint8 selectedRow = 255;
    QByteArray canImage;
    quint16 canProductCode = 0;

    // Device type t against image product code c: above 15 the upper bits
    // count, up to 15 the whole code, never across.
    static bool deviceMatches(quint16 typeId, quint16 productCode);
    // The "Firmware Version" column of a device.
    static QString versionColumnText(quint16 typeId, quint32 version);
    // Major and minor of a version text ("2.10.1" -> 2, 10); false when it
    // does not start with digits.
    static bool versionPair(const QString& text, int* major, int* minor);
    // An update from one version to the other crosses 2.7 (either way): the
    // unit's factory defaults must be restored before it.
    static bool crossesFactoryResetLine(const QString& unitVersion, const QString& imageVersion);

    void clearCanDeviceList();
    void addCanDeviceRow(quint16 typeId, quint32 serial, quint32 version);
    void fillCanDeviceList();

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
    QWidget* buildCanDevicesTab(QWidget* parent);
    void addDeviceInfoParam(const QString& caption, const QString& sentenceName, int field, int valueType);
    // The chosen file, or empty; remembers its folder for the next dialog.
    QString askForFirmwareFile();
    void resetNewFirmware();
    void connectProgress(Communicator* c);
    Y5ProtocolHandler* handler() const;
    Y5CanFwUpdater* updater() const;
    // A route update, a CAN device download or another CAN job runs.
    bool canUpdateBusy() const;
    // The configuration-mode question answered Yes while its link session lasts.
    bool confirmedInItsSession();
    void failStart(const QString& text);
    // Ends the update on the page with its outcome shown. A failure after the
    // unit's factory reset also says that it was reset, and what became of
    // its saved configuration.
    void endUpdate(const QString& text, int barValue, bool failed = true);
    // What a failure after the update's factory reset adds to its text; the
    // unit's saved configuration is then kept for its next update.
    QString factoryResetNote();
    // The kept copy of the unit (serial) is its configuration rather than
    // what the unit holds: a factory reset or a write-back left it so.
    static bool keptCopyIsTheUnits(quint32 serial);
    // The image is in: the kept copy is due to go back into the unit.
    void markKeptCopyDue();
    // "Start update" and "Open firmware file..." as the link and the update allow.
    void refreshUpdateButtons();
    void watchUnitWait();
    QString unitWaitText() const;
    void slotStopWaitClicked();
    // The update's image is written and the page waits for its unit to come
    // back (link down, or its bootloader still answering).
    bool waitingForUpdatedUnit() const;
    // Ends that wait on the page (the update did not finish) with why.
    void leaveUnitWait(const QString& why);
    // The shown outcome follows the unit as a new session finds it.
    void refreshOutcome();
    // A session with a unit the shown outcome does not speak of ends it on
    // the page.
    void dropOutcomeOfOtherUnits();
    // A link session began (the unit's version reply was taken): after the
    // image went in, it tells how the update went.
    void sessionStarted();
    // After the restore: the update ends once the configuration has been
    // read back from the unit.
    void watchReload();
    // Linked to a unit other than the one being updated (its serial number
    // in serial).
    bool answersAnotherUnit(Y5ProtocolHandler* h, quint32* serial) const;
    // The start's check before the update's login and its image: the unit
    // behind the port is asked who it is, and must be the one whose update
    // was started; otherwise the start stops and says why (false).
    bool updatedUnitAnswers(Y5ProtocolHandler* h);
    // Why a control-unit update must not start now; empty when it may.
    QString startRefusal(Y5ProtocolHandler* h, bool saveFirst) const;
    // The serial number an image's lock is compared with: the unit the link
    // identified, else the window's.
    quint32 unitSerialForImage(Y5ProtocolHandler* h) const;
    // A SHA-1 image for a "BMS3" unit, whole legacy frames for any other.
    static bool imageFitsUnit(const QByteArray& image, const QString& deviceKind);
    bool m_controlsEnabled = false;
    // What the shown outcome says of the unit, for refreshOutcome.
    enum class OutcomeState { Other, InBootloader };
    OutcomeState m_outcomeState = OutcomeState::Other;
    // One control-unit update from its start on. Only a new start replaces
    // it: after the end the shown outcome still asks which unit it was for.
    struct UpdateRun
    {
        bool imageWritten = false;       // the updater reported the image written
        bool restoreSeen = false;        // the configuration restore began after it
        bool awaitReload = false;        // the restore ended; the configuration is read back
        int idleReloadTicks = 0;         // ticks linked meanwhile with no reading running
        bool linkedSinceRestore = false; // a link came up after the restore's reset
        bool reloadRan = false;          // and the configuration was being read on it
        // The unit the update is for (its serial number), when it read.
        quint32 unitSerial = 0;
        bool unitSerialKnown = false;
        // Its factory defaults went out before the image: it has lost its
        // configuration until the restore after the update.
        bool factoryReset = false;
    };
    // What the shown failure adds after the factory reset (also after a
    // status line that comes later); empty when nothing.
    QString m_outcomeNote;
    // The units the shown outcome speaks of (the updated one, the one linked
    // when it came); empty when none is known.
    QList<quint32> m_outcomeUnits;
    UpdateRun m_run;
    // The wait the page shows with "Stop waiting"; ends with every update.
    struct UnitWait
    {
        int kind = 0; // 0 none, 1 the restore's login, 2 the updated unit
        qint64 sinceMs = -1;
        QString textBefore;
    };
    UnitWait m_wait;
    QTimer* m_unitWaitTimer = nullptr;
};
