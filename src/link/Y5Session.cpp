// Identification of the unit and the start, watch and end of a link session.
#include "Communicator.h"
#include "DebugLevels.h"
#include "Log.h"
#include "SavedConfiguration.h"
#include "UnitLines.h"
#include "Y5ProtocolHandler.h"

#include <QMutexLocker>
#include <QSettings>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The handshake's states, as its questions and what it hears make them.
enum class Hs
{
    Asked,      // its version query went; the replies are weighed
    AskedAgain, // one more went: its answer must repeat a serial heard
    Named,      // the reply believed is taken to the beliefs
    UserAsked,  // a firmware too old for this tool: the user answers
    Linked,     // its features are asked: the session may start
    Failed,     // no unit linked on this try
};
// What it heard, or was told.
enum class Heard
{
    Nothing,         // no version reply at all
    OneUnitRunsHere, // every reply names one unit, whose firmware runs here
    Unsure,          // several units, or a firmware too old for this tool
    Repeated,        // the answer asked again repeats a serial heard (an old firmware word for word)
    NotRepeated,
    RunsHere,        // the beliefs named the unit, whose firmware runs here...
    Obsolete,        // ...whose firmware is too old for this tool
    NotNamed,        // ...or named no unit
    Yes,             // the user goes on with the old firmware...
    No,              // ...or not, or never answered
};
enum HsSend : unsigned
{
    SendNothing = 0,
    AskAgain = 1,        // the version query once more
    AskFeatures = 2,     // "FP1,?", after the mode a job left is taken back
    EnterBootloader = 4, // its bootloader is entered; what it says then is weighed anew
};
enum HsTell : unsigned
{
    TellNothing = 0,
    Adopt = 1,         // logged as connected; the port becomes the transport's
    VersionString = 2, // the window hears the version reply
    AskUser = 4,       // whether to go on with the old firmware
};
struct HsRule
{
    Hs from;
    Heard on;
    Hs to;
    unsigned send;
    unsigned tell;
};
// (state, what it heard) -> (state, what to send, what to tell). A send that
// does not go (asked to stop) fails the try.
const HsRule kHandshake[] = {
    {Hs::Asked, Heard::Nothing, Hs::Failed, SendNothing, TellNothing},
    {Hs::Asked, Heard::OneUnitRunsHere, Hs::Named, SendNothing, TellNothing},
    // One line may be noise or another unit's.
    {Hs::Asked, Heard::Unsure, Hs::AskedAgain, AskAgain, TellNothing},
    {Hs::AskedAgain, Heard::Repeated, Hs::Named, SendNothing, TellNothing},
    {Hs::AskedAgain, Heard::NotRepeated, Hs::Failed, SendNothing, TellNothing},
    {Hs::Named, Heard::NotNamed, Hs::Failed, SendNothing, TellNothing},
    {Hs::Named, Heard::RunsHere, Hs::Linked, AskFeatures, Adopt | VersionString},
    {Hs::Named, Heard::Obsolete, Hs::UserAsked, SendNothing, Adopt | AskUser},
    {Hs::UserAsked, Heard::Yes, Hs::Asked, EnterBootloader, TellNothing},
    {Hs::UserAsked, Heard::No, Hs::Failed, SendNothing, TellNothing},
};

const HsRule* handshakeRule(Hs state, Heard heard)
{
    for (const HsRule& r : kHandshake)
        if (r.from == state && r.on == heard)
            return &r;
    return nullptr;
}

} // namespace

