#pragma once

#include "FirmwareUpdater.h"
#include "ModeTakeBack.h"
#include "ReceivedLines.h"
#include "UnitBeliefs.h"
#include "UserQuestion.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class Communicator;
class JobRunner;
class KeptRestoreOffer;
class QThread;

// The waits of the link session and of the protocol operations. The defaults
// are the protocol's; tests shorten the long ones.
struct Y5Timing
{
    int identifyReplyWaitMs = 100;   // after the handshake's version query
    int lateVersionWaitMs = 3000;    // the port's last try listens this long after its query
    int bootPassWaitMs = 50;         // after each version query of the boot-mode check
    int featurePassWaitMs = 50;      // after each "FP1" request
    int keepAliveStepMs = 326;       // between keep-alive checks
    int authFirstSleepMs = 400;      // after the login query
    int authLongPollMs = 100;        // wait for the first login reply...
    int authLongPolls = 2501;        // ...this many times
    int authShortPollMs = 400;       // wait for the reply to the typed password...
    int authShortPolls = 9;          // ...this many times
    int restoreFactorySleepMs = 2000; // after factory defaults
    int restoreStepMs = 100;         // the wait for the unit to come back:
    int restoreStepsPerPass = 35;    //   steps per read,
    int restorePasses = 5;           //   reads
    int restoreBackSleepMs = 500;    // once it is back
    int probeResetWaitMs = 300;      // after the reset of the bootloader probe
    int probeAnswerWaitMs = 200;     // after the probe's "#"
};

// The one sentence-link service: frames and sends sentences, splits, checks
// and queues received lines, identifies the unit and runs the link session,
// and offers the protocol operations. What it believes about the unit is
// UnitBeliefs': every received line goes through it, and the handler acts on
// what it returns. Split by concern:
//   Y5ProtocolHandler.cpp     framing, sending, reception and the queue
//   Y5Session.cpp             identification and link session
//   Y5Operations.cpp          named protocol operations
//   Y5FeatureBitmap.cpp       the unit's feature bitmap ("FP1")
//   Y5ModeTakeBack.cpp        a mode a job left the unit in, taken back
//   Y5RestoreOffer.cpp        the restore's offer asked at a session start, and
//                             the questions of a wait for the unit
class Y5ProtocolHandler : public QObject
{
    Q_OBJECT
public:
    static constexpr int kKeepAliveBudgetMs = 2000;
    static constexpr int kKeepAliveLimitMs = 7999;
    // Lines keep coming but none was a version reply for this long: the
    // unit is asked who it is.
    static constexpr int kIdentityPeriodMs = int(UnitBeliefs::kIdentityPeriodMs);
    // The key that answers the "CM2" challenge.
    static constexpr quint16 kChallengeKey = 0x2D91;

    explicit Y5ProtocolHandler(Communicator* communicator);
    ~Y5ProtocolHandler() override;

    // The transport every operation works on. The handler follows a change of
    // transport through this (the one whose sigDataReceived reaches
    // slotDataReceived).
    void setCommunicator(Communicator* communicator);
    // The transport reads where its link is (its "linked", "restoreHold")
    // from this handler's beliefs.
    void bindTransport(Communicator* communicator);
    Communicator* communicator() const { return communicator_; }

    // While this reports true (a CAN-device firmware update is busy) every
    // send pauses exactly 15 ms instead of the caller's delay.
    void setCanUpdateBusyProbe(std::function<bool()> probe) { canUpdateBusy_ = std::move(probe); }

    // Set these before the transport's thread starts.
    // Where worker threads put questions to the user (not owned). Without
    // one, the question is only signalled (sigObsoleteFirmwareVersion) and the
    // answer is awaited in obsoleteAnswered / obsoleteAccepted.
    void setUserQuestionAsker(UserQuestionAsker* asker) { asker_ = asker; }
    // What decides, when a unit starts a session, whether the copy of its
    // configuration kept across a firmware update goes back; none: only the
    // update under way's own restore runs.
    void setKeptRestoreOffer(KeptRestoreOffer* offer) { restoreOffer_ = offer; }
    // Builds the serial firmware updater (see startFirmwareUpdate).
    void setFirmwareUpdaterFactory(FirmwareUpdaterFactory factory) { updaterFactory_ = std::move(factory); }
    void setTiming(const Y5Timing& timing) { timing_ = timing; }
    const Y5Timing& timing() const { return timing_; }
    // The clock of the keep-alive (ms, monotonic); tests drive it by hand.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

