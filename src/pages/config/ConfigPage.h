#pragma once

#include "BasePage.h"
#include "CanDeviceJobs.h"
#include "CellModelParamHost.h"
#include "ConfigFileLoad.h"
#include "ConfigurationRestore.h"
#include "ParamReplies.h"
#include "ScibJobs.h"
#include "SplitterSetUp.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class ConfigParam;
class MainWindowServices;
class canConfig;
class ConfiguredTable;
class TempBreakOutBoardSupport;
class QCheckBox;
class QComboBox;
class QDialog;
class QLineEdit;
class QSpinBox;
class UnconfiguredTree;
class ConfigPrompter;
class SessionMark;
class MyGroupBox;
class ConfigParamLoader;
class QGridLayout;
class QKeyEvent;
enum class TypedRefusal;
class QGroupBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QValidator;
class ToshibaSCiBConfiguredTable;
class ToshibaSCiBModuleConfig;
class ToshibaSCiBUnconfiguredTree;
class QThread;
class SignalWindowTab;
class TemperatureCalibrationWindow;
class Tip;
class UserQuestionAsker;
class WidgetFold;
class Y5ProtocolHandler;
class myTabWidget;
struct ConfigParamSlot;
namespace ConfigFile {
struct Entry;
}

// The Configuration page (page 2): the editors of the unit's configuration
// parameters and their shared value records, the "CF2" exchange, the edit
// and commit cycle, the consistency rules, widget groups, the tab container
// and the routing of received sentences. What the page needs of the rest of
// the program the window hands it when it builds it (the protocol handler,
// its services, the CAN module service, the hooks below). One file per
// concern; the page's members:
//   ConfigPage.cpp           construction, the reading of all parameters
//                            (loader, progress dialog, reply wait), sending
//   ConfigPageFactory.cpp    editor factory, registry, the standard row
//   ConfigPageConversion.cpp value display, submit, "CF2" replies
//   ConfigPageEditCycle.cpp  edit marks and the focus-change commit
//   ConfigPageGroups.cpp     widget groups, LTO ranges, pin functions
//   ConfigPageRules.cpp      interdependent parameter rules
//   ConfigPageRouting.cpp    sentence routing, link state, unit generation
//   ConfigPageTabs.cpp       the tab list and the Management tab
//   ConfigPageAccess.cpp     access levels, login, logout, passwords
//   ConfigPageLoading.cpp    the load question, adapting the page to the
//                            firmware (tabs, item lists), what is read, the
//                            end of a completed reading
//   ConfigPageActions.cpp    device actions, saving a ".bcf" file and its
//                            password steps, the per-serial cache
// The tab builders (tabs/, in the page's library; a name without ".cpp"
// stands for its .h and .cpp):
//   tabs/GeneralTab.cpp      General (GeneralTab.h: its widgets others reach;
//                            CurrentSensorCompensation: its current window)
//   tabs/CanTab.cpp          CAN
//   tabs/ChargingTab.cpp     Charging and the charger group (chargingtabs.qrc)
//   tabs/SocSohTab.cpp       SOC / SOH
//   tabs/ProtectionsTab.cpp, tabs/WarningsTab.cpp, tabs/ReductionsTab.cpp
//                            the limit tabs, built of tabs/LimitBlock
//   tabs/ControlsTab.cpp     Controls
//   tabs/IoPinsTab.cpp       I/O Pins
//   tabs/CgmsMapTab.cpp      CGMs Map: the stored module records
//   tabs/CanDevicesTab.cpp   CAN Devices: discovery, the module map and its
//                            commit, per-module commit, CAN speed change
//   tabs/ScibTab.cpp         Toshiba SCiB; its jobs are ScibJobs (src/can),
//                            the page's side of them tabs/ScibJobsSide.h
//   tabs/MasterSlaveTab.cpp  Master/Slave; the CAN Splitter set-up is
//                            SplitterSetUp (src/can), the page's side of it
//                            tabs/SplitterSide.h
//   tabs/TabRows             the tabs' parameter tables
//   tabs/ModuleMapping       the stored module mapping as the CAN Devices
//                            and SCiB tabs read and write it
// Classes of their own the page holds or uses (each a .h and a .cpp):
//   ConfigFileLoad           loading a ".bcf" file into the unit, behind
//                            ConfigFileLoadView (the page's side of it,
//                            FileLoadSide, in ConfigPageActions.cpp)
//   ParamReplies             the reply wait and the unanswered writes
//   CanDeviceJobs (src/can)  the CAN Devices tab's jobs: discovery, the
//                            commits, the CAN speed change, what each job's
//                            report does; the page only draws for them
//                            (tabs/CanJobsSide.h, in tabs/CanDevicesTab.cpp).
//                            joinCanDevices joins the CAN module service to
//                            them, as joinCanSplitter (tabs/MasterSlaveTab.cpp)
//                            and joinScibModules (tabs/ScibTab.cpp) join theirs
//   ConfigPrompter           the page's questions and file dialogs
//   ParamConversion          raw words <-> shown values (no widgets)
//   CurrentSensorActions     the General tab's current sensor buttons;
//                            joinCurrentSensorToPage joins the sensor
//                            service to them and to the page
//   TemperatureCalibrationWindow, TemperatureCalibrationMath
//                            "Calibrate External Temperature ..."
//   ConfigFile, ParamCache   the ".bcf" format and the per-serial store
//                            (library bms_config_file, no widgets)
//   SentencePump             every received line to the pages, the CAN
//                            objects and the root map; ConfigPageLink joins
//                            the pump to the transport, the page to the
//                            pump, the focus-change commit and the
//                            transport's CAN update reports
class ConfigPage : public BasePage, public CellModelParamHost
{
    Q_OBJECT
public:
    // Edit state of a parameter (ConfigParam::editState).
    enum EditState { NoValue = 0, Shown = 1, SubmitRequested = 2, Edited = 3, Sent = 4 };

