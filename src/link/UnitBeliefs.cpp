#include "UnitBeliefs.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace {

using State = UnitBeliefs::State;
using Event = UnitBeliefs::Event;

// What a transition sends, beside what the line's kind asks for.
enum Send : unsigned
{
    SendNothing = 0,
    AnswerProbe = 1, // "#", and nothing else
    AskWho = 2,      // the unit is asked who it is (the keep-alive sends it)
    AskFeatures = 4, // its features are asked (the handshake sends it)
};
// What a transition tells, beside what the line's answer changes.
enum Tell : unsigned
{
    TellNothing = 0,
    Restart = 1,        // its firmware started: counted, its mode and level gone
    HoldWrites = 2,     // who answers is in doubt: a confirmed run asks before its next write
    LeftBootloader = 4, // the unit linked in its bootloader started its firmware
    Identify = 8,       // who the unit is: the version reply named it
};

// In a rule's first column: every state; in its third: the state stays.
constexpr State kAny = State(-1);
constexpr State kSame = State(-1);
struct Rule
{
    State from;
    Event on;
    State to;
    unsigned send;
    unsigned tell;
};

// (state, line) -> (state, what is sent, what is told). An event with no
// row for the state keeps the state, and sends and tells nothing; what an
// answer changes (the mode, level and features it says, the question it
// closes, the writes held for the unit's name) is the same in every state.
const Rule kRules[] = {
    // A "#?" is only answered: a running firmware may send the two bytes
    // too (line noise, a debug print), and a unit that keeps running would
    // find its link shut with nothing to open it. Its answers tell whether
    // it restarted.
    {kAny, Event::Probe, kSame, AnswerProbe, TellNothing},
    // Another unit or version, said again in the answer to a later
    // question: it is behind the port, and the session ends.
    {kAny, Event::OtherAgain, State::Ended, SendNothing, TellNothing},

    // No unit linked, or an update keeps it: a banner is counted, nothing
    // is asked (the handshake and the update ask themselves).
    {State::Searching, Event::Banner, kSame, SendNothing, Restart},
    // The handshake names the unit from the reply it believes; a firmware
    // too old for this tool is asked about first, its features only once
    // it runs one this tool takes. A linked unit is never renamed so: only
    // a new session identifies anew.
    {State::Searching, Event::Identified, kSame, AskFeatures, Identify},
    {State::Searching, Event::IdentifiedObsolete, kSame, SendNothing, Identify},
    {State::Kept, Event::Banner, kSame, SendNothing, Restart},

    // The link runs with the unit's bootloader: its firmware's start ends
    // the session.
    {State::BootSession, Event::Banner, kSame, SendNothing, Restart | LeftBootloader},
    {State::BootSession, Event::OtherOnce, kSame, AskWho, HoldWrites},

    // Its firmware linked.
    {State::Linked, Event::Banner, State::Restarting, AskWho, Restart},
    {State::Linked, Event::Silence, kSame, AskWho, TellNothing},
    {State::Linked, Event::OwnBootloader, State::BootloaderVisit, SendNothing, TellNothing},
    {State::Linked, Event::OtherOnce, State::InDoubt, AskWho, HoldWrites},
    {State::Linked, Event::OtherUnasked, kSame, AskWho, TellNothing},

    // A version reply named another unit or version once: line noise, or
    // another unit behind the port, as the answer to the next question
    // tells.
    {State::InDoubt, Event::Banner, State::Restarting, AskWho, Restart},
    {State::InDoubt, Event::Silence, kSame, AskWho, TellNothing},
    {State::InDoubt, Event::OwnFirmware, State::Linked, SendNothing, TellNothing},
    {State::InDoubt, Event::OwnBootloader, State::BootloaderVisit, SendNothing, TellNothing},
    {State::InDoubt, Event::OtherOnce, kSame, AskWho, HoldWrites},
    {State::InDoubt, Event::OtherUnasked, kSame, AskWho, TellNothing},

    // Nothing passes the gate until its firmware names itself again after
    // a sign of its restart.
    {State::Restarting, Event::Banner, kSame, AskWho, Restart},
    {State::Restarting, Event::Silence, kSame, AskWho, TellNothing},
    {State::Restarting, Event::OwnFirmware, State::Linked, SendNothing, TellNothing},
    {State::Restarting, Event::OwnBootloader, State::BootloaderVisit, SendNothing, TellNothing},
    {State::Restarting, Event::OtherOnce, kSame, AskWho, HoldWrites},
    {State::Restarting, Event::OtherUnasked, kSame, AskWho, TellNothing},

    // Its bootloader answers for it (after a reset): shown, until its
    // firmware names itself again.
    {State::BootloaderVisit, Event::Banner, kSame, AskWho, Restart},
    {State::BootloaderVisit, Event::Silence, kSame, AskWho, TellNothing},
    {State::BootloaderVisit, Event::OwnFirmware, State::Linked, SendNothing, TellNothing},
    {State::BootloaderVisit, Event::OwnFirmwareEarly, State::Restarting, SendNothing, TellNothing},
    {State::BootloaderVisit, Event::OwnBootloader, State::BootloaderVisit, SendNothing, TellNothing},
    {State::BootloaderVisit, Event::OtherOnce, kSame, AskWho, HoldWrites},
    {State::BootloaderVisit, Event::OtherUnasked, kSame, AskWho, TellNothing},
};

