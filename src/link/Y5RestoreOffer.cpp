// The copy of a unit's configuration kept across its firmware update, when
// that unit starts a session: written back as part of the update under way,
// or offered again when an earlier write-back did not finish; and the
// questions the restore's waits for the unit keep asking.
#include "Log.h"
#include "SavedConfiguration.h"
#include "Y5ProtocolHandler.h"

#include <QSettings>

#include <memory>

namespace {

QString offerText(quint32 serial, int left, int total, bool begun)
{
    if (begun)
        return QStringLiteral("The configuration of the BMS SN %1 kept on this computer across its firmware update was "
                              "not written back completely: %2 of its %3 values are still to be written. Until then "
                              "the BMS holds its factory defaults and the values written so far.\n\nWrite the rest "
                              "now?")
            .arg(serial)
            .arg(left)
            .arg(total);
    return QStringLiteral("The configuration of the BMS SN %1 kept on this computer across its firmware update has "
                          "not been written back: its %2 values are still to be written, after the BMS is set to its "
                          "factory defaults.\n\nWrite it back now?")
        .arg(serial)
        .arg(total);
}

} // namespace

Y5ProtocolHandler::KeptRestore Y5ProtocolHandler::keptRestoreToRun(quint32 serial)
{
    QSettings settings;
    const bool due = SavedConfiguration::isRestoreDue(settings, serial);
    const int total = SavedConfiguration::keptValueCount(settings, serial);
    const int left = SavedConfiguration::valuesStillToWrite(settings, serial);
    const bool begun = due && left < total;
    // The update the Update page shows goes on with its restore.
    if (isRestoreArmedFor(serial) && !begun)
        return KeptRestore::Whole;
    if (!due || !runsVersion(deviceVersion(), SavedConfiguration::restoreDueVersion(settings, serial))) {
        // A copy left by an update that did not end (or whose unit did not
        // take the image) waits for the unit's next update.
        logMessage(QStringLiteral("A configuration saved before a firmware update of this BMS is kept for its next "
                                  "update"),
                   0);
        return KeptRestore::None;
    }
    UserQuestionAsker* asker = asker_;
    if (!asker)
        return KeptRestore::None;
    // The unit is the user's to answer for meanwhile: the keep-alive waits.
    restoring = true;
    auto answer = std::make_shared<UserAnswer>();
    UserQuestion q;
    q.kind = UserQuestion::RestoreOffer;
    q.text = offerText(serial, left, total, begun);
    q.withdrawn = [this] { return isStopAsked(); };
    asker->ask(q, answer);
    const bool answered = waitForUserAnswer([&] { return answer->isAnswered(); }, [this] { return isStopAsked(); });
    restoring = false;
    if (!answered || !answer->isYes()) {
        logMessage(QStringLiteral("The configuration kept across the firmware update of this BMS was not written "
                                  "back: %1 of %2 values are still to be written")
                       .arg(left)
                       .arg(total),
                   0);
        return KeptRestore::None;
    }
    // Only into this unit: the write-back checks who answers as it goes.
    armRestore(serial);
    return begun ? KeptRestore::Rest : KeptRestore::Whole;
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
