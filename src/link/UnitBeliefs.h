#pragma once

#include "IdentityGate.h"
#include "UnitQuestions.h"
#include "VersionReplyCheck.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <utility>

// What the program knows about the unit on the line, and the one place where
// the unit's lines change it: who it is, whether it restarted or its
// bootloader answers for it, the questions open to it (its version, features,
// mode, level) and the gate its writes pass. Every line the unit sends goes
// through take(); what the program sends is told here through asked() and
// versionAsked(), and every write passes gate(). The handler moves bytes
// and keeps the received lines; it acts on what take() returns. Any thread.
class UnitBeliefs
{
public:
    // A line that ends a silence this long, with no version query meanwhile,
    // is asked about (a moved cable shows as such a gap)...
    static constexpr qint64 kIdentityGapMs = 1500;
    // ...and a unit whose lines keep coming, none a version reply, this long.
    static constexpr qint64 kIdentityPeriodMs = 5000;
    // A unit that answers with its firmware this long after the gate closed,
    // with no sign of a restart between, did not take the reset.
    static constexpr qint64 kRestartSignLimitMs = 3000;

    // Every kind of line the unit sends, by what it may change.
    enum class LineKind
    {
        Probe,        // "#?": its bootloader looks for a host
        StartBanner,  // its firmware started
        Debug,        // any other "DB1": a running firmware's print
        Version,      // "VR1": who it is
        Features,     // "FP1"
        Mode,         // "CM1", "CM2"
        Level,        // "PW1"
        Other         // values, echoes, status: no belief
    };
    static LineKind kindOf(const QString& line);

    // What stands around a line, as the handler knows it.
    struct Context
    {
        bool linked = false;      // a link session runs
        bool kept = false;        // an update or its restore keeps the unit: every line is its
        bool bootSession = false; // the session runs with the unit's bootloader
        bool gateApplies = false; // the gate judges the writes now
        qint64 silenceMs = -1;    // since the line before
        quint64 session = 0;
        QString port;
    };
    // What a line leaves the handler to do.
    struct Step
    {
        bool answerProbe = false; // send "#", nothing else
        bool queue = false;       // the unit's answer: queued for the pump and the waits
        bool notAsked = false;    // of a kind no open question asks: not taken
        bool showVersion = false; // a version reply of the linked unit: the window hears it
        bool features = false;    // the feature reply taken: the bitmap is filled from it
        bool visitChanged = false; // its bootloader answers for it, or it is back
        bool heldWrites = false;  // the writes held for its name go now (gate().release)
        bool leaveMode = false;   // told to leave a mode a crossed request may have put it in
        QStringList askAgain;     // questions whose two answers differ, asked again
        QString otherUnit;        // another unit answers: why the session ends
    };
    // The one transition: a line of the unit, taken under the received
    // lines' lock.
    Step take(const Context& ctx, const QString& line, qint64 nowMs);

    // --- what the program sends
    // A sentence (its text, "PW1,2222") went to the unit: the question it asks
    // is open. Returns its number, to withdraw it by.
    quint64 asked(UnitQuestions::Kind kind, const QString& text, qint64 nowMs);
    // A version query goes out: no other identity question is due meanwhile.
    void versionAsked(qint64 nowMs);
    // Whoever asks for a mode now owns the answer: no crossed request is
    // noted any more.
    void modeRequested();

    // --- who it is
    void identify(const QString& line, const QString& kind, const QString& serial, const QString& version);
    QString versionLine() const;
    QString kind() const;
    QString serial() const;
    QString version() const;
    // A version reply that names the linked unit.
    bool namesLinkedUnit(const QString& line) const;
    // Version replies taken as the linked unit's so far.
    quint64 linkedUnitAnswers() const { return linkedUnitAnswers_; }
    quint64 restarts() const { return restarts_; }
    bool bootloaderVisit() const { return bootloaderVisit_; }
    // When a version query last went out, a reply to one last came (-1 never).
    qint64 lastVersionQueryMs() const { return lastVersionQueryMs_; }
    qint64 lastVersionReplyMs() const { return lastVersionReplyMs_; }
    // Whether the unit is to be asked who it is now (and the due mark then
    // goes); silenceMs since the last line, budgetMs the keep-alive's.
    bool takeIdentityQuestionDue(qint64 nowMs, qint64 silenceMs, qint64 budgetMs);
    // Who answers is to be told (see the handler's isUnitInDoubt).
    bool inDoubt(qint64 silenceMs) const;
    // The serial of another unit whose answer ended that session.
    QString otherUnitThatEnded(quint64 session) const;

    // --- a job's mode request that crossed the unit's restart
    void noteCrossedModeRequest(const QString& serial);
    // True once when serial is the unit noted (the note goes).
    bool takeCrossedModeRequest(const QString& serial);

    // --- ends
    // The received lines went: no answer among them is weighed any more.
    void linesDropped();
    // The unit starts again: no level answer coming speaks of its next run.
    void forgetLevel() { questions_.forget(UnitQuestions::Kind::Level); }
    // The link session ended: nothing of it holds for the next.
    void endSession();

    IdentityGate& gate() { return gate_; }
    const IdentityGate& gate() const { return gate_; }
    UnitQuestions& questions() { return questions_; }
    const UnitQuestions& questions() const { return questions_; }

private:
    // Whether the line answers an open question of its kind (or is of none);
    // query: the number of the version query it answers, 0 none.
    bool takesAnswer(LineKind kind, const QString& line, bool linked, qint64 nowMs, QStringList* askAgain,
                     quint64* query);
    // Whether the line comes from the linked unit; notes what it says of a
    // restart or of who answers. noise: a version reply that says nothing.
    bool fromLinkedUnit(const Context& ctx, LineKind kind, const QString& line, bool asked, qint64 nowMs,
                        Step& step, bool* noise);
    bool judgeVersionReply(const Context& ctx, const QString& line, bool asked, qint64 nowMs, Step& step,
                           bool* noise);
    // What an answer of the linked unit changes.
    void believe(const Context& ctx, LineKind kind, const QString& line, qint64 nowMs, quint64 query, Step& step);
    // The linked unit's reply says its firmware runs again after the restart
    // that closed the gate.
    bool isBackFromRestart(const QString& versionReply, qint64 nowMs) const;

    mutable QMutex identityMutex_;
    QString versionLine_ = QStringLiteral("VR1,BMS1,FFFFFFFF,2.5.0");
    QString kind_;
    QString serial_;
    QString version_;

    UnitQuestions questions_;
    IdentityGate gate_{[this] { return questions_.nextSeq(UnitQuestions::Kind::Version); }};
    VersionReplyCheck versionCheck_;

    std::atomic<quint64> restarts_{0};
    std::atomic<quint64> linkedUnitAnswers_{0};
    std::atomic<bool> bootloaderVisit_{false};
    // When the start banner and the bootloader's version reply last came.
    std::atomic<qint64> bannerMs_{-1};
    std::atomic<qint64> bootAnswerMs_{-1};
    // When a version query is due (-1 none), last went out, was last answered;
    // whether one went out since the last line.
    std::atomic<qint64> identityDueMs_{-1};
    std::atomic<qint64> lastVersionQueryMs_{-1};
    std::atomic<qint64> lastVersionReplyMs_{-1};
    std::atomic<bool> versionAskedSinceLine_{false};

    mutable std::mutex otherUnitMutex_;
    std::pair<quint64, QString> otherUnitEnd_;
    // The unit that may be in its configuration mode with no job to take it
    // out; empty: none.
    mutable QMutex crossedModeMutex_;
    QString crossedModeSerial_;
};