bool Y5ProtocolHandler::identifyDevice(const QString& portName, bool& isLedOrCan, bool lastTry)
{
    Communicator* c = communicator_;
    if (!c)
        return false;
    // Only the reply to a query of this port's handshake counts: what the
    // port held before it (an earlier unit's answer, line noise) goes
    // unread. A late answer to the previous try's query is still one.
    c->readIntoBuffer();
    std::deque<QString> earlier = takeEarlierVersionReplies();
    std::deque<QString> replies;
    if (!askVersion(&replies, lastTry))
        return false;

    Hs state = Hs::Asked;
    // The version reply weighed; only a version reply is kept as the
    // version line: other parts read the firmware version from it.
    QString sentence;
    std::vector<QString> heard;
    bool userSaidYes = false;
    for (;;) {
        Heard what = Heard::No;
        switch (state) {
        case Hs::Asked: {
            heard.assign(earlier.begin(), earlier.end());
            heard.insert(heard.end(), replies.begin(), replies.end());
            if (heard.empty()) {
                what = Heard::Nothing;
                break;
            }
            // Taken at once when the query's answer is all there is: every
            // version reply names the same unit, and its firmware runs here.
            const QString& first = heard.front();
            const bool oneUnit = !replies.empty() && std::all_of(heard.begin(), heard.end(), [&](const QString& l) {
                return unitlines::sameSerial(unitlines::serialOf(l), unitlines::serialOf(first));
            });
            what = oneUnit && runsHere(first) ? Heard::OneUnitRunsHere : Heard::Unsure;
            if (what == Heard::OneUnitRunsHere)
                sentence = first;
            break;
        }
        case Hs::AskedAgain:
            what = Heard::NotRepeated;
            // A serial heard that its answer repeats is the unit's; a
            // firmware too old for this tool must be said again word for word.
            for (const QString& a : replies)
                for (const QString& l : heard)
                    if (what == Heard::NotRepeated
                        && unitlines::sameSerial(unitlines::serialOf(a), unitlines::serialOf(l))
                        && (runsHere(a) || a == l)) {
                        what = Heard::Repeated;
                        sentence = a;
                    }
            break;
        case Hs::Named: {
            const UnitBeliefs::Step step = unit_.takeIdentification(sentence, runsHere(sentence));
            what = !step.identified ? Heard::NotNamed : step.askFeatures ? Heard::RunsHere : Heard::Obsolete;
            break;
        }
        case Hs::UserAsked:
            what = userSaidYes ? Heard::Yes : Heard::No;
            break;
        case Hs::Linked:
        case Hs::Failed:
            break;
        }
        const HsRule* rule = handshakeRule(state, what);
        if (!rule)
            return false;
        if (rule->tell & Adopt)
            adoptVersionReply(c, portName);
        if (rule->send & AskAgain) {
            replies.clear();
            if (!askVersion(&replies, lastTry))
                return false;
        }
        if (rule->send & AskFeatures) {
            if (unitlines::isLedOrCanVersion(deviceVersion()))
                isLedOrCan = true;
            if (!isBootMode())
                takeBackLeftMode(deviceSerial());
            requestFP1();
        }
        if (rule->send & EnterBootloader) {
            detectBootMode();
            // What comes after the bootloader entry is the unit's to say anew.
            earlier.clear();
            replies.clear();
            QString line;
            while (getSentence(line))
                if (unitlines::isWellFormedVersionReply(line))
                    replies.push_back(line);
        }
        if (rule->tell & VersionString)
            emit sigReceivedVersionString(sentence);
        if (rule->tell & AskUser)
            userSaidYes = obsoleteFirmwareAccepted(c);
        state = rule->to;
        if (state == Hs::Linked)
            return true;
        if (state == Hs::Failed)
            return false;
    }
}

std::deque<QString> Y5ProtocolHandler::takeEarlierVersionReplies()
{
    std::deque<QString> earlier;
    const auto lock = lines_.lock();
    const std::deque<QString> queued = lines_.takeAllLocked();
    if (identifyAsked_)
        for (const QString& l : queued)
            if (unitlines::isWellFormedVersionReply(l))
                earlier.push_back(l);
    identifyAsked_ = true;
    return earlier;
}

void Y5ProtocolHandler::adoptVersionReply(Communicator* c, const QString& portName)
{
    const QString kind = deviceKind(), serial = deviceSerial(), version = deviceVersion();
    logMessage(QStringLiteral("Connected to %1 SN:%2 version:%3 on %4").arg(kind, serial, version, portName), 3);
    if (c->autoConnection)
        emit sigRefreshPortList();
    c->setAnsweringPortName(portName);
    if (isDebugLevelEnabled(DBG_COMM_PORT, 3)) {
        std::printf("\33[1;36m%010d: DBG_COMM_PORT Connected to %s SN:%s version:%s on %s\r\n\33[0m",
                    debugTimestampMs(), qPrintable(kind), qPrintable(serial), qPrintable(version),
                    qPrintable(portName));
        std::fflush(stdout);
    }
}

