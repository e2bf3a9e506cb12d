#pragma once

#include "CanLinkServices.h"
#include "FrameWait.h"
#include "TickPacer.h"
#include "CanOperations.h"
#include "RouteProtocol.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QProgressBar;
class UserQuestionAsker;
class QProgressDialog;

// Status of a commit-list entry after a configuration commit.
enum CommitDeviceStatus : quint8 {
    CommitConfigured = 0,
    CommitEnterFailed = 1,
    CommitBaseIdFailed = 2,
    CommitSecondaryIdFailed = 3,
    CommitSpeedFailed = 4,
    CommitLeaveRefused = 5,
    CommitPending = 6,
    CommitNotFound = 7, // the last discovery did not find it: not called
};

// The outcome of a CAN Splitter set-up (sigCanSplitterConfigFinish).
enum CanSplitterResult {
    SplitterConfigured = 0,          // every parameter written; refused ones were told on the spot
    SplitterNotFound = 1,            // no CAN Splitter among the devices that answered
    SplitterNotEntered = 2,          // it did not enter its configuration mode
    SplitterParameterUnanswered = 3, // a parameter got no answer in 10 tries
    SplitterLeaveRefused = 5,
    SplitterLeaveUnanswered = 6,     // also: the set-up could not start
    SplitterLinkLost = 7,            // the link to the unit ended under it
    SplitterUnitRestarted = 8,       // the unit started again under it
};

// What a step operation returns on each call. A job calls the same
// operation once per tick until it returns StepDone or more.
enum StepResult : quint8 {
    StepWaiting = 0, // the answer has not come yet
    StepSent = 1,    // a request went out in this call
    StepDone = 2,    // answered as asked
    StepFailed = 3,  // refused; or no answer, for a step that does not tell the two apart
    StepNoReply = 4, // no answer, for a step that tells it from a refusal
};

// Runs the CAN jobs through the control unit: discovery, configuration
// commit and single-module commit. Each job is a state machine stepped once
// per tick (slotCanProcess, after every read pass of the transport); a step
// sends at most a request or checks for its answer. GUI thread only.
//   canConfig.cpp           frames, replies, configuration mode, progress
//   canRouteSteps.cpp       route and module step operations
//   canDiscovery.cpp        discovery
//   canCommit.cpp           configuration commit, sorting, single module
//   canSpeedSplitter.cpp    speed change, CAN Splitter, current-sensor frames
class canConfig : public QObject
{
    Q_OBJECT
public:
    // link: where frames go, the configuration mode is set and the
    // configuration's values are read.
    explicit canConfig(std::unique_ptr<CanLinkServices> link);
    ~canConfig() override;

    // True while any job runs; only then does the pump pass it lines.
    bool isBusy() const;
    // The last job that failed ended because the link session it was started
    // in ended (cable, silence, another unit, the user's stop) or the unit
    // started again: nothing of it was sent after that. jobEnd says which.
    bool endedWithSession() const { return m_jobEnd != CanJobSession::Running; }
    CanJobSession::End jobEnd() const { return m_jobEnd; }
    // What became of the unit's configuration mode that the last job held:
    // empty when the unit is out of it (ModeTakeBack::text).
    QString modeLeftText() const { return m_modeHold.leftText(*m_link); }
    // How far the last job that ended with its link session (or the unit's
    // restart) had come, by the devices' answers; empty for none.
    QString jobProgressText() const { return m_progressText; }
    // The unit (serial) the running or last job started on.
    QString jobUnit() const { return m_jobUnit; }
    // The running job as the user knows it ("The CAN device discovery");
    // empty while none runs.
    QString runningJobName() const;
    // Another job on the runner the mode requests go on, as the user knows
    // it ("the SOC-OCV curve commit"): no CAN job starts meanwhile. Empty
    // while none runs.
    QString runnerJob() const { return m_link->runningJob(); }
    // What a start refused for that job says; empty while none runs.
    QString runnerBusyText() const;
    // A job as the user knows it, lower case ("the CAN Devices commit");
    // CanOpSplitterSetUp for the CAN Splitter set-up.
    static QString jobName(int operation);
    static constexpr int CanOpSplitterSetUp = -1;
    // The running job's progress window, hidden by the user's "Hide", shown
    // again.
    void showProgressAgain();
    bool isSpeedChangeRunning() const { return m_speedChangeRunning; }
    // One received line without its check suffix.
    void processSentence(const QString& line);