const Rule* ruleFor(State state, Event event)
{
    for (const Rule& r : kRules)
        if ((r.from == kAny || r.from == state) && r.on == event)
            return &r;
    return nullptr;
}

// What the program's acts change, each a set of these, applied in this
// order.
enum Effect : quint64
{
    NoteVersionQuery = 1u << 0,  // when it went; none other is due meanwhile
    DropCrossedMode = 1u << 1,   // no crossed mode request is noted any more
    NoteCrossedMode = 1u << 2,   // the unit named may be in its mode with no job to take it out
    OutOfMode = 1u << 3,
    ForgetLevel = 1u << 4,       // not known, and no open level question speaks of it
    ForgetDoubt = 1u << 5,       // a suspect version reply belongs to lines that went
    ForgetQuestions = 1u << 6,   // nothing asked before is answered by what comes next
    ForgetSession = 1u << 7,     // its bootloader's visit, identity marks, features
    DropHeldWrites = 1u << 8,    // what the user wrote for this unit never reaches the next
    AwaitLogin = 1u << 9,
    NoLogin = 1u << 10,
    AwaitLoginBox = 1u << 11,
    LoginBoxDone = 1u << 12,
    AwaitReset = 1u << 13,
    ResetDone = 1u << 14,
    AwaitUnit = 1u << 15,
    BeginChallenges = 1u << 16,
    CountChallenge = 1u << 17,
    EndChallenges = 1u << 18,
    Link = 1u << 19,           // a session runs on the transport named
    Unlink = 1u << 20,         // ...or none does (on it, when one is named)
    Hold = 1u << 21,           // the restore holds the transport named
    Unhold = 1u << 22,
    Keep = 1u << 23,           // who else keeps the unit: the act's keeper...
    Unkeep = 1u << 24,         // ...does so no more
    ForgetMetOther = 1u << 25, // the login's wait met no other unit yet
    MetOther = 1u << 26,
    AskObsolete = 1u << 27,    // neither answered nor accepted
    AnswerObsolete = 1u << 28,
    AcceptObsolete = 1u << 29,
    RefuseObsolete = 1u << 30,
    KeepObsoleteYes = 1ull << 31, // for the unit identified and its firmware
    ForgetObsoleteYes = 1ull << 32,
    // The gate's:
    GateAdmit = 1ull << 33,   // the sentence offered goes now, or is held
    GateRelease = 1ull << 34, // what an answer released is handed over (unlocked, in order)
    GateExpire = 1ull << 35,  // what its query holds is dropped once overdue...
    GateGiveUp = 1ull << 36,  // ...or at once
    GateBeginRun = 1ull << 37,
    GateEndRun = 1ull << 38,
    GateDoubt = 1ull << 39,
    ArmRestore = 1ull << 40,    // for the unit and image version named
    DisarmRestore = 1ull << 41,
    AskQuestion = 1ull << 42,      // of the kind and text named
    WithdrawQuestion = 1ull << 43, // of the kind and number named
    TakeIdentityDue = 1ull << 44,  // on its mark, or a period after the last query or reply
    TakeUnsupportedDue = 1ull << 45,
};
// Who else keeps the unit, in the beliefs' set of keepers.
enum Keeper : unsigned
{
    NoKeeper = 0,
    KeptForUpdateStart = 1,
    KeptForUpdate = 2,
    KeptForRestore = 4,
};
struct ActRule
{
    UnitBeliefs::Act act;
    quint64 effects;
    unsigned keeper = NoKeeper;
};
using Act = UnitBeliefs::Act;
const ActRule kActs[] = {
    {Act::VersionAsked, NoteVersionQuery},
    {Act::ModeRequested, DropCrossedMode},
    {Act::CrossedModeRequest, NoteCrossedMode},
    {Act::FactoryDefaultsSent, OutOfMode},
    {Act::LoginAwaited, AwaitLogin},
    {Act::LoginNotAwaited, NoLogin},
    {Act::LoginBoxUp, AwaitLoginBox},
    {Act::LoginBoxAnswered, LoginBoxDone},
    {Act::ResetSent, AwaitReset},
    {Act::ResetOver, ResetDone},
    {Act::UnitAnswerAwaited, AwaitUnit},
    {Act::ChallengeWaitBegun, BeginChallenges},
    {Act::ChallengeAsked, CountChallenge},
    {Act::ChallengeWaitEnded, EndChallenges},
    {Act::LinesDropped, ForgetDoubt | ForgetQuestions},
    {Act::LevelForgotten, ForgetLevel},
    {Act::LinkEnded, OutOfMode | Unlink},
    {Act::SessionEnded, ForgetSession | OutOfMode | ForgetLevel | ForgetQuestions | DropHeldWrites | Unkeep,
     KeptForRestore},
    {Act::SessionStarted, Link},
    {Act::RestoreHeld, Hold},
    {Act::RestoreHoldReleased, Unhold},
    {Act::UpdateStarting, Keep, KeptForUpdateStart},
    {Act::UpdateStartOver, Unkeep, KeptForUpdateStart},
    {Act::UpdateRuns, Keep, KeptForUpdate},
    {Act::UpdateOver, Unkeep, KeptForUpdate},
    {Act::RestoreRuns, Keep, KeptForRestore},
    {Act::RestoreOver, Unkeep, KeptForRestore},
    {Act::LoginWaitBegun, AwaitLogin | ForgetMetOther},
    {Act::LoginMetOtherUnit, MetOther},
    {Act::ObsoleteAsked, AskObsolete},
    {Act::ObsoleteAnswered, AnswerObsolete},
    {Act::ObsoleteYes, AcceptObsolete},
    {Act::ObsoleteNo, RefuseObsolete},
    {Act::ObsoleteYesKept, KeepObsoleteYes},
    {Act::ObsoleteYesForgotten, ForgetObsoleteYes},
    {Act::WriteOffered, GateAdmit},
    {Act::HeldWritesGo, GateRelease},
    {Act::GateQueryOverdue, GateExpire},
    {Act::GateQueryNotSent, GateGiveUp},
    {Act::RunBegun, GateBeginRun},
    {Act::RunEnded, GateEndRun},
    {Act::UnitDoubted, GateDoubt},
    {Act::RestoreArmed, ArmRestore},
    {Act::RestoreDisarmed, DisarmRestore},
    {Act::QuestionAsked, AskQuestion},
    {Act::QuestionWithdrawn, WithdrawQuestion},
    {Act::IdentityQuestionTaken, TakeIdentityDue},
    {Act::UnsupportedMessageTaken, TakeUnsupportedDue},
};