    // Widget groups the page itself hides at construction.
    static constexpr int kWidgetGroupsHiddenAtStart[] = {6, 1, 2, 3, 4, 5, 11, 12};
    // An editor whose parameter has no value: nothing readable in it.
    static constexpr const char* kNoValueEditorStyle =
        "QLineEdit, QSpinBox, QComboBox{color: white; background: white;}";

    ConfigPage(CSntcMap* sentenceMap, Communicator* communicator, QWidget* parent, FeatureSupportTable* featureTable);
    ~ConfigPage() override;

    // The page's share of every received sentence.
    void processSentence(const QString& sentence) override { receiveSentence(sentence); }
    void connectionStatusChanged(bool linked) override { setConnected(linked); }
    void applicationFocusChanged(QWidget* old, QWidget* now) override { commitEditedParams(old, now); }
    bool eventFilter(QObject* watched, QEvent* event) override;

    void receiveSentence(const QString& sentence);
    void setConnected(bool linked);
    void commitEditedParams(QWidget* old, QWidget* now);

    // --- editors and value records (factory)
    // Makes the editor of the kind, binds it to the value record of the id
    // and registers the parameter. Null for kinds the page does not make
    // (8-12, above 13); the parameter is registered all the same. A
    // negative id makes an editor without parameter. GUI thread, while the
    // tabs are built.
    QWidget* createParamWidget(const QString& name, int kind, int id, int valueType, double minimum, double maximum,
                               int offset, double scale, ConfigParam** out = nullptr, int featureId = -1,
                               bool isFloat = false, uint32_t hexLow = 0, uint32_t hexHigh = 0xFFFFFFFFu) override;
    // The same with offset 0 and scale 10^-decimals.
    QWidget* createParamWidgetByDecimals(const QString& name, int kind, int id, int valueType, double minimum,
                                         double maximum, int decimals, ConfigParam** out = nullptr,
                                         int featureId = -1, bool isFloat = false, uint32_t hexLow = 0,
                                         uint32_t hexHigh = 0xFFFFFFFFu) override;
    ConfigParam* addConfigParam(const QString& name, QWidget* widget, int kind, int id, int valueType, int decimals,
                                double minimum, double maximum, int offset, double scale, ConfigParam** out,
                                int featureId, bool isFloat, uint32_t hexLow, uint32_t hexHigh);
    // A bare parameter (no editor) of id paramId needing feature featureId.
    ConfigParam* addConfigParam(int paramId, int featureId);
    ConfigParamSlot* paramSlot(int paramId) const { return m_slots.value(paramId); }
    const QList<ConfigParam*>& configParams() const { return m_params; }
    int paramIndex(const ConfigParam* param) const { return m_params.indexOf(const_cast<ConfigParam*>(param)); }

    // The standard parameter row for the tab builders: a group (grid in a
    // MyGroupBox in a WidgetFold registered as a feature group that hides
    // when none of its members shows), then one row per parameter: caption
    // in column 0, editor in 1, unit in 2, each registered under the
    // parameter's feature, and a hover tip on the editor. Texts are passed
    // translated.
    WidgetFold* createParamGroup(const QString& title, QGridLayout** grid);
    struct ParamRow
    {
        QLabel* caption = nullptr;
        QWidget* editor = nullptr;
        QLabel* unit = nullptr;
        Tip* tip = nullptr;
        ConfigParam* param = nullptr;
    };
    ParamRow addParamRow(QGridLayout* grid, int row, const QString& caption, const QString& unit,
                         const QString& tipText, const QString& name, int kind, int id, int valueType,
                         double minimum, double maximum, int offset, double scale, int featureId,
                         uint32_t hexLow = 0, uint32_t hexHigh = 0xFFFFFFFFu);
    // Combo box items carry the raw value as item data.
    static void addComboItem(QWidget* comboBox, const QString& text, int rawValue);

    // Hex CAN identifier validators: 29-bit (8 digits), 11-bit (3), 13-bit
    // (4), and a second 11-bit one. Each keeps a longer number or a minus
    // sign as typed: the commit shows the limit, or refuses the sign.
    enum CanIdValidator { CanId29Validator = 0, CanId11Validator = 1, CanId13Validator = 2, CanId11BValidator = 3 };
    QValidator* canIdValidator(int which) const { return m_canIdValidators.value(which); }

    // --- values
    // Shows the record's value in the editor and runs the page's reactions
    // to the id.
    void refreshParamWidget(ConfigParam* param, bool versionKnown);
    // Reads the editor and writes the word; true when it was written.
    bool submitParam(ConfigParam* param);
    // GUI thread: a received "CF2" reply; stores the value, ends a wait for it.
    void parseParamReply(const QString& line);
    // The value the unit last reported (0 when no parameter has the id).
    uint32_t paramValue(int id) const;
    uint32_t getParamValue(int id) const;
    QString paramText(int id) const override;
    bool submitParamText(int id, const QString& text) override;
    bool paramWord(int id, const QString& text, quint32* word) const override;
    bool runJob(const Job& job, JobRunner::Finished finished, JobRunner::Progress progress = {}) override;
    QString linkedUnitSerial() const override;
    JobRunner* jobRunner() const { return m_jobRunner; }
    // Where the page's jobs run (the window's runner). Once, when the page
    // is built.
    void setJobRunner(JobRunner* runner) { m_jobRunner = runner; }
    bool answeredInSession(const std::function<bool()>& ask) override;
    quint64 linkSession() const override;
    void awaitWriteAnswers(const QList<int>& ids, QList<int>* unconfirmed) override;
    // The page's services, also for the cell model page.
    // As BasePage's, through the page's own protocol handler.
    // A reset ("RS1,") is followed by resetAccessLevelUi, as by sendReset.
    void sendSentence(const QString& name, const QString& parameters, unsigned delayMs, int timeoutMs) override;
    // Every reset the page sends: "RS1,", then the level is unknown until
    // the unit answers the query that follows its next version reply.
    void sendReset(unsigned delayMs);
    // After every reset, whoever sent it: the level is unknown until the
    // unit answers the query that follows its next version reply.
    void unitWasReset();
    // The unit's firmware said it started again (the link's start banner).
    void unitRestarted();
    QWidget* registerFeatureWidget(QWidget* widget, int featureId, int mode) override
    {
        return BasePage::registerFeatureWidget(widget, featureId, mode);
    }
    // The firmware version text the feature tests use.
    QString versionText(bool versionKnown) const;
    bool isEditingAllowed(const QString& versionText) const;
    // The actions that write to the unit or its CAN devices may start: linked
    // at a level that edits.
    bool editingActionsAllowed() const { return connected && isEditingAllowed(versionText(true)); }
    bool isFeatureReportedByDevice(int featureId) const;
    // Where written words go; by default the protocol handler.
    void setParamWriter(std::function<bool(int id, uint32_t word)> writer) { m_paramWriter = std::move(writer); }

