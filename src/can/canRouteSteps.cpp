#include "canConfig.h"

#include "CanLog.h"

using namespace route;

namespace {
constexpr unsigned kAnswerTicks = 17;      // most route steps
constexpr unsigned kLongAnswerTicks = 33;  // leave, set parameter
constexpr unsigned kLeaveResentTicks = 100;
constexpr int kNoResend = -1;
constexpr quint8 kEnterAttempts = 20;
constexpr unsigned kCellCountPause = 17;   // the tick after the request that polls
constexpr unsigned kCellCountTicks = 49;
constexpr unsigned kEnumerationTicks = 299;
constexpr unsigned kLegacyListenTicks = 100;
} // namespace

bool canConfig::stillWaiting(unsigned limit)
{
    const qint64 lag = qMax(m_link->replyLagMs(), m_answerLagMs);
    return m_wait.tick(m_link->nowMs()) <= limit + FrameWait::lagTicks(lag);
}

void canConfig::noteAnswer()
{
    // Replies to frames given up, or not yet seen gone out, tell nothing.
    if (m_wait.fate() != FrameWait::Written)
        return;
    const qint64 took = m_wait.outForMs(m_link->nowMs());
    // A slow answer counts at once; the memory of one fades over the next.
    m_answerLagMs = qMax(took, m_answerLagMs * 3 / 4);
}

// Idle: clear the command's reply, send, await it. A reply ends the step
// with result(); without one the wait runs up to firstLimit ticks after the
// request went out, then the request is either sent once more (secondLimit
// >= 0, awaited again up to that limit) or the step gives up with
// noReplyResult.
quint8 canConfig::routeStep(RouteState& state, quint8 code, const QByteArray& request, unsigned firstLimit,
                            int secondLimit, StepResult noReplyResult,
                            quint8 (canConfig::*result)(const RouteReply&))
{
    RouteReply& reply = m_replies[code];
    switch (state) {
    case RouteIdle:
        reply.received = false;
        sendRoute(request);
        state = RouteAwaiting;
        return StepSent;
    case RouteAwaiting:
    case RouteAwaitingResent: {
        if (reply.received) {
            reply.received = false;
            state = RouteIdle;
            return (this->*result)(reply);
        }
        const unsigned limit = state == RouteAwaiting ? firstLimit : unsigned(secondLimit);
        if (stillWaiting(limit))
            return StepWaiting;
        if (state == RouteAwaiting && secondLimit >= 0) {
            reply.received = false;
            sendRoute(request);
            state = RouteAwaitingResent;
            return StepSent;
        }
        state = RouteIdle;
        return noReplyResult;
    }
    }
    state = RouteIdle;
    return StepWaiting;
}

quint8 canConfig::resultBaseId(const RouteReply& r)
{
    m_baseIdRead = r.value;
    return StepDone;
}

quint8 canConfig::resultVersion(const RouteReply& r)
{
    m_versionRead = r.value;
    return StepDone;
}

quint8 canConfig::routeLeaveConfigMode(quint16 typeId, quint32 serial)
{
    return routeStep(m_steps.leave, LeaveConfig, addressed(LeaveConfig, typeId, serial), kLongAnswerTicks,
                     kLeaveResentTicks, StepNoReply, &canConfig::resultStatus);
}

quint8 canConfig::routeReadBaseId(quint16 typeId, quint32 serial)
{
    return routeStep(m_steps.readBase, ReadBaseId, addressed(ReadBaseId, typeId, serial), kAnswerTicks, kNoResend,
                     StepFailed, &canConfig::resultBaseId);
}

// A device that answers a new identifier with a status other than 0 has
// not taken it: that is a failure like no answer at all.
quint8 canConfig::routeSetBaseId(quint32 id, bool extended)
{
    return routeStep(m_steps.setBase, SetBaseId, withId(SetBaseId, id, extended), kAnswerTicks, kNoResend,
                     StepFailed, &canConfig::resultStatus);
}

quint8 canConfig::routeSetSecondaryId(quint32 id, bool extended)
{
    return routeStep(m_steps.setSecondary, SetSecondaryId, withId(SetSecondaryId, id, extended), kAnswerTicks,
                     kNoResend, StepFailed, &canConfig::resultStatus);
}