// The serials of so many version replies are kept for the waits that read
// them.
constexpr int kVersionReplySerialsKept = 64;

// More features than this tool knows: a feature count above this.
constexpr int kKnownFeatureCount = 0xAA;
// A first field shorter than this is the unit's feature count, not a word.
constexpr int kWordDigits = 8;
// The word count travels in one byte.
constexpr int kMaxWords = 255;

} // namespace

UnitBeliefs::Step UnitBeliefs::take(const Context& ctx, const QString& line, qint64 nowMs)
{
    Step step;
    const LineKind kind = kindOf(line);
    std::lock_guard<std::mutex> lock(mutex_);
    const State from = stateLocked();
    const bool linked = linkedLocked();
    quint64 query = 0;
    bool answer = true;
    if (kind != LineKind::Probe) {
        answer = weighAnswerLocked(kind, line, linked, nowMs, &step.askAgain, &query);
        step.notAsked = !answer;
    }
    const Event event = eventLocked(from, ctx, kind, line, answer, nowMs);
    const Rule* rule = ruleFor(from, event);
    const unsigned send = rule ? rule->send : SendNothing;
    const unsigned tell = rule ? rule->tell : TellNothing;
    step.answerProbe = send & AnswerProbe;
    if (event == Event::Probe)
        return step;
    if ((send & AskWho) && identityDueMs_ < 0)
        identityDueMs_ = nowMs;
    if (tell & HoldWrites)
        gate_.doubtLocked();
    if (tell & LeftBootloader)
        firmwareStartedInBootSession_ = true;
    if (rule && rule->to != kSame)
        enterLocked(rule->to, ctx, line, nowMs, step);
    if (rule && rule->to == State::Ended)
        return step; // another unit: nothing of it is believed
    if (tell & Restart) {
        // Counted as it arrives: a job started after it was read is not cut
        // short when the pump takes it later.
        ++restarts_;
        bannerMs_ = nowMs;
        // Nothing goes to the restarted unit before it says who it is.
        if (linked && ctx.gateApplies)
            gate_.closeLocked(nowMs);
        // A unit that starts again is out of its configuration mode and
        // logged out.
        configMode_ = false;
        level_ = -1;
        step.restarted = linked;
    }
    // A version reply that is not (yet) the unit's, or a line nobody asked
    // for: nothing takes it as the unit's answer.
    if (!answer || event == Event::OtherOnce || event == Event::VersionNoise)
        return step;
    step.queue = true;
    believeLocked(ctx, kind, line, nowMs, query, step);
    return step;
}

UnitBeliefs::Step UnitBeliefs::takeIdentification(const QString& versionReply, bool runsHere)
{
    Step step;
    std::lock_guard<std::mutex> lock(mutex_);
    const Event event = !unitlines::isWellFormedVersionReply(versionReply) ? Event::VersionNoise
                        : runsHere                                        ? Event::Identified
                                                                          : Event::IdentifiedObsolete;
    const Rule* rule = ruleFor(stateLocked(), event);
    if (!rule)
        return step;
    step.askFeatures = rule->send & AskFeatures;
    if (rule->tell & Identify) {
        identifyLocked(versionReply);
        step.identified = true;
    }
    return step;
}

UnitBeliefs::State UnitBeliefs::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stateLocked();
}