    // --- edit cycle
    void submitParamByIndex(int index);
    // The editor shows the unit's value again; the edit is dropped unwritten.
    void takeBackEdit(ConfigParam* param);
    // Edits not yet written whose link session has ended (all: every one,
    // the session or the unit's run being over) are dropped, their editors
    // show the unit's value, and the window says so once.
    void dropEndedEdits(bool all, bool unitRestarted = false);
    // Whether the edit still belongs to the link session that runs now.
    bool isEditOfThisSession(const ConfigParam* param) const;
    // A parameter as the window shows it: the caption beside its editor in
    // quotes, and the tab it is on ("\"Number of BMS\" on the Master/Slave
    // tab"); empty for an id the page does not know.
    QString shownName(int id) const;
    QString shownName(const ConfigParam* param) const;

    // --- widget groups and firmware gating
    void addToWidgetGroup(QWidget* widget, int group);
    void setWidgetGroupVisible(int group, bool visible);
    void showWidgetGroupCount(int group, int count);
    QList<QWidget*> widgetGroup(int group) const { return m_widgetGroups.value(group); }
    bool isLtoSupportEnabled() const { return m_ltoSupport; }
    void updateLtoSupport();
    void applyCellVoltageRanges(const QString& versionText, bool versionKnown);
    bool isPinFunctionAssigned(int function) const;

    // --- consistency rules
    void processInterdependentParams(int index);
    // The CAN speed change the rules start when 0x0C02 changes.
    void setCanSpeedChange(std::function<void(int speedCode)> change) { m_canSpeedChange = std::move(change); }
    // Shows or hides the Status page's state-of-health value (shown with
    // estimator 1); the window connects it.
    void setSohVisibility(std::function<void(bool shown)> show) { m_showSoh = std::move(show); }
    // How the page runs its modal warning boxes; tests replace it.
    void setModalBoxRunner(std::function<void(QMessageBox*)> runner) { m_runModalBox = std::move(runner); }

    // --- access and device state
    int accessLevel = 0;              // from the unit's "PW1" reply
    bool manualChargerIdControl = false;
    uint8_t chargingState = 0;        // bits 0-2 from "CS1".."CS3"
    bool authenticationFailed = false;
    QString rememberedPassword;
    // The last answer to a password sentence: 0-2 "PW1" level, 3 "PW1,?",
    // 4 "PW2" accepted, 5 "PW2" refused.
    int passwordReplyState = 0;
    void updateAccessLevelUi(const QString& line);
    void storePasswordReply(const QString& line);
    void updateButtonsEnabled();
    void updateButtonsEnabledNow();
    void resetAccessLevelUi();
    // Login and password dialogs; by default Qt's.
    void setPrompter(ConfigPrompter* prompter) { m_prompter = prompter; }
    ConfigPrompter* prompter();
    // Whether the unit's firmware is being updated (the remembered password
    // is then sent without asking).
    void setUpdateInProgressProbe(std::function<bool()> probe) { m_updateInProgress = std::move(probe); }
    int unitGeneration() const { return hardwareKind; }
    bool isUnitGenerationKnown() const { return hardwareKindKnown; }
    void updateChargingState(const QString& line);

    // --- the tabs
    // False: the parameter tabs are built empty (tests of the page's own
    // machinery that want no declared parameters).
    static bool buildParameterTabs;
    SignalWindowTab* createManagementGroups(QWidget* parent);
    // Builders of the parameter tabs; each returns its tab page.
    SignalWindowTab* createGeneralTab(QWidget* parent);
    SignalWindowTab* createCanTab(QWidget* parent);
    SignalWindowTab* createChargingTab(QWidget* parent);
    SignalWindowTab* createSocSohTab(QWidget* parent);
    SignalWindowTab* createProtectionsTab(QWidget* parent);
    QWidget* createProtectionGroup(int editorWidth);
    SignalWindowTab* createWarningsTab(QWidget* parent);
    QWidget* createWarningGroup(int editorWidth);
    SignalWindowTab* createReductionsTab(QWidget* parent);
    QWidget* createReductionGroup(int editorWidth);
    SignalWindowTab* createControlsTab(QWidget* parent);
    SignalWindowTab* createIoPinsTab(QWidget* parent);
    void createCgmMappingParams();
    SignalWindowTab* createCgmsMapTab(QWidget* parent);
    SignalWindowTab* createCanDevicesGroup(QWidget* parent);
    SignalWindowTab* createScibTab(QWidget* parent);
    SignalWindowTab* createMasterSlaveTab(QWidget* parent);
    // Parts of the Charging, SOC / SOH and General tabs.
    QWidget* createChargingTuningGroup(int editorWidth);
    QGroupBox* createBatteryEstimatorGroup(QWidget* tab);
    QGroupBox* createSocAdjustmentGroup();
    QWidget* createDistanceGroup(int editorWidth);
    QWidget* createUserSocGroup(int editorWidth);
    QGroupBox* createBroadcastPeriodGroup(int editorWidth);
    QGroupBox* createBatteryPackGroup(int editorWidth);
    QGroupBox* createCurrentSensorGroup();
    // Called at the end of every value refresh.
    void updateCurrentSensorInfo(ConfigParam* param, uint32_t value, const QString& version);
    QComboBox* socEstimatorCombo = nullptr;
    QPushButton* setSocButton = nullptr;
    // The General tab's widgets other code reaches (GeneralTab.h).
    struct GeneralTabWidgets* general = nullptr;
    // The external temperature calibration window ("Calibrate External
    // Temperature ..."), built hidden when first asked for.
    TemperatureCalibrationWindow* temperatureCalibrationWindow();