    // --- framing and sending
    // Pauses (delay, or 15 ms while a CAN update is busy), frames
    // name + parameters + "," + CRC + CR, writes it in one piece and logs it
    // ("<-" once written, "Not sent: " when given up). False when the
    // sentence did not reach the port. The main thread never waits for the
    // port: with the transport's loop running, the sentence (pause included)
    // is handed to its output and true means handed over.
    // A user's write from the GUI thread goes out only while the linked
    // unit's identity is fresh: otherwise it is held (true) behind one
    // version query, and goes out once the unit names itself again; another
    // unit's reply ends the session and the write is given up, as is one
    // whose query stays unanswered. The GUI thread's later sentences queue
    // behind it.
    bool sendSentence(const QString& name, const QString& parameters, unsigned delayMs = 0);
    // The same, written not before the given time and without a pause of its
    // own.
    bool sendSentenceAt(const QString& name, const QString& parameters,
                        std::chrono::steady_clock::time_point notBefore);
    // As sendSentence; outcome hears (in the output thread) whether the
    // bytes went out. The caller tells the user what a given-up one meant,
    // so the window does not.
    using SendOutcome = std::function<void(bool written)>;
    bool sendSentenceTold(const QString& name, const QString& parameters, unsigned delayMs,
                          const SendOutcome& outcome);
    // As sendSentenceTold, for a step of a job (GUI thread): held by the
    // gate when the unit starts again, it never reaches the restarted unit.
    bool sendJobSentence(const QString& name, const QString& parameters, unsigned delayMs,
                         const SendOutcome& outcome);
    // A job's next write, from any thread, once its caller found that the
    // gate would let it go at once (isIdentityFresh): written now, never
    // held; given up once the unit restarts or the link ends.
    bool sendJobSentenceAhead(const QString& name, const QString& parameters, unsigned delayMs,
                              const SendOutcome& outcome);

    // --- reception and queue
    // True for a good line "text,XX" (XX the CRC-8 of "text,", either case);
    // length is then shortened by 3.
    static bool checkSentenceCrc(const char* bytes, int& length);
    // For a line that fails the check: where a tail of it begins that is a
    // good line of its own and starts with a sentence name ("DB1,..."), -1
    // when none does (the first such tail, the longest).
    static int goodTailOffset(const char* bytes, int length);
    // The text with its control characters (C0, DEL, C1) left out: what a
    // good line is queued as.
    static QString withoutControlCharacters(const QString& text);
    bool getSentence(QString& sentence);
    // Removes and returns the oldest entry (the caller knows it is there).
    QString takeSentence();
    void clearSentenceQueue();
    // The unit is told to start again: it comes back logged out, so its
    // answer to a level query asked before speaks of the run that ends.
    void forgetLevelAnswers();
    int queuedSentenceCount() const;
    // Whether a received sentence not yet taken from the queue matches.
    bool hasQueuedSentence(const std::function<bool(const QString&)>& match) const;
    // Told every good line in the receiving thread, once it is queued and
    // the window told of it: a waiter learns at once that its reply has
    // reached the program. It must not send or block. Null removes it.
    using LineObserver = std::function<void(const QString& line)>;
    void setLineObserver(LineObserver observer);
    // The same for the job runner, beside the page's observer: it hears an
    // answer even when the session ends before the pump takes it.
    void setJobLineObserver(LineObserver observer);
    // Run in the receiving thread once its locks are free, after lines that
    // were told to the job's observer: a job's next write goes from there,
    // as its answer arrives. Null removes it.
    void setJobFollowUp(std::function<void()> followUp);
    // The window's job runner (GUI thread): the restore keeps its unit in
    // the configuration mode through it while the user types the password.
    void setJobRunner(JobRunner* runner);
    // Resets a unit that runs its firmware and answers its bootloader's "#".
    void probeBootloader();