UnitBeliefs::State UnitBeliefs::stateLocked() const
{
    // The first state that holds, in this order; none: its firmware linked.
    const std::pair<State, bool> states[] = {
        {State::Searching, !linkedLocked()},
        {State::Kept, keptLocked()},
        {State::BootSession, bootSession_},
        {State::BootloaderVisit, bootloaderVisit_},
        {State::Restarting, gate_.isClosedLocked()},
        {State::InDoubt, versionCheck_.isDoubting()},
    };
    for (const auto& s : states)
        if (s.second)
            return s.first;
    return State::Linked;
}

bool UnitBeliefs::weighAnswerLocked(LineKind kind, const QString& line, bool linked, qint64 nowMs,
                                    QStringList* askAgain, quint64* query)
{
    const UnitQuestions::Kind asked = UnitQuestions::answeredBy(line);
    if (kind != LineKind::Version) {
        const UnitQuestions::Take take = questions_.take(asked, line, nowMs);
        if (take == UnitQuestions::Take::Contradicts) {
            const QString again = questions_.askAgain(asked);
            if (!again.isEmpty())
                *askAgain << again;
        }
        return take == UnitQuestions::Take::Taken;
    }
    // Noise that only looks like a version reply answers nothing, and is
    // judged as such.
    if (!unitlines::isWellFormedVersionReply(line))
        return true;
    if (!questions_.isOpen(asked, nowMs))
        return false;
    // Before a unit is linked, and while it restarts, the program asks again
    // and again: the questions a starting unit did not hear get no reply.
    *query = questions_.replied(asked, nowMs, !linked || gate_.isClosedLocked());
    // Whoever is behind the port may answer a version query, and line noise
    // may come with it: the handshake and the identity checks weigh every
    // reply while the query is open. The linked unit's own answer closes it.
    if (linked && namesLinkedUnitLocked(line))
        questions_.takeAnswer(asked, nowMs);
    return true;
}

UnitBeliefs::Event UnitBeliefs::eventLocked(State state, const Context& ctx, LineKind kind, const QString& line,
                                            bool asked, qint64 nowMs)
{
    if (kind == LineKind::Probe)
        return Event::Probe;
    const bool watched = linkedLocked() && !keptLocked();
    const bool askedMeanwhile = watched && std::exchange(versionAskedSinceLine_, false);
    if (kind != LineKind::Version) {
        if (kind == LineKind::StartBanner)
            return Event::Banner;
        // The line ends a silence nobody asked about: whoever answers now
        // says who it is.
        if (watched && state != State::BootSession && ctx.silenceMs >= kIdentityGapMs && !askedMeanwhile)
            return Event::Silence;
        return Event::Line;
    }
    if (!watched)
        return Event::Version;
    const VersionReplyCheck::Linked linked{serial_, version_, bootSession_};
    using V = VersionReplyCheck::Verdict;
    const V verdict = versionCheck_.judge(line, asked, linked, nowMs, lastVersionQueryMs_);
    if (asked && verdict != V::Noise && verdict != V::NoUnit)
        lastVersionReplyMs_ = nowMs;
    switch (verdict) {
    case V::Noise:
        return Event::VersionNoise;
    case V::NoUnit:
        return Event::Version;
    case V::Unasked:
        return Event::VersionUnasked;
    case V::AskWho:
        return Event::OtherUnasked;
    case V::Doubt:
        return Event::OtherOnce;
    case V::OtherUnit:
    case V::OtherVersion:
        return Event::OtherAgain;
    case V::Bootloader:
        return Event::OwnBootloader;
    case V::SameUnit:
        break;
    }
    return !gate_.isClosedLocked() || isBackFromRestartLocked(line, nowMs) ? Event::OwnFirmware
                                                                           : Event::OwnFirmwareEarly;
}

void UnitBeliefs::enterLocked(State to, const Context& ctx, const QString& line, qint64 nowMs,
                              Step& step)
{
    switch (to) {
    case State::Restarting:
        // Its bootloader's firmware answers: no longer shown as the
        // bootloader, the gate still closed until a sign of the restart.
        step.visitChanged = std::exchange(bootloaderVisit_, false);
        break;
    case State::BootloaderVisit:
        step.visitChanged = !std::exchange(bootloaderVisit_, true);
        bootAnswerMs_ = nowMs;
        // Nothing goes to the bootloader meant for the firmware: the link
        // opens again once the firmware says it runs.
        if (ctx.gateApplies)
            gate_.closeLocked(nowMs);
        break;
    case State::Linked:
        step.visitChanged = std::exchange(bootloaderVisit_, false);
        if (gate_.reopenLocked())
            step.heldWrites = true;
        break;
    case State::Ended: {
        // Nothing of it reaches what the window holds of the linked unit:
        // the session ends.
        linkedOn_ = nullptr;
        const QString theirSerial = unitlines::serialOf(line);
        const QString theirVersion = unitlines::versionOf(line);
        if (unitlines::sameSerial(theirSerial, serial_)) {
            step.otherUnit = QStringLiteral("The BMS on port %1 answers with version %2 (linked: %3)")
                                 .arg(ctx.port, theirVersion, version_);
        } else {
            otherUnitEnd_ = {ctx.session, theirSerial};
            step.otherUnit = QStringLiteral("Another BMS answers on port %1: SN:%2 version:%3 (linked: SN:%4)")
                                 .arg(ctx.port, theirSerial, theirVersion, serial_);
        }
        break;
    }
    case State::Searching:
    case State::InDoubt:
    case State::BootSession:
    case State::Kept:
        break;
    }
}

