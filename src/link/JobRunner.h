#pragma once

#include "ModeTakeBack.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <functional>
#include <memory>

class Y5ProtocolHandler;

// One thing a job does to the unit.
struct JobStep
{
    enum class Kind
    {
        EnterMode, // "CM1,1", answered "CM1,01"
        LeaveMode, // "CM1,0", answered "CM1,00"
        Write,     // a value the unit echoes
        Send,      // a line the unit does not answer: sent is all that is known of it
        Ask,       // a line the unit answers with a line of its own ("PW2,abcd" -> "PW2,1")
        // The CAN jobs' filtered mode request: "CM2,?" answered with a
        // challenge ("CM2,00,1A2B"), then the request that answers it,
        // answered "CM2,01" (enter) or "CM2,00" (leave).
        Challenge,
        FilteredEnter,
        FilteredLeave,
    };
    Kind kind = Kind::Write;
    QString name;       // "CF2,"
    QString parameters; // "2420,0E42"
    QString answer;     // the unit's line that confirms a write ("CF2,2420,0E42"); of an
                        // asked line, how its answer begins ("PW2,")
    // The answers that confirm an asked line; another answer refuses it.
    // Empty: any answer confirms it (a level query's).
    QStringList accepted;
    QString label;      // how the window names it
    // What the user counts it as (a point of a curve); -1: counted alone.
    int item = -1;
    // The line's rest before it goes.
    unsigned pauseMs = 3;

    static JobStep enterMode();
    static JobStep leaveMode();
    // A configuration value, width as its id says, echoed by the unit.
    static JobStep write(quint16 id, quint32 value, const QString& label, int item = -1);
    static JobStep send(const QString& name, const QString& parameters, const QString& label, unsigned pauseMs = 20);
    static JobStep ask(const QString& name, const QString& parameters, const QString& answer,
                       const QStringList& accepted, const QString& label);
    // The unit's challenge; asked once (each request voids the challenge
    // before it, so a late answer to a first try would be answered wrongly).
    static JobStep challenge();
    // The filtered mode request, answering the challenge of the last
    // challenge step before it; words: the five filter words (entering).
    static JobStep filteredMode(bool enter, const QVector<quint32>& words = {});
};

// A job as data: its steps in order, and the words its box is made of.
struct Job
{
    // As the user knows it, lower case: "the SOC-OCV curve commit".
    QString name;
    QVector<JobStep> steps;
    // What the user counts (steps of one item count once): "points of the
    // SOC-OCV curve"; empty: "values".
    QString itemsNoun;
    // What the program keeps when the job ends early, and for which unit
    // (%1: its serial as the window shows it).
    QString keptText;
    // Unanswered lines are sent this many between two answers of the unit
    // at most.
    int sendsPerQuestion = 1;
    // The unit it is for (kept data goes back only into its own unit);
    // empty: the unit linked.
    QString forSerial;
    // A write the unit refuses, or leaves unanswered while it still says who
    // it is, is marked in the ledger and the job goes on with the next.
    bool goesOnUnconfirmed = false;
    // The link keeps the unit for the job (the restore after an update): no
    // gate stands between the job and the port, so the runner asks who
    // answers itself, and holds the next step until the unit has said it.
    bool unitKept = false;
    // A write the unit answers with another value is sent this many times in
    // all before it counts as refused (a unit busy with the value before).
    int refusedTries = 1;
    // The unit is in its configuration mode already, under this hold (an
    // earlier job of the same work entered it): the job's leave step takes
    // it out, and a job cut before it says what became of the mode.
    ModeTakeBack::Ticket heldMode = 0;
};

// What a job did, as the unit confirmed it, and what may have happened
// (sent, no answer). Its text is the one box of a job that ended early.
class JobLedger
{
public:
    enum class End
    {
        Running,
        Done,        // every step confirmed, and the unit said who it is after the last
        LinkLost,    // the unit went silent, or the link ended
        OtherUnit,   // another unit answers on the port
        Restarted,   // the unit started again (out of its configuration mode)
        Refused,     // the unit answered a step with something else
        Unconfirmed, // the unit answers, but not to a step
        NotLinked,   // no unit is linked: nothing was sent
        NotItsUnit,  // another unit than the one it is for is linked: nothing was sent
        Cancelled,   // the user stopped it
    };
    enum class Mark
    {
        Pending,   // not sent
        Sent,      // went out, not (yet) answered
        Confirmed, // the unit answered it as asked
        Refused,   // the unit answered it otherwise
    };