    // --- link session
    // lastTry: the port's last handshake also takes an answer that comes late
    // (a slow unit), until lateVersionWaitMs after its query.
    bool identifyDevice(const QString& portName, bool& isLedOrCan, bool lastTry = false);
    // Puts a unit that runs its firmware into its bootloader; true when the
    // last pass saw a version reply (at once when it was in boot mode).
    bool detectBootMode();
    bool startSession(bool skipRestore, const QString& portName);
    // The settings hold a configuration saved for the identified unit.
    bool hasSavedConfiguration() const;
    void requestFP1();
    // One keep-alive step; false when the link is lost. Asks the unit who it
    // is when that is due.
    bool checkKeepAlive();
    // Frees the feature bitmap and clears the per-session flags; every end of
    // a link session calls it.
    void resetSessionState();
    // Ends the link session at once, as a lost link does (the transport then
    // identifies the unit anew): logs why, drops the queued lines and what
    // waits to be sent, and reports no link.
    void endSession(const QString& why);
    bool isBootMode() const { return unit_.bootSession(); }
    // The unit of a firmware session answers from its bootloader (after a
    // reset, until its firmware starts again); also true in a boot session.
    bool isInBootloader() const { return isBootMode() || unit_.bootloaderVisit(); }
    bool isFeatureBitmapValid() const { return unit_.featuresValid(); }
    bool isConnected() const;
    // The link session now running, numbered from 1 at each start; 0 while
    // none runs. What a session started compares it to learn that its
    // session has ended, even when another has begun meanwhile.
    quint64 linkSession() const;
    // How often the unit's firmware has started again (its start banner, as
    // it is read) since the handler was made: a job compares it with the
    // count at its start, since a restart takes the unit out of its
    // configuration mode.
    quint64 unitRestarts() const { return unit_.restarts(); }
    // Who answers on the port is to be told: a version query is due, or one
    // went out that no version reply has answered yet, or the unit has been
    // silent long enough for its next line to be asked about (a moved cable
    // shows as such a gap). Never without the keep-alive loop, which asks.
    bool isUnitInDoubt() const;
    // The serial (as the unit says it) of another unit whose answers ended
    // this link session; empty when none did.
    QString otherUnitThatEnded(quint64 session) const;
    // How many version replies named the linked unit so far: a job that
    // notes it learns when the unit last said who it is.
    quint64 linkedUnitAnswers() const { return unit_.linkedUnitAnswers(); }
    bool isFirmwareUpdating() const { return updateStarting || updateRunning; }
    void requestStop() { stopRequested = true; }
    // Milliseconds since the last good line (or the session start); -1 while
    // the clock has not been started.
    qint64 keepAliveSilenceMs() const;
    int keepAliveBudget() const { return keepAliveBudgetMs; }
    // True while a worker wait should give up: the transport or the handler
    // was asked to stop.
    bool isStopAsked() const;

    // --- the unit's feature bitmap, as the unit's beliefs hold it (any thread)
    // Word index of the bitmap; false when the bitmap does not hold it.
    bool featureBitmapWord(int index, uint32_t* word) const { return unit_.featureWord(index, word); }
    int featureBitmapWordCount() const { return unit_.featureWordCount(); }
    QVector<quint32> featureBitmap() const { return unit_.features(); }

    // A run of writes each confirmed by its echo (a file load), in the GUI
    // thread: the unit's identity is checked once at its start, not before
    // every line. Ends with the object.
    class ConfirmedRun
    {
    public:
        // The unit is asked who it is beside the writes, once in so many at
        // the least: no more than 65 values reach another unit put behind
        // the port with no break.
        static constexpr int kWritesPerQuestion = 64;
        explicit ConfirmedRun(Y5ProtocolHandler* h);
        ~ConfirmedRun();
        ConfirmedRun(const ConfirmedRun&) = delete;
        ConfirmedRun& operator=(const ConfirmedRun&) = delete;
        // A write's echo did not come: the next write asks who answers.
        void doubt();
        // A write went out; nextBytes, when known, is the length of the
        // line that follows it.
        void wrote(int nextBytes = 0);

    private:
        Y5ProtocolHandler* h_;
        int writes_ = 0;
    };
    // Calls back once the linked unit has said who it is, answering a
    // question asked after this call (true), or never will: the session
    // ended, or the question went unanswered (false). GUI thread; the call
    // back comes from whichever thread took the answer.
    void afterUnitNamesItself(std::function<void(bool named)> then);
    // A write asked for now would go out at once: a confirmed run runs and
    // nothing has put the unit in doubt since it was asked. Outside a run
    // every write first asks who answers.
    bool isIdentityFresh() const { return unit_.gate().isFresh(); }
    // The gate holds writes for the unit's answer, or hands them over now:
    // a write admitted meanwhile goes with them.
    bool isGateHolding() const { return unit_.gate().isHolding(); }
    // The window resets the link right after a user's write ("Defaults..."):
    // a write held for the unit's name goes out, or is given up, first.
    // Waits (GUI thread only, bounded) while another thread takes the reply.
    void settleHeldWrites();

