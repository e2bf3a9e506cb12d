#pragma once

#include "CanLinkServices.h"
#include "ConfigModeOwner.h"
#include "SessionMark.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <functional>

class canConfig;

// A cell of the group module table as the CAN jobs read and write it.
enum class CanCell { Confirmed, Failed, Unconfirmed };

// A module placed on a string (string: column, position: row).
struct CanModulePlace
{
    quint16 type = 0; // 0: read back from the unit's mapping, no type known
    quint32 serial = 0;
    int string = 0;
    int position = 0;
    quint8 cells = 0;
    quint16 id = 0;
};

// A device found and not placed.
struct CanListedDevice
{
    quint16 type = 0;
    quint32 serial = 0;
};

// What the CAN jobs show and ask on the page: the CAN Devices tab's
// controls and tables, the stored module mapping, the CAN speed editor and
// the page's boxes and questions. The page draws; the jobs see nothing else
// of it.
class CanDevicesView
{
public:
    virtual ~CanDevicesView() = default;

    // The page holds a link to a unit, at a level that edits.
    virtual bool isLinked() const = 0;
    virtual bool editingAllowed() const = 0;
    // The link session a question is asked in, and whether it still lasts
    // (when not, the window says so).
    virtual SessionMark markSession() const = 0;
    virtual bool answerHolds(const SessionMark& asked) = 0;

    // Questions and boxes. The charging warning (true when shown); the
    // configuration mode's question (Ok in the session it was asked in);
    // the speed change's warning (refused:
    // the speed cannot be taken, the editor shows previous again, only Ok);
    // the cell sorting question (1 Ok, 0 Cancel, -1 closed otherwise).
    virtual bool chargingWarned() = 0;
    virtual bool confirmConfigMode() = 0;
    virtual bool confirmSpeedChange(bool refused, int previous) = 0;
    virtual int askSorting(quint8 request) = 0;
    // A box with the text and Ok (the default button of a failure's box).
    virtual void showBox(const QString& text, bool failure) = 0;

    virtual void setBusyCursor(bool busy) = 0;
    // "Discover Devices" and "Commit Configuration".
    virtual void setDiscoverEnabled(bool on) = 0;
    virtual void setCommitEnabled(bool on) = 0;
    virtual bool commitEnabled() const = 0;
    // How "Commit Configuration" looks and what its tip says.
    enum class CommitHint { DiscoverFirst, Changed, TooManyCells, SharedIds, Reconfigure };
    virtual void showCommitHint(CommitHint hint) = 0;
    // The drags between the two tables.
    virtual void setDragDropEnabled(bool on) = 0;
    // The per-module "Commit" buttons of the CGMs Map tab.
    virtual void setModuleCommitButtonsEnabled(bool on) = 0;
    // The second-generation modules' progress: label and percent, start:
    // shown afresh.
    virtual void showGen2Progress(const QString& label, int percent, bool start) = 0;
    virtual void endGen2Progress() = 0;

    // The tab's editors the jobs read: the device CAN ID base, 29-bit
    // identifiers, legacy discovery, and the per-module row index (its
    // type, the serial and cell count as shown).
    virtual quint16 deviceBaseId() const = 0;
    virtual bool extendedIds() const = 0;
    virtual bool legacyDiscovery() const = 0;
    virtual void moduleRow(int index, quint16* type, quint32* serial, quint8* cells) const = 0;

    // The two tables. placedModules: every occupied cell, string by string.
    virtual QVector<CanModulePlace> placedModules() const = 0;
    // A serial placed more than once (string: the one string, or -1).
    virtual bool placedTwice(quint32* serial, int* string) const = 0;
    virtual int totalCellCount() const = 0;
    virtual void placeModule(const CanModulePlace& place, CanCell state) = 0;
    virtual void setCellState(int string, int position, CanCell state) = 0;
    virtual void setAllCellsUnconfirmed() = 0;
    virtual QVector<CanListedDevice> listedDevices() const = 0;
    virtual void clearListedDevices() = 0;
    virtual void addListedDevice(quint16 type, quint32 serial, quint8 cells, quint16 id) = 0;
    virtual void markListedFailed(quint32 serial) = 0;
    virtual void clearTables() = 0;

    // What a commit's end writes: module record k, the module count, and
    // the pack's cell count with the strings shown; then the wait for the
    // unit's echoes (empty once it holds them, else what it did not store).
    virtual int moduleRecordCount() const = 0;
    virtual void writeModuleRecord(int k, quint32 serial, int string, int cells) = 0;
    virtual void setModuleCount(unsigned count) = 0;
    virtual void writePackSize(int cells) = 0;
    virtual QString awaitMappingStored() = 0;

