#include "UnitQuestions.h"

#include <algorithm>
#include <iterator>

namespace {
// Every kind of line the program asks the unit about: the sentence names
// that carry it, and the query that asks it again (none for the mode: only
// the program's own request repeated asks it). Everything that asks what
// kind a line is reads this table.
struct LineKind
{
    const char* name;
    UnitQuestions::Kind kind;
    const char* query;
};
const LineKind kLineKinds[] = {
    {"VR1", UnitQuestions::Kind::Version, "VR1,?"},
    {"FP1", UnitQuestions::Kind::Features, "FP1,?"},
    {"CM1", UnitQuestions::Kind::Mode, nullptr},
    {"CM2", UnitQuestions::Kind::Mode, nullptr},
    {"PW1", UnitQuestions::Kind::Level, "PW1,?"},
};

const LineKind* lineKindOf(const QString& text)
{
    // Asked of every line the unit sends: no copy of its name is made.
    int end = text.indexOf(QLatin1Char(','));
    if (end < 0)
        end = text.size();
    const QStringRef name = text.leftRef(end);
    for (const LineKind& k : kLineKinds)
        if (name == QLatin1String(k.name))
            return &k;
    return nullptr;
}
} // namespace

UnitQuestions::Kind UnitQuestions::askedBy(const QString& sentence)
{
    const LineKind* k = lineKindOf(sentence);
    if (!k)
        return Kind::None;
    // The version and the features are asked by their query only. Every
    // request of a mode is answered with the mode the unit is in, the
    // challenge's too; every login, logout and level query with the level.
    if ((k->kind == Kind::Version || k->kind == Kind::Features) && !sentence.endsWith(QLatin1Char('?')))
        return Kind::None;
    return k->kind;
}

UnitQuestions::Kind UnitQuestions::answeredBy(const QString& line)
{
    const LineKind* k = lineKindOf(line);
    return k ? k->kind : Kind::None;
}

QString UnitQuestions::askAgain(Kind kind) const
{
    for (const LineKind& k : kLineKinds)
        if (k.kind == kind && k.query)
            return QLatin1String(k.query);
    if (kind != Kind::Mode)
        return QString();
    // A mode request asks again what it asked; a challenge or a CAN mode's
    // answer is for its job to repeat.
    std::lock_guard<std::mutex> lock(mutex_);
    const QString& last = lastQuestion_[size_t(kind)];
    return last.startsWith(QLatin1String("CM1,")) ? last : QString();
}

void UnitQuestions::dropExpiredLocked(std::deque<Open>& open, qint64 nowMs) const
{
    while (!open.empty() && nowMs - open.front().ms > kAnswerLimitMs)
        open.pop_front();
}

quint64 UnitQuestions::ask(Kind kind, qint64 nowMs, const QString& question)
{
    if (kind == Kind::None)
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Open>& open = open_[size_t(kind)];
    dropExpiredLocked(open, nowMs);
    const quint64 seq = ++nextSeq_[size_t(kind)];
    open.push_back({nowMs, seq});
    if (!question.isEmpty())
        lastQuestion_[size_t(kind)] = question;
    return seq;
}

void UnitQuestions::withdraw(Kind kind, quint64 seq)
{
    if (kind == Kind::None)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Open>& open = open_[size_t(kind)];
    const auto it = std::find_if(open.begin(), open.end(), [seq](const Open& o) { return o.seq == seq; });
    if (it != open.end())
        open.erase(it);
}

UnitQuestions::Take UnitQuestions::take(Kind kind, const QString& line, qint64 nowMs)
{
    if (kind == Kind::None)
        return Take::Taken;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Open>& open = open_[size_t(kind)];
    Answer& answer = answered_[size_t(kind)];
    dropExpiredLocked(open, nowMs);
    if (!open.empty()) {
        open.pop_front();
        answer = {line, nowMs};
        return Take::Taken;
    }
    // One of two different answers to one question was not the unit's:
    // which, only a fresh answer tells.
    if (!line.isEmpty() && answer.ms >= 0 && nowMs - answer.ms <= kDoubtWindowMs && line != answer.text) {
        answer = {};
        ++doubts_[size_t(kind)];
        return Take::Contradicts;
    }
    return Take::NotAsked;
}

quint64 UnitQuestions::doubts(Kind kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return doubts_[size_t(kind)];
}

quint64 UnitQuestions::nextSeq(Kind kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nextSeq_[size_t(kind)] + 1;
}

quint64 UnitQuestions::replied(Kind kind, qint64 nowMs, bool all)
{
    if (kind == Kind::None)
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Open>& open = open_[size_t(kind)];
    dropExpiredLocked(open, nowMs);
    // A reply that is not taken (another unit's, the handshake's) leaves its
    // question open for the unit's own, but still came in its turn.
    quint64& through = repliedThrough_[size_t(kind)];
    for (auto it = open.cbegin(); it != open.cend(); ++it) {
        if (it->seq <= through || (nowMs - it->ms > kReplyLostMs && std::next(it) != open.cend()))
            continue;
        through = all ? open.back().seq : it->seq;
        return through;
    }
    return 0;
}

bool UnitQuestions::isOpen(Kind kind, qint64 nowMs) const
{
    if (kind == Kind::None)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<Open>& open = open_[size_t(kind)];
    dropExpiredLocked(open, nowMs);
    return !open.empty();
}

void UnitQuestions::forget(Kind kind)
{
    if (kind == Kind::None)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    open_[size_t(kind)].clear();
    answered_[size_t(kind)] = {};
}

void UnitQuestions::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::deque<Open>& open : open_)
        open.clear();
    answered_ = {};
    lastQuestion_ = {};
}