void UnitBeliefs::believeLocked(const Context& ctx, LineKind kind, const QString& line, qint64 nowMs,
                                quint64 query, Step& step)
{
    switch (kind) {
    case LineKind::Features:
        unsupportedDue_ = parseFeaturesLocked(line) && !unsupportedSaid_;
        // Two replies agreed on it: it stands now, else at its question's
        // limit.
        if (unsupportedDue_ && questions_.answerStands(kind, nowMs)) {
            unsupportedDue_ = false;
            unsupportedSaid_ = true;
            step.unsupportedMessage = true;
        }
        return;
    case LineKind::Mode:
        step.mode = unitlines::modeOf(line);
        step.challenge = unitlines::challengeOf(line);
        if (step.mode != unitlines::Mode::Unknown)
            configMode_ = step.mode == unitlines::Mode::In;
        // Only a reply with a challenge field: the unit's answer to a
        // response ("CM2,01") may still be on its way from an earlier try.
        if (!step.challenge.isEmpty() && challengeAwaited_) {
            challenge_ = step.challenge;
            if (++challengeReplies_ >= challengeRequests_)
                challengeAwaited_ = false;
        }
        return;
    case LineKind::Level:
        step.levelAnswer = true;
        step.level = unitlines::levelOf(line);
        level_ = step.level;
        // The login's wait; the answer also ends a reset's.
        if (loginAwaited_) {
            loginAwaited_ = false;
            loginAccepted_ = step.level >= 1;
            resetPending_ = false;
        }
        return;
    case LineKind::StartBanner:
        step.unitAnswered = true;
        unitAnswered_ = true;
        return;
    case LineKind::Version:
        break;
    case LineKind::None:
    case LineKind::Probe:
    case LineKind::Debug:
    case LineKind::Can:
    case LineKind::Charging:
        return;
    }
    if (!unitlines::isWellFormedVersionReply(line))
        return;
    step.versionReply = true;
    // Its serial, for the waits that ask who answers whatever is linked.
    bool ok = false;
    const quint32 serial = unitlines::serialOf(line).toUInt(&ok, 16);
    if (ok) {
        if (versionReplySerials_.size() >= kVersionReplySerialsKept)
            versionReplySerials_.removeFirst();
        versionReplySerials_.append(serial);
        ++versionReplyCount_;
    }
    const bool linked = linkedLocked();
    const bool names = linked && namesLinkedUnitLocked(line);
    step.unitAnswered = serial_.isNull() || names;
    unitAnswered_ = unitAnswered_ || step.unitAnswered;
    // Only the linked unit's version reply names it (while one is known):
    // another unit's line while an update or its restore keeps the link
    // does not.
    step.showVersion = linked && (serial_.isNull() || names);
    if (!names)
        return;
    // The linked unit said who it is: what the user wrote since it was asked
    // may go.
    ++linkedUnitAnswers_;
    if (gate_.answeredLocked(query))
        step.heldWrites = true;
    // The unit a job's mode request may have reached after its restart said
    // who it is: it leaves the mode.
    step.leaveMode = takeCrossedModeRequestLocked(serial_);
}

bool UnitBeliefs::isBackFromRestartLocked(const QString& versionReply, qint64 nowMs) const
{
    const qint64 closed = gate_.closedSinceMsLocked();
    if (closed < 0 || unitlines::versionOf(versionReply) != version_)
        return false;
    // Its firmware runs again after its start banner, or after its
    // bootloader answered (a unit that announces its start otherwise); or no
    // sign of a restart came at all (the unit did not take the reset).
    return bannerMs_ >= closed || bootAnswerMs_ >= closed || nowMs - closed >= kRestartSignLimitMs;
}

bool UnitBeliefs::parseFeaturesLocked(const QString& line)
{
    const QStringList fields = line.split(QLatin1Char(','));
    const int n = fields.size();
    if (n < 6) {
        featuresValid_ = false;
        return false;
    }
    int start = 1;
    bool unknown = false;
    if (fields[1].size() < kWordDigits) {
        start = 2;
        bool ok = false;
        const uint count = fields[1].toUInt(&ok, 16);
        unknown = ok && count > uint(kKnownFeatureCount);
    }
    // Sized by each reply: a later one with more words than the first grows
    // the bitmap rather than writing past it.
    const int words = std::min(n - start, kMaxWords);
    features_.fill(0, words);
    for (int i = 0; i < words; ++i) {
        bool ok = false;
        const quint32 w = fields[start + i].toUInt(&ok, 16);
        features_[i] = ok ? w : 0;
    }
    featuresValid_ = true;
    return unknown;
}

UnitBeliefs::ActOutcome UnitBeliefs::take(Act act, qint64 nowMs, const QString& serial, const void* transport)
{
    ActArgs args;
    args.serial = serial;
    args.transport = transport;
    return takeAct(act, nowMs, args);
}

IdentityGate::Admit UnitBeliefs::take(Act act, qint64 nowMs, IdentityGate::Offer offer)
{
    ActArgs args;
    args.offer = &offer;
    return takeAct(act, nowMs, args).admit;
}

