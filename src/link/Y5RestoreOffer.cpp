// The copy of a unit's configuration kept across its firmware update, when
// that unit starts a session: what the restore's offer decides; and the
// questions the restore's waits for the unit keep asking.
#include "KeptRestoreOffer.h"
#include "Log.h"
#include "SavedConfiguration.h"
#include "Y5ProtocolHandler.h"

#include <QSettings>

#include <memory>

Y5ProtocolHandler::KeptRestore Y5ProtocolHandler::keptRestoreToRun(quint32 serial)
{
    const bool armed = isRestoreArmedFor(serial);
    KeptRestoreOffer* offer = restoreOffer_;
    if (!offer)
        return armed ? KeptRestore::Whole : KeptRestore::None;
    // The unit is the user's to answer for meanwhile: the keep-alive waits.
    restoring = true;
    const KeptRestoreOffer::Restore restore =
        offer->offer(serial, deviceVersion(), armed, asker_, [this] { return isStopAsked(); });
    restoring = false;
    if (restore == KeptRestoreOffer::Restore::None)
        return KeptRestore::None;
    // Only into this unit: the write-back checks who answers as it goes.
    if (!armed)
        armRestore(serial);
    return restore == KeptRestoreOffer::Restore::Rest ? KeptRestore::Rest : KeptRestore::Whole;
}

Y5ProtocolHandler::RestoreAnswer Y5ProtocolHandler::whoAnswersTheRestore()
{
    const qint64 answering = answeringSerial();
    if (answering < 0)
        return RestoreAnswer::Silent;
    return isUpdatedUnit(answering) ? RestoreAnswer::UpdatedUnit : RestoreAnswer::OtherUnit;
}

void Y5ProtocolHandler::markRestoreBegun()
{
    quint32 serial = 0;
    if (!identifiedSerial(&serial))
        return;
    QSettings settings;
    SavedConfiguration::beginRestore(settings, serial);
}

bool Y5ProtocolHandler::anotherUnitWhileWaiting(WaitQuestions& w, const std::function<void()>& askAgain)
{
    constexpr qint64 kAskEveryMs = 1000;
    const qint64 now = nowMs();
    if (w.askedMs >= 0 && now - w.askedMs < kAskEveryMs)
        return false;
    // The answers to the last query (the pump keeps their serials).
    bool known = false;
    const quint32 linked = deviceSerial().toUInt(&known, 16);
    const QVector<quint32> heard = takeVersionReplySerials();
    if (w.askedMs >= 0 && known && heard.contains(linked)) {
        w.otherRounds = 0;
        if (askAgain)
            askAgain();
    } else if (w.askedMs >= 0 && !heard.isEmpty()) {
        // One answer may be noise: the same other unit twice is not.
        w.otherRounds = heard.contains(w.other) ? w.otherRounds + 1 : 1;
        w.other = heard.last();
        if (w.otherRounds >= 2) {
            logMessage(QStringLiteral("Another BMS answers (SN:%1) while the BMS SN:%2 is waited for: the wait ends")
                           .arg(w.other, 8, 16, QLatin1Char('0'))
                           .arg(deviceSerial()),
                       0);
            return true;
        }
    }
    w.askedMs = now;
    sendVersionRequest();
    return false;
}
