#pragma once

#include "CanLinkServices.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class UserQuestionAsker;

// Configuration of the IVT-S current sensor over CAN: requests on the
// standard id 0x411, answers on 0x511, in "CN1" sentences through the control
// unit while it is in its configuration mode. A job is a set of command bits
// worked through from the lowest, one step per tick. One object, held in
// g_cisaConfig by the main window. GUI thread.
class CISAConfig : public QObject
{
    Q_OBJECT
public:
    // Command bits of a job.
    enum Command : quint8 {
        ReadSerial = 0x01,
        ReadBaseId = 0x02,
        StopMode = 0x04,
        SetBitRate = 0x08,
        SetBaseId = 0x10,
        ResultConfig = 0x20,
        Store = 0x40,
        RunMode = 0x80,
    };
    // Restart: the run command to a sensor that a job cut by the end of its
    // link session left stopped, once the same unit answers again.
    enum Job : quint8 { NoJob = 0, Discovery = 1, Configuration = 2, Restart = 3 };
    // Where a job stands: the pending commands are sent one at a time, from
    // the lowest bit, each awaited unless the job does not wait.
    enum Stage : quint8 { Start = 0, SendNext = 1, AwaitAnswer = 2, AllDone = 3, Failed = 4 };

    // link: where the requests go and the configuration mode is set.
    explicit CISAConfig(std::unique_ptr<CanLinkServices> link);
    ~CISAConfig() override;

    // Sensor bit-rate code for the control unit's CAN speed setting; 0 when
    // the sensor does not support that speed.
    static quint8 bitRateForSpeed(int speedSetting);

    // Nothing when a job runs or the unit's configuration mode cannot be
    // entered; a start while another job holds that mode is refused, and the
    // warning says which.
    void startDiscover(quint8 flags);
    // Also nothing before a sensor serial is known.
    void startCommit(quint8 flags);
    // The user discarded the sensor found by a discovery: the unit leaves
    // its configuration mode and the discovery is reported finished.
    void discardFoundSensor();

    // Every received line; lines that are not the sensor's replies are ignored.
    void handleCanReply(const QString& line);

    quint32 sensorSerial() const { return m_serial; }
    // The serial the unit keeps for its sensor (0: none known).
    void setSensorSerial(quint32 serial) { m_serial = serial; }
    quint16 baseCanId() const { return m_baseId; }
    void setBaseCanId(quint16 id) { m_baseId = id; }
    quint8 bitRateCode() const { return m_bitRate; }
    void setBitRateCode(quint8 code) { m_bitRate = code; }
    void setVerify(bool on) { m_verify = on; }
    // Set when the unit reports sensor settings the sensor may not have yet;
    // a configuration job takes and clears it.
    bool pendingChange() const { return m_pendingChange; }
    void setPendingChange(bool on) { m_pendingChange = on; }
    quint8 job() const { return m_job; }
    bool isBusy() const { return m_job != NoJob; }
    // Why the last job ended early: its link session ended, or the unit
    // started again; Running otherwise.
    CanJobSession::End jobEnd() const { return m_end; }
    // The link session of the last job has ended, or its unit started again.
    bool jobSessionEnded() const { return m_session.ended(*m_link); }
    // The job as the user knows it ("The current sensor discovery"); empty
    // while none runs.
    QString runningJobName() const;
    // A sensor a job of an ended session left in its stop mode waits to be
    // started again when its unit answers again.
    bool sensorRestartPending() const { return m_restart.pending; }

    // Where results and warnings go; the join with the configuration page
    // (joinCurrentSensor) points them at it. Without a warning handler a warning is put to the
    // user through the asker (the window's).
    void setSensorFoundHandler(std::function<void(quint32 serial)> f) { m_onSerial = std::move(f); }
    void setCanIdHandler(std::function<void(quint16 id)> f) { m_onCanId = std::move(f); }
    void setWarningHandler(std::function<void(const QString&)> f) { m_onWarning = std::move(f); }
    void setQuestionAsker(UserQuestionAsker* asker) { m_asker = asker; }

signals:
    void sigCanDeviceOperationStatus(int status, int operation);

public slots:
    void slotCanProcess();
    // Told of every change of the link's state: a job whose session has
    // ended fails at once.
    void slotLinkStatusChanged(int state);

private:
    // The first byte of the sensor's answers; 0x90 and 0xA0 plus the
    // result index.
    enum Answer : quint8 {
        CanIdAnswer = 0x90,
        ResultConfigAnswer = 0xA0,
        StoreAnswer = 0xB2,
        StopOrRunAnswer = 0xB4,
        SerialAnswer = 0xBB,
    };