    // --- Toshiba SCiB tab (tabs/ScibTab.cpp)
    QPushButton* scibDiscoverButton = nullptr;
    QSpinBox* scibParallelStringsBox = nullptr;
    QPushButton* scibCommitButton = nullptr;
    ToshibaSCiBConfiguredTable* scibTable = nullptr;
    ToshibaSCiBUnconfiguredTree* scibList = nullptr;
    // The SCiB module mapping editors, written on every change.
    struct ScibModuleRecord
    {
        QLineEdit* serialEdit = nullptr;
        QLineEdit* stringEdit = nullptr;
        QLineEdit* cellCountEdit = nullptr;
    };
    QLineEdit* scibModuleCountEdit = nullptr;
    QList<ScibModuleRecord> scibModuleRecords;
    void loadConfiguredScibModules();
    // The end of a load and a lost link, as the SCiB tab sees them.
    void finishScibLoad();
    void resetScibTab();
    // Its two buttons as the user's level and the tab's own state allow.
    void refreshScibButtons();
    // The tab's jobs: the discovery and the mapping's commit (src/can).
    ScibJobs& scibJobs() { return m_scibJobs; }

    // CAN tab groups (w: the numeric editors' width) and the editors the
    // CAN device actions read.
    QWidget* createCanBusGroup(int w);
    QWidget* createCanModulesGroup(int w);
    QWidget* createCanopenGroup(int w);
    QWidget* createCanMasterSlaveGroup(int w);
    QWidget* createCanSplitterGroup(int w);
    QWidget* createCanInterfaceGroup(int w);
    QComboBox* can1SpeedBox = nullptr;
    QCheckBox* extendedIdBox = nullptr;
    QLineEdit* deviceBaseIdEdit = nullptr;

    // Stored module mapping: the editors of module m's serial, string and
    // cell count, and its "Commit" button on the CGMs Map tab (1 to 16).
    struct ModuleRecord
    {
        QWidget* serialEdit = nullptr;
        QWidget* stringEdit = nullptr;
        QWidget* cellCountEdit = nullptr;
        QPushButton* commitButton = nullptr;
    };
    static constexpr int kModuleRecords = 32;
    ModuleRecord moduleRecords[kModuleRecords];
    QWidget* moduleCountEdit = nullptr;
    QComboBox* cgmTypeBox = nullptr;
    QWidget* createCgmMappingGroup();

    // CAN Devices tab.
    QPushButton* discoverButton = nullptr;
    QSpinBox* parallelStringsBox = nullptr;
    QPushButton* commitButton = nullptr;
    QPushButton* advancedButton = nullptr;
    // "Advanced configuration...": the temperature board power window, a
    // window of its own owned by the page; it hears every "CN1" line while
    // it is open.
    TempBreakOutBoardSupport* tempBoardWindow = nullptr;
    void passToTempBoardWindow(const QString& line);
    ConfiguredTable* configuredTable = nullptr;
    UnconfiguredTree* unconfiguredTree = nullptr;
    QProgressDialog* gen2ProgressDialog = nullptr;
    // The CAN Devices tab's jobs and what their last discovery found.
    CanDeviceJobs& canJobs() { return m_canJobs; }
    // Fills the table from the stored module mapping (end of a load).
    void loadConfiguredCanDevices();
    // The section after a lost link: no discovery, no buttons, empty lists.
    void clearCanDevicesSection() { m_canJobs.clearFound(); }
    // "Discover Devices" and "Commit Configuration" as the user's level and
    // the section's own state allow, unless a CAN job holds them.
    void refreshCanDeviceButtons() { m_canJobs.refreshButtons(); }
    // The per-module "Commit" buttons of the CGMs Map tab.
    void setModuleCommitButtonsEnabled(bool on);
    // Writes a pending edit of the CAN1 speed and waits for the unit's
    // echo: true when the unit, still the one asked, holds speedCode.
    bool unitStoredCanSpeed(uint8_t speedCode, const SessionMark& asked);
    // Shows the speed code in "CAN1 Speed:" and writes it to the unit,
    // unless the unit holds it (an edit not yet written is only taken back).
    void putCanSpeedBack(int code);
    // How the page pauses after the reset; tests replace it.
    void setResetPause(std::function<void(int ms)> pause) { m_canJobs.setResetPause(std::move(pause)); }
    // The CAN module service behind the CAN Devices tab, the CAN speed
    // change and the current sensor's frames; joinCanDevices hands it over.
    void setCanDeviceService(canConfig* service) { m_canJobs.setService(service); }
    canConfig* canService() const { return m_canJobs.service(); }

    myTabWidget* tabWidget = nullptr;
    QWidget* canDevicesTab = nullptr;
    QWidget* scibTab = nullptr;
    QWidget* masterSlaveTab = nullptr;
    QPushButton* loginButton = nullptr;
    QPushButton* logoutButton = nullptr;
    QPushButton* setPasswordButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* loadButton = nullptr;
    QPushButton* defaultsButton = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* maintenanceButton = nullptr;
    QPushButton* disableChargingButton = nullptr;
    QList<QPushButton*> securityButtons;
    // The tab builders append theirs in the documented order; those that
    // change the unit's configuration go into editingActionButtons too (they
    // need editing allowed, the others only a login).
    QList<QWidget*> actionButtons;
    QList<QWidget*> editingActionButtons;

