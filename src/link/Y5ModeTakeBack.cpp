// A mode that a job of an ended link session left the unit in, taken back
// the next time that unit names itself.
#include "Log.h"
#include "UnitLines.h"
#include "Y5ProtocolHandler.h"

namespace {
constexpr int kLeaveSends = 5;
constexpr int kPollsPerLeave = 101;

// The mode a "CM1"/"CM2" reply says the unit is in: the second character of
// its first field ('0' out, '1' in); null for any other line, and for the
// answer to a challenge request ("CM2,00,XXXX"), which a job asks before it
// enters.
QChar replyMode(const QString& line)
{
    if (UnitBeliefs::kindOf(line) != UnitBeliefs::LineKind::Mode)
        return QChar();
    const QStringList fields = line.split(QLatin1Char(','));
    const QString field = fields.value(1);
    return fields.size() == 2 && field.size() >= 2 ? field.at(1) : QChar();
}

bool saysOutOfMode(const QString& line)
{
    return replyMode(line) == QLatin1Char('0');
}
} // namespace

void Y5ProtocolHandler::takeBackLeftMode(const QString& serial)
{
    const QStringList jobs = modeTakeBack_.heldBy(serial);
    if (jobs.isEmpty())
        return;
    logMessage(QStringLiteral("The BMS SN:%1 was left in its configuration mode by %2: it is told to leave it")
                   .arg(serial, jobs.join(QStringLiteral(", "))),
               0);
    bool left = false;
    for (int attempt = 0; attempt < kLeaveSends && !left && !isStopAsked(); ++attempt) {
        // Not through the identity gate: this unit has just named itself.
        writeFramed(QStringLiteral("CM1,"), QStringLiteral("0"), 20, {}, {}, false);
        left = pollFor(kPollsPerLeave, [this] { return hasQueuedSentence(saysOutOfMode); });
    }
    modeTakeBack_.settle(serial, left);
    logMessage(left ? QStringLiteral("The BMS SN:%1 left its configuration mode").arg(serial)
                    : QStringLiteral("The BMS SN:%1 did not confirm leaving its configuration mode").arg(serial),
               0);
    emit sigLeftModeTakenBack(ModeTakeBack::takenBackText(serial, jobs, left), left);
}

void Y5ProtocolHandler::noteModeLine(const QString& line)
{
    if (unitlines::isStartBanner(line))
        modeTakeBack_.unitStarted(deviceSerial());
    else if (replyMode(line) == QLatin1Char('0'))
        modeTakeBack_.unitLeft(deviceSerial());
    else if (replyMode(line) == QLatin1Char('1'))
        modeTakeBack_.unitEntered(deviceSerial());
}