    bool enterConfigMode();
    void beginJob(Job job, quint8 flags);
    void processStep();
    void resetJob();
    void sendCanFrame(quint32 id, const quint8* data, quint8 length);
    void sendRequest(quint8 command);
    void acknowledge(quint8 command);
    void negative(const QString& text);
    // Ends the job: configuration mode left, the status sent; then one
    // warning, of the failure (if any) and of a leave the unit did not
    // confirm.
    void endJob(const QString& failure = QString());
    void endQuietly();
    // Ends the job as failed (configuration mode left, the status sent),
    // then tells the user.
    void fail(const QString& text);
    // A job of an ended session (or the configuration mode its discovery
    // kept for the found sensor) ends as failed, sending nothing more; the
    // user is told once. False when nothing of an ended session was left.
    bool endWithSession();
    void warn(const QString& text);
    // Asks the unit to leave its configuration mode; true when it did not
    // confirm while the job's session lasts.
    bool leaveMode();
    // text, followed by what the user is told of a mode the unit kept.
    QString withNotLeft(const QString& text, bool notLeft) const;
    // job: the job as the user knows it, should the unit be left in the mode.
    // notEntered: where the refusal of the unit's mode is told, instead of
    // a box.
    bool takeConfigMode(const QString& job, QString* notEntered = nullptr);
    // A commit that does not wait: what the sensor has answered so far.
    void noteLateAnswer(quint8 code, const quint8* d);
    void onStopOrRunAnswer(const quint8* d);
    void onCanIdAnswer(quint16 id);
    void onResultConfigAnswer(const quint8* d);
    void onStoreAnswer(const quint8* d);
    void onSerialAnswer(quint32 serial);
    // The sensor answered a run command.
    void noteSensorRunning();
    // What a job ending without the run command says of the sensor it
    // stopped (empty when none); a sensor left so by the end of the link
    // session is kept to be started again.
    QString stoppedSensorText(bool cut);
    // The unit of a cut job answers again: the sensor is sent its run
    // command (a job of its own, without a question).
    bool restartDue() const;
    void startRestart();
    // The next request of the same command (the next result index).
    void sendNextIndex();
    QString unconfirmedText() const;

    std::unique_ptr<CanLinkServices> m_link;
    std::function<void(quint32)> m_onSerial;
    std::function<void(quint16)> m_onCanId;
    std::function<void(const QString&)> m_onWarning;
    UserQuestionAsker* m_asker = nullptr;

    quint32 m_wait = 0;
    quint8 m_retries = 0;
    quint8 m_job = NoJob;
    Stage m_stage = Start;
    quint8 m_pending = 0;
    quint32 m_serial = 0;
    quint16 m_baseId = 0x521;
    quint8 m_bitRate = 4;
    qint32 m_eActiveResultConfig = 0;
    bool m_waitForReplies = true;
    bool m_verify = false;
    bool m_pendingChange = false;
    quint8 m_lastSent = 0;
    bool m_failed = false;          // the job ends as failed
    bool m_modeChanging = false;    // ticks are held off meanwhile
    JobStepper m_stepper;           // a box opened by a step holds off the next
    bool m_boxOpen = false;         // its own question or warning is open
    // A settings commit (it does not wait) says what the sensor confirmed:
    // the commands sent, those answered as good, the ticks since the last.
    bool m_confirming = false;
    quint8 m_sent = 0;
    quint8 m_answered = 0;
    quint8 m_confirmed = 0;
    quint32 m_listened = 0;
    std::array<quint32, 5> m_filters{};
    CanJobSession m_session;
    CanJobSession::End m_end = CanJobSession::Running;
    // The unit (serial) the job started on.
    QString m_jobUnit;
    // Where the sensor's stop mode stands for the job: its stop command
    // went out, or was confirmed, and no run command was answered since.
    enum SensorStop : quint8 { SensorRuns, StopSent, StopConfirmed };
    SensorStop m_sensorStop = SensorRuns;
    // A sensor left so by a cut job, started again once its unit answers in
    // a later session (or after its restart).
    struct PendingRestart
    {
        bool pending = false;
        QString unit;
        CanJobSession after; // the cut job's session
    } m_restart;
    // The unit held in its configuration mode for the job.
    ModeHold m_modeHold;
};

extern CISAConfig* g_cisaConfig;