    // Asks the unit behind the port who it is and waits for it (GUI thread,
    // events processed; the query repeated each second): true with its
    // serial once a version reply of the linked unit came after the call,
    // or once a session begun meanwhile has identified its unit; false when
    // none did within timeoutMs or cancelUnitWait ended the wait (which
    // isWaitingForUnit reports). Another unit answering ends the session,
    // so its serial comes from the next.
    bool identifyAnsweringUnit(quint32* serial, int timeoutMs);
    // How long the login after a firmware update's factory reset waits for
    // the unit's first answer.
    int unitAnswerLimitMs() const { return timing_.authLongPolls * timing_.authLongPollMs; }
    // How late the unit answers (ms): the time its last version reply took
    // after the query; 0 before any. A wait for its answer is that much
    // longer.
    qint64 unitReplyLagMs() const;

    // A job's request to enter the configuration mode went out, and its wait
    // ended with the unit's restart or the session's end: the unit (serial)
    // may have taken the request after the banner it sent first.
    void noteCrossedModeRequest(const QString& serial);
    // Values of the last "VR1" reply (read from any thread).
    QString versionLine() const { return unit_.versionLine(); }
    QString deviceKind() const { return unit_.kind(); }
    QString deviceSerial() const { return unit_.serial(); }
    QString deviceVersion() const { return unit_.version(); }
    // What the program believes about the unit on the line.
    const UnitBeliefs& unit() const { return unit_; }

    // --- protocol operations
    // outcome, when given, hears (in the output thread) whether it went out.
    void sendVersionRequest(const SendOutcome& outcome = {});
    void sendReset(unsigned delayMs);
    void sendFactoryDefaults();
    // A job's mode request: the job says what became of it.
    void sendConfigMode(bool enter);
    void sendPasswordQuery(unsigned delayMs);
    // Refuses (false, logged, nothing sent) a password that would break the
    // sentence: a comma, a line end or a character outside Latin-1; false too
    // when the sentence did not reach the port.
    bool sendPassword(const QString& password);
    // The user answered the login box (sigLogin), whatever the answer: the
    // connection-time login waits for it.
    void answerLogin() { unit_.take(UnitBeliefs::Act::LoginBoxAnswered, nowMs()); }
    bool loginAnswered() const { return unit_.loginBoxAnswered(); }
    void sendLogout();
    void sendParamRequest(quint16 id);
    // Refuses (false, logged, nothing sent) a value that does not fit the
    // id's width and an id of width code 3; false too when the sentence did
    // not reach the port.
    bool sendParamValue(quint16 id, quint32 value);
    // Byte width of a parameter id's value: 1, 2, 4 or 8 (never sent).
    static int paramWidth(quint16 id) { return 1 << ((id >> 8) & 3); }

