/*
 * Decides, when a unit starts a session, whether the configuration kept across its firmware update
 * is written back, and how much of it. The restore's state is read from the settings store first:
 * whether it is due, the copy's total and the values still to write. An armed update that has not
 * begun writing takes the whole copy without a question. A due copy is offered only when the unit
 * passes runsVersion against the version stored with it. Otherwise the asker's question is
 * awaited, and only a real No is recorded.
 */
#include "RestoreOffer.h"

#include "Log.h"
#include "SavedConfiguration.h"
#include "UserQuestion.h"
#include "Y5ProtocolHandler.h"

#include <QSettings>

#include <memory>

QString RestoreOffer::questionText(quint32 serial, int left, int total, bool begun)
{
    // With begun, both the count left and the total are named (left 12, total 40 gives "12 of its
    // 40 values"); otherwise only the total, and the factory reset still to come.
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

KeptRestoreOffer::Restore RestoreOffer::offer(quint32 serial, const QString& unitVersion, bool armed,
                                              UserQuestionAsker* asker, const std::function<bool()>& stop)
{
    QSettings settings;
    const bool due = SavedConfiguration::isRestoreDue(settings, serial);
    const int total = SavedConfiguration::keptValueCount(settings, serial);
    const int left = SavedConfiguration::valuesStillToWrite(settings, serial);
    // A restore is begun when some values went in already: total 40 and left 12 is begun, left 40
    // is not.
    const bool begun = due && left < total;
    // The update the Update page shows goes on with its restore.
    if (armed && !begun)
        return Restore::Whole;
    if (!due || !Y5ProtocolHandler::runsVersion(unitVersion, SavedConfiguration::restoreDueVersion(settings, serial))) {
        // A copy left by an update that did not end (or whose unit did not
        // take the image) waits for the unit's next update.
        logMessage(QStringLiteral("A configuration saved before a firmware update of this BMS is kept for its next "
                                  "update"),
                   0);
        return Restore::None;
    }
    // Without an asker nobody can answer, so nothing is written and no decline is noted.
    if (!asker)
        return Restore::None;
    // The answer is shared with the asker, which fills it in while this thread waits.
    auto answer = std::make_shared<UserAnswer>();
    UserQuestion q;
    q.kind = UserQuestion::RestoreOffer;
    q.text = questionText(serial, left, total, begun);
    q.withdrawn = stop;
    asker->ask(q, answer);
    // The wait ends either on an answer or when stop says so; stop also withdraws the question.
    const bool answered = waitForUserAnswer([&] { return answer->isAnswered(); }, stop);
    if (!answered || !answer->isYes()) {
        // Declined: what the user writes into the unit from now on is its
        // configuration, not the rest of the copy.
        if (answered)
            SavedConfiguration::noteRestDeclined(settings, serial);
        logMessage(QStringLiteral("The configuration kept across the firmware update of this BMS was not written "
                                  "back: %1 of %2 values are still to be written")
                       .arg(left)
                       .arg(total),
                   0);
        return Restore::None;
    }
    return begun ? Restore::Rest : Restore::Whole;
}
