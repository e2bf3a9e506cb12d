#include "UnitQuestions.h"

namespace {
QString nameOf(const QString& text)
{
    return text.section(QLatin1Char(','), 0, 0);
}

// The kind of question or answer a sentence name stands for.
UnitQuestions::Kind kindOfName(const QString& name)
{
    if (name == QLatin1String("VR1"))
        return UnitQuestions::Kind::Version;
    if (name == QLatin1String("FP1"))
        return UnitQuestions::Kind::Features;
    if (name == QLatin1String("CM1") || name == QLatin1String("CM2"))
        return UnitQuestions::Kind::Mode;
    if (name == QLatin1String("PW1"))
        return UnitQuestions::Kind::Level;
    return UnitQuestions::Kind::None;
}
} // namespace

UnitQuestions::Kind UnitQuestions::askedBy(const QString& sentence)
{
    const Kind kind = kindOfName(nameOf(sentence));
    // The version and the features are asked by their query only. Every
    // request of a mode is answered with the mode the unit is in, the
    // challenge's too; every login, logout and level query with the level.
    if ((kind == Kind::Version || kind == Kind::Features) && !sentence.endsWith(QLatin1Char('?')))
        return Kind::None;
    return kind;
}

UnitQuestions::Kind UnitQuestions::answeredBy(const QString& line)
{
    // Asked of every line the unit sends: most start otherwise.
    if (line.size() < 3 || (line.at(0) != QLatin1Char('V') && line.at(0) != QLatin1Char('F')
                            && line.at(0) != QLatin1Char('C') && line.at(0) != QLatin1Char('P')))
        return Kind::None;
    return kindOfName(nameOf(line));
}

void UnitQuestions::dropExpiredLocked(std::deque<qint64>& open, qint64 nowMs) const
{
    while (!open.empty() && nowMs - open.front() > kAnswerLimitMs)
        open.pop_front();
}

void UnitQuestions::ask(Kind kind, qint64 nowMs)
{
    if (kind == Kind::None)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<qint64>& open = open_[size_t(kind)];
    dropExpiredLocked(open, nowMs);
    open.push_back(nowMs);
}

void UnitQuestions::withdraw(Kind kind)
{
    if (kind == Kind::None)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<qint64>& open = open_[size_t(kind)];
    if (!open.empty())
        open.pop_back();
}

bool UnitQuestions::takeAnswer(Kind kind, qint64 nowMs)
{
    if (kind == Kind::None)
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<qint64>& open = open_[size_t(kind)];
    dropExpiredLocked(open, nowMs);
    if (open.empty())
        return false;
    open.pop_front();
    return true;
}

bool UnitQuestions::isOpen(Kind kind, qint64 nowMs) const
{
    if (kind == Kind::None)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<qint64>& open = open_[size_t(kind)];
    dropExpiredLocked(open, nowMs);
    return !open.empty();
}

void UnitQuestions::forget(Kind kind)
{
    if (kind == Kind::None)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    open_[size_t(kind)].clear();
}

void UnitQuestions::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::deque<qint64>& open : open_)
        open.clear();
}