    // Waiting operations: each read the port themselves between tests of the
    // flag the pump sets, process the calling thread's events, and give up
    // (false) after their tries or when asked to stop.
    bool setConfigMode(bool enter);
    bool setConfigModeIfConnected(bool enter);
    // The same for a CAN job: a unit that starts again (or a session that
    // ends) during the wait is not asked again. setCanConfigMode waits so too.
    bool setJobConfigModeIfConnected(bool enter);
    // restarts, session: the unit run the challenge is asked of; none goes
    // to another.
    bool requestChallenge(quint64 restarts, quint64 session);
    bool setCanConfigMode(bool enter, quint32 w1, quint32 w2, quint32 w3, quint32 w4, quint32 w5);
    // A "CM2,?" goes out: its reply is awaited (and counted) before it is
    // sent.
    void awaitChallenge() { unit_.take(UnitBeliefs::Act::ChallengeAsked, nowMs()); }
    bool isWaitingForChallenge() const { return unit_.challengeAwaited(); }
    QString challenge() const { return unit_.challenge(); }
    // Login after a firmware update; false (link reset) on a time-out.
    bool authenticate();
    // True while authenticate waits for the unit's "PW1" reply (up to about
    // 250 s); cancelUnitWait ends that wait now, as its time-out would.
    bool isWaitingForUnit() const { return waitingForUnit_; }
    void cancelUnitWait() { unitWaitCancel_ = true; }
    // The configuration restore after a firmware update; true when the unit
    // did not come back after its factory reset, or another unit answered
    // (the caller resets the link). fromFactoryDefaults false: the unit
    // holds its factory defaults and part of the copy already (a write-back
    // that did not finish), and only the rest goes in.
    bool restoreAfterUpdate(bool fromFactoryDefaults = true);
    // The copy of a unit's configuration kept across a firmware update goes
    // back only as part of an update that the Update page shows, and only
    // into that unit: the page arms the restore with the serial number of
    // the unit it updates and disarms it when the update has ended. Armed
    // with the image's version, it goes back only once the unit reports that
    // version: a unit that came back with the firmware it ran before was not
    // updated.
    void armRestore(quint32 serial, const QString& imageVersion = QString());
    void disarmRestore() { restoreArmed_ = -1; }
    bool isRestoreArmedFor(quint32 serial) const;
    // While the copy is written back (the restore's hold lets every line
    // through, whoever sends it): the unit answering a version query now is
    // the one updated. Waits for the answer, processing events.
    bool updatedUnitAnswers() { return isUpdatedUnit(answeringSerial()); }
    // The same, telling a unit that does not answer at all from another one.
    enum class RestoreAnswer { UpdatedUnit, OtherUnit, Silent };
    RestoreAnswer whoAnswersTheRestore();
    // The unit being updated answers (serial number text, version text) with
    // the image's version.
    bool runsArmedImage(const QString& serial, const QString& version) const;
    // A unit's version text names the image's version (their leading
    // numbers, so an edition tag after them does not count). A version that
    // does not start with numbers matches none.
    static bool runsVersion(const QString& unitVersion, const QString& imageVersion);
    // The text starts with a version number ("2.1.5", "v2.8.1_SCiB").
    static bool namesVersionNumber(const QString& version);
    // The serial number in the identified unit's "VR1" reply; false when
    // none reads.
    bool identifiedSerial(quint32* serial) const;
    void startFirmwareUpdate(const QByteArray& image);
    void startUpdaterThread();
    // The running updater's thread; none once it has finished.
    QThread* updaterThread() const { return updaterThread_; }
    // Asks a running serial updater to stop and waits (at most waitMs) until
    // its thread has ended; true when none runs any more. Whatever replaces
    // or deletes the transport the updater works on calls this first.
    bool endFirmwareUpdate(int waitMs = 30000);
    // The updater's stop question: the handler's or the transport's stop, or
    // endFirmwareUpdate.
    bool isFirmwareUpdateStopAsked() const { return updaterStop_ || isStopAsked(); }
    // A reset went out: the restarted unit is asked for the login, and the
    // answer ends this.
    void setResetPending(bool on)
    {
        unit_.take(on ? UnitBeliefs::Act::ResetSent : UnitBeliefs::Act::ResetOver, nowMs());
    }
    bool isResetPending() const { return unit_.resetPending(); }
    // The login's level answer is awaited from now (on false: not at all),
    // set before its question goes out.
    void awaitLogin(bool on = true)
    {
        unit_.take(on ? UnitBeliefs::Act::LoginAwaited : UnitBeliefs::Act::LoginNotAwaited, nowMs());
    }
    bool isLoginAwaited() const { return unit_.loginAwaited(); }
    bool isLoginAccepted() const { return unit_.loginAccepted(); }
    // From now on the unit's banner, or a version reply naming it, is
    // awaited.
    void awaitUnitAnswer() { unit_.take(UnitBeliefs::Act::UnitAnswerAwaited, nowMs()); }
    bool hasUnitAnswered() const { return unit_.unitAnswered(); }

    // --- modes that jobs left units in
    // Where a job notes that it puts the linked unit into its configuration
    // mode (ModeTakeBack::hold with deviceSerial()); the unit's replies and
    // its restart release it, and the identification of that unit takes
    // back what a session that ended left.
    ModeTakeBack& modeTakeBack() { return modeTakeBack_; }
    const ModeTakeBack& modeTakeBack() const { return modeTakeBack_; }

    // What each line the unit sends changes is taken as it is read (see
    // takeGoodLine): the unit's beliefs (unit()) take it, the login's,
    // challenge's and reset's waits included; the banner of a linked unit
    // is told by sigUnitRestarted; a version reply's serial is kept for the
    // restore's check.

    const QStringList sentenceNames;