void UnitBeliefs::take(Act act, qint64 nowMs, quint32 serial, const QString& imageVersion)
{
    ActArgs args;
    args.armedSerial = qint64(serial);
    args.imageVersion = imageVersion;
    takeAct(act, nowMs, args);
}

UnitBeliefs::ActOutcome UnitBeliefs::takeAct(Act act, qint64 nowMs, const ActArgs& args)
{
    const QString& serial = args.serial;
    const void* const transport = args.transport;
    IdentityGate::Offer* const offer = args.offer;
    ActOutcome outcome;
    // Read off the table once, by act: a question asked goes with every
    // line the read-out sends. Never destroyed: a link thread may still take
    // an act while the program exits.
    static const std::vector<ActRule>& byAct = *[] {
        auto* rules = new std::vector<ActRule>;
        for (const ActRule& r : kActs) {
            if (rules->size() <= std::size_t(r.act))
                rules->resize(std::size_t(r.act) + 1, ActRule{r.act, 0});
            (*rules)[std::size_t(r.act)] = r;
        }
        return rules;
    }();
    const std::size_t index = std::size_t(act);
    const quint64 effects = index < byAct.size() ? byAct[index].effects : 0;
    const unsigned keeper = index < byAct.size() ? byAct[index].keeper : NoKeeper;
    std::deque<IdentityGate::Held> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // None named: the beliefs' own session (a transport of no name).
        if (effects & Link)
            linkedOn_ = transport ? transport : this;
        if ((effects & Unlink) && (!transport || linkedOn_ == transport))
            linkedOn_ = nullptr;
        if (effects & Hold)
            restoreHeldOn_ = transport ? transport : this;
        if ((effects & Unhold) && (!transport || restoreHeldOn_ == transport))
            restoreHeldOn_ = nullptr;
        if (effects & Keep)
            keepers_ |= keeper;
        if (effects & Unkeep)
            keepers_ &= ~keeper;
        if (effects & (ForgetMetOther | MetOther))
            loginMetOtherUnit_ = effects & MetOther;
        if (effects & AskObsolete)
            obsoleteAnswered_ = obsoleteAccepted_ = false;
        if (effects & AnswerObsolete)
            obsoleteAnswered_ = true;
        if (effects & (AcceptObsolete | RefuseObsolete))
            obsoleteAccepted_ = effects & AcceptObsolete;
        if (effects & KeepObsoleteYes) {
            obsoleteYesSerial_ = serial_;
            obsoleteYesVersion_ = version_;
        }
        if (effects & ForgetObsoleteYes) {
            obsoleteYesSerial_.clear();
            obsoleteYesVersion_.clear();
        }
        if (effects & NoteVersionQuery) {
            lastVersionQueryMs_ = nowMs;
            versionAskedSinceLine_ = true;
        }
        if (effects & DropCrossedMode)
            crossedModeSerial_.clear();
        if ((effects & NoteCrossedMode) && !serial.isEmpty())
            crossedModeSerial_ = serial;
        if (effects & OutOfMode)
            configMode_ = false;
        if (effects & ForgetLevel) {
            level_ = -1;
            questions_.forget(UnitQuestions::Kind::Level);
        }
        if (effects & ForgetDoubt)
            versionCheck_.forget();
        if (effects & ForgetQuestions)
            questions_.clear();
        if (effects & ForgetSession) {
            bootloaderVisit_ = false;
            firmwareStartedInBootSession_ = false;
            identityDueMs_ = -1;
            lastVersionQueryMs_ = -1;
            lastVersionReplyMs_ = -1;
            features_.clear();
            featuresValid_ = false;
            unsupportedDue_ = false;
            unsupportedSaid_ = false;
        }
        if (effects & DropHeldWrites)
            dropped = gate_.endSessionLocked();
        if (effects & (AwaitLogin | NoLogin)) {
            loginAwaited_ = effects & AwaitLogin;
            loginAccepted_ = false;
        }
        if (effects & (AwaitLoginBox | LoginBoxDone))
            loginBoxAnswered_ = effects & LoginBoxDone;
        if (effects & (AwaitReset | ResetDone))
            resetPending_ = effects & AwaitReset;
        if (effects & AwaitUnit)
            unitAnswered_ = false;
        if (effects & BeginChallenges) {
            challengeRequests_ = 0;
            challengeReplies_ = 0;
        }
        if (effects & CountChallenge) {
            ++challengeRequests_;
            challengeAwaited_ = true;
        }
        if (effects & EndChallenges)
            challengeAwaited_ = false;
        if (effects & GateBeginRun)
            gate_.beginRunLocked();
        if (effects & GateEndRun)
            gate_.endRunLocked();
        if (effects & GateDoubt)
            gate_.doubtLocked();
        // An offer of no sentence is nothing to hold.
        if ((effects & GateAdmit) && offer)
            outcome.admit = gate_.admitLocked(std::move(*offer), nowMs);
        if (effects & GateExpire)
            dropped = gate_.expireLocked(nowMs);
        if (effects & GateGiveUp)
            dropped = gate_.giveUpQueryLocked();
        outcome.dropped = (effects & (GateExpire | GateGiveUp)) && !dropped.empty();
        // Armed for no unit when none is named.
        if (effects & ArmRestore) {
            restoreArmed_ = args.armedSerial;
            restoreImageVersion_ = args.imageVersion;
        }
        if (effects & DisarmRestore) {
            restoreArmed_ = -1;
            restoreImageVersion_.clear();
        }
        if (effects & AskQuestion)
            outcome.seq = questions_.ask(args.kind, nowMs, args.text);
        if (effects & WithdrawQuestion)
            questions_.withdraw(args.kind, args.seq);
        if (effects & TakeIdentityDue)
            outcome.due = takeIdentityQuestionDueLocked(nowMs, args.silenceMs, args.budgetMs);
        if ((effects & TakeUnsupportedDue) && unsupportedDue_ && questions_.answerStands(LineKind::Features, nowMs)) {
            unsupportedDue_ = false;
            unsupportedSaid_ = true;
            outcome.due = true;
        }
    }
    // Handed over one at a time with the lock free: a write may wait for
    // the port, and what is offered meanwhile queues behind.
    if (effects & GateRelease)
        outcome.askWho = gate_.release(nowMs);
    // Dropped once the lock is free: a dropped write tells its sender.
    IdentityGate::dropAll(std::move(dropped));
    if (outcome.dropped)
        gate_.settled_.notify_all();
    return outcome;
}

