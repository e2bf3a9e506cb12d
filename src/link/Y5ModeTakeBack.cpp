// A mode that a job of an ended link session left the unit in, taken back
// the next time that unit names itself.
#include "Log.h"
#include "UnitLines.h"
#include "Y5ProtocolHandler.h"

namespace {
constexpr int kLeaveSends = 5;
constexpr int kPollsPerLeave = 101;

// A "CM1"/"CM2" reply that says the unit is out of its configuration mode:
// the second character of its first field is 0. Not the answer to a
// challenge request ("CM2,00,XXXX"), which a job asks before it enters.
bool saysOutOfMode(const QString& line)
{
    if (!line.startsWith(QLatin1String("CM1,")) && !line.startsWith(QLatin1String("CM2,")))
        return false;
    const QStringList fields = line.split(QLatin1Char(','));
    const QString field = fields.value(1);
    return fields.size() == 2 && field.size() >= 2 && field.at(1) == QLatin1Char('0');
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
    if (saysOutOfMode(line) || unitlines::isStartBanner(line))
        modeTakeBack_.unitLeft(deviceSerial());
}