    // Where the link is, as the unit's beliefs hold it: set through their
    // acts, any thread.
    LinkPlaceFlag restoring{LinkPlaceFlag::Restoring, nullptr, &unit_};
    // The user's answer to the obsolete-firmware question.
    LinkPlaceFlag obsoleteAnswered{LinkPlaceFlag::ObsoleteAnswered, nullptr, &unit_};
    LinkPlaceFlag obsoleteAccepted{LinkPlaceFlag::ObsoleteAccepted, nullptr, &unit_};
    // The unit (serial) ran the firmware (version), which this tool does not
    // support, and the user's Yes to the obsolete-firmware question put it
    // into its bootloader; false when no such answer was given for it.
    bool enteredBootloaderForObsolete(quint32 serial, QString* version) const;
    // A new image goes in: whatever it brings is asked about anew.
    void forgetObsoleteAnswer();
    LinkPlaceFlag updateStarting{LinkPlaceFlag::UpdateStarting, nullptr, &unit_};
    LinkPlaceFlag updateRunning{LinkPlaceFlag::UpdateRunning, nullptr, &unit_};
    std::atomic<bool> stopRequested{false};

signals:
    void done();
    void sigAuthenticationFailed();
    void sigReceivedVersionString(QString version);
    void sigLogin();
    void sigObsoleteFirmwareVersion();
    // The linked unit's firmware started again (its start banner came),
    // emitted as the banner is read, in the order of the lines, by the
    // thread that reads it under the receive locks: receivers take it queued
    // (the pump hands the pages the lines before it first).
    void sigUnitRestarted();
    void sigLoadConfigurationFromHardDrive();
    // The unit just identified was told to leave the configuration mode that
    // jobs of an earlier session left it in (ModeTakeBack::takenBackText);
    // confirmed: it said it left. From the transport's thread.
    void sigLeftModeTakenBack(QString text, bool confirmed);
    // A box that only informs; raised from the receive path, so receivers
    // must not make the emitting thread wait for it.
    void sigCreateInfoMessageBox(QString text);
    // A sentence the user asked for did not reach the unit (the output was
    // held too long, the port or the session went): sent from the GUI thread,
    // neither a query nor a job's own sentence. Without its check sum, a
    // password masked; serial: the unit linked when it was asked for (empty
    // for none). Raised from the thread that gave it up.
    void sigUserSentenceNotSent(QString sentence, QString serial);
    // With auto-connection, after an identification: the window refills its
    // port list (without reselecting, which would reset the new link).
    void sigRefreshPortList();

public slots:
    // Splits the transport's receive buffer into lines, answers "#?", checks
    // and queues the good lines. Runs in the thread that read the bytes.
    void slotDataReceived();
    // The keep-alive loop ("Y5 Handler Thread"); emits done() at its end.
    void run();

protected:
    // Sends the version query, waits for its answer and takes the version
    // replies queued by then (the rest of the queue goes); false when asked
    // to stop.
    bool askVersion(std::deque<QString>* replies, bool listenLate = false);
    // The version reply the handshake believes: earlier are those left from
    // the previous try, replies those after this try's query. Without doubt
    // the first; else the answer to one more query that names a unit heard
    // (a firmware too old for this tool said again exactly). False: none.
    bool takeUnitVersionReply(const std::deque<QString>& earlier, const std::deque<QString>& replies, bool listenLate,
                              QString* reply);
    // The reply's firmware is one this tool runs, with no question.
    bool runsHere(const QString& versionReply) const;
    // The handshake begins: the queue goes, except the version replies to
    // the previous try's query, which are returned.
    std::deque<QString> takeEarlierVersionReplies();
    // The unit just identified answered on the port: logged, and the port
    // becomes the transport's.
    void adoptVersionReply(Communicator* c, const QString& portName);
    // A firmware too old for this tool: the user is asked whether to go on
    // (its bootloader is then entered). False when refused or asked to stop.
    // The same unit back with the same firmware after a Yes (its bootloader
    // started it again) is not asked again: the answer stands.
    bool obsoleteFirmwareAccepted(Communicator* c);
    // Sends the version query when one is due; keep-alive loop.
    void askIdentityIfDue();
    void restartKeepAlive();
    qint64 nowMs() const;
    QString unsupportedFirmwareText() const;
    // The not-fully-supported message, once per link session.
    void showUnsupportedMessageOnce();
    // Sleeps in short steps; false (early) when asked to stop.
    bool sleepUnlessStopped(int ms) const;
    // Reads once, tests, sleeps 1 ms and processes events, up to polls times
    // and for atLeastMs at the least.
    bool pollFor(int polls, const std::function<bool()>& condition, qint64 atLeastMs = 0);
    // The serial of the unit that answers the version queries of this wait:
    // the linked unit's, or another said again after a later query; -1 when
    // none answers so.
    qint64 answeringSerial();
    // The serials of the version lines the pump took since the last call.
    QVector<quint32> takeVersionReplySerials();
    // How many the last call had seen (the waits' mark, their thread's).
    std::atomic<quint64> versionReplyMark_{0};
    // The unit answering is the one the restore is armed for; else the log
    // says why nothing is written back.
    bool isUpdatedUnit(qint64 answering);
    // Up to 5 sends, each followed by up to 101 polls.
    bool pollingWait(const std::function<void()>& send, const std::function<bool()>& condition);
    // The same for a job's change of the unit's configuration mode: a unit
    // that starts again, or a session that ends, during the wait forgot what
    // was asked, and is not asked again (a repeat would put a unit no job
    // tracks any more into its configuration mode).
    // restarts, session: as counted when the change was begun.
    // entering: the wait puts the unit into the mode (see noteCrossedModeRequest).
    bool modeWait(const std::function<void()>& send, const std::function<bool()>& condition, quint64 restarts,
                  quint64 session, bool entering);
    // The unit run and link session a job started in still stand.
    bool sameUnitRun(quint64 restarts, quint64 session) const
    {
        return unit_.restarts() == restarts && linkSession() == session;
    }
    // Waits (bounded) while the unit is in doubt; true once the same unit
    // run is confirmed.
    bool unitConfirmed(quint64 restarts, quint64 session);
    void processEvents();
    // What the restore of the copy kept across a firmware update does when
    // its unit starts a session: nothing, the whole copy from the factory
    // defaults (the update under way armed it, or the user said so), or the
    // rest of a write-back that did not finish (the user said so). The user
    // is asked (one question naming the unit and the values still to write)
    // unless the update under way armed the whole restore.
    enum class KeptRestore { None, Whole, Rest };
    KeptRestore keptRestoreToRun(quint32 serial);
    // The factory reset of the restore goes out: the copy is due from the
    // factory defaults on, nothing of it written yet.
    void markRestoreBegun();
    // A wait for the unit's answer keeps asking who answers (each second),
    // so that a unit put on the cable meanwhile is seen; once the unit waited
    // for names itself, askAgain repeats the question whose answer is
    // awaited. True when another unit has answered two of those queries: the
    // unit waited for is gone.
    struct WaitQuestions
    {
        qint64 askedMs = -1;
        int otherRounds = 0;
        quint32 other = 0;
    };
    bool anotherUnitWhileWaiting(WaitQuestions& w, const std::function<void()>& askAgain);
    // While the user types the restore's password: the unit is asked who it
    // is each second and, only right after it answered, kept in its
    // configuration mode. False when asked to stop, or (other set) when
    // another unit answered two rounds; modeCrossed then: a mode request
    // handed over after the linked unit last answered may have reached it.
    bool waitWhilePasswordTyped(Communicator* c, quint32* other, bool* modeCrossed);
    // "CM1,1" through the identity gate, whatever the restore holds: it goes
    // once the unit has answered a version query sent after it was asked for.
    // Only where no job runner is set.
    void requestModeAfterAnswer(const SendOutcome& outcome);
    // The same as a job of the window's runner: asked who answers first, the
    // request awaited, the unit asked again after it. mode tells the wait.
    struct LoginModeJob;
    void requestModeAsJob(const std::shared_ptr<LoginModeJob>& mode);
    // The restore's mode request before its login, as such a job where a
    // runner is set; false when another unit answered instead (the session
    // ended with its box).
    bool requestRestoreMode(Communicator* c);
    // The runner the restore's mode requests go through; GUI thread only.
    QPointer<QObject> jobRunner_;
    std::atomic<bool> hasJobRunner_{false};
    // The login's wait met another unit (other): the window hears what of
    // the restore may have reached it (modeCrossed: a mode request), and the
    // session ends.
    void endLoginForOtherUnit(Communicator* c, quint32 other, bool modeCrossed = false);
    // The unit just identified (serial) is in a mode that jobs of an ended
    // session left it in: it is told to leave it, before anything else is
    // sent to it, and the window hears whether it did.
    void takeBackLeftMode(const QString& serial);
    // A line of the linked unit said its configuration mode (or it
    // started again): the holds of jobs follow it.
    void noteMode(const UnitBeliefs::Step& step);

