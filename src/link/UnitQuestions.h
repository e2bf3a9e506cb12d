#pragma once

#include "UnitLines.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <deque>

// The program's questions to the unit that have not yet had their answer,
// by what the answer tells: the unit's version (who it is), its features,
// its configuration mode, its access level. A line of such a kind is the
// unit's answer only while a question of that kind is open, and each
// question takes one answer: line noise, a unit speaking unasked or another
// unit's late answer changes nothing the program believes. A question stays
// watched until its limit: a second line of the kind within it that says
// otherwise than the answer taken (whichever of the two came first, the
// unit's own or a stray) puts that answer in doubt. The question is asked
// again, and only an answer that two replies agree on is believed. Not
// locked: the unit's beliefs own it, under their lock.
class UnitQuestions
{
public:
    // The kinds that questions ask: Version, Features, Mode and Level.
    using Kind = LineKind;
    // A question not answered within this long gets no answer any more (the
    // keep-alive's limit: the session has ended by then); a line of its kind
    // that says otherwise than its answer puts that answer in doubt until
    // then, later it is only not asked for.
    static constexpr qint64 kAnswerLimitMs = 8000;
    // A question with no reply this long was not heard (line noise took it
    // or its reply): the next reply answers a later one.
    static constexpr qint64 kReplyLostMs = 3000;

    // The kind of answer a sentence the program sends asks for (its text,
    // without check sum: "VR1,?", "CM1,1", "PW1,2222").
    static Kind askedBy(const QString& sentence);
    // The kind of question a line of the unit answers (None: no question's).
    static Kind answeredBy(const QString& line);

    // question: the sentence's text, asked again when its answer is doubted.
    // Returns the question's number (0 for no kind).
    quint64 ask(Kind kind, qint64 nowMs, const QString& question = QString());
    // A question that never reached the port has no answer coming.
    void withdraw(Kind kind, quint64 seq);

    enum class Take
    {
        Taken,       // the answer to an open question (or a line of no kind)
        NotAsked,    // no question of its kind is open
        Contradicts, // says otherwise than the answer taken: in doubt
    };
    // A line of the unit came. Taken closes the oldest open question of its
    // kind; Contradicts forgets the answer it doubts (askAgain tells what
    // to send, which opens the question again once sent). While answers are
    // in doubt, the reply to the question asked again is taken only when it
    // says what one of the replies in doubt said; another one is in doubt
    // too, and asked again.
    Take take(Kind kind, const QString& line, qint64 nowMs);
    // The answer last taken of the kind stands: two replies agreed on it, or
    // its question's limit has passed with no reply that says otherwise.
    bool answerStands(Kind kind, qint64 nowMs) const;
    // Taken or not (the version's checks weigh the rest).
    bool takeAnswer(Kind kind, qint64 nowMs) { return take(kind, QString(), nowMs) == Take::Taken; }
    // Questions of a kind are numbered as asked, from 1: the number the next
    // one gets.
    quint64 nextSeq(Kind kind) const;
    // A reply of the kind came, whoever sent it and whether taken or not:
    // the number of the question it replies to (the unit replies in the
    // order it was asked), 0 when none is open. all: every question open
    // had its reply or none is coming (a unit that starts hears only the
    // last of the questions asked while it booted).
    quint64 replied(Kind kind, qint64 nowMs, bool all = false);
    // The sentence that asks the kind again ("PW1,?"): the kind's query, or
    // for the mode the program's own last plain request; empty when none.
    QString askAgain(Kind kind) const;
    // How often answers of this kind were doubted so far.
    quint64 doubts(Kind kind) const;
    bool isOpen(Kind kind, qint64 nowMs) const;
    // No answer of this kind coming now speaks of the unit as it will be.
    void forget(Kind kind);
    void clear();

private:
    // Indexed by kind: every kind a question asks is below Can.
    static constexpr int kKinds = int(LineKind::Can);
    static_assert(int(LineKind::Level) < kKinds && int(LineKind::Version) < kKinds, "question kinds first");
    struct Open
    {
        qint64 ms;
        quint64 seq;
        bool again; // asked again while replies are in doubt
    };
    struct Answer
    {
        QString text;
        qint64 askedMs = -1; // its question's; -1 none taken
        bool agreed = false; // two replies said it
    };
    void dropExpiredLocked(std::deque<Open>& open, qint64 nowMs) const;
    QString askAgainLocked(Kind kind) const;

    mutable std::array<std::deque<Open>, kKinds> open_;
    std::array<quint64, kKinds> nextSeq_{};
    std::array<quint64, kKinds> repliedThrough_{}; // questions up to this number had a reply
    std::array<Answer, kKinds> answered_;
    std::array<QString, kKinds> lastQuestion_;
    std::array<quint64, kKinds> doubts_{};
    // The replies in doubt, until the question asked again has its answer.
    std::array<QStringList, kKinds> disputed_;
};
