#pragma once

#include "IdentityGate.h"
#include "UnitLines.h"
#include "UnitQuestions.h"
#include "VersionReplyCheck.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <mutex>
#include <utility>

// What the program knows about the unit on the line, and the one place where
// the unit's lines change it: who it is, whether it restarted or its
// bootloader answers for it, its configuration mode, access level and
// features, the questions open to it, the gate its writes pass and what the
// program's waits (a login, a challenge) hear. Every line the unit sends
// goes through take(), one transition under one lock, which the questions
// and the gate share; what the program does goes through take() of its act
// under the same lock (and asked() for the questions it opens), the gate's
// included: every write is offered to it by an act. The handler moves bytes and keeps the received lines;
// it acts on what take() returns. Any thread.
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

    using LineKind = ::LineKind;
    static LineKind kindOf(const QString& line) { return unitlines::kindOf(line); }

    // The link's states, as the unit's lines and the program's acts make
    // them (read off a table, the first that holds).
    enum class State
    {
        Searching,       // no unit linked: the handshake weighs what comes
        Linked,          // the linked unit's firmware answers
        InDoubt,         // a version reply named another unit or version once
        Restarting,      // the unit starts again: nothing passes until it names itself
        BootloaderVisit, // the linked unit's bootloader answers for its firmware
        BootSession,     // the link runs with the unit's bootloader
        Kept,            // an update or its restore keeps the unit: every line is its
        Ended,           // another unit answers: the session ends
    };
    // What a line says of who answers.
    enum class Event
    {
        Probe,            // "#?"
        Banner,           // its firmware started
        Silence,          // any other line, after a silence nobody asked about
        Line,             // any other line
        Version,          // a version reply while no unit is told apart
        OwnFirmware,      // the linked unit's firmware names itself
        OwnFirmwareEarly, // ...before the restart that closed the gate showed
        OwnBootloader,    // the linked unit's bootloader answers
        OtherOnce,        // another unit or version answers, once
        OtherAgain,       // ...said again to a later question
        OtherUnasked,     // another unit or version, unasked
        VersionUnasked,   // the linked unit, unasked
        VersionNoise,     // only looks like a version reply
        // What the handshake made of the version replies it heard:
        Identified,         // this one is the unit's, and its firmware runs here
        IdentifiedObsolete, // this one is the unit's, its firmware too old for this tool
    };

    // What stands around a line, as the handler knows it.
    struct Context
    {
        bool gateApplies = false; // the gate judges the writes now
        qint64 silenceMs = -1;    // since the line before
        quint64 session = 0;
        QString port;
    };
    // What a line leaves the handler to do.
    struct Step
    {
        // --- what to send
        bool answerProbe = false; // send "#", nothing else
        bool leaveMode = false;   // told to leave a mode a crossed request may have put it in
        QStringList askAgain;     // questions whose two answers differ, asked again
        // --- what to tell
        bool queue = false;       // the unit's answer: queued for the pump and the waits
        bool notAsked = false;    // of a kind no open question asks: not taken
        bool showVersion = false; // a version reply of the linked unit: the window hears it
        bool heldWrites = false;  // the writes held for its name go now (Act::HeldWritesGo)
        bool visitChanged = false; // its bootloader answers for it, or it is back
        bool restarted = false;   // its firmware started again while linked
        bool unitAnswered = false; // its banner, or a version reply naming it
        bool versionReply = false; // a version reply taken (its serial for the restore's wait)
        bool levelAnswer = false; // a level answer taken; level: the one it says (-1 none)
        int level = -1;
        unitlines::Mode mode = unitlines::Mode::Unknown; // a mode answer taken says so
        QString challenge;        // ...and carries this challenge
        bool unsupportedMessage = false; // the features believed are more than this tool knows
        QString otherUnit;        // another unit answers: why the session ends
        // --- the handshake's
        bool identified = false;  // who the unit is was taken from the reply
        bool askFeatures = false; // its features are to be asked ("FP1,?")
    };
    // The one transition: a line of the unit, taken under the received
    // lines' lock.
    Step take(const Context& ctx, const QString& line, qint64 nowMs);
    // The same for the handshake, which weighs the version replies take()
    // queued (and may ask again) before it names the one that is the unit's:
    // runsHere, whether its firmware runs with this tool unasked.
    Step takeIdentification(const QString& versionReply, bool runsHere);
    // The state a line would meet now.
    State state() const;

    // --- what the program does
    // What the program did that changes what it believes of the unit, or
    // what its waits hear from now on.
    enum class Act
    {
        VersionAsked,        // a version query goes out: no other identity question is due meanwhile
        ModeRequested,       // whoever asks for a mode now owns the answer: no crossed request is noted
        CrossedModeRequest,  // a job's mode request may have reached the unit (serial) after its restart
        FactoryDefaultsSent, // which starts it again out of its configuration mode
        LoginAwaited,        // the login's level answer is awaited from now (set before its question goes)...
        LoginNotAwaited,     // ...or not at all; either way no earlier answer is the one awaited
        LoginBoxUp,          // the user's answer to the login box is awaited from now...
        LoginBoxAnswered,    // ...and came (a password sent, or none)
        ResetSent,           // the level answer to the login the restarted unit is asked for ends the wait
        ResetOver,           // no reset is waited for any more
        UnitAnswerAwaited,   // from now on its start banner, or a version reply naming it, is awaited
        ChallengeWaitBegun,  // a wait for the challenge starts, no request counted yet
        ChallengeAsked,      // a "CM2,?" goes out: counted before it is sent
        ChallengeWaitEnded,  // given up: the latest challenge that came is the best guess
        LinesDropped,        // the received lines went: no answer among them is weighed any more
        LevelForgotten,      // the unit starts again: no level answer coming speaks of its next run
        LinkEnded,           // the link ended for the transport named (any, none named): its mode is not known any more
        SessionEnded,        // the link session ended: nothing of it holds for the next, nor the restore it ran
        // Where the link is:
        SessionStarted,      // a link session runs on the transport named
        RestoreHeld,         // the restore after an update holds the transport named, linked or not...
        RestoreHoldReleased, // ...and lets it go
        UpdateStarting,      // an update of its firmware is handed its image...
        UpdateStartOver,     // ...and has it, or never started
        UpdateRuns,          // the updater works with the unit...
        UpdateOver,          // ...and is done
        RestoreRuns,         // the restore of the copy kept across an update runs...
        RestoreOver,         // ...and is done
        // The login after an update, and the user's answers:
        LoginWaitBegun,       // the login's level answer is awaited; no other unit met it yet
        LoginMetOtherUnit,    // another unit answered while the login waited: no failed login to report
        ObsoleteAsked,        // the user is asked whether to go on with a firmware too old for this tool...
        ObsoleteAnswered,     // ...and answered
        ObsoleteYes,          // the answer is Yes...
        ObsoleteNo,           // ...or No
        ObsoleteYesKept,      // the Yes holds for the unit identified, as long as it runs that firmware...
        ObsoleteYesForgotten, // ...or for none (a new image goes in)
        // The gate its writes pass:
        WriteOffered,     // a sentence is about to go (the offer take() is given)
        HeldWritesGo,     // what the unit's answer released is handed over
        GateQueryOverdue, // what the gate's query holds is given up once unanswered too long...
        GateQueryNotSent, // ...or at once, the query never having gone out
        RunBegun,         // a run of writes each confirmed by its echo begins...
        RunEnded,         // ...and ends
        UnitDoubted,      // the unit behind the port may have changed: a run's next write asks first
        // The restore of the copy kept across an update goes back only into
        // the unit it is armed for (take() with its serial and the image's
        // version, empty: the serial decides alone)...
        RestoreArmed,
        RestoreDisarmed, // ...or into none
        // The questions open to it:
        QuestionAsked,           // a sentence went (its kind, its text, "PW1,2222"): its question is open
        QuestionWithdrawn,       // ...it never reached the port (its kind, its number): no answer is coming
        IdentityQuestionTaken,   // the unit is to be asked who it is now, when due (the due mark goes)
        UnsupportedMessageTaken, // the features believed are more than this tool knows: said now, when due
    };
    // What an act names beside its kind.
    struct ActArgs
    {
        QString serial;
        const void* transport = nullptr;
        IdentityGate::Offer* offer = nullptr;
        qint64 armedSerial = -1;
        QString imageVersion;
        UnitQuestions::Kind kind = UnitQuestions::Kind::None;
        QString text;
        quint64 seq = 0;
        qint64 silenceMs = -1; // since the last line
        qint64 budgetMs = 0;   // the keep-alive's
    };
    // What an act of the gate's leaves the program to do.
    struct ActOutcome
    {
        IdentityGate::Admit admit = IdentityGate::Admit::Now; // WriteOffered: now, held, or held and ask
        bool askWho = false;  // HeldWritesGo: writes offered meanwhile wait; the version query is due for them
        bool dropped = false; // GateQueryOverdue, GateQueryNotSent: what was held was given up
        quint64 seq = 0;      // QuestionAsked: its number, to withdraw it by
        bool due = false;     // IdentityQuestionTaken, UnsupportedMessageTaken: it is due now
    };
    // The program's transition: what an act changes, read off its table
    // under the same lock as take()'s. serial: the unit an act names;
    // transport: the one it names (the link's place is per transport).
    ActOutcome take(Act act, qint64 nowMs, const QString& serial = QString(), const void* transport = nullptr);
    // WriteOffered, with the sentence offered to the gate.
    IdentityGate::Admit take(Act act, qint64 nowMs, IdentityGate::Offer offer);
    // RestoreArmed, for the unit and the image's version.
    void take(Act act, qint64 nowMs, quint32 serial, const QString& imageVersion);
    // Any act, with what it names.
    ActOutcome take(Act act, qint64 nowMs, const ActArgs& args) { return takeAct(act, nowMs, args); }
    // QuestionAsked: returns its number.
    quint64 asked(UnitQuestions::Kind kind, const QString& text, qint64 nowMs);
    // QuestionWithdrawn.
    void withdraw(UnitQuestions::Kind kind, quint64 seq);
    // How often answers of the kind were doubted so far.
    quint64 doubts(UnitQuestions::Kind kind) const;

    // --- where the link is
    // A link session runs (on the transport given: on it).
    bool linked() const;
    bool linkedOn(const void* transport) const;
    // The restore after an update holds the transport given.
    bool restoreHeldOn(const void* transport) const;
    bool updateStarting() const;
    bool updateRunning() const;
    bool restoring() const;
    // An update or its restore keeps the unit: every line is its.
    bool kept() const;
    // The gate judges the writes on the transport: a session of the unit's
    // firmware runs on it that nothing keeps.
    bool gateAppliesOn(const void* transport) const;

    // --- the user's answers, the login's wait
    bool obsoleteAnswered() const;
    bool obsoleteAccepted() const;
    // The user's Yes holds for the unit identified, as it runs now.
    bool obsoleteYesStands() const;
    // The unit (serial) ran this firmware (version), too old for this tool,
    // when the user said Yes to put it into its bootloader.
    bool obsoleteYesFor(quint32 serial, QString* version) const;
    bool loginMetOtherUnit() const;
    // What the restore is armed for (serial -1: nothing), and the version
    // the linked unit said, read together.
    struct ArmedRestore
    {
        qint64 serial = -1;
        QString imageVersion;
        QString unitVersion;
    };
    ArmedRestore armedRestore() const;
    // The serials of the version replies taken after the mark (their count
    // so far, kept by the reader), the last ones only; the mark moves on.
    QVector<quint32> versionReplySerialsAfter(quint64* mark) const;

    // --- who it is
    QString versionLine() const;
    QString kind() const;
    QString serial() const;
    QString version() const;
    // A version reply that names the linked unit.
    bool namesLinkedUnit(const QString& line) const;
    // Version replies taken as the linked unit's so far.
    quint64 linkedUnitAnswers() const;
    quint64 restarts() const;
    // The link runs with the unit's bootloader (its version begins "boot").
    bool bootSession() const;
    // The unit linked in its bootloader started its firmware.
    bool firmwareStartedInBootSession() const;
    // The linked unit's bootloader answers for its firmware.
    bool bootloaderVisit() const;
    // When a version query last went out, a reply to one last came (-1 never).
    qint64 lastVersionQueryMs() const;
    qint64 lastVersionReplyMs() const;
    // IdentityQuestionTaken: whether the unit is to be asked who it is now
    // (and the due mark then goes); silenceMs since the last line, budgetMs
    // the keep-alive's.
    bool takeIdentityQuestionDue(qint64 nowMs, qint64 silenceMs, qint64 budgetMs);
    // Who answers is to be told (see the handler's isUnitInDoubt).
    bool inDoubt(qint64 silenceMs) const;
    // The serial of another unit whose answer ended that session.
    QString otherUnitThatEnded(quint64 session) const;

    // --- what it is in
    bool configMode() const;
    // The access level its last level answer said; -1 not known.
    int level() const;
    // Its feature bitmap, from the features answer believed; empty when none.
    bool featuresValid() const;
    QVector<quint32> features() const;
    bool featureWord(int index, quint32* word) const;
    int featureWordCount() const;
    // Once a session, when the features answer believed says more features
    // than this tool knows and nothing has put it in doubt within its
    // question's limit (take()'s step says it when it stands at once). The
    // act UnsupportedMessageTaken.
    bool takeUnsupportedMessageDue(qint64 nowMs);

    // --- the program's waits for the unit's answers: set by the program's
    // acts, ended by the line that answers
    bool loginAwaited() const;
    // The awaited level answer said level 1 or more.
    bool loginAccepted() const;
    bool loginBoxAnswered() const;
    bool resetPending() const;
    bool unitAnswered() const;
    // Every "CM2,?" makes the unit issue a new challenge and forget the one
    // before: a wait counts its requests, and ends once each had its reply,
    // keeping the latest challenge.
    bool challengeAwaited() const;
    int challengeReplies() const;
    QString challenge() const;

    // Read only: what it holds changes by the acts above.
    const IdentityGate& gate() const { return gate_; }