    // --- reading all parameters
    // Where the loader's failure question goes (the window's asker). Without
    // one a parameter that never answers ends the reading.
    void setQuestionAsker(UserQuestionAsker* asker) { m_asker = asker; }
    // The handler everything of the page goes through; the window hands it
    // over when it builds the page. The page's reply wait hears the
    // handler's lines as they arrive.
    void setProtocolHandler(Y5ProtocolHandler* handler);
    Y5ProtocolHandler* protocolHandler() const override { return m_handler; }
    // Starts the loader thread on one parameter per supported id. False when
    // a reading runs already or there is no protocol handler.
    bool startParamLoader();
    // Waits for the reply to paramId ("CF2,IIII," + the expected text;
    // empty: any value), from any thread (the loader's, or the GUI thread
    // while committing). False after the reply time-out or once stop is set.
    bool waitParamReply(int paramId, const QString& expectedValue, const std::atomic<bool>& stop);
    QProgressDialog* progressDialog() const { return m_progress; }

    // --- loading the configuration (ConfigPageLoading.cpp)
    // Offers a load when linked and nothing is loaded or loading.
    void askLoadConfiguration(bool connected);
    // The open load question (null before the first one); answered with done().
    QMessageBox* loadQuestion() const { return m_askLoadBox; }
    void closeLoadQuestion();
    // Adapts the page to the unit's firmware and starts the reading.
    void loadConfiguration(bool useDeviceVersion);
    // Number of editors of the parameter's id whose feature the firmware
    // lacks; trims the pin function lists and shows the charger groups.
    int countUnsupportedWidgets(ConfigParam* param, const QString& version);
    // The end of a completed reading.
    void finishLoading();
    // The parameters a reading queries, one per id (see the .cpp).
    QList<ConfigParam*> paramsToLoad(const QString& version);
    // Whether any editor of the id is supported by the firmware.
    bool isIdSupported(int id, const QString& version) const;
    // Set once the saved configuration went back into the unit after its
    // update: the next completed load applies the rules once more and writes
    // what they changed. Not at the save: after an update that never wrote
    // the copy back, an ordinary load writes nothing.
    bool cacheRestorePending = false;

    // --- device actions (ConfigPageActions.cpp)
    void showChargingWarning();
    bool confirmConfigMode();
    void showWarningMessage(const char* text);
    // Charging bits set and the configuration loaded.
    bool isChargingCheckActive() const { return chargingState != 0 && configurationLoaded; }
    // Editors of other tabs the state of charge action reads; the tab
    // builders set them (with deviceBaseIdEdit, 0x0D03, and extendedIdBox,
    // 0x1600 mask 0x800, of the CAN tab).
    QCheckBox* analogCurrentSensorBox = nullptr; // 0x1600 mask 0x20000
    // The CAN current sensor's base id, as typed in the CAN tab's device base
    // editor. When that holds no hexadecimal number the user is shown the
    // warning notSent and false is returned.
    bool currentSensorBase(quint16* base, const char* notSent);
    // The CAN current sensor's state of charge frame (joinCanDevices passes
    // canConfig::sendCurrentSensorSoc).
    void setCurrentSensorSocSender(std::function<void(quint16 base, bool extended, int soc)> send)
    {
        m_sendSensorSoc = std::move(send);
    }
    // Whether a CAN speed change runs (canConfig::isSpeedChangeRunning):
    // the file load then leaves the unit unreset.
    void setSpeedChangeRunningProbe(std::function<bool()> probe)
    {
        m_fileLoad.setSpeedChangeRunningProbe(std::move(probe));
    }

    // --- configuration file (ConfigPageActions.cpp)
    // One password line's step as the unit's last answer (passwordReplyState)
    // tells it (6 after the access-level query, 4 after a "PW2", 0 after the
    // logout); may change level.
    bool applyConfigFilePassword(uint8_t& level, int step);
    // Writes the file; false (with a message shown) when it could not be written.
    bool saveConfigFile(const QString& fileName);
    // Starts sending the file to the unit (ConfigFileLoad.cpp); false when
    // it was refused at once.
    bool loadConfigFile(const QString& fileName) { return m_fileLoad.run(fileName); }
    // A file load runs (its jobs' ends take it on): the window must not
    // close the page under it.
    bool isFileLoadRunning() const { return m_fileLoad.isRunning(); }
    // The configuration kept across a firmware update is being written back
    // into the unit; stopRestoreWriting ends it after the value on its way
    // (the rest is kept for the unit's next answer).
    bool isRestoreWriting() const { return m_restore && m_restore->isRunning(); }
    void stopRestoreWriting()
    {
        if (m_restore)
            m_restore->requestStop();
    }
    // The running file load's progress window ("Hide" and "Stop"); null
    // when none runs.
    QDialog* fileLoadProgress() const { return m_fileLoad.progress(); }
    // Shows the running file load's progress again (after "Hide"), so that
    // it can be stopped.
    void showFileLoadProgress() { m_fileLoad.showProgress(); }

    // --- per-serial cache (ParamCache.cpp keeps the names)
    // False when the store refused the values.
    bool saveParamsToSettings();
    // The statistics page's automatic import; the window sets it.
    void setStatisticsImport(std::function<void(std::function<void()> done)> import)
    {
        m_importStatistics = std::move(import);
    }
    // The serial number the cache is filed under; by default that of the
    // unit the link identified.
    void setSerialNumberProbe(std::function<quint32()> probe) { m_serialNumber = std::move(probe); }