    // --- frames
    void sendCanFrame(quint32 id, const quint8* data, quint8 length, bool extended);
    // outcome: whether the bytes went out (any thread); told at once when
    // the sentence is dropped here.
    void sendSentence(const QString& name, const QString& parameters,
                      const std::function<void(bool written)>& outcome = {});
    // Puts the control unit into its CAN configuration mode: target -1 at
    // the start of a job, a module's base id (bit 31: extended) before its
    // module requests. False when no configuration mode could be entered.
    bool enterConfigMode(qint32 target);
    // The same at a job's start, the unit's configuration mode taken from
    // its owner; the engine counts as busy meanwhile, as events (and so
    // other starts) run inside the wait. The unit is held in the mode for
    // the job (named as the user knows it): a session that ends under the
    // job leaves it to be taken out of the mode when it answers again.
    bool enterConfigModeToStart(int operation);
    // The same for the job that reports as operation; when the unit refuses,
    // the failure status of that operation is sent.
    bool enterConfigModeFor(const char* job, CanDeviceOperation operation);
    // False (and a debug line) while a job runs, another service holds the
    // unit's configuration mode or another job holds the runner.
    bool mayStart(const char* job) const;
    // False, with the reason kept and the failure status sent, when the
    // devices' identifier blocks from the base would pass the last
    // identifier.
    bool idsFitOrRefuse(const char* job, CanDeviceOperation operation, quint16 baseId, bool extended, int blocks);
    const std::array<quint32, 5>& filterWords() const { return m_filters; }

    // --- route step operations (results: StepResult)
    quint8 routeEnterConfigMode(quint16 typeId, quint32 serial);
    quint8 routeLeaveConfigMode(quint16 typeId, quint32 serial);
    quint8 routeReadBaseId(quint16 typeId, quint32 serial);
    quint8 routeReadSoftwareVersion(quint16 typeId, quint32 serial);
    quint8 routeSetBaseId(quint32 id, bool extended);
    quint8 routeSetSecondaryId(quint32 id, bool extended);
    quint8 routeSetCanSpeed(quint8 speedCode);
    quint8 routeSetParameter(quint16 paramId, quint32 value);
    quint32 readBaseIdValue() const { return m_baseIdRead; }
    quint32 readSoftwareVersionValue() const { return m_versionRead; }

    // --- module step operations
    quint8 queryCellCount(quint32 baseId, quint8 sequence, bool extended);
    quint8 enumerateCgm(quint32 baseId, quint8 sequence, bool extended);
    quint8 cellCount() const { return m_cellCount; }

    // Route replies to the discovery requests while a job listens for them.
    void onDiscoverReply(const quint8* data, quint8 length);

    // --- discovery
    // Every start returns whether the job runs. One job at a time: a start
    // while any job runs, or while another service holds the unit's
    // configuration mode, is refused with no signal (the caller tells the
    // user); a unit refusing its configuration mode gives the failure status.
    bool startDiscovery(bool legacy);
    int discoverListSize() const { return m_discTypes.size(); }
    bool discoverListEntry(quint8 index, quint16& typeId, quint32& serial, quint32& version, quint32& baseId,
                           quint8& cellCount) const;
    void clearDiscoverLists();
    void sortDiscoverList();
    // Whether the last discovery that ended found this device (a later
    // discovery that fails, or is under way, knows of none).
    bool foundByLastDiscovery(quint16 typeId, quint32 serial) const;