quint64 UnitBeliefs::asked(UnitQuestions::Kind kind, const QString& text, qint64 nowMs)
{
    ActArgs args;
    args.kind = kind;
    args.text = text;
    return takeAct(Act::QuestionAsked, nowMs, args).seq;
}

void UnitBeliefs::withdraw(UnitQuestions::Kind kind, quint64 seq)
{
    ActArgs args;
    args.kind = kind;
    args.seq = seq;
    takeAct(Act::QuestionWithdrawn, 0, args);
}

quint64 UnitBeliefs::doubts(UnitQuestions::Kind kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return questions_.doubts(kind);
}

void UnitBeliefs::identifyLocked(const QString& versionReply)
{
    versionLine_ = versionReply;
    kind_ = unitlines::kindFieldOf(versionReply);
    // Not null once identified, whatever it said.
    const QString serial = unitlines::serialOf(versionReply);
    serial_ = serial.isNull() ? QStringLiteral("") : serial;
    version_ = unitlines::versionOf(versionReply);
    bootSession_ = unitlines::isBootloaderVersion(version_);
    firmwareStartedInBootSession_ = false;
}

bool UnitBeliefs::linked() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return linkedLocked();
}

bool UnitBeliefs::linkedOn(const void* transport) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return transport && linkedOn_ == transport;
}

bool UnitBeliefs::restoreHeldOn(const void* transport) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return transport && restoreHeldOn_ == transport;
}

bool UnitBeliefs::updateStarting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keepers_ & KeptForUpdateStart;
}

bool UnitBeliefs::updateRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keepers_ & KeptForUpdate;
}

bool UnitBeliefs::restoring() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keepers_ & KeptForRestore;
}

bool UnitBeliefs::kept() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keptLocked();
}

bool UnitBeliefs::obsoleteAnswered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return obsoleteAnswered_;
}

bool UnitBeliefs::obsoleteAccepted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return obsoleteAccepted_;
}

bool UnitBeliefs::obsoleteYesStands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !obsoleteYesSerial_.isEmpty() && unitlines::sameSerial(obsoleteYesSerial_, serial_)
           && obsoleteYesVersion_ == version_;
}

bool UnitBeliefs::obsoleteYesFor(quint32 serial, QString* version) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    bool ok = false;
    if (obsoleteYesSerial_.toUInt(&ok, 16) != serial || !ok)
        return false;
    *version = obsoleteYesVersion_;
    return true;
}

bool UnitBeliefs::loginMetOtherUnit() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loginMetOtherUnit_;
}

UnitBeliefs::ArmedRestore UnitBeliefs::armedRestore() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {restoreArmed_, restoreImageVersion_, version_};
}

QVector<quint32> UnitBeliefs::versionReplySerialsAfter(quint64* mark) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const quint64 after = std::min(versionReplyCount_ - *mark, quint64(versionReplySerials_.size()));
    *mark = versionReplyCount_;
    return versionReplySerials_.mid(versionReplySerials_.size() - int(after));
}

bool UnitBeliefs::gateAppliesOn(const void* transport) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return transport && linkedOn_ == transport && !keptLocked() && !bootSession_;
}

QString UnitBeliefs::versionLine() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return versionLine_;
}

QString UnitBeliefs::kind() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return kind_;
}

QString UnitBeliefs::serial() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return serial_;
}

QString UnitBeliefs::version() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
}

quint64 UnitBeliefs::linkedUnitAnswers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return linkedUnitAnswers_;
}

quint64 UnitBeliefs::restarts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return restarts_;
}

bool UnitBeliefs::bootSession() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bootSession_;
}

bool UnitBeliefs::firmwareStartedInBootSession() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return firmwareStartedInBootSession_;
}

