#pragma once

#include "CanLinkServices.h"
#include "ConfigModeOwner.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class canConfig;
class ConfigPage;
class ToshibaSCiBModuleConfig;
class ConfiguredTable;

// What the CAN jobs show and change on the page: the CAN Devices tab's
// controls and tables, the stored module mapping, the CAN speed editor and
// the page's boxes. The page gives it; the jobs see nothing else of it.
class CanDevicesView
{
public:
    virtual ~CanDevicesView() = default;

    // The page holds a link to a unit.
    virtual bool isLinked() const = 0;
    virtual void setBusyCursor(bool busy) = 0;
    // "Discover" and "Commit Configuration".
    virtual void setButtonsEnabled(bool on) = 0;
    // The drags between the two tables.
    virtual void setDragDropEnabled(bool on) = 0;
    // The per-module "Commit" buttons of the CGMs Map tab.
    virtual void setModuleCommitButtonsEnabled(bool on) = 0;
    // A box with the text and Ok (the default button of a failure's box).
    virtual void showBox(const QString& text, bool failure) = 0;

    // The steps of a job's end that show its results.
    virtual void clearFoundDevices() = 0;
    virtual void showDiscoveredDevices() = 0;
    virtual void finishCommit(bool failed) = 0;
    virtual void finishSingleModuleCommit() = 0;
    virtual void endGen2Progress() = 0;
    // The tab as the commit's failure text needs it.
    virtual bool extendedIds() const = 0;
    // The current sensor's job ended with its link session or the unit's
    // restart.
    virtual bool sensorJobSessionEnded() const = 0;

    // What a commit's end writes: the table of the strings, module record k,
    // the module count, and the pack's cell count with the strings shown.
    virtual ConfiguredTable* configuredTable() = 0;
    virtual int moduleRecordCount() const = 0;
    virtual void writeModuleRecord(int k, quint32 serial, int string, int cells) = 0;
    virtual void setModuleCount(unsigned count) = 0;
    virtual void writePackSize(int cells) = 0;

    // The speed change: the unit back to a speed code, the devices' half of
    // the change, and the reset that ends it.
    virtual void putCanSpeedBack(int code) = 0;
    virtual void startDeviceSpeedChange(quint8 speedCode, bool sensorMoved) = 0;
    virtual void resetUnitAndReconnect() = 0;
    // A speed code as the CAN1 speed list shows it ("250 kbps").
    virtual QString canSpeedText(int code) const = 0;
};

// The CAN Devices tab's side of the CAN jobs: the CAN module service the
// join hands the page, what each job's report does on the tab, the
// commit's bookkeeping, and the CAN speed change under way.
class CanDeviceJobs
{
public:
    static constexpr int kMaxCells = 512;

    explicit CanDeviceJobs(CanDevicesView* view) : m_view(view) {}

    // The service that runs discovery, commits and speed changes; none:
    // the tab's actions do nothing.
    void setService(canConfig* service) { m_service = service; }
    canConfig* service() const { return m_service; }

    // Who keeps a CAN job of the page from starting: a CAN job already
    // running, or another service holding the unit's configuration mode.
    ConfigModeOwner::Holder blocker() const;

    // A report of a job (started, finished or failed) on the tab.
    void operationStatus(int status, int operation);

    // The steps of a CAN device commit's end: what each device reported,
    // then the mapping and pack size the unit keeps.
    struct CommitTally
    {
        unsigned written = 0; // module records written
        unsigned placed = 0;  // group modules of the table, each given its ids
        quint16 cells = 0;    // cells of the written records
        QStringList failures;
    };
    CommitTally recordCommittedDevices();
    void storeCommittedMapping(const CommitTally& tally, bool failed);

    // The speed (code) the unit and its devices ran at before the running
    // speed change; -1 when none runs.
    int speedBeforeChange = -1;
    // The speed code the devices get once the current sensor has its own.
    int speedAfterSensor = -1;
    // The speed change's warning is open: a second change waits for it.
    bool speedWarningOpen = false;

    // The pause after the reset that ends a speed change; tests shorten it.
    void setResetPause(std::function<void(int ms)> pause) { m_resetPause = std::move(pause); }
    void pauseAfterReset(int ms) const;

private:
    void operationStarted(int operation);
    void operationFinished(int operation);
    void operationFailed(int operation);
    // True when the job ended with its link session; the box is shown.
    bool operationEndedWithSession(int operation);
    // A speed change cut after the unit took the new speed: which side
    // holds which speed.
    QString speedSidesText(CanJobSession::End end) const;
    // A speed change that failed on the devices: the unit's speed goes back;
    // what its box says of the devices.
    QString failedSpeedText() const;
    void setControlsEnabled(bool on);

    CanDevicesView* m_view;
    canConfig* m_service = nullptr;
    std::function<void(int)> m_resetPause;
};

// The start of a failed device commit's box.
extern const char* const kCanCommitFailed;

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