private:
    State stateLocked() const;
    bool linkedLocked() const { return linkedOn_ != nullptr; }
    // The restore's hold keeps the unit on the transport the session runs on.
    bool keptLocked() const { return keepers_ != 0 || (restoreHeldOn_ && restoreHeldOn_ == linkedOn_); }
    // Whether the line answers an open question of its kind (or is of none);
    // query: the number of the version query it answers, 0 none.
    bool weighAnswerLocked(LineKind kind, const QString& line, bool linked, qint64 nowMs, QStringList* askAgain,
                           quint64* query);
    Event eventLocked(State state, const Context& ctx, LineKind kind, const QString& line, bool asked, qint64 nowMs);
    // What entering the state does.
    void enterLocked(State to, const Context& ctx, const QString& line, qint64 nowMs, Step& step);
    // What an answer of the unit changes.
    void believeLocked(const Context& ctx, LineKind kind, const QString& line, qint64 nowMs, quint64 query,
                       Step& step);
    bool namesLinkedUnitLocked(const QString& line) const;
    // The unit is the one the version reply names.
    void identifyLocked(const QString& versionReply);
    bool takeCrossedModeRequestLocked(const QString& serial);
    bool takeIdentityQuestionDueLocked(qint64 nowMs, qint64 silenceMs, qint64 budgetMs);
    ActOutcome takeAct(Act act, qint64 nowMs, const ActArgs& args);
    // Parses a features reply into the bitmap: true when it says more
    // features than this tool knows.
    bool parseFeaturesLocked(const QString& line);
    // The linked unit's reply says its firmware runs again after the restart
    // that closed the gate.
    bool isBackFromRestartLocked(const QString& versionReply, qint64 nowMs) const;

    mutable std::mutex mutex_;
    // The transport a link session runs on, the one the restore holds (null:
    // none), and who else keeps the unit (a set of Keep bits).
    const void* linkedOn_ = nullptr;
    const void* restoreHeldOn_ = nullptr;
    unsigned keepers_ = 0;
    QString versionLine_ = QStringLiteral("VR1,BMS1,FFFFFFFF,2.5.0");
    QString kind_;
    QString serial_; // null until a unit is identified
    QString version_;
    bool bootSession_ = false;
    bool firmwareStartedInBootSession_ = false;

    UnitQuestions questions_;
    // Under this lock too: a line changes what it holds with the rest.
    IdentityGate gate_{mutex_, [this] { return questions_.nextSeq(UnitQuestions::Kind::Version); }};
    VersionReplyCheck versionCheck_;

    quint64 restarts_ = 0;
    quint64 linkedUnitAnswers_ = 0;
    bool bootloaderVisit_ = false;
    // When the start banner and the bootloader's version reply last came.
    qint64 bannerMs_ = -1;
    qint64 bootAnswerMs_ = -1;
    // When a version query is due (-1 none), last went out, was last answered;
    // whether one went out since the last line.
    qint64 identityDueMs_ = -1;
    qint64 lastVersionQueryMs_ = -1;
    qint64 lastVersionReplyMs_ = -1;
    bool versionAskedSinceLine_ = false;

    bool configMode_ = false;
    int level_ = -1;
    QVector<quint32> features_;
    bool featuresValid_ = false;
    // The features believed say more than this tool knows: said once they
    // stand, once a session.
    bool unsupportedDue_ = false;
    bool unsupportedSaid_ = false;

    std::pair<quint64, QString> otherUnitEnd_;
    // The unit that may be in its configuration mode with no job to take it
    // out; empty: none.
    QString crossedModeSerial_;

    bool loginMetOtherUnit_ = false;
    qint64 restoreArmed_ = -1;
    QString restoreImageVersion_;
    bool obsoleteAnswered_ = false;
    bool obsoleteAccepted_ = false;
    QString obsoleteYesSerial_, obsoleteYesVersion_;
    // The serials of the last version replies taken, and how many were.
    QVector<quint32> versionReplySerials_;
    quint64 versionReplyCount_ = 0;

    bool loginAwaited_ = false;
    bool loginAccepted_ = false;
    bool loginBoxAnswered_ = false;
    bool resetPending_ = false;
    bool unitAnswered_ = false;
    bool challengeAwaited_ = false;
    int challengeRequests_ = 0;
    int challengeReplies_ = 0;
    QString challenge_;
};

