#include "UnitBeliefs.h"

#include "UnitLines.h"

#include <QMutexLocker>

#include <algorithm>

UnitBeliefs::LineKind UnitBeliefs::kindOf(const QString& line)
{
    if (line.startsWith(QLatin1String("#?")))
        return LineKind::Probe;
    switch (UnitQuestions::answeredBy(line)) {
    case UnitQuestions::Kind::Version:
        return LineKind::Version;
    case UnitQuestions::Kind::Features:
        return LineKind::Features;
    case UnitQuestions::Kind::Mode:
        return LineKind::Mode;
    case UnitQuestions::Kind::Level:
        return LineKind::Level;
    case UnitQuestions::Kind::None:
        break;
    }
    if (unitlines::isStartBanner(line))
        return LineKind::StartBanner;
    if (line.startsWith(QLatin1String("DB1,")))
        return LineKind::Debug;
    return LineKind::Other;
}

UnitBeliefs::Step UnitBeliefs::take(const Context& ctx, const QString& line, qint64 nowMs)
{
    Step step;
    const LineKind kind = kindOf(line);
    if (kind == LineKind::Probe) {
        // Only the answer: a running firmware may send the two bytes too
        // (line noise, a debug print), and a unit that keeps running would
        // find its link shut with nothing to open it. Whether it restarted,
        // its answers tell.
        step.answerProbe = true;
        return step;
    }
    quint64 query = 0;
    const bool answer = takesAnswer(kind, line, ctx.linked, nowMs, &step.askAgain, &query);
    step.notAsked = !answer;
    bool noise = false;
    if (ctx.linked && !fromLinkedUnit(ctx, kind, line, answer, nowMs, step, &noise))
        return step; // another unit: nothing of it is believed
    // A version reply that is not (yet) the unit's, or a line nobody asked
    // for: nothing takes it as the unit's answer.
    if (noise || !answer)
        return step;
    step.queue = true;
    believe(ctx, kind, line, nowMs, query, step);
    return step;
}