bool UnitBeliefs::bootloaderVisit() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bootloaderVisit_;
}

qint64 UnitBeliefs::lastVersionQueryMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastVersionQueryMs_;
}

qint64 UnitBeliefs::lastVersionReplyMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastVersionReplyMs_;
}

bool UnitBeliefs::namesLinkedUnit(const QString& line) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return namesLinkedUnitLocked(line);
}

bool UnitBeliefs::namesLinkedUnitLocked(const QString& line) const
{
    return !serial_.isNull() && unitlines::isWellFormedVersionReply(line)
           && unitlines::sameSerial(unitlines::serialOf(line), serial_);
}

bool UnitBeliefs::takeIdentityQuestionDue(qint64 nowMs, qint64 silenceMs, qint64 budgetMs)
{
    ActArgs args;
    args.silenceMs = silenceMs;
    args.budgetMs = budgetMs;
    return takeAct(Act::IdentityQuestionTaken, nowMs, args).due;
}

bool UnitBeliefs::takeIdentityQuestionDueLocked(qint64 nowMs, qint64 silenceMs, qint64 budgetMs)
{
    bool ask = identityDueMs_ >= 0 && nowMs >= identityDueMs_;
    if (!ask && lastVersionQueryMs_ >= 0) {
        // Lines keep coming (the keep-alive asks otherwise), none of them
        // saying who sends them.
        const qint64 last = std::max(lastVersionQueryMs_, lastVersionReplyMs_);
        ask = nowMs - last >= kIdentityPeriodMs && silenceMs >= 0 && silenceMs <= budgetMs;
    }
    if (ask)
        identityDueMs_ = -1;
    return ask;
}

bool UnitBeliefs::inDoubt(qint64 silenceMs) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (gate_.isClosedLocked())
        return true;
    // The next line, after such a silence, is asked about.
    if (identityDueMs_ >= 0 || silenceMs >= kIdentityGapMs)
        return true;
    return lastVersionQueryMs_ >= 0 && lastVersionQueryMs_ > lastVersionReplyMs_;
}

QString UnitBeliefs::otherUnitThatEnded(quint64 session) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return otherUnitEnd_.first == session ? otherUnitEnd_.second : QString();
}

bool UnitBeliefs::configMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return configMode_;
}

int UnitBeliefs::level() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return level_;
}

bool UnitBeliefs::featuresValid() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return featuresValid_;
}

QVector<quint32> UnitBeliefs::features() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return features_;
}

bool UnitBeliefs::featureWord(int index, quint32* word) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= features_.size())
        return false;
    if (word)
        *word = features_.at(index);
    return true;
}

int UnitBeliefs::featureWordCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return features_.size();
}

bool UnitBeliefs::takeUnsupportedMessageDue(qint64 nowMs)
{
    return takeAct(Act::UnsupportedMessageTaken, nowMs, ActArgs()).due;
}

bool UnitBeliefs::loginAwaited() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loginAwaited_;
}

bool UnitBeliefs::loginAccepted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loginAccepted_;
}

bool UnitBeliefs::loginBoxAnswered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loginBoxAnswered_;
}

bool UnitBeliefs::resetPending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resetPending_;
}

bool UnitBeliefs::unitAnswered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unitAnswered_;
}

bool UnitBeliefs::challengeAwaited() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return challengeAwaited_;
}

int UnitBeliefs::challengeReplies() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return challengeReplies_;
}

QString UnitBeliefs::challenge() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return challenge_;
}

bool UnitBeliefs::takeCrossedModeRequestLocked(const QString& serial)
{
    if (crossedModeSerial_.isEmpty() || serial.isEmpty() || !unitlines::sameSerial(crossedModeSerial_, serial))
        return false;
    crossedModeSerial_.clear();
    return true;
}


LinkPlaceFlag& LinkPlaceFlag::operator=(bool on)
{
    using Act = UnitBeliefs::Act;
    // Per place: the act that ends it, the act that begins it.
    static const Act acts[][2] = {
        {Act::LinkEnded, Act::SessionStarted},      {Act::RestoreHoldReleased, Act::RestoreHeld},
        {Act::UpdateStartOver, Act::UpdateStarting}, {Act::UpdateOver, Act::UpdateRuns},
        {Act::RestoreOver, Act::RestoreRuns},       {Act::ObsoleteAsked, Act::ObsoleteAnswered},
        {Act::ObsoleteNo, Act::ObsoleteYes},
    };
    if (UnitBeliefs* unit = unit_)
        unit->take(acts[place_][on ? 1 : 0], 0, QString(), transport_);
    return *this;
}

LinkPlaceFlag::operator bool() const
{
    const UnitBeliefs* unit = unit_;
    if (!unit)
        return false;
    switch (place_) {
    case Linked:
        return unit->linkedOn(transport_);
    case RestoreHeld:
        return unit->restoreHeldOn(transport_);
    case UpdateStarting:
        return unit->updateStarting();
    case UpdateRunning:
        return unit->updateRunning();
    case Restoring:
        return unit->restoring();
    case ObsoleteAnswered:
        return unit->obsoleteAnswered();
    case ObsoleteAccepted:
        return unit->obsoleteAccepted();
    }
    return false;
}