bool Y5ProtocolHandler::obsoleteFirmwareAccepted(Communicator* c)
{
    if (unit_.obsoleteYesStands()) {
        logMessage(QStringLiteral("The BMS SN:%1 runs the firmware %2 again, which is not supported: it is put "
                                  "into its bootloader again, as the user chose")
                       .arg(deviceSerial(), deviceVersion()),
                   0);
        return true;
    }
    // Firmware too old for this tool: the user decides.
    unit_.take(UnitBeliefs::Act::ObsoleteAsked, nowMs());
    auto answer = std::make_shared<UserAnswer>();
    emit sigObsoleteFirmwareVersion();
    if (UserQuestionAsker* asker = asker_) {
        UserQuestion q;
        q.kind = UserQuestion::ObsoleteFirmware;
        q.text = obsoleteFirmwareQuestionText();
        asker->ask(q, answer);
    }
    const bool answered = waitForUserAnswer(
        [&] {
            if (answer->isAnswered()) {
                unit_.take(answer->isYes() ? UnitBeliefs::Act::ObsoleteYes : UnitBeliefs::Act::ObsoleteNo, nowMs());
                unit_.take(UnitBeliefs::Act::ObsoleteAnswered, nowMs());
            }
            return unit_.obsoleteAnswered();
        },
        [this] { return isStopAsked(); });
    if (!answered)
        return false;
    if (!unit_.obsoleteAccepted()) {
        c->requestStop();
        return false;
    }
    unit_.take(UnitBeliefs::Act::ObsoleteYesKept, nowMs());
    return true;
}

void Y5ProtocolHandler::forgetObsoleteAnswer()
{
    unit_.take(UnitBeliefs::Act::ObsoleteYesForgotten, nowMs());
}

bool Y5ProtocolHandler::enteredBootloaderForObsolete(quint32 serial, QString* version) const
{
    return unit_.obsoleteYesFor(serial, version);
}

bool Y5ProtocolHandler::runsHere(const QString& versionReply) const
{
    const QString serial = unitlines::serialOf(versionReply);
    const QString version = unitlines::versionOf(versionReply);
    // The unit being updated, back with the image's version, runs the
    // firmware the user chose: no question about it in the update.
    return unitlines::isVersionRunHere(version) || runsArmedImage(serial, version);
}

bool Y5ProtocolHandler::askVersion(std::deque<QString>* replies, bool listenLate)
{
    Communicator* c = communicator_;
    if (!c)
        return false;
    sendVersionRequest();
    const auto asked = std::chrono::steady_clock::now();
    if (!sleepUnlessStopped(timing_.identifyReplyWaitMs))
        return false;
    const auto readReplies = [&] {
        c->readIntoBuffer();
        QString sentence;
        while (getSentence(sentence))
            if (unitlines::isWellFormedVersionReply(sentence))
                replies->push_back(sentence);
    };
    readReplies();
    // A slow unit's answer comes after the port would be closed, and a
    // reopened port has dropped it: the last try waits for it.
    const auto lateUntil = asked + std::chrono::milliseconds(timing_.lateVersionWaitMs);
    while (listenLate && replies->empty() && std::chrono::steady_clock::now() < lateUntil) {
        if (!sleepUnlessStopped(20))
            return false;
        readReplies();
    }
    return true;
}

bool Y5ProtocolHandler::detectBootMode()
{
    Communicator* c = communicator_;
    if (!c)
        return false;
    // Only the linked unit's reply counts: a stray line of another unit
    // would point the update at a unit it is not for.
    const QString linkedSerial = deviceSerial();
    for (int pass = 0; pass < 4; ++pass) {
        if (isStopAsked())
            return false;
        std::printf("Sent version request\n");
        sendVersionRequest();
        if (!sleepUnlessStopped(timing_.bootPassWaitMs))
            return false;
        c->readIntoBuffer();
        bool sawReply = false;
        bool boot = false;
        QString s;
        while (getSentence(s)) {
            std::printf("Sentence: %s\n", qPrintable(s));
            if (sawReply)
                break; // the sentence after the version reply goes too
            if (unitlines::kindOf(s) == LineKind::Version && unitlines::isControlUnitKind(unitlines::kindFieldOf(s))
                && (linkedSerial.isNull() || unitlines::sameSerial(unitlines::serialOf(s), linkedSerial))) {
                std::printf("Version string received. We'll check if it is in boot mode\n");
                sawReply = true;
                if (unitlines::isBootloaderVersion(unitlines::versionOf(s))) {
                    std::printf("Device is in boot mode\n");
                    boot = true;
                }
            }
        }
        std::fflush(stdout);
        if (sawReply && boot)
            return true;
        if (sawReply) {
            std::printf("Device is NOT in boot mode. Sending Reset command\n");
            std::fflush(stdout);
            probeBootloader();
        }
    }
    // A unit still answering from its firmware after the last pass has no
    // bootloader to take an image: an image written now would go to the
    // running firmware.
    return false;
}

bool Y5ProtocolHandler::identifiedSerial(quint32* serial) const
{
    bool ok = false;
    const quint32 value = deviceSerial().toUInt(&ok, 16);
    if (ok)
        *serial = value;
    return ok;
}