    // --- configuration commit (the lists do not change while it runs)
    void clearCommitLists();
    // found: the last discovery found the device; one it did not is not
    // called (status CommitNotFound).
    void addCommitDevice(quint16 typeId, quint32 serial, bool found = true);
    void addUnassignedDevice(quint16 typeId, quint32 serial);
    bool startCommit(quint16 baseId, bool extended, quint8 speedCode);
    int commitDeviceCount() const { return m_commitTypes.size(); }
    // The commit list holds the results of a commit that ran to its end
    // (not those of one that could not start).
    bool commitResultsValid() const { return m_commitResultsValid; }
    // Why the last job that sent its failure status at its start (a commit
    // of either kind: its identifiers do not fit; any job: the unit refused
    // its configuration mode) could not start.
    enum class StartRefusal { None, IdsDoNotFit, ConfigModeRefused, DevicesInMode };
    StartRefusal startRefusal() const { return m_startRefusal; }
    // With IdsDoNotFit: the last identifier the devices would have needed.
    quint64 commitLastIdNeeded() const { return m_lastIdNeeded; }
    int unassignedDeviceCount() const { return m_unassignedTypes.size(); }
    // The last commit's cell sorting was begun and given up: its cells are
    // not sorted (the commit then ends as failed).
    bool sortingUnfinished() const { return m_commit.sortingUnfinished; }
    // The last commit stopped at a device that did not confirm leaving its
    // configuration mode: it would have taken the next devices' identifiers.
    struct CommitStop
    {
        bool stopped = false;
        quint16 typeId = 0;
        quint32 serial = 0;
        quint8 status = CommitPending;
        bool unassigned = false; // the device was one left off the strings
        int firstUnhandled = 0;  // commit-list entries from here were not taken
        bool othersLeft = false; // devices of either list were left untaken
    };
    const CommitStop& commitStop() const { return m_commitStop; }
    // Devices left off the strings that answered the last commit but did not
    // take an identifier or the speed: they stay on the bus as they were.
    struct UnassignedFailure
    {
        quint16 typeId = 0;
        quint32 serial = 0;
        quint8 status = CommitPending;
    };
    const QVector<UnassignedFailure>& unassignedFailures() const { return m_unassignedFailures; }
    bool commitDeviceResult(quint8 index, quint8& status, quint32& serial, quint16& typeId, quint8& cellCount,
                            quint16& identifier) const;
    bool startSingleModuleCommit(quint8 moduleIndex, quint16 typeId, quint32 serial, quint8 cellCount,
                                 quint16 baseId, bool extended, quint8 speedCode);
    void setSortingAnswer(quint8 which, quint8 answer);
    void cancelGen2Operation(quint8 which);

    // --- CAN speed change and CAN Splitter set-up (canSpeedSplitter.cpp)
    bool startSpeedChange(quint8 speedCode);
    // The last speed change: its speed code, the devices that were in their
    // configuration mode when the new speed went out (serials), and whether
    // any of them may have taken it (one confirmed it, or one did not
    // answer); none sent: the devices kept their speed.
    quint8 speedChangeCode() const { return m_speed.speed; }
    QList<quint32> speedSentTo() const { return m_speed.sentTo; }
    bool speedMayBeHeld() const { return m_speed.mayHoldNew; }
    // What the user is told of the devices after a speed change that ran to
    // its end, finished or failed: those that kept their speed, those left
    // in their mode, and the unit's own mode if it did not confirm leaving
    // it; empty when all went well.
    QString speedDevicesText() const { return m_speedDevicesText; }
    void clearSplitterParams();
    void addSplitterParam(quint16 id, quint32 value, const QString& name);
    void removeDuplicateSplitterParams();
    void startSplitterConfig();
    int splitterParamCount() const { return m_splitterIds.size(); }
    // Where a parameter the splitter refused is told to the user (the
    // window's asker); ticks are held off until the user has closed it.
    void setQuestionAsker(UserQuestionAsker* asker) { m_asker = asker; }
    // Single frames to the CAN current sensor; no reply is awaited.
    void sendCurrentSensorZero(quint32 identifier, bool extended);
    void sendCurrentSensorSoc(quint32 identifier, bool extended, quint32 stateOfCharge);
    void sendCurrentSensorConfig(quint32 identifier, bool extended, quint8 setting, bool flag, qint16 period);