quint8 canConfig::routeSetCanSpeed(quint8 speedCode)
{
    return routeStep(m_steps.setSpeed, SetCanSpeed, frameBytes({SetCanSpeed, complement(SetCanSpeed), speedCode}),
                     kAnswerTicks, kNoResend, StepNoReply, &canConfig::resultStatus);
}

quint8 canConfig::routeReadSoftwareVersion(quint16 typeId, quint32 serial)
{
    return routeStep(m_steps.version, ReadVersion, addressed(ReadVersion, typeId, serial), kAnswerTicks,
                     int(kAnswerTicks), StepFailed, &canConfig::resultVersion);
}

quint8 canConfig::routeSetParameter(quint16 paramId, quint32 value)
{
    QByteArray b = frameBytes({SetParameter, complement(SetParameter)});
    putLe16(b, paramId);
    putLe32(b, value);
    return routeStep(m_steps.setParam, SetParameter, b, kLongAnswerTicks, kNoResend, StepNoReply,
                     &canConfig::resultStatus);
}

// Two enter requests, each awaited; then the version query must give the
// configuration-mode marker. Up to 20 attempts.
quint8 canConfig::routeEnterConfigMode(quint16 typeId, quint32 serial)
{
    RouteReply& reply = m_replies[EnterConfig];
    switch (m_steps.enter) {
    case EnterIdle:
        // Nothing is sent on this first call.
        m_steps.enter = EnterSendFirst;
        m_steps.enterAttempts = 0;
        return StepWaiting;
    case EnterSendFirst:
    case EnterSendSecond:
        reply.received = false;
        sendRoute(addressed(EnterConfig, typeId, serial));
        m_steps.enter = m_steps.enter == EnterSendFirst ? EnterAwaitFirst : EnterAwaitSecond;
        return StepSent;
    case EnterAwaitFirst:
    case EnterAwaitSecond:
        if (reply.received) {
            reply.received = false;
            m_steps.version = RouteIdle;
            m_steps.enter = m_steps.enter == EnterAwaitFirst ? EnterSendSecond : EnterCheckMarker;
            return StepWaiting;
        }
        if (stillWaiting(kAnswerTicks))
            return StepWaiting;
        return enterAttemptFailed();
    case EnterCheckMarker: {
        const quint8 r = routeReadSoftwareVersion(typeId, serial);
        if (r == StepWaiting || r == StepSent)
            return StepWaiting;
        if (r == StepDone && m_versionRead == kConfigModeMarker) {
            m_steps.enter = EnterIdle;
            return StepDone;
        }
        return enterAttemptFailed();
    }
    }
    m_steps.enter = EnterIdle;
    return StepWaiting;
}

// A failed attempt starts again with both enter requests, up to 20 times.
quint8 canConfig::enterAttemptFailed()
{
    if (++m_steps.enterAttempts >= kEnterAttempts) {
        m_steps.enter = EnterIdle;
        m_steps.enterAttempts = 0;
        return StepFailed;
    }
    m_steps.enter = EnterSendFirst;
    return StepWaiting;
}

// --- module requests on the module's own identifiers

// A module request on the module's own identifiers: the request, then the
// poll on the ask.pollCall-th tick after it went out, then the reply
// awaited for ask.limit ticks (or, where ask.errorEnds, until an error
// frame). ask.replied reads a reply that came in: true ends the request.
quint8 canConfig::moduleStep(ModuleState& state, const ModuleRequest& ask)
{
    switch (state) {
    case ModuleIdle:
        m_query.setUp(ask.baseId, ask.sequence, ask.extended, quint8(ask.request.at(0)));
        sendModule(QByteArray(1, char(ask.sequence)) + ask.request);
        state = ModuleAsked;
        return StepSent;
    case ModuleAsked:
        // A pause for the module's work, not a wait for the unit.
        if (m_wait.tick(m_link->nowMs()) < ask.pollCall)
            return StepSent;
        m_query.replied = false;
        sendModule(frameBytes({ask.sequence, module::Poll}));
        state = ModulePolled;
        return StepSent;
    case ModulePolled:
        if (m_query.replied) {
            if (!(this->*ask.replied)())
                return StepWaiting;
            m_query.active = false;
            state = ModuleIdle;
            return StepDone;
        }
        if (!stillWaiting(ask.limit) || (ask.errorEnds && m_query.error)) {
            m_query.error = false;
            m_query.active = false;
            state = ModuleIdle;
            return StepFailed;
        }
        return StepWaiting;
    }
    m_query.active = false;
    state = ModuleIdle;
    return StepWaiting;
}

