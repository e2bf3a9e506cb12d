#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <deque>
#include <mutex>

// The program's questions to the unit that have not yet had their answer,
// by what the answer tells: the unit's version (who it is), its features,
// its configuration mode, its access level. A line of such a kind is the
// unit's answer only while a question of that kind is open, and each
// question takes one answer: line noise, a unit speaking unasked or another
// unit's late answer changes nothing the program believes. Any thread.
class UnitQuestions
{
public:
    enum class Kind { None, Version, Features, Mode, Level };
    // A question not answered within this long gets no answer any more (the
    // keep-alive's limit: the session has ended by then).
    static constexpr qint64 kAnswerLimitMs = 8000;

    // The kind of answer a sentence the program sends asks for (its text,
    // without check sum: "VR1,?", "CM1,1", "PW1,2222").
    static Kind askedBy(const QString& sentence);
    // The kind of belief a line of the unit would change.
    static Kind answeredBy(const QString& line);

    void ask(Kind kind, qint64 nowMs);
    // A question that never reached the port has no answer coming.
    void withdraw(Kind kind);
    // A line of this kind came: true, and its question closed, when one is
    // open. A line of no kind is always taken.
    bool takeAnswer(Kind kind, qint64 nowMs);
    bool isOpen(Kind kind, qint64 nowMs) const;
    // No answer of this kind coming now speaks of the unit as it will be.
    void forget(Kind kind);
    void clear();

private:
    static constexpr int kKinds = 5;
    void dropExpiredLocked(std::deque<qint64>& open, qint64 nowMs) const;

    mutable std::mutex mutex_;
    mutable std::array<std::deque<qint64>, kKinds> open_;
};