    // --- devices a commit left in their configuration mode (canModesLeft.cpp)
    // A device asked into its configuration mode that has not confirmed
    // leaving it, with what it may have taken since: every identifier and
    // speed request reaches each device in the mode, addressed or not.
    struct DeviceInMode
    {
        quint16 typeId = 0;
        quint32 serial = 0;
        bool extended = false;
        bool baseIdSent = false;
        quint32 baseId = 0;
        bool secondaryIdSent = false;
        quint32 secondaryId = 0;
        bool speedSent = false;
        quint8 speed = 0;
    };
    // The devices left in their mode on the unit with this serial: the next
    // job on that unit takes them out of it before anything else.
    QVector<DeviceInMode> devicesLeftInMode(const QString& unitSerial) const;
    // What the window says, after the last job's outcome, of the devices it
    // left in their configuration mode; empty when it left none.
    QString devicesLeftText() const { return m_devicesLeftText; }
    // The unit did not confirm leaving its configuration mode at the end of
    // the last job, and is still the one linked: what the job's one box says
    // of it. Taken once; a job whose outcome opens no box says it alone.
    QString takeNotLeftText();

    // --- progress dialog, shared by all jobs
    void showDiscoveryProgress();
    void showCommitProgress(const QString& name);
    void updateProgress(int percent, const QString& text, const QString& name);
    void hideProgress();
    QProgressDialog* progressDialog() const { return m_progress; }

