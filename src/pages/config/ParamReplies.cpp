#include "ParamReplies.h"

#include "ConfigParam.h"

bool ParamReplies::answersLastWrite(ConfigParamSlot* slot, uint32_t value)
{
    auto it = m_unanswered.find(slot);
    if (it == m_unanswered.end())
        return true;
    // The unit answers writes in turn. The answer to an earlier one must not
    // show its word over a later one still on its way; the latest word
    // itself settles it, also when an answer before it was lost.
    if (--it.value() > 0 && value != slot->pendingValue)
        return false;
    m_unanswered.erase(it);
    return true;
}