    End end = End::Running;
    QString job;         // the job's name
    QString serial;      // of the unit it began with, as its version reply says it
    QString otherSerial; // of the unit that answers instead
    QVector<JobStep> steps;
    QVector<Mark> marks;
    // The unit's answer to each step (asked lines: what it said); empty
    // while none came.
    QVector<QString> answers;
    QString refusal; // the unit's answer to the refused step
    int failedStep = -1;
    // Steps confirmed before the unit last said who it is: surely its own.
    int sureSteps = 0;
    // Steps sent after that answer (what another unit may have taken).
    QVector<int> sentSinceSure;
    // A step handed to the output when the job ended, not known to have
    // gone out; -1 none.
    int perhapsSent = -1;
    // A silence came before another unit's first line, after every step sent
    // since the unit last said who it is: nothing reached the other unit.
    bool silenceBeforeOther = false;
    ModeTakeBack::Ticket modeHold = 0;
    bool modeEntered = false; // the unit said it entered its configuration mode
    bool modeLeft = false;    // ...and later that it left it
    QString modeText;         // what became of the mode, as the take-back says it
    QString itemsNoun;
    QString keptText;

    bool isDone() const { return end == End::Done; }
    int count(Mark mark, JobStep::Kind kind) const;
    // Items (or steps of no item) whose steps were all confirmed, of all.
    int confirmedItems() const;
    int items() const;
    // The one box of a job that ended early; empty when it was done. What
    // is kept is said of a cut job (its unit may answer again).
    QString text() const;
    // The same, saying kept (%1: the unit's serial) whatever the end.
    QString text(const QString& kept) const;
    // The serial as the window shows it (decimal).
    static QString serialText(const QString& serial);

private:
    QString causeText() const;
    QString reachText() const;
};

// Every job that writes to the unit runs here: its steps go through the
// link's identity gate one at a time, each awaited until the unit answers
// it; the unit is asked who answers before every mode request, after a step
// it did not answer, every so many steps, and after the last one. A step's
// time-out counts only while it is on the wire, not while the gate holds
// it. The ledger records what the unit confirmed and what may have
// happened; it makes the job's one box, and the mode a cut job left is taken
// back from it. One job at a time. GUI thread.
class JobRunner : public QObject
{
    Q_OBJECT
public:
    // A step not answered this long after it went out is sent again, after
    // the unit has said who it is (the unit may answer seconds late: its
    // late answer confirms the step all the same).
    static constexpr int kTryLimitMs = 1000;
    static constexpr int kTries = 4;

    explicit JobRunner(QObject* parent = nullptr);
    ~JobRunner() override;

    // The link; looked up at each use.
    void setHandler(std::function<Y5ProtocolHandler*()> handler) { handler_ = std::move(handler); }

    using Finished = std::function<void(const JobLedger&)>;
    // done of total steps answered (or sent, for lines with no answer).
    using Progress = std::function<void(int done, int total)>;
    // Starts the job; finished hears its ledger once it has ended (from the
    // event loop, never inside start). False when another job runs (nothing
    // is sent, finished is not called).
    bool start(const Job& job, Finished finished, Progress progress = {});
    // The linked unit's serial as its version reply says it; empty while
    // none is linked.
    QString linkedSerial() const;
    // Until its end has been told.
    bool isRunning() const { return running_; }
    QString runningJob() const { return running_ ? ledger_.job : QString(); }
    // Ends the job before its next step; a mode it entered is left first.
    void cancel();
    // The running job's ledger as it stands.
    const JobLedger& ledger() const { return ledger_; }
    // A kept unit is asked who answers after so many echoed writes.
    static constexpr int kKeptWritesPerQuestion = 16;