// Where the link is, under the name the program reads and sets it by, as a
// flag (the transport's "linked", the handler's "restoring"): read under the
// beliefs' lock and set by take() of its act, so that it changes with the
// rest of what is believed. Bound to no beliefs it reads false and is not
// set.
class LinkPlaceFlag
{
public:
    enum Place
    {
        Linked,         // a link session runs on the transport
        RestoreHeld,    // the restore after an update holds the transport
        UpdateStarting, // the handler's
        UpdateRunning,
        Restoring,
        ObsoleteAnswered, // the user's answer to the obsolete-firmware question
        ObsoleteAccepted,
    };
    // transport: the one a place of a transport is of.
    explicit LinkPlaceFlag(Place place, const void* transport = nullptr, UnitBeliefs* unit = nullptr)
        : place_(place), transport_(transport), unit_(unit)
    {
    }
    LinkPlaceFlag(const LinkPlaceFlag&) = delete;
    LinkPlaceFlag& operator=(const LinkPlaceFlag&) = delete;
    void bind(UnitBeliefs* unit) { unit_ = unit; }
    UnitBeliefs* beliefs() const { return unit_; }
    LinkPlaceFlag& operator=(bool on);
    operator bool() const;

private:
    const Place place_;
    const void* const transport_;
    std::atomic<UnitBeliefs*> unit_;
};
