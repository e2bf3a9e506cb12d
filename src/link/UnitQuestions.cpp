#include "UnitQuestions.h"

#include <algorithm>
#include <iterator>

namespace {
bool isQuestionKind(LineKind kind)
{
    return kind == LineKind::Version || kind == LineKind::Features || kind == LineKind::Mode
           || kind == LineKind::Level;
}
} // namespace

UnitQuestions::Kind UnitQuestions::askedBy(const QString& sentence)
{
    const Kind kind = answeredBy(sentence);
    // The version and the features are asked by their query only. Every
    // request of a mode is answered with the mode the unit is in, the
    // challenge's too; every login, logout and level query with the level.
    if ((kind == Kind::Version || kind == Kind::Features) && !sentence.endsWith(QLatin1Char('?')))
        return Kind::None;
    return kind;
}

UnitQuestions::Kind UnitQuestions::answeredBy(const QString& line)
{
    const Kind kind = unitlines::kindOf(line);
    return isQuestionKind(kind) ? kind : Kind::None;
}

QString UnitQuestions::askAgain(Kind kind) const
{
    return askAgainLocked(kind);
}

QString UnitQuestions::askAgainLocked(Kind kind) const
{
    const QString query = unitlines::queryOf(kind);
    if (!query.isEmpty() || kind != Kind::Mode)
        return query;
    // A mode request asks again what it asked; a challenge or a CAN mode's
    // answer is for its job to repeat.
    const QString& last = lastQuestion_[size_t(kind)];
    return unitlines::nameOf(last) == QLatin1String("CM1") && last.contains(QLatin1Char(',')) ? last : QString();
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
    std::deque<Open>& open = open_[size_t(kind)];
    dropExpiredLocked(open, nowMs);
    const quint64 seq = ++nextSeq_[size_t(kind)];
    // The question that asks again what two replies answered differently.
    const bool again =
        !disputed_[size_t(kind)].isEmpty() && !question.isEmpty() && question == askAgainLocked(kind);
    open.push_back({nowMs, seq, again});
    if (!question.isEmpty())
        lastQuestion_[size_t(kind)] = question;
    return seq;
}

void UnitQuestions::withdraw(Kind kind, quint64 seq)
{
    if (kind == Kind::None)
        return;
    std::deque<Open>& open = open_[size_t(kind)];
    const auto it = std::find_if(open.begin(), open.end(), [seq](const Open& o) { return o.seq == seq; });
    if (it != open.end())
        open.erase(it);
}

UnitQuestions::Take UnitQuestions::take(Kind kind, const QString& line, qint64 nowMs)
{
    if (kind == Kind::None)
        return Take::Taken;
    std::deque<Open>& open = open_[size_t(kind)];
    Answer& answer = answered_[size_t(kind)];
    QStringList& disputed = disputed_[size_t(kind)];
    dropExpiredLocked(open, nowMs);
    if (!open.empty()) {
        const Open question = open.front();
        const qint64 askedMs = question.ms;
        open.pop_front();
        if (question.again && !disputed.isEmpty() && !line.isEmpty()) {
            // Asked again after two replies differed: believed only when it
            // says what one of them said.
            if (!disputed.contains(line)) {
                disputed << line;
                ++doubts_[size_t(kind)];
                return Take::Contradicts;
            }
            disputed.clear();
            answer = {line, askedMs, true};
            return Take::Taken;
        }
        // Another question's answer: the unit may have changed since.
        disputed.clear();
        answer = {line, askedMs, false};
        return Take::Taken;
    }
    // One of two different replies to one question was not the unit's,
    // whichever came first: which, only a fresh answer tells.
    if (!line.isEmpty() && answer.askedMs >= 0 && nowMs - answer.askedMs <= kAnswerLimitMs
        && line != answer.text) {
        disputed = QStringList{answer.text, line};
        answer = {};
        ++doubts_[size_t(kind)];
        return Take::Contradicts;
    }
    return Take::NotAsked;
}

bool UnitQuestions::answerStands(Kind kind, qint64 nowMs) const
{
    if (kind == Kind::None)
        return false;
    const Answer& answer = answered_[size_t(kind)];
    return answer.askedMs >= 0 && disputed_[size_t(kind)].isEmpty()
           && (answer.agreed || nowMs - answer.askedMs > kAnswerLimitMs);
}

quint64 UnitQuestions::doubts(Kind kind) const
{
    return doubts_[size_t(kind)];
}

quint64 UnitQuestions::nextSeq(Kind kind) const
{
    return nextSeq_[size_t(kind)] + 1;
}

quint64 UnitQuestions::replied(Kind kind, qint64 nowMs, bool all)
{
    if (kind == Kind::None)
        return 0;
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
    std::deque<Open>& open = open_[size_t(kind)];
    dropExpiredLocked(open, nowMs);
    return !open.empty();
}

void UnitQuestions::forget(Kind kind)
{
    if (kind == Kind::None)
        return;
    open_[size_t(kind)].clear();
    answered_[size_t(kind)] = {};
    disputed_[size_t(kind)].clear();
}

void UnitQuestions::clear()
{
    for (std::deque<Open>& open : open_)
        open.clear();
    answered_ = {};
    lastQuestion_ = {};
    for (QStringList& d : disputed_)
        d.clear();
}