    // Set while a full parameter read runs; the Status page's cells timer reads it.
    std::atomic<bool> parametersLoading{false};
    // A full read has finished since the link came up.
    bool configurationLoaded = false;
    // The raw CAN speed (0x0C02) before the user's latest change of it.
    int previousCanSpeed = 0;
    // The running loader and its thread; null while no full read runs.
    QPointer<ConfigParamLoader> paramLoader;
    QThread* loaderThread = nullptr;

    // --- Controls, I/O Pins and Master/Slave tabs
    // Group builders; each returns its fold, not yet placed (w: editor width).
    QWidget* createHeaterFanGroup(int w);
    QWidget* createContactorGroup(int w);
    QWidget* createDcDcGroup(int w);
    QWidget* createPsuUnderVoltageGroup(int w);
    QWidget* createCurrentInRangeGroup(int w);
    QWidget* createBatteryControlsGroup(int w);
    MyGroupBox* createPinMappingGroup();
    MyGroupBox* createSocOutputGroup();
    // Sets Parallel or Series from the string numbers after a load.
    void updateMasterSlaveTopology();
    QRadioButton* parallelRadio = nullptr;
    QRadioButton* seriesRadio = nullptr;
    QPushButton* splitterCommitButton = nullptr;
    QSpinBox* controlUnitCountEdit = nullptr;   // 0x1C05, the 0 to 13 variant
    QList<QLineEdit*> stringNumberEdits;        // 0x1C86 + device, not placed
    // The CAN Splitter set-up (src/can); joinCanSplitter joins it to the
    // CAN module service.
    SplitterSetUp& splitterSetUp() { return m_splitterSetUp; }