    // gated: a sentence of the GUI thread passes the identity gate first.
    bool writeFramed(const QString& name, const QString& parameters, unsigned pause, const SendOutcome& outcome,
                     std::chrono::steady_clock::time_point notBefore, bool gated = true);
    // What is done once the framed sentence is out or given up: the
    // caller's outcome, the log line, a question withdrawn when asked.
    SendOutcome sendReport(const QByteArray& wire, const QString& text, const SendOutcome& outcome,
                           UnitQuestions::Kind asks, const std::shared_ptr<std::atomic<quint64>>& asked);
    // The GUI thread's write waits for the unit to say who it is: true when
    // the gate holds it (it goes out, or is given up, later).
    bool heldByIdentityGate(Communicator* c, const QString& sentence, unsigned pause, const SendOutcome& report,
                            std::chrono::steady_clock::time_point notBefore, const QString& text,
                            UnitQuestions::Kind asks, const std::shared_ptr<std::atomic<quint64>>& asked);
    // Whether the identity gate judges the GUI thread's writes now: a link
    // to a unit's firmware that no update, restore or CAN-device update
    // keeps to itself.
    bool identityGateApplies(const Communicator* c) const;
    // The version query that a held write waits for.
    void askIdentityForGate();
    // What stands around a line received now.
    UnitBeliefs::Context lineContext(const Communicator* c) const;