    // Identifier allocation of the commit: offset from base, 29 or 11 bits.
    static quint32 allocatedId(quint16 base, bool extended, quint32 offset);

signals:
    void sigCanDeviceUploadProgress(int percent);
    void sigCanDeviceUploadStatus(int status, int code);
    void sigCanDeviceOperationStatus(int status, int operation);
    void sigCanSplitterConfigFinish(int result);
    void sigCanDeviceSortingRequest(uint8_t request);
    void sigCGMGen2StatusUpdate(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    // A job's start took the devices an earlier job left in their
    // configuration mode out of it: what the window says; allLeft false
    // when one did not confirm, or stays in its bootloader.
    void sigDevicesTakenBack(QString text, bool allLeft);

public slots:
    // Steps every armed job once, in the order commit, single-module commit,
    // discovery.
    void slotCanProcess();
    // Told of every change of the link's state: a job whose session has
    // ended fails at once.
    void slotLinkStatusChanged(int state);

private:
    // Where a waiting route step stands.
    enum RouteState : quint8 { RouteIdle, RouteAwaiting, RouteAwaitingResent };
    // Entering a device's configuration mode: two enter requests, then the
    // version query that must give the configuration-mode marker.
    enum EnterState : quint8 {
        EnterIdle,
        EnterSendFirst,
        EnterAwaitFirst,
        EnterSendSecond,
        EnterAwaitSecond,
        EnterCheckMarker,
    };
    // The module steps: the request, then (after a pause) the poll.
    enum ModuleState : quint8 { ModuleIdle, ModuleAsked, ModulePolled };
    // What processSorting returns on each call.
    enum SortingResult : quint8 {
        SortWaiting = 0,
        SortFrameSent = 1,
        SortStatusUpdate = 2,
        SortErrorReply = 3,
        SortAllDone = 4,
        SortOver = 5,     // nothing to do, declined or given up
        SortTimedOut = 6, // the retry question is asked
    };

    // One device given its new identifiers and the bus speed through the
    // route protocol: enter its configuration mode, set base and secondary
    // identifier and the speed (each tried twice), leave. Shared by both
    // commits.
    struct DeviceSetup
    {
        enum Step { Enter, SetBaseId, SetSecondaryId, SetSpeed, Leave };
        Step step = Enter;
        quint16 typeId = 0;
        quint32 serial = 0;
        quint32 newBase = 0;
        quint32 newSecondary = 0;
        bool extended = false;
        quint8 speed = 0;
        int retries = 0;
        CommitDeviceStatus failure = CommitConfigured; // of the set step that failed
    };
    // Rounds of the legacy request (00 FF, every device answers), each
    // followed by 100 ticks of listening; the answers fill the discover list.
    struct LegacyScan
    {
        int round = 0;
        bool listening = false;
    };

    enum class SetupEvent {
        Running,
        StepFailed,     // a set step failed twice; the device is left next
        NotEntered,     // over: the device did not enter its configuration mode
        Left,           // over: the device left its configuration mode
        LeaveRefused,   // over
        LeaveUnanswered // over: no answer to the leave request, twice
    };

    // --- step operations (canRouteSteps.cpp)
    // The generic waiting route step.
    quint8 routeStep(RouteState& state, quint8 code, const QByteArray& request, unsigned firstLimit,
                     int secondLimit, StepResult noReplyResult, quint8 (canConfig::*result)(const RouteReply&));
    quint8 resultStatus(const RouteReply& r) { return r.status == 0 ? StepDone : StepFailed; }
    quint8 resultBaseId(const RouteReply& r);
    quint8 resultVersion(const RouteReply& r);
    quint8 enterAttemptFailed();
    // One module request and how it is awaited (moduleStep).
    struct ModuleRequest
    {
        quint32 baseId;
        quint8 sequence;
        bool extended;
        QByteArray request; // the command and its arguments, after the sequence byte
        unsigned pollCall;  // the call after the request that sends the poll
        unsigned limit;     // calls without a reply after the poll
        bool errorEnds;     // an error frame fails the request at once
        bool (canConfig::*replied)();
    };
    quint8 moduleStep(ModuleState& state, const ModuleRequest& ask);
    // One waiting call of a step: true while an answer may still come, that
    // many ticks after the last frame went out and as many more as the
    // unit's answers come late.
    bool stillWaiting(unsigned limit);
    // An answer to the last frame came: how late it came stretches the next
    // waits of the job.
    void noteAnswer();
    bool cellCountReplied();
    bool enumerationReplied();
    void clearStepStates();
    // Counts a failure; true at the second in a row (the count starts again).
    static bool failedTwice(int& retries);
    // A result with one retry: StepDone; StepFailed at the second failure
    // (refused or unanswered) in a row; else StepWaiting.
    static quint8 withRetry(quint8 result, int& retries);
    // The cell count, asked up to twice; every answer or failure moves the
    // sequence byte on. Results as withRetry.
    quint8 askCellCountTwice(quint32 baseId, quint8& sequence, bool extended, int& retries);
    void sendRoute(const QByteArray& bytes);
    void sendModule(const QByteArray& bytes);
    void sendModuleFrame(quint32 baseId, bool extended, const QByteArray& bytes);
    // A module request that takes the job's sequence byte and moves it on.
    void sendModuleRequest(quint32 baseId, bool extended, quint8& sequence, quint8 command, quint8 value);
    void sendLegacyDiscover();
    // A tick in which a device answered the legacy request only takes note
    // of it; true once the listening is over.
    bool legacyListenOver();
    // One tick of a scan of that many rounds; true once it is over.
    bool scanDevices(LegacyScan& scan, int rounds);

    // Changes the unit's mode with the ticks held off: the waits process
    // events, and a nested tick would run the job (and further mode
    // changes) before this one is confirmed.
    void leaveConfigMode();
    // Once per job, after its outcome: when its box did not say that the
    // unit did not confirm leaving its configuration mode, a box of its own
    // does (an outcome that opens none).
    void tellIfNotLeft();
    // Gives the unit's configuration mode back once no job runs.
    void releaseConfigMode();
    // A job (not a start) is armed.
    bool jobArmed() const;
    // One step of every armed job.
    void stepArmedJobs();
    // The link session the jobs were started in is over (never before the
    // first start).
    bool jobSessionEnded() const { return m_jobSession.ended(*m_link); }
    // Ends every armed job of an ended session as failed, sending nothing;
    // waits while a step is inside a wait or a box (its tick ends it then).
    void endJobsOfEndedSession();
    // How far the armed jobs had come, for the box of their end.
    QString progressOfArmedJobs() const;

    // --- devices left in their configuration mode (canModesLeft.cpp)
    // The last frame asked the device into its mode, or was an identifier
    // or speed request that every device in the mode takes: noted once its
    // bytes went out (a frame held on its way and given up changed nothing).
    void noteFrameEntering(quint16 typeId, quint32 serial, bool extended);
    void noteFrameRequest(quint8 code, quint32 value);
    // Applies the notes whose frames' fate is known, in their order; final:
    // one still held counts as not sent (the job is over).
    void settleFrameNotes(bool final);
    void noteDeviceEntering(quint16 typeId, quint32 serial, bool extended);
    void noteDeviceOut(quint16 typeId, quint32 serial);
    void noteUnaddressedRequest(quint8 code, quint32 value);
    // At a job's end: the devices it left in their mode are kept for its
    // unit, and said.
    void keepDevicesLeftInMode(bool sessionEnded);
    void rememberDeviceInMode(const QString& unit, const DeviceInMode& device);
    void forgetDevicesNotFound();
    // At a job's start: the devices left on this unit are taken out first.
    void beginTakeBack(int operation);
    void processTakeBack();
    void finishTakeBack();
    // A job that would send identifier, speed or parameter requests with a
    // device still in its mode ends before its first frame.
    void abandonJobBeforeItsFrames(int operation);

    // --- discovery (canDiscovery.cpp)
    void processDiscovery();
    void resetDiscovery();
    void wakeDevices();
    void requestDevices(bool legacy);
    void sortFoundDevices();
    void takeNextDiscoveredDevice();
    void askDiscoveredBaseId();
    void enumerateDiscoveredCells();
    void askDiscoveredCellCount();
    void askDiscoveredVersion();
    bool orderDiscoverList();
    void finishDiscovery(int status);

    // --- commits and sorting (canCommit.cpp)
    SetupEvent stepDeviceSetup(DeviceSetup& setup);
    SetupEvent setupStepDone(DeviceSetup& setup, quint8 result, DeviceSetup::Step next, CommitDeviceStatus failure);
    void processCommit();
    void takeNextCommitDevice();
    void setUpCommitDevice();
    void commitDeviceLeft();
    void recordCommitFailure(quint8 status);
    void stopAtDeviceLeftInItsMode(quint8 status);
    void finishCommit();
    quint8 processSorting();
    void restartSorting();
    quint8 awaitSorted();
    void sortingProgress(uint32_t state);
    bool enterSortingConfigMode();
    void takeSortingReplies(const CanTunnelFrame& frame);
    void processSingleModuleCommit();

    // --- speed change and CAN Splitter (canSpeedSplitter.cpp)
    void processSpeedChange();
    void takeNextSpeedDevice();
    void startSecondSpeedPass();
    quint8 setSpeedOnEveryDevice();
    void takeSpeedAnswer(quint8 status);
    void composeSpeedDevicesText();
    void processCanSplitterConfig();
    void findSplitter();
    void setSplitterParameter();
    void reportRefusedParameter(const QString& text);
    void leaveSplitter();
    void finishSplitter(int result);
    void sendSensorFrame(quint32 identifier, bool extended, const quint8* data, quint8 length);

    std::unique_ptr<CanLinkServices> m_link;
    QProgressDialog* m_progress = nullptr;
    QProgressBar* m_progressBar = nullptr;
    bool m_progressHidden = false;

    // Run flags.
    bool m_commitRunning = false;
    bool m_singleRunning = false;
    bool m_discoveryRunning = false;
    bool m_speedChangeRunning = false;
    bool m_splitterRunning = false;
    bool m_commitResultsValid = false;
    StartRefusal m_startRefusal = StartRefusal::None;
    quint64 m_lastIdNeeded = 0;
    QVector<QPair<quint16, quint32>> m_lastFound;
    // Set while the unit's configuration mode is being changed.
    bool m_modeChanging = false;
    // The unit did not confirm leaving its mode at the end of the last job.
    bool m_notLeft = false;
    // Set while a job start waits for the unit's configuration mode: events
    // are processed in that wait, and no other job may start meanwhile.
    bool m_starting = false;
    // Set while a tick runs: a box opened inside it holds the next step off.
    bool m_inTick = false;
    // Ticks that came in a burst count as one.
    TickPacer m_tickPacer;
    // The link session the running job was started in, and whether the last
    // job ended with it.
    CanJobSession m_jobSession;
    CanJobSession::End m_jobEnd = CanJobSession::Running;
    // The unit held in its configuration mode for the running (or last) job.
    ModeHold m_modeHold;
    // The unit (serial) the running or last job started on; the devices the
    // running job has in their mode; those left so, by the unit's serial.
    QString m_jobUnit;
    QVector<DeviceInMode> m_inMode;
    // What a frame sent does to the devices, until its fate is known.
    struct FrameNote
    {
        bool entering = false; // else an unaddressed request
        quint16 typeId = 0;
        quint32 serial = 0;
        bool extended = false;
        quint8 code = 0;
        quint32 value = 0;
        bool speedChange = false; // the speed change's set-speed request
        FrameWait::FateRef fate;
    };
    QVector<FrameNote> m_frameNotes;
    QVector<QPair<QString, DeviceInMode>> m_leftInMode;
    QString m_devicesLeftText;
    QString m_speedDevicesText;
    QString m_progressText;
    // The devices left on the job's unit, taken out before the job's own
    // first step.
    struct TakeBack
    {
        bool running = false;
        int operation = 0;
        int index = 0;
        // The current device confirmed the leave: its version query says
        // where it is now.
        bool asking = false;
        QVector<DeviceInMode> devices;
        QVector<DeviceInMode> notLeft;
        QStringList left;
        QStringList inBootloader; // out of the mode, answering from their bootloader
    } m_takeBack;

    // Route steps.
    std::array<RouteReply, 16> m_replies{};
    // The wait for the answer to the last frame, and how late the answers
    // to this job's frames came (ms).
    FrameWait m_wait;
    qint64 m_answerLagMs = 0;
    // Where each step operation stands; clearStepStates sets all idle.
    struct StepStates
    {
        EnterState enter = EnterIdle;
        quint8 enterAttempts = 0;
        RouteState leave = RouteIdle;
        RouteState readBase = RouteIdle;
        RouteState setBase = RouteIdle;
        RouteState setSecondary = RouteIdle;
        RouteState setSpeed = RouteIdle;
        RouteState version = RouteIdle;
        RouteState setParam = RouteIdle;
        ModuleState cellCount = ModuleIdle;
        ModuleState enumeration = ModuleIdle;
    } m_steps;
    quint32 m_baseIdRead = 0;
    quint32 m_versionRead = 0;
    quint8 m_cellCount = 0;
    ModuleQuery m_query;
    std::array<quint32, 5> m_filters{};

    // Discover list: parallel lists.
    QVector<quint16> m_discTypes;
    QVector<quint32> m_discSerials;
    QVector<quint32> m_discVersions;
    QVector<quint32> m_discBaseIds;
    QVector<quint8> m_discCellCounts;
    QVector<quint8> m_discExtended;
    struct Discovery
    {
        enum Step {
            Start = 0,
            WakeDevices = 1,    // 10 EF, three times
            Request = 2,        // 11 EE: every device not yet acknowledged answers
            Collect = 3,        // each answer acknowledged (12 ED) and asked again
            LegacyRequest = 5,  // 00 FF: every device answers
            LegacyCollect = 6,
            SortFound = 7,
            NextDevice = 8,
            AskBaseId = 9,
            EnumerateCells = 10, // second-generation group modules
            AskCellCount = 11,   // group modules
            AskVersion = 12,
            DeviceDone = 13,
            AllRead = 14,
            Finish = 15,
        };
        Step stage = Start;
        bool legacy = false;
        int requests = 0;
        int remaining = 0;
        int index = 0;
        quint16 typeId = 0;
        quint32 serial = 0;
        quint32 baseId = 0;
        bool extended = true;
        quint8 sequence = 10;
        int retries = 0;
    } m_disc;
    struct SpeedChange
    {
        enum Step {
            Start = 0,
            ScanDevices = 1, // three legacy requests
            SortFound = 7,
            NextDevice = 8,  // from the last device to the first, in two passes
            EnterDevice = 9, // first pass
            SetSpeed = 10,   // once, to every device entered
            LeaveDevice = 11, // second pass
            Finish = 12,
        };
        Step stage = Start;
        LegacyScan scan;
        quint8 speed = 0;
        int remaining = 0;
        bool firstPass = true;
        int retries = 0;
        bool speedFailed = false;
        QList<quint32> passedOver; // serials of the devices that did not enter
        int entered = 0;           // devices that entered their configuration mode
        bool speedAsked = false;   // the set-speed request awaits its answers
        int speedAnswers = 0;
        int speedConfirmed = 0;
        bool speedRefused = false;
        QList<quint32> sentTo;     // devices in their mode when the request went out
        bool mayHoldNew = false;   // one of them confirmed it, or did not answer
        quint16 typeId = 0;
        quint32 serial = 0;
    } m_speed;
    QVector<quint16> m_splitterIds;
    QVector<quint32> m_splitterValues;
    QMap<quint16, QString> m_splitterNames;
    struct Splitter
    {
        enum Step {
            Start = 0,
            ScanDevices = 1, // two legacy requests
            FindSplitter = 5,
            EnterSplitter = 6,
            NextParameter = 7,
            SetParameter = 8,
            LeaveSplitter = 9,
            Finish = 10,
        };
        Step stage = Start;
        LegacyScan scan;
        quint16 typeId = 0;
        quint32 serial = 0;
        int index = 0;
        int confirmed = 0; // parameters the splitter confirmed
        int timeouts = 0;
        int result = SplitterConfigured;
    } m_splitter;
    UserQuestionAsker* m_asker = nullptr;
    bool m_reportingRefusal = false;

    // Commit lists.
    QVector<quint16> m_commitTypes;
    QVector<quint32> m_commitSerials;
    QVector<quint8> m_commitStatus;
    QVector<quint8> m_commitCells;
    QVector<quint16> m_commitIds;
    QVector<bool> m_commitFound;
    QVector<quint16> m_unassignedTypes;
    QVector<quint32> m_unassignedSerials;
    struct Commit
    {
        enum Step {
            Start = 0,
            NextDevice = 1,
            SetUpDevice = 2,     // identifiers and speed (DeviceSetup)
            EnumerateCells = 7,  // second-generation group modules
            AskCellCount = 8,    // group modules
            WriteCellCount = 9,
            CommitModule = 10,
            SortCells = 11,      // second-generation group modules, once all are set up
            Finish = 12,
        };
        Step stage = Start;
        int remainingCommit = 0;
        int remainingUnassigned = 0;
        int nextCommit = 0;
        int nextUnassigned = 0;
        int current = 0;
        int groupModules = 0;
        bool fromCommitList = false;
        bool followUp = false;
        DeviceSetup device;
        quint16 base = 0;
        bool extended = false;
        quint8 speed = 0;
        int retries = 0;
        quint8 sequence = 4;
        bool anyFailed = false;    // any device of this commit failed
        bool deviceFailed = false; // the current device failed a step
        bool sortingUnfinished = false;
    } m_commit;
    CommitStop m_commitStop;
    QVector<UnassignedFailure> m_unassignedFailures;
    QVector<quint32> m_gen2Ids;
    bool m_gen2Extended = false;
    int m_gen2Count = 0;
    int m_gen2Index = 0;
    struct Sorting
    {
        enum Step {
            AskUser = 0,
            AwaitAnswer = 1,
            SendRequest = 2, // 0F 02 to the next module
            SendPoll = 3,
            AwaitSorted = 4,
            AwaitRetryAnswer = 5,
        };
        Step stage = AskUser;
        int request = 0;
        quint8 sequence = 0;
        bool repliesEnabled = false;
        bool error = false;
        QVector<std::pair<quint32, quint8>> statusReplies; // module, status
        QSet<quint32> finished;
        bool sortAnswered = false;
        quint8 sortAnswer = 0;
        bool retryAnswered = false;
        quint8 retryAnswer = 0;
        bool cancelEnumeration = false;
        bool cancelSorting = false;
    } m_sort;
    struct Single
    {
        enum Step {
            Start = 0,
            Prepare = 1,
            SetUpModule = 2, // identifiers and speed (DeviceSetup)
            AskCellCount = 8,
            WriteCellCount = 9,
            CommitModule = 10,
            Finish = 11,
        };
        Step stage = Start;
        quint8 module = 0;
        quint8 cells = 0;
        DeviceSetup setup;
        quint16 base = 0;
        bool extended = false;
        quint8 speed = 0;
        int retries = 0;
        quint8 sequence = 4;
        bool failed = false;
    } m_single;
};

// The one instance; null before it is built and after it is gone.
extern canConfig* g_canConfig;
