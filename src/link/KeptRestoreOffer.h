#pragma once

#include <QString>

#include <functional>

class UserQuestionAsker;

// Whether the copy of a unit's configuration kept across its firmware update
// goes back into it when that unit starts a session: all of it as part of the
// update under way, the rest of a write-back that did not finish once the
// user says so, or nothing yet. The link asks at the session's start, in its
// own thread; the restore decides, and puts its question to the user.
class KeptRestoreOffer
{
public:
    enum class Restore { None, Whole, Rest };
    virtual ~KeptRestoreOffer() = default;

    // The unit (serial) runs unitVersion; armed: the update under way armed
    // the restore for it. The question goes through asker; stop tells that
    // the link ends (the wait for the answer ends with it).
    virtual Restore offer(quint32 serial, const QString& unitVersion, bool armed, UserQuestionAsker* asker,
                          const std::function<bool()>& stop) = 0;
};