// The poll follows after a pause; an error frame ends the wait at once.
quint8 canConfig::queryCellCount(quint32 baseId, quint8 sequence, bool extended)
{
    if (m_steps.cellCount == ModuleIdle)
        qCDebug(lcCanJobs) << "get cell count: sending out request";
    const quint8 r = moduleStep(m_steps.cellCount,
                                {baseId, sequence, extended, frameBytes({module::CellCount, 0xD8, 0x03}),
                                 kCellCountPause, kCellCountTicks, true, &canConfig::cellCountReplied});
    if (r == StepFailed) {
        m_cellCount = 0;
        qCDebug(lcCanJobs, "get cell count: timeout or error for %08X", unsigned(m_query.requestId));
    }
    return r;
}

bool canConfig::cellCountReplied()
{
    m_cellCount = m_query.cellCount;
    qCDebug(lcCanJobs, "get cell count: got %u cells for %08X", unsigned(m_cellCount), unsigned(m_query.requestId));
    return true;
}

// Polled at once; every reply starts the wait again, and error frames are
// not heeded.
quint8 canConfig::enumerateCgm(quint32 baseId, quint8 sequence, bool extended)
{
    return moduleStep(m_steps.enumeration,
                      {baseId, sequence, extended, frameBytes({module::Gen2Operation, module::Enumerate}), 1,
                       kEnumerationTicks, false, &canConfig::enumerationReplied});
}

// Replies to other operations, and "still running", wait on.
bool canConfig::enumerationReplied()
{
    m_query.replied = false;
    m_wait.restart(m_link->nowMs());
    return m_query.gen2Reply[0] == module::Enumerate && m_query.gen2Reply[2] == module::EnumerationDone;
}

void canConfig::sendModuleFrame(quint32 baseId, bool extended, const QByteArray& bytes)
{
    sendCanFrame(cantunnel::maskId(baseId, extended), reinterpret_cast<const quint8*>(bytes.constData()),
                 quint8(bytes.size()), extended);
}

void canConfig::sendModuleRequest(quint32 baseId, bool extended, quint8& sequence, quint8 command, quint8 value)
{
    sendModuleFrame(baseId, extended, frameBytes({sequence, command, value}));
    ++sequence;
}

bool canConfig::failedTwice(int& retries)
{
    if (++retries < 2)
        return false;
    retries = 0;
    return true;
}

quint8 canConfig::withRetry(quint8 result, int& retries)
{
    if (result == StepDone) {
        retries = 0;
        return StepDone;
    }
    if (result >= StepFailed && failedTwice(retries))
        return StepFailed;
    return StepWaiting;
}

quint8 canConfig::askCellCountTwice(quint32 baseId, quint8& sequence, bool extended, int& retries)
{
    const quint8 r = queryCellCount(baseId, sequence, extended);
    if (r != StepDone && r != StepFailed)
        return StepWaiting;
    ++sequence;
    return withRetry(r, retries);
}

// A tick in which a device answered the legacy request only takes note of
// it; the listening is over 100 ticks after the last answer (or the
// request).
bool canConfig::legacyListenOver()
{
    if (m_replies[LegacyDiscover].received) {
        m_replies[LegacyDiscover].received = false;
        m_wait.restart(m_link->nowMs());
        return false;
    }
    return !stillWaiting(kLegacyListenTicks);
}

bool canConfig::scanDevices(LegacyScan& scan, int rounds)
{
    if (!scan.listening) {
        sendLegacyDiscover();
        scan.listening = true;
        return false;
    }
    if (!legacyListenOver())
        return false;
    scan.listening = false;
    return ++scan.round >= rounds;
}

void canConfig::sendLegacyDiscover()
{
    const quint8 request[8] = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
    m_replies[LegacyDiscover].received = false;
    sendCanFrame(kRequestId, request, 8, true);
}

void canConfig::clearStepStates()
{
    m_steps = StepStates();
}
