#pragma once

#include "TickPacer.h"

#include <QString>
#include <QVector>

#include <array>
#include <chrono>
#include <functional>

class JobRunner;
struct JobStep;
class Y5ProtocolHandler;

// What the CAN jobs need of the sentence link and of the configuration.
class CanLinkServices
{
public:
    virtual ~CanLinkServices() = default;
    // Linked, and the control unit's own firmware transfer is not running.
    virtual bool canSend() const = 0;
    virtual void sendSentence(const QString& name, const QString& parameters, unsigned delayMs) = 0;
    // The same; outcome hears (in any thread) whether the bytes went out. A
    // link that cannot tell says at once that they did.
    virtual void sendSentenceTold(const QString& name, const QString& parameters, unsigned delayMs,
                                  const std::function<void(bool written)>& outcome)
    {
        sendSentence(name, parameters, delayMs);
        if (outcome)
            outcome(true);
    }
    // The clock the jobs' waits are measured by (ms, monotonic).
    virtual qint64 nowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // How late the unit's answers come (ms), as it answered the last
    // question that told it; 0 when not known. Every wait for an answer
    // through the unit is that much longer.
    virtual qint64 replyLagMs() const { return 0; }
    // The unit sent its parameter-support bitmap, so it takes "CM2".
    virtual bool featureBitmapValid() const = 0;
    // Both wait for the unit while processing the caller's events.
    virtual bool setCanConfigMode(bool enter, const std::array<quint32, 5>& words) = 0;
    virtual bool setConfigModeIfConnected(bool enter) = 0;
    // A configuration parameter's value as last read or written; 0 unknown.
    virtual quint32 paramValue(int id) const = 0;
    // The link session now running, 0 while none: a job started in one
    // session learns by it that its session has ended. A link without
    // sessions is one that never ends.
    virtual quint64 session() const { return 1; }
    // Who answers on the port is to be told (the unit went silent, or lines
    // came after a gap): what is sent now might reach another unit.
    virtual bool unitInDoubt() const { return false; }
    // How often the unit has started again; a link without restarts: 0.
    virtual quint64 unitRestarts() const { return 0; }
    // The linked unit's serial as its version reply names it; empty while
    // none is known (a link without units).
    virtual QString unitSerial() const { return QString(); }
    // A job (named as the user knows it) is about to put the linked unit
    // into its configuration mode: if the session ends under the job, the
    // unit is taken out of the mode once it answers again. 0: nothing kept
    // (a link without units).
    virtual quint64 holdMode(const QString& job)
    {
        Q_UNUSED(job)
        return 0;
    }
    // The job's own request for the mode was not taken.
    virtual void releaseMode(quint64 hold) { Q_UNUSED(hold) }
    // What a job's failure says of the unit's mode it held; empty once the
    // unit is out of it.
    virtual QString modeLeftText(quint64 hold) const
    {
        Q_UNUSED(hold)
        return QString();
    }
    // The job that holds the runner the mode requests go on, as the user
    // knows it; empty while none does (or they go on no runner).
    virtual QString runningJob() const { return QString(); }
};

// A job's hold of the unit's configuration mode: taken before the job asks
// for the mode and kept until the unit says it left it (or started again).
// A job whose session ends under it leaves the hold, and the unit is taken
// out of the mode once it answers again.
class ModeHold
{
public:
    void take(CanLinkServices& link, const QString& job) { m_hold = link.holdMode(job); }
    // The unit did not take the job's request: nothing to take back.
    void release(CanLinkServices& link)
    {
        if (m_hold)
            link.releaseMode(m_hold);
        m_hold = 0;
    }
    // Said after a job's failure: empty once the unit is out of the mode.
    QString leftText(const CanLinkServices& link) const { return m_hold ? link.modeLeftText(m_hold) : QString(); }

private:
    quint64 m_hold = 0;
};