bool Y5ProtocolHandler::hasSavedConfiguration() const
{
    // The serial number of the unit just identified (not a copy that the
    // window updates later through a queued signal).
    quint32 serial = 0;
    return identifiedSerial(&serial) && SavedConfiguration::hasEntries(QSettings(), serial);
}

bool Y5ProtocolHandler::startSession(bool skipRestore, const QString& portName)
{
    Communicator* c = communicator_;
    if (!c)
        return false;
    sendVersionRequest();
    // Counted before the link shows up: whoever sees it up sees this one.
    ++sessionCount_;
    c->linked = true;
    quint32 serial = 0;
    const bool saved = !skipRestore && !isBootMode() && hasSavedConfiguration() && identifiedSerial(&serial);
    const KeptRestore restore = saved ? keptRestoreToRun(serial) : KeptRestore::None;
    if (restore != KeptRestore::None) {
        restoring = true;
        if (restoreAfterUpdate(restore == KeptRestore::Whole)) {
            c->resetConnection();
        } else {
            restoring = false;
            if (!c->restoreHold && !isStopAsked() && !unit_.loginMetOtherUnit()) {
                // The login failed: a link that is never announced must not
                // stay up. Back to searching.
                logMessage(QStringLiteral("Restoring the configuration failed: the login was not accepted"), 0);
                if (c->linked)
                    c->resetConnection();
            }
        }
        return false;
    }
    emit c->sigFirmwareUpdateProgress(100, 2, QString());
    restartKeepAlive();
    logMessage(QStringLiteral("Connected to BMS on port ") + portName, 0);
    emit c->sigStatusChanged(1);
    return true;
}

bool Y5ProtocolHandler::checkKeepAlive()
{
    Communicator* c = communicator_;
    // Writes held for the unit's name are given up once its query went
    // unanswered: each is logged as not sent, and the window hears of the
    // user's.
    if (unit_.take(UnitBeliefs::Act::GateQueryOverdue, nowMs()).dropped)
        logMessage(QStringLiteral("The BMS did not say who it is: the writes held for it were not sent"), 0);
    // The features believed stand now: no reply said otherwise in time.
    if (unit_.takeUnsupportedMessageDue(nowMs()))
        showUnsupportedMessageOnce();
    if (!c || !c->linked || updateStarting || updateRunning || restoring)
        return true;
    // The bootloader sends no keep-alive answers; the firmware's banner says
    // the unit left it, and the link must identify the unit again.
    if (isBootMode())
        return !unit_.firmwareStartedInBootSession();
    askIdentityIfDue();
    const qint64 silence = keepAliveSilenceMs();
    if (silence < 0 || silence <= keepAliveBudgetMs)
        return true;
    if (silence <= kKeepAliveLimitMs) {
        sendVersionRequest();
        keepAliveBudgetMs += kKeepAliveBudgetMs;
        return true;
    }
    return false;
}

void Y5ProtocolHandler::run()
{
    std::printf("Y5 Protocol Handler virtual run method\n");
    std::fflush(stdout);
    stopRequested = false;
    keepAliveRunning_ = true;
    while (!stopRequested) {
        if (checkKeepAlive()) {
            processEvents();
            // Only this loop's own stop cuts the pause short: a stopped
            // transport must not turn it into a spin.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing_.keepAliveStepMs);
            std::unique_lock<std::mutex> lock(stopWakeMutex_);
            stopWake_.wait_until(lock, until, [this] { return stopRequested.load(); });
            continue;
        }
        endSession(unit_.firmwareStartedInBootSession()
                       ? QStringLiteral("The BMS left its bootloader: connecting to its firmware")
                       : QStringLiteral("Lost connection to BMS due to keep-alive expiry"));
    }
    keepAliveRunning_ = false;
    emit done();
}

void Y5ProtocolHandler::endSession(const QString& why)
{
    Communicator* c = communicator_;
    // Logged while still linked: why the session ended goes into the file
    // of the unit it ended for; the next line, unlinked, closes that file.
    logMessage(why, 0);
    if (c)
        c->endLink();
    resetSessionState();
    clearSentenceQueue();
    if (c) {
        // Only the transport's own loop closes its port; what waits to be
        // sent goes with it.
        c->requestPortClose();
        emit c->sigStatusChanged(0);
    }
}

void Y5ProtocolHandler::resetSessionState()
{
    restoring = false;
    unit_.take(UnitBeliefs::Act::SessionEnded, nowMs());
}