    // What received lines leave to do once the port and queue locks are
    // free.
    struct ReceiveFollowUps
    {
        bool unsupportedMessage = false;
        // The unit's bootloader answers for it, or it is back: a new title.
        bool visitChanged = false;
        // The linked unit said who it is: the writes held for it go.
        bool heldWrites = false;
        // The unit a job's mode request may have reached is told to leave
        // the mode.
        bool leaveMode = false;
        // Another unit answers: why the session ends.
        QString otherUnit;
        // Questions whose answers were doubted, asked again.
        QStringList askAgain;
        // A line was told to the job's observer.
        bool jobLine = false;
    };
    // Under the port lock: every whole line of the receive buffer; an
    // unfinished one stays for the next read.
    void takeReceivedLines(Communicator* c, ReceiveFollowUps& due);
    // One line without its line end: checked, logged, and queued when it is
    // the linked unit's answer.
    void takeReceivedLine(Communicator* c, const char* line, int length, ReceiveFollowUps& due);
    void takeGoodLine(Communicator* c, const QString& received, ReceiveFollowUps& due);
    void runReceiveFollowUps(const ReceiveFollowUps& due);

    std::atomic<Communicator*> communicator_{nullptr};
    // The transports that read where their link is from unit_ (bindTransport).
    std::vector<QPointer<Communicator>> boundTransports_;
    // A job's step is being handed over (GUI thread only).
    bool sendingJobLine_ = false;
    std::function<bool()> canUpdateBusy_;
    // When bytes last crossed the port either way (steady clock, ns).
    std::atomic<qint64> lastLineActivityNs_{0};
    // The last reply lag seen (unitReplyLagMs), kept while a query is out.
    mutable std::atomic<qint64> replyLagMs_{0};

    // The lines taken as answers; its lock is the receive path's.
    ReceivedLines lines_;
    std::shared_ptr<const LineObserver> lineObserver_; // std::atomic_load/store
    std::shared_ptr<const LineObserver> jobLineObserver_;
    std::shared_ptr<const std::function<void()>> jobFollowUp_;

    std::atomic<qint64> keepAliveStartMs_{-1};
    std::atomic<quint64> sessionCount_{0};
    // The keep-alive loop runs: it asks who answers when that is in doubt.
    std::atomic<bool> keepAliveRunning_{false};
    // What the program believes about the unit; every received line goes
    // through it.
    UnitBeliefs unit_;
    // A handshake on this port has asked for the version (a late answer to
    // it is still taken by the next try). Under the lines' lock.
    bool identifyAsked_ = false;
    std::atomic<int> keepAliveBudgetMs{kKeepAliveBudgetMs};

    UserQuestionAsker* asker_ = nullptr;
    KeptRestoreOffer* restoreOffer_ = nullptr;
    FirmwareUpdaterFactory updaterFactory_;
    FirmwareUpdater* updater_ = nullptr;
    std::atomic<QThread*> updaterThread_{nullptr};
    std::atomic<bool> updaterStop_{false};
    std::atomic<bool> waitingForUnit_{false};
    std::atomic<bool> unitWaitCancel_{false};
    std::atomic<qint64> restoreArmed_{-1};
    mutable QMutex restoreVersionMutex_;
    QString restoreVersion_;
    // Bytes of every line the unit sent: a wait for its answer does not count
    // the time its other lines took on the wire.
    std::atomic<qint64> receivedLineBytes_{0};
    ModeTakeBack modeTakeBack_;
    struct UpdaterEnd;
    QMutex updaterEndMutex_;
    std::shared_ptr<UpdaterEnd> updaterEnd_; // of the last updater started
    Y5Timing timing_;
    std::function<qint64()> clock_;
};
