#pragma once

#include "ParamReplyWait.h"

#include <QHash>

#include <cstdint>
#include <memory>

struct ConfigParamSlot;
class Y5ProtocolHandler;

// The page's use of the unit's "CF2" replies: the one wait that a query or
// a write awaits (the loader's, the file load's, the cache restore's), and
// for each record the writes the unit has not answered yet. GUI thread,
// except the wait itself.
class ParamReplies
{
public:
    ParamReplyWait& wait() { return *m_wait; }
    // Shared with the loader's hooks: a loader that outlives the page (a
    // send that hung through a shutdown) still finds it.
    std::shared_ptr<ParamReplyWait> sharedWait() const { return m_wait; }
    // The wait hears the handler's lines as they arrive.
    void followLink(Y5ProtocolHandler* handler) { ParamReplyWait::followLink(m_wait, handler); }

    // A word written to the record; the unit's echo answers it.
    void wrote(ConfigParamSlot* slot) { ++m_unanswered[slot]; }
    // Whether a reply of the record's id answers its latest write (and not
    // one before it, with a later one still on its way).
    bool answersLastWrite(ConfigParamSlot* slot, uint32_t value);
    // The link went: no write of before is answered any more.
    void forgetWrites() { m_unanswered.clear(); }

private:
    std::shared_ptr<ParamReplyWait> m_wait = std::make_shared<ParamReplyWait>();
    QHash<ConfigParamSlot*, int> m_unanswered;
};
