#pragma once

#include "KeptRestoreOffer.h"

// The offer of the kept copy when its unit starts a session: the update's
// own restore goes on; a write-back that did not finish is offered again
// (only into the firmware the update brought), and a No is kept as the
// user's answer; a copy of an update that did not end waits for the unit's
// next update. Any thread (the link's).
class RestoreOffer final : public KeptRestoreOffer
{
public:
    Restore offer(quint32 serial, const QString& unitVersion, bool armed, UserQuestionAsker* asker,
                  const std::function<bool()>& stop) override;

    // The question: the values still to be written of the copy's total, and
    // whether part of it went in already.
    static QString questionText(quint32 serial, int left, int total, bool begun);
};