bool UnitBeliefs::takesAnswer(LineKind kind, const QString& line, bool linked, qint64 nowMs,
                              QStringList* askAgain, quint64* query)
{
    const UnitQuestions::Kind asked = UnitQuestions::answeredBy(line);
    if (kind != LineKind::Version) {
        const UnitQuestions::Take take = questions_.take(asked, line, nowMs);
        if (take == UnitQuestions::Take::Contradicts)
            *askAgain << questions_.askAgain(asked);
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
    *query = questions_.replied(asked, nowMs, !linked || gate_.isClosed());
    // Whoever is behind the port may answer a version query, and line noise
    // may come with it: the handshake and the identity checks weigh every
    // reply while the query is open. The linked unit's own answer closes it.
    if (linked && namesLinkedUnit(line))
        questions_.takeAnswer(asked, nowMs);
    return true;
}

bool UnitBeliefs::fromLinkedUnit(const Context& ctx, LineKind kind, const QString& line, bool asked,
                                 qint64 nowMs, Step& step, bool* noise)
{
    if (ctx.kept)
        return true;
    const bool askedMeanwhile = versionAskedSinceLine_.exchange(false);
    if (kind == LineKind::Version)
        return judgeVersionReply(ctx, line, asked, nowMs, step, noise);
    if (ctx.bootSession)
        return true;
    // The firmware started again, or the line ends a silence nobody asked
    // about: whoever answers now says who it is.
    if (kind == LineKind::StartBanner || (ctx.silenceMs >= kIdentityGapMs && !askedMeanwhile)) {
        qint64 expected = -1;
        identityDueMs_.compare_exchange_strong(expected, nowMs);
    }
    return true;
}

bool UnitBeliefs::judgeVersionReply(const Context& ctx, const QString& line, bool asked, qint64 nowMs,
                                    Step& step, bool* noise)
{
    const VersionReplyCheck::Linked linked{serial(), version(), ctx.bootSession};
    const VersionReplyCheck::Verdict verdict = versionCheck_.judge(line, asked, linked, nowMs, lastVersionQueryMs_);
    using V = VersionReplyCheck::Verdict;
    if (asked && verdict != V::Noise && verdict != V::NoUnit)
        lastVersionReplyMs_ = nowMs;
    const QString theirSerial = line.section(QLatin1Char(','), 2, 2);
    const QString theirVersion = line.section(QLatin1Char(','), 3, 3);
    switch (verdict) {
    case V::Doubt:
        identityDueMs_ = nowMs;
        // Nothing more goes out before the next answer says who it is.
        gate_.doubt();
        *noise = true;
        return true;
    case V::Noise:
        *noise = true;
        return true;
    case V::NoUnit:
    case V::Unasked:
        return true;
    case V::AskWho:
        identityDueMs_ = nowMs;
        return true;
    case V::SameUnit:
    case V::Bootloader:
        break;
    case V::OtherUnit: {
        std::lock_guard<std::mutex> lock(otherUnitMutex_);
        otherUnitEnd_ = {ctx.session, theirSerial};
        step.otherUnit = QStringLiteral("Another BMS answers on port %1: SN:%2 version:%3 (linked: SN:%4)")
                             .arg(ctx.port, theirSerial, theirVersion, linked.serial);
        return false;
    }
    case V::OtherVersion:
        step.otherUnit = QStringLiteral("The BMS on port %1 answers with version %2 (linked: %3)")
                             .arg(ctx.port, theirVersion, linked.version);
        return false;
    }
    const bool visit = verdict == V::Bootloader;
    if (visit) {
        bootAnswerMs_ = nowMs;
        // Nothing goes to the bootloader meant for the firmware: the link
        // opens again once the firmware says it runs.
        if (ctx.gateApplies)
            gate_.close(nowMs);
    }
    step.visitChanged = bootloaderVisit_.exchange(visit) != visit;
    return true;
}

void UnitBeliefs::believe(const Context& ctx, LineKind kind, const QString& line, qint64 nowMs, quint64 query,
                          Step& step)
{
    const bool names = ctx.linked && namesLinkedUnit(line);
    if (ctx.linked) {
        // Only the linked unit's version reply names it (while one is known):
        // noise, and another unit's line while an update or its restore keeps
        // the link, do not.
        step.showVersion = unitlines::isWellFormedVersionReply(line) && (serial().isEmpty() || names);
        step.features = kind == LineKind::Features;
    }
    // Counted as it arrives: a job started after it was read is not cut
    // short when the pump takes it later.
    if (kind == LineKind::StartBanner) {
        ++restarts_;
        // Nothing goes to the restarted unit before it says who it is.
        bannerMs_ = nowMs;
        if (ctx.linked && ctx.gateApplies)
            gate_.close(nowMs);
    }
    if (!names)
        return;
    // The linked unit said who it is: what the user wrote since it was asked
    // may go.
    ++linkedUnitAnswers_;
    if (gate_.answered(nowMs, query))
        step.heldWrites = true;
    if (isBackFromRestart(line, nowMs) && gate_.reopen())
        step.heldWrites = true;
    // The unit a job's mode request may have reached after its restart said
    // who it is: it leaves the mode.
    step.leaveMode = takeCrossedModeRequest(serial());
}

bool UnitBeliefs::isBackFromRestart(const QString& versionReply, qint64 nowMs) const
{
    const qint64 closed = gate_.closedSinceMs();
    if (closed < 0 || versionReply.section(QLatin1Char(','), 3, 3) != version())
        return false;
    // Its firmware runs again after its start banner, or after its
    // bootloader answered (a unit that announces its start otherwise); or no
    // sign of a restart came at all (the unit did not take the reset).
    return bannerMs_ >= closed || bootAnswerMs_ >= closed || nowMs - closed >= kRestartSignLimitMs;
}

quint64 UnitBeliefs::asked(UnitQuestions::Kind kind, const QString& text, qint64 nowMs)
{
    return questions_.ask(kind, nowMs, text);
}

void UnitBeliefs::versionAsked(qint64 nowMs)
{
    lastVersionQueryMs_ = nowMs;
    versionAskedSinceLine_ = true;
}

void UnitBeliefs::modeRequested()
{
    QMutexLocker lock(&crossedModeMutex_);
    crossedModeSerial_.clear();
}

void UnitBeliefs::identify(const QString& line, const QString& kind, const QString& serial,
                           const QString& version)
{
    QMutexLocker lock(&identityMutex_);
    versionLine_ = line;
    kind_ = kind;
    serial_ = serial;
    version_ = version;
}

namespace {
// A copy taken under the lock that guards the text.
QString copyUnder(QMutex& mutex, const QString& text)
{
    QMutexLocker lock(&mutex);
    return text;
}
} // namespace

QString UnitBeliefs::versionLine() const { return copyUnder(identityMutex_, versionLine_); }
QString UnitBeliefs::kind() const { return copyUnder(identityMutex_, kind_); }
QString UnitBeliefs::serial() const { return copyUnder(identityMutex_, serial_); }
QString UnitBeliefs::version() const { return copyUnder(identityMutex_, version_); }

bool UnitBeliefs::namesLinkedUnit(const QString& line) const
{
    if (!line.startsWith(QLatin1String("VR1,")))
        return false;
    const QStringList fields = line.split(QLatin1Char(','));
    const QString linked = serial();
    return fields.size() >= 4 && !linked.isEmpty() && !fields.at(2).isEmpty()
           && unitlines::sameSerial(fields.at(2), linked);
}

bool UnitBeliefs::takeIdentityQuestionDue(qint64 nowMs, qint64 silenceMs, qint64 budgetMs)
{
    const qint64 due = identityDueMs_;
    bool ask = due >= 0 && nowMs >= due;
    const qint64 lastQuery = lastVersionQueryMs_;
    if (!ask && lastQuery >= 0) {
        // Lines keep coming (the keep-alive asks otherwise), none of them
        // saying who sends them.
        const qint64 last = std::max<qint64>(lastQuery, lastVersionReplyMs_);
        ask = nowMs - last >= kIdentityPeriodMs && silenceMs >= 0 && silenceMs <= budgetMs;
    }
    if (ask)
        identityDueMs_ = -1;
    return ask;
}

bool UnitBeliefs::inDoubt(qint64 silenceMs) const
{
    if (gate_.isClosed())
        return true;
    // The next line, after such a silence, is asked about.
    if (identityDueMs_ >= 0 || silenceMs >= kIdentityGapMs)
        return true;
    const qint64 query = lastVersionQueryMs_;
    return query >= 0 && query > lastVersionReplyMs_;
}

QString UnitBeliefs::otherUnitThatEnded(quint64 session) const
{
    std::lock_guard<std::mutex> lock(otherUnitMutex_);
    return otherUnitEnd_.first == session ? otherUnitEnd_.second : QString();
}

void UnitBeliefs::noteCrossedModeRequest(const QString& serial)
{
    QMutexLocker lock(&crossedModeMutex_);
    crossedModeSerial_ = serial;
}

bool UnitBeliefs::takeCrossedModeRequest(const QString& serial)
{
    QMutexLocker lock(&crossedModeMutex_);
    if (crossedModeSerial_.isEmpty() || serial.isEmpty() || !unitlines::sameSerial(crossedModeSerial_, serial))
        return false;
    crossedModeSerial_.clear();
    return true;
}

void UnitBeliefs::linesDropped()
{
    // A suspect version reply belongs to the lines that went, and nothing
    // asked before is still to be answered by what comes next.
    versionCheck_.forget();
    questions_.clear();
}

void UnitBeliefs::endSession()
{
    bootloaderVisit_ = false;
    identityDueMs_ = -1;
    lastVersionQueryMs_ = -1;
    lastVersionReplyMs_ = -1;
    // What the user wrote for this unit never reaches the next one, nor does
    // an answer to what was asked of it count for the next.
    gate_.endSession();
    questions_.clear();
}