// The link session a CAN job was started in. Every job engine ends its job
// with it: once the link went (cable, silence, another unit, the user's
// stop) or the unit started again (which took it out of its configuration
// mode), nothing more of the job may be sent, into no session and to no unit.
class CanJobSession
{
public:
    enum End { Running, LinkLost, UnitRestarted };
    // At a job's start; false when no session runs (the job cannot start).
    bool begin(const CanLinkServices& link)
    {
        m_session = link.session();
        m_restarts = link.unitRestarts();
        m_set = true;
        return m_session != 0;
    }
    // Running before the first start and while the job's session lasts.
    End end(const CanLinkServices& link) const
    {
        if (!m_set)
            return Running;
        if (m_session == 0 || link.session() != m_session)
            return LinkLost;
        return link.unitRestarts() != m_restarts ? UnitRestarted : Running;
    }
    bool ended(const CanLinkServices& link) const { return end(link) != Running; }
    // What the window says of a job so ended, after what failed; to: who
    // the job was sending to ("the devices").
    static QString endText(End end, const QString& to)
    {
        if (end == UnitRestarted)
            return QStringLiteral("The BMS restarted during the job: nothing more was sent to %1.").arg(to);
        return QStringLiteral("The link to the BMS was lost: nothing more was sent to %1.").arg(to);
    }

private:
    quint64 m_session = 0;
    quint64 m_restarts = 0;
    bool m_set = false;
};

// A job's start: its session begun, the unit's configuration mode held
// for the job (named as the user knows it) and asked for. False when the
// unit did not take the request, or the link went (or the unit started
// again) while it was asked: the job then belongs to no session, and a
// request that may have gone out keeps its hold.
bool enterConfigModeForJob(CanLinkServices& link, CanJobSession& session, ModeHold& hold, const QString& job);

// Asks the unit to leave its configuration mode at the end of a job of that
// session. True when the user is to be told that it did not confirm
// (ConfigModeOwner::notLeftText): the session still lasts, so the unit may
// still be in the mode. An ended session, or the unit's restart, took the
// mode with it: nothing is asked then.
bool leaveConfigModeUnconfirmed(CanLinkServices& link, const CanJobSession& session);

// A job engine's step on a tick of the transport. No step goes on while the
// unit is in doubt (a request might reach another unit, and a time-out would
// blame the device for the unit's own silence), nor for a tick of a burst.
// While the step runs, inStep() holds: a tick delivered inside a box or wait
// the step opened is for its caller to skip.
class JobStepper
{
public:
    template <class Step>
    void tick(const CanLinkServices& link, const QObject* sender, Step step)
    {
        if (link.unitInDoubt() || !m_pacer.take(sender))
            return;
        m_inStep = true;
        step();
        m_inStep = false;
    }
    bool inStep() const { return m_inStep; }

private:
    TickPacer m_pacer;
    bool m_inStep = false;
};

// The services through the protocol handler and the parameter source its
// builder gives (none: nothing is sent, no mode is entered, values are 0).
class HandlerCanLink : public CanLinkServices
{
public:
    explicit HandlerCanLink(Y5ProtocolHandler* handler, std::function<quint32(int)> params = {});
    // A handler looked up at each use.
    explicit HandlerCanLink(std::function<Y5ProtocolHandler*()> handler, std::function<quint32(int)> params = {});

    bool canSend() const override;
    void sendSentence(const QString& name, const QString& parameters, unsigned delayMs) override;
    void sendSentenceTold(const QString& name, const QString& parameters, unsigned delayMs,
                          const std::function<void(bool written)>& outcome) override;
    qint64 replyLagMs() const override;
    bool featureBitmapValid() const override;
    bool setCanConfigMode(bool enter, const std::array<quint32, 5>& words) override;
    bool setConfigModeIfConnected(bool enter) override;
    quint32 paramValue(int id) const override;
    quint64 session() const override;
    bool unitInDoubt() const override;
    quint64 unitRestarts() const override;
    QString unitSerial() const override;
    quint64 holdMode(const QString& job) override;
    void releaseMode(quint64 hold) override;
    QString modeLeftText(quint64 hold) const override;
    QString runningJob() const override;

    // The window's job runner, looked up at each use: the unit's mode
    // requests, plain and filtered, then go as its jobs (through the
    // identity gate, under the job's hold, waited for by time). None: the
    // handler's own wait.
    void setRunner(std::function<JobRunner*()> runner) { runner_ = std::move(runner); }

private:
    // The mode request as a job of one step on the runner: true once the
    // unit confirmed it.
    bool modeJob(JobRunner* runner, bool enter);
    // A mode request's steps as one job, under heldMode (0: the runner holds
    // the mode itself); true once the unit confirmed them.
    bool runModeJob(JobRunner* runner, const QVector<JobStep>& steps, quint64 heldMode, bool enter);

    std::function<Y5ProtocolHandler*()> handler_;
    std::function<quint32(int)> params_;
    std::function<JobRunner*()> runner_;
    // The last hold taken, and for which job: the mode requests after it
    // are that job's.
    quint64 hold_ = 0;
    QString holdJob_;
    // The unit confirmed entering the mode under that hold.
    bool holdEntered_ = false;
};
