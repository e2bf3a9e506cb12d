/*
 * Snapshots the handler's link session, and for UnitRunMark also its unit restart count, then
 * compares them later; a null handler counts as session 0.
 */
#include "SessionMark.h"

#include "Y5ProtocolHandler.h"

SessionMark::SessionMark(const Y5ProtocolHandler* handler) : session_(handler ? handler->linkSession() : 0) {}

bool SessionMark::lasts(const Y5ProtocolHandler* handler) const
{
    return (handler ? handler->linkSession() : 0) == session_;
}

QString SessionMark::endedText(const QString& outcome)
{
    return QStringLiteral("The link to the BMS changed while the question was open: %1").arg(outcome);
}

void UnitRunMark::set(const Y5ProtocolHandler* handler)
{
    session_ = handler ? handler->linkSession() : 0;
    restarts_ = handler ? handler->unitRestarts() : 0;
    set_ = true;
}

UnitRunMark::End UnitRunMark::end(const Y5ProtocolHandler* handler) const
{
    if (!set_)
        return Running;
    // The session is checked first: a changed link reports LinkChanged even when the restart count
    // also moved.
    if (!handler || handler->linkSession() != session_)
        return LinkChanged;
    return handler->unitRestarts() != restarts_ ? UnitRestarted : Running;
}