    // Every line the unit sends, in order (the window's pump).
    void takeLine(const QString& line);

private:
    enum class Phase
    {
        Idle,
        Steps,
        Confirming, // after the last step: the unit says who it is
        Ending,     // ended: the outcome of the step handed over is awaited
        Ended,
    };
    Y5ProtocolHandler* handler() const { return handler_ ? handler_() : nullptr; }
    void next();
    void sendStep();
    void written(quint64 token, bool out);
    void stepAnswered(JobLedger::Mark mark, const QString& answer);
    void checkTime();
    bool linkEnded();
    // The job's leave step after the current one; -1 none.
    int leaveStep() const;
    // A job that entered the mode leaves it before it ends so (true), when
    // it has a leave step.
    bool leaveFirst(JobLedger::End end);
    void confirmUnit();
    void finish(JobLedger::End end);
    void complete();
    void noteSent();
    void noteSent(int step);
    // The next write goes out from the thread that takes the current one's
    // echo, as the echo arrives (the window's turn is not waited for): it is
    // readied here, while the current one is on its way.
    void readyAhead();
    // The write sent ahead is taken on as the step on its way (true), once
    // its step is due; one sent ahead of another step is noted as sent.
    bool takeAhead();
    // Nothing more goes ahead; a write that went is noted in the ledger.
    void settleAhead();
    // A line answering the write ahead, before it is taken on: kept (true).
    bool keepAheadAnswer(const QString& line);
    // How long an end waits to hear whether the step handed over went out.
    static constexpr int kOutcomeGraceMs = 500;
    // A step to be asked about waits this long for the gate to settle.
    static constexpr int kGateSettleMs = 2;
    void noteAnswerNamingUnit();
    // A kept unit is asked who answers; the steps wait for its answer.
    void askKeptUnit(bool again);
    // A version reply while a kept unit is asked: true when it was taken.
    bool takeKeptAnswer(const QString& line);
    // A step's answer that came after its try timed out, while a kept unit
    // is asked: true when it was taken.
    bool takeLateAnswer(const QString& line);
    // The step just ended unconfirmed is passed over (true), as the job allows.
    bool passOver(JobLedger::Mark mark, const QString& answer);
    // Whether the line answers the step (refused: otherwise than asked).
    static bool matchesAnswer(const JobStep& step, const QString& line, bool* refused);

    std::function<Y5ProtocolHandler*()> handler_;
    Finished finished_;
    Progress progress_;
    Job job_;
    JobLedger ledger_;
    bool running_ = false;
    Phase phase_ = Phase::Idle;
    bool cancelAsked_ = false;
    int index_ = 0;
    int tries_ = 0;
    // The step the unit last answered otherwise, and how often it did.
    int refusedStep_ = -1;
    int refusals_ = 0;
    int sendsSinceQuestion_ = 0;
    bool askFirst_ = true; // the next step waits for the unit to say who it is
    quint64 token_ = 0;    // of the send in flight; a stale one's outcome is ignored
    quint64 tokens_ = 0;   // the last one given (a write sent ahead has its own)
    bool onWire_ = false;
    bool handed_ = false;
    // The answer came before the output said the step went out.
    bool answeredEarly_ = false;
    JobLedger::Mark earlyMark_ = JobLedger::Mark::Pending;
    QString earlyAnswer_;
    // The answer to the write ahead that came before it was taken on.
    int aheadAnsweredStep_ = -1;
    JobLedger::Mark aheadMark_ = JobLedger::Mark::Pending;
    QString aheadAnswer_;
    int timedOutStep_ = -1;
    // A step held this long behind a question nobody answered.
    int heldTooLongStep_ = -1;
    std::chrono::steady_clock::time_point handedAt_;
    // The end to say once the mode is left (Running: none).
    JobLedger::End endAfterLeave_ = JobLedger::End::Running;
    std::chrono::steady_clock::time_point onWireSince_;
    // When the unit was asked who it is after the last step, and whether
    // that went unanswered a try's time while the link stood.
    std::chrono::steady_clock::time_point confirmingSince_;
    bool confirmUnanswered_ = false;
    std::chrono::steady_clock::time_point lastLineAt_;
    std::chrono::steady_clock::time_point lastSentAt_;
    // A kept unit's question: open, asked when, how often, and the other
    // units that answered it (one answer may be noise: the same twice is not).
    bool keptAsked_ = false;
    // The step a kept unit last said who it is for: a mode step goes on
    // that answer, not on the question asked again.
    int keptAnsweredStep_ = -1;
    int keptTries_ = 0;
    int keptWrites_ = 0;
    std::chrono::steady_clock::time_point keptAskedAt_;
    QStringList keptOthers_;
    quint64 session_ = 0;
    quint64 restarts_ = 0;
    QTimer watch_;
    struct Run;
    std::unique_ptr<Run> run_;
    // Outcomes from the output thread reach the runner only while it exists.
    struct Mailbox;
    std::shared_ptr<Mailbox> mailbox_;
    // The answers to the step on its way, as they reach the program (before
    // the pump takes them, or drops them with the session).
    struct Arrivals;
    std::shared_ptr<Arrivals> arrivals_;
};
