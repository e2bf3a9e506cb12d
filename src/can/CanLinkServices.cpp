#include "CanLinkServices.h"

#include "JobRunner.h"
#include "Y5ProtocolHandler.h"

#include <QCoreApplication>

#include <memory>

HandlerCanLink::HandlerCanLink(Y5ProtocolHandler* handler, std::function<quint32(int)> params)
    : HandlerCanLink(std::function<Y5ProtocolHandler*()>([handler] { return handler; }), std::move(params))
{
}

HandlerCanLink::HandlerCanLink(std::function<Y5ProtocolHandler*()> handler, std::function<quint32(int)> params)
    : handler_(std::move(handler)), params_(std::move(params))
{
}

bool HandlerCanLink::canSend() const
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    return h && h->isConnected() && !h->isFirmwareUpdating();
}

void HandlerCanLink::sendSentence(const QString& name, const QString& parameters, unsigned delayMs)
{
    if (Y5ProtocolHandler* h = handler_ ? handler_() : nullptr)
        h->sendSentence(name, parameters, delayMs);
}

void HandlerCanLink::sendSentenceTold(const QString& name, const QString& parameters, unsigned delayMs,
                                      const std::function<void(bool written)>& outcome)
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    if (!h) {
        if (outcome)
            outcome(false);
        return;
    }
    h->sendSentenceTold(name, parameters, delayMs, outcome);
}

qint64 HandlerCanLink::replyLagMs() const
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    return h ? h->unitReplyLagMs() : 0;
}

bool HandlerCanLink::featureBitmapValid() const
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    return h && h->isFeatureBitmapValid();
}

bool HandlerCanLink::setCanConfigMode(bool enter, const std::array<quint32, 5>& w)
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    if (JobRunner* runner = h && runner_ ? runner_() : nullptr) {
        if (!h->isConnected())
            return false;
        // The challenge, then the request that answers it. Entering, the
        // runner holds the mode for this request alone: refused, it gives
        // that hold up, and the plain request the job may send next still
        // goes under the job's own.
        const QVector<JobStep> steps{JobStep::challenge(),
                                     JobStep::filteredMode(enter, QVector<quint32>(w.cbegin(), w.cend()))};
        return runModeJob(runner, steps, enter ? 0 : hold_, enter);
    }
    const bool ok = h && h->setCanConfigMode(enter, w[0], w[1], w[2], w[3], w[4]);
    if (ok)
        holdEntered_ = enter;
    return ok;
}

bool HandlerCanLink::setConfigModeIfConnected(bool enter)
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    if (!h)
        return false;
    if (JobRunner* runner = runner_ ? runner_() : nullptr)
        return h->isConnected() && modeJob(runner, enter);
    return h->setJobConfigModeIfConnected(enter);
}

QString HandlerCanLink::runningJob() const
{
    const JobRunner* runner = runner_ ? runner_() : nullptr;
    return runner ? runner->runningJob() : QString();
}

bool HandlerCanLink::modeJob(JobRunner* runner, bool enter)
{
    // The job's own hold: the runner takes no second one, and a cut leaves
    // this one to be taken back. Once the unit is in the mode under it, a
    // request again (new filters) that never went out, or was refused, did
    // not take it out: the runner, which gives up the hold of a request
    // that put the unit in no mode, holds one of its own then.
    return runModeJob(runner, {enter ? JobStep::enterMode() : JobStep::leaveMode()},
                      enter && holdEntered_ ? 0 : hold_, enter);
}

bool HandlerCanLink::runModeJob(JobRunner* runner, const QVector<JobStep>& steps, quint64 heldMode, bool enter)
{
    Job job;
    job.name = holdJob_.isEmpty() ? QStringLiteral("a CAN job") : holdJob_;
    job.heldMode = heldMode;
    job.steps = steps;
    const auto ended = std::make_shared<std::unique_ptr<JobLedger>>();
    if (!runner->start(job, [ended](const JobLedger& ledger) { *ended = std::make_unique<JobLedger>(ledger); }))
        return false;
    // The CAN jobs wait for their mode as they did for the handler's; their
    // ticks meanwhile are skipped by the jobs themselves.
    while (!*ended)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    const bool done = (*ended)->isDone();
    if (done)
        holdEntered_ = enter;
    return done;
}

quint32 HandlerCanLink::paramValue(int id) const
{
    return id > 0 && params_ ? params_(id) : 0;
}

quint64 HandlerCanLink::session() const
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    return h ? h->linkSession() : 0;
}

bool HandlerCanLink::unitInDoubt() const
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    return h && h->isUnitInDoubt();
}

quint64 HandlerCanLink::unitRestarts() const
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    return h ? h->unitRestarts() : 0;
}

QString HandlerCanLink::unitSerial() const
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    return h && h->isConnected() ? h->deviceSerial() : QString();
}

quint64 HandlerCanLink::holdMode(const QString& job)
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    hold_ = h && h->isConnected() ? h->modeTakeBack().hold(h->deviceSerial(), job) : 0;
    holdJob_ = job;
    holdEntered_ = false;
    return hold_;
}

void HandlerCanLink::releaseMode(quint64 hold)
{
    if (Y5ProtocolHandler* h = handler_ ? handler_() : nullptr)
        h->modeTakeBack().release(hold);
}

QString HandlerCanLink::modeLeftText(quint64 hold) const
{
    Y5ProtocolHandler* h = handler_ ? handler_() : nullptr;
    return h ? h->modeTakeBack().text(hold) : QString();
}

bool enterConfigModeForJob(CanLinkServices& link, CanJobSession& session, ModeHold& hold, const QString& job)
{
    session.begin(link);
    hold.take(link, job);
    if (link.setConfigModeIfConnected(true) && !session.ended(link))
        return true;
    if (!session.ended(link))
        hold.release(link);
    return false;
}

bool leaveConfigModeUnconfirmed(CanLinkServices& link, const CanJobSession& session)
{
    if (session.ended(link))
        return false;
    return !link.setConfigModeIfConnected(false) && !session.ended(link);
}