    // The unit's CAN1 speed code as last read or written (false: not known).
    virtual bool unitCanSpeed(quint8* code) const = 0;
    // The speed code before the user's latest change of it.
    virtual int previousCanSpeed() const = 0;
    // The sensor type chosen is the IVT; a current sensor is known to its
    // service; the sensor's speed job started with the sensor's own speed
    // code (true while it runs); its last job ended with its link session
    // or the unit's restart.
    virtual bool ivtSensorChosen() const = 0;
    virtual bool sensorKnown() const = 0;
    virtual bool startSensorSpeed(quint8 sensorCode) = 0;
    virtual bool sensorJobSessionEnded() const = 0;
    // The CAN1 speed editor shows the code and the unit gets it, unless it
    // holds it.
    virtual void putCanSpeedBack(int code) = 0;
    // Writes a pending edit of the CAN1 speed and waits for its echo: true
    // when the unit, still the one asked, holds the code.
    virtual bool unitStoredCanSpeed(quint8 code, const SessionMark& asked) = 0;
    // A speed code as the CAN1 speed list shows it ("250 kbps").
    virtual QString canSpeedText(int code) const = 0;
    // The reset that ends a speed change, and the link taken up after it.
    virtual void resetUnit() = 0;
    virtual void reconnect() = 0;
};

// The CAN Devices tab's jobs on the CAN module service: discovery, the
// commit of the module map and of one module, the CAN speed change (the
// current sensor first), what each job's report does, the commit's
// bookkeeping and what the last discovery found. Widget-free; the page
// draws through CanDevicesView. GUI thread.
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
    // True, after telling the user, while a CAN job runs: one at a time.
    bool refuseWhileRunning();
    // Neither a CAN job nor the sensor's part of a speed change runs.
    bool idle() const { return blocker() == ConfigModeOwner::Nobody && speedAfterSensor < 0; }

    // The user's actions: "Discover Devices", "Commit Configuration", a
    // module row's "Commit" and a committed new CAN1 speed.
    void discover();
    void commit();
    void commitModule(int index);
    void changeSpeed(quint8 speedCode);

    // Reports of the service: a job started, finished or failed; the cell
    // sorting question; the second-generation modules' progress.
    void operationStatus(int status, int operation);
    void sortingRequest(quint8 request);
    void gen2Status(quint32 operation, quint32 stage, quint32 done, quint32 total);

    // The user moved modules between the tables.
    void mappingChanged();
    // A lost link or a new reading: what was found belongs to no unit now.
    void clearFound();
    // The two buttons as the user's level and the jobs allow.
    void refreshButtons();
    // The end of a commit (failed: the job said some device failed).
    void finishCommit(bool failed);
    // A job's one box: its outcome, and the unit's mode when it did not
    // confirm leaving it.
    void showOutcome(const QString& text, bool failure);

    // What the last discovery found: done since the last reading, and the
    // current sensors' serials (each goes first into a commit).
    bool discoveryDone() const { return m_discoveryDone; }
    QList<quint32> sensorSerials;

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
    // The buttons (as allowed) and the tables' drags together.
    void setControlsEnabled(bool on);
    void setButtons(bool on);
    bool commitOffered() const;
    // Charging warning, then the configuration mode's question, answered in
    // the session it was asked in.
    bool actionAllowed();
    // A commit of either kind may start (the busy cursor then on), with the
    // unit's CAN1 speed code it gives the devices: no CAN job runs, the
    // mapping is not refused (asked before the questions and after them),
    // the speed is known and the user accepts the action.
    bool commitMayStart(quint8* speedCode, const std::function<bool()>& mappingRefused = {});
    void followCommitStart(bool started);
    // The map is not one the unit can keep; said.
    bool refuseMapping();
    void showDiscovered();
    void markModulesSharingAnId();
    // Where a discovered module sits: by its serial, or a module read back
    // from the unit's mapping by the low 16 bits.
    bool findMapped(quint32 serial, int* string, int* position) const;
    bool sensorTakesSpeedFirst(quint8 speedCode, int previous);
    void startDeviceSpeedChange(quint8 speedCode, bool sensorMoved = false);

    CanDevicesView* m_view;
    canConfig* m_service = nullptr;
    std::function<void(int)> m_resetPause;
    bool m_discoveryDone = false;
};

// The start of a failed device commit's box.
extern const char* const kCanCommitFailed;