    // True, and the window says why, while the unit's firmware is written.
    bool refuseWhileUpdating();

signals:
    // Only for ids 0x1800, 0x0111, 0x0010, 0x1E00 and 0x1600.
    void sigConfigParamUpdate(int id, uint32_t value);
    void sigDistanceUnitChanged();
    // The cache's save (phase 0) and restore (phase 2) for the update page.
    void sigFirmwareUpdateProgress(int progress, int phase, QString text);
    // The write-back of the copy kept for the unit (serial) ended with inUnit
    // of its total values in the unit; restKept: the rest stay kept for it.
    void sigRestoreEnded(quint32 serial, int inUnit, int total, bool restKept);
    // A reading has completed: the tabs refresh what they derive from the
    // values (configured CAN devices, SCiB modules, master/slave topology)
    // and reset their discovery state.
    void sigConfigurationLoaded();

public slots:
    void slotCurrentPageChanged(int index);
    void slotValueChanging(int index);
    void slotValueChanged(int index);
    void slotCanDeviceOperationStatus(int status, int operation);
    void slotToshibaSCiBOperationStatus(int status, int operation);
    void slotDiscoverToshibaSCiBModulesButtonPressed();
    void slotConfigureToshibaSCiBButtonPressed();
    void slotToshibaSCiBConfigurationChanged();
    void slotCanSplitterConfigFinish(int result);
    void slotMasterSlaveConfigurationChanged();
    void slotMasterSlaveUpdateSplitterConfiguration();
    void slotCanDeviceSortingRequest(uint8_t request);
    // Devices an earlier CAN job left in their configuration mode were
    // taken out of it (allLeft false: one did not confirm).
    void slotCanDevicesTakenBack(QString text, bool allLeft);
    void slotCGMGen2StatusUpdate(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    void slotCGMGen2StatusCancel();
    void slotDiscoverButtonPressed();
    void slotConfigureButtonPressed();
    void slotCanDeviceConfigurationChanged();
    void slotCommitCGMButtonPressed();
    void slotReceivedVersionString(QString line);
    void slotLoadConfigurationFromHardDrive();
    void slotLoginPressed();
    void slotAuthenticationFailed();
    void slotLogoutPressed();
    void slotSetPasswordPressed();
    void slotResetZeroCurrentPressed();
    void slotSetBatteryIdPressed();

    // Device actions and the configuration file.
    void slotCalibratePressed();
    void slotSetSOCPressed();
    void slotSetDateTimePressed();
    void slotEnterBMSMaintenancePressed();
    void slotDisableChargingPressed();
    void slotResetBMSPressed();
    void slotRestoreDefaultsPressed();
    void slotSaveConfigPressed();
    void slotLoadConfigPressed();

    // The loading progress dialog. They never call back into the loader.
    void slotHideProgressBar();
    void slotShowProgressBar();
    void slotCloseProgressBar();
    void slotSetProgressBar(int percent);
    void slotDeleteProgressBarObjects();

protected:
    // A click on empty page space takes the focus from an editor (and so
    // commits it).
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Widgets and state only the page's own code (its tabs included) reaches.
    Tip* loginTip = nullptr;
    QWidget* parallelStringsEdit = nullptr; // CGMs Map
    QCheckBox* legacyDiscoveryBox = nullptr; // CAN Devices
    Tip* commitTip = nullptr;               // CAN Devices
    Tip* scibCommitTip = nullptr;           // Toshiba SCiB

    // The level shown again when the unit's number of levels has become
    // known only after its level.
    void followUnitLevels();
    bool isUnitInBootMode() const;
    bool isTwoLevelUnit() const;
    void createProgressDialog();
    void layoutCellStrings(uint32_t value, int id);
    void buildTabs(QWidget* parent);
    // Widens every line edit and spin box that is too narrow for its range.
    void fitEditorsToTheirRanges();
    void connectEditor(QWidget* widget, int kind, int index);
    // The editor of the kind, its validator or range set; null for a kind
    // without one.
    QWidget* newEditor(int kind, int valueType, double minimum, double maximum, int decimals);
    // Value display and reactions.
    void showValue(ConfigParam* p, uint32_t word);
    bool readEditorValue(const ConfigParam* p, double* value, bool* hexDone, uint32_t* hexRaw) const;
    void publishDistanceUnit(const ConfigParam* p);
    void runRefreshEffects(ConfigParam* p, uint32_t raw, const QString& version, bool versionKnown);
    void applyFlagWord0(uint32_t raw);
    void applyChargerRules(uint32_t raw, const QString& version);
    void setCanIdEditorLimits(int id, double maximum, int validator);
    void highlightEdited(ConfigParam* p);
    // Editors the user types into: numbers, identifiers, the distance unit's name.
    static bool isTypedEditor(const ConfigParam* p);
    // Why the text typed into p's editor cannot reach the unit exactly as
    // it stands; None when it can, and for other editors. range: the
    // values the editor takes.
    TypedRefusal typedRefusal(const ConfigParam* p, QString* range) const;
    // A typed text not taken: marked, said at the editor when it was just
    // left, nothing written. An emptied editor shows the unit's value again.
    // False when the text can be written.
    bool holdTypedText(ConfigParam* p, bool left);
    // Escape puts the unit's value back into an edited editor; Return
    // commits it as leaving it does.
    bool typedEditorKey(ConfigParam* p, QKeyEvent* key);
    // Typed texts held as slips (not written, marked), by editor, until the
    // user changes them or takes them back: a reading of the unit's values,
    // the next link's too, shows them again as they were typed.
    QHash<ConfigParam*, QString> m_standingSlips;
    void markSlip(ConfigParam* p);
    void restoreSlip(ConfigParam* p);
    // Rules.
    void applyPinRules(ConfigParam* subject, ConfigParam* other, const QString& version);
    void applyThresholdPairs(ConfigParam* subject, ConfigParam* other);
    void applyFlagWord0Rules(ConfigParam* subject, ConfigParam* other);
    void setEditorText(ConfigParam* p, const QString& text);
    QString editorText(const ConfigParam* p) const;
    double editorNumber(const ConfigParam* p) const;
    int comboFunction(const ConfigParam* p) const;
    void selectComboFunction(ConfigParam* p, int function);
    void runModalBox(QMessageBox* box);
    // Device actions of the tabs: the charging warning (true when shown;
    // the SCiB actions go on after it), the configuration-mode question.
    bool warnIfCharging();
    bool confirmConfigModeEntry();
    // A box with the text and Ok (the default button of a failure's box).
    void showCanBox(const QString& text, bool failure = false);
    // The stored module mapping (tabs/ModuleMapping.cpp): record k, and the
    // pack's cell and string counts, each written once.
    void writeModuleRecord(int k, quint32 serial, int string, int cells);
    void writePackSize(int cells, int strings);

    uint32_t m_cellStrings = 0;
    uint32_t m_cellCount = 0;

    bool m_ltoSupport = false;
    QList<ConfigParam*> m_params;
    QHash<int, ConfigParamSlot*> m_slots;
    QHash<int, QList<QWidget*>> m_widgetGroups;
    QList<QValidator*> m_canIdValidators;
    QList<QPointer<QWidget>> m_editors; // every editor the factory connected
    QHash<const QObject*, int> m_typedEditors; // typed editor -> parameter index
    // The page itself changes an editor: its change signals mark nothing.
    int m_programmaticChange = 0;
    // A commit or one of the page's boxes is open: a focus change commits
    // nothing until it has ended.
    int m_commitHold = 0;
    // The unit's last level reply, and whether it was shown for a unit of
    // two levels.
    QString m_levelReply;
    bool m_levelShownTwoLevel = false;
    // A reset was sent and the unit has not yet said its level.
    bool m_levelAwaited = false;
    // The unit the remembered password was typed for (-1 none).
    qint64 m_passwordSerial = -1;
    // The identified unit's serial number; -1 none.
    qint64 linkedSerial() const;
    // At a session's end: the remembered password and what waits for the
    // unit's answer about passwords and levels.
    void forgetSessionSecrets();
    // A login, logout or password change as a job of the runner: the line
    // goes through the gate, the unit's answer ends it (done hears the
    // ledger of one it answered); a cut is said in one box from the ledger.
    void runPasswordJob(const QString& jobName, const QString& name, const QString& parameters, const QString& label,
                        const QStringList& accepted, const std::function<void(const JobLedger&)>& done);
    // One after the other: a password job pressed while the one before still
    // waits for the unit to say who it is goes once that one has ended.
    QList<std::function<void()>> m_passwordJobsWaiting;
    bool m_passwordJobRunning = false;
    // Edits dropped unwritten, said in one message once the current event
    // is over.
    QStringList m_droppedEdits;
    bool m_droppedEditsRestart = false;
    bool m_droppedEditsQueued = false;
    void sayDroppedEdits();
    // Editors made while the tabs are built; styled once all stand. Those
    // of a parameter take the no-value look at once: the first link report
    // would restyle each of them to it.
    bool m_buildingTabs = false;
    QList<QPointer<QWidget>> m_editorsAwaitingStyle;
    QList<QPointer<QWidget>> m_paramEditorsAwaitingStyle;
    void styleNewEditors();
    std::function<bool(int, uint32_t)> m_paramWriter;
    std::function<void(int)> m_canSpeedChange;
    std::function<void(bool)> m_showSoh;
    std::function<void(QMessageBox*)> m_runModalBox;
    // The page as its CAN jobs see it: it draws for them (tabs/CanJobsSide.h).
    class CanJobsSide;
    std::unique_ptr<CanJobsSide> m_canJobsSide;
    CanDeviceJobs m_canJobs;
    // The same for the SCiB jobs (tabs/ScibJobsSide.h).
    class ScibJobsSide;
    std::unique_ptr<ScibJobsSide> m_scibJobsSide;
    ScibJobs m_scibJobs;
    QMessageBox* m_disbalanceWarning = nullptr; // no parent: kept for the program's life
    bool m_disbalanceWarningOpen = false;
    double m_lastDisbalance = 0.0;
    ParamReplies m_replies;
    UserQuestionAsker* m_asker = nullptr;
    ConfigPrompter* m_prompter = nullptr;
    std::function<bool()> m_updateInProgress;
    Y5ProtocolHandler* m_handler = nullptr;
    QProgressDialog* m_progress = nullptr;
    TemperatureCalibrationWindow* m_temperatureCalibration = nullptr; // no parent
    // The user pressed "Hide": the dialog stays hidden for the rest of the load.
    bool m_progressHiddenByUser = false;
    // The running reading was stopped by a lost link: it does not complete.
    bool m_loadStopped = false;
    // The page as the CAN Splitter set-up sees it (tabs/SplitterSide.h).
    class SplitterSide;
    std::unique_ptr<SplitterSide> m_splitterSide;
    SplitterSetUp m_splitterSetUp;
    QMessageBox* m_askLoadBox = nullptr;
    // The question waits for another box to close: one look at a time.
    bool m_askLoadWaiting = false;
    // The link as the window last reported it: a report still queued may
    // say the link went, and must not find a load it would stop.
    bool m_linkReported = false;
    // The page as its file load sees it (ConfigPageActions.cpp).
    class FileLoadSide final : public ConfigFileLoadView
    {
    public:
        explicit FileLoadSide(ConfigPage* page) : m_page(page) {}
        Y5ProtocolHandler* protocolHandler() const override;
        JobRunner* jobRunner() const override;
        void showMessage(const QString& text) override;
        void showPasswordRefused(const QString& text) override;
        bool declaresParam(int id) const override;
        bool supportsParam(int id, const QString& version) const override;
        bool hasTwoLevels(const QString& version) const override;
        int accessLevel() const override;
        void rememberCanSpeed() override;
        void clearEditStates() override;
        bool passwordAnswer(uint8_t& level, int step, const QString& answer) override;
        void applyRules() override;
        void resetUnit() override;
        void resetLink() override;
        void configurationTaken(quint32 serial, bool whole) override;

    private:
        ConfigPage* m_page;
    };
    FileLoadSide m_fileLoadSide{this};
    ConfigFileLoad m_fileLoad{&m_fileLoadSide};
    // The window's runner may go before the page (and the restore it holds) at close.
    QPointer<JobRunner> m_jobRunner;
    // A configuration question of the Configuration group: Yes goes on.
    bool askYesNo(const QString& text);
    // The link session an action's question was asked in (marked before it
    // showed) still lasts; otherwise the window says what became of the
    // action (by default, nothing was sent) and false.
    bool answerHolds(const SessionMark& mark, const QString& outcome = QString());
    // The module mapping's writes still awaiting the unit's echo.
    QList<int> pendingMappingWrites() const;
    // Waits for those echoes: empty once the unit holds the mapping, else
    // the line naming what it did not confirm (refused or unanswered, or one
    // of the ids written that could not be sent).
    QString awaitMappingStored(const QList<int>& written = {});
    // A device action's start: refused while the firmware is written, the
    // charging warning first where charging matters, then its question,
    // whose Yes counts only in the link session it was asked in.
    bool actionConfirmed(bool chargingMatters, const std::function<bool()>& ask);
    // "CM1" with the mode, the output held while the unit changes it.
    void sendModeChange(const QString& mode);
    // The page as the write-back of a kept configuration sees it
    // (ConfigPageActions.cpp).
    class RestoreSide final : public ConfigurationRestoreView
    {
    public:
        explicit RestoreSide(ConfigPage* page) : m_page(page) {}
        void progress(int percent) override;
        void warn(const QString& text) override;
        void ended(quint32 serial, int inUnit, int total, bool restKept) override;
        void readBackAfterReset(quint32 serial) override;

    private:
        ConfigPage* m_page;
    };
    RestoreSide m_restoreSide{this};
    // What the write-back uses of the page beyond drawing.
    ConfigurationRestoreServices restoreServices();
    // The last write-back; kept until the next, which waits for it to end.
    std::unique_ptr<ConfigurationRestore> m_restore;
    // A parameter as the user finds it, before its raw text: the caption
    // beside its editor and the tab it is on ("\"Capacity\" on the General
    // tab: CF2,01F5,000F"); the raw text alone for an id no editor shows.
    QString namedForUser(int id, const QString& raw) const;
    QString workingDirectory() const;
    void setWorkingDirectory(const QString& fileName);
    // The configuration file the user picked (its folder becomes the one
    // offered next); empty when cancelled, or when the link session the
    // action was asked in ended meanwhile (then said, with notDone).
    QString pickedConfigFile(const SessionMark& asked, bool forSaving, const QString& notDone);
    quint32 serialNumber() const;
    std::function<void(quint16, bool, int)> m_sendSensorSoc;
    std::function<void(std::function<void()> done)> m_importStatistics;
    std::function<quint32()> m_serialNumber;
    // The unit whose saved configuration was just written back after its
    // update: its next link reads the configuration without asking; -1 none.
    qint64 m_reloadAfterRestore = -1;
    // That read-back while it runs: a link lost under it hands the read-back
    // to the unit's next link.
    qint64 m_reloadRunning = -1;
};

// Joins the page's CAN Devices tab to the CAN module service: the tab, the
// speed change and the file load run their jobs on it, and every report of
// those jobs comes back to the page. The window and the test rigs call it
// once both exist; nothing else wires the pair.
void joinCanDevices(canConfig* service, ConfigPage* page);

// The same for the Master/Slave tab's CAN Splitter set-up, which runs on the
// CAN module service too (tabs/MasterSlaveTab.cpp) ...
void joinCanSplitter(canConfig* service, ConfigPage* page);
// ... and for the Toshiba SCiB tab and the SCiB module service
// (tabs/ScibTab.cpp).
void joinScibModules(ToshibaSCiBModuleConfig* service, ConfigPage* page);
