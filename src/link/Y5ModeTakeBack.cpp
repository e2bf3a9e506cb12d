// A mode that a job of an ended link session left the unit in, taken back
// the next time that unit names itself.
#include "Log.h"
#include "UnitLines.h"
#include "Y5ProtocolHandler.h"

namespace {
constexpr int kLeaveSends = 5;
constexpr int kPollsPerLeave = 101;

// A reply that says the unit is out of its configuration mode; not the
// answer to a challenge request ("CM2,00,XXXX"), which a job asks before it
// enters.
bool saysOutOfMode(const QString& line)
{
    return unitlines::modeOf(line) == unitlines::Mode::Out && unitlines::challengeOf(line).isEmpty();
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

void Y5ProtocolHandler::noteMode(const UnitBeliefs::Step& step)
{
    if (step.restarted)
        modeTakeBack_.unitStarted(deviceSerial());
    else if (!step.challenge.isEmpty())
        return;
    else if (step.mode == unitlines::Mode::Out)
        modeTakeBack_.unitLeft(deviceSerial());
    else if (step.mode == unitlines::Mode::In)
        modeTakeBack_.unitEntered(deviceSerial());
}
