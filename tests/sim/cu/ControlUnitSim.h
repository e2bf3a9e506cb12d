#pragma once

#include "Pty.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

// The BMS control unit's side of the sentence link, on a pseudo-terminal that
// the tool's real transport opens as a USB port. Frames and checks sentences
// like the device (its own CRC-8 routine), answers through one small handler
// per sentence name, records every line it receives, and has fault knobs.
// Runs on its own thread; every public call is safe from any thread.
//
// Built-in behaviour (each handler may be replaced with setHandler):
//   "VR1,?"  the version reply
//   "FP1,?"  the feature bitmap: "FP1,<count>,<words>" (setFeatureBitmap)
//   "CF2"    a parameter store, empty at first (setParam), or the unit's whole
//            configuration (holdFactoryConfiguration); "CF2,IIII,?" reads a
//            stored id, "CF2,IIII,V" writes (V in exactly the width of bits
//            8-9 of the id); the reply is the value; ids not held go unanswered
//   "CM1,1"/"CM1,0"  configuration mode, confirmed "CM1,01"/"CM1,00"
//   "CM2,?"  a challenge "CM2,0<mode>,CCCC"; "CM2,1,RRRR,W1..W5" enters and
//            "CM2,0,RRRR" leaves when RRRR answers the challenge
//   "PW1,?"  the login level "PW1,<level>"; "PW1,<password>" logs in; "PW1,"
//            logs out. "PW2,<new>" changes the password of the level logged
//            in at ("PW2,1" done; "PW2,0" refused: not logged in, or not
//            4 to 8 characters); "PW2," takes it off, so that the level is
//            open after the next start
//   "RS1,"   goes silent; sends "#?" and, answered with "#", runs its
//            bootloader (answers only "VR1,?" with a "boot" version, and
//            "RS1," back to the firmware); when no update begins there within
//            setBootloaderWaitMs, it starts its firmware again; unanswered, it
//            reboots at once. Either way the firmware's "DB1" banner follows.
//            Outside the firmware, reply() sends nothing: the application is
//            not running (the bootloader's own bytes go through sendRaw)
//   "FD1,"   factory defaults (parameters, passwords' login level, mode) and
//            a reboot with the banner
class ControlUnitSim
{
public:
    enum class Mode { Firmware, Rebooting, AwaitingProbeAnswer, Bootloader };

    // A good sentence as the device sees it.
    struct Sentence
    {
        QString text;       // without ",XX" and line end: "CF2,0010,?"
        QString name;       // "CF2"
        QStringList fields; // after the name: {"0010", "?"}
    };
    // One line (or raw probe answer) received from the tool.
    struct Received
    {
        qint64 ms = 0;            // since start()
        qint64 ns = 0;            // the same, finer (what a benchmark measures)
        QByteArray raw;           // as received, without line end
        bool good = false;        // frame and check sum were right
        bool probeAnswer = false; // the raw "#" that answers "#?"
        QString sentence;         // accepted text, when good
        qint64 streamEnd = 0;     // the tool's bytes up to its end, line end included
    };
    // Bytes the unit handed to its line, as one sentence or raw piece.
    struct Sent
    {
        qint64 ms = 0; // since start()
        QByteArray bytes;
    };
    using Handler = std::function<void(ControlUnitSim& sim, const Sentence& s)>;
    // Sees each received byte first while the bootloader runs; true when it
    // took the byte (then it is not part of a sentence).
    using BootloaderByteHook = std::function<bool(ControlUnitSim& sim, char byte)>;

    ControlUnitSim();
    ~ControlUnitSim();
    ControlUnitSim(const ControlUnitSim&) = delete;
    ControlUnitSim& operator=(const ControlUnitSim&) = delete;

    // Opens the pty (with an optional stable symlink) and starts the thread.
    bool start(const QString& linkPath = QString());
    void stop();
    QString portPath() const;

    // The handler for one sentence name ("VR1", "CF2", ...); replaces any
    // earlier one. A null handler removes it. Unknown names get no reply.
    void setHandler(const QString& name, Handler handler);
    // The handler set for a name now (null when none): another may wrap it.
    Handler handler(const QString& name) const;

    // The "VR1" reply: "VR1,<kind>,<serial>,<version>".
    void setVersion(const QString& kind, const QString& serial, const QString& version);
    QString versionReply() const;
    // The firmware's version alone, as a new firmware brings it.
    void setFirmwareVersion(const QString& version);
    // The kind field of the "VR1" reply ("BMS2", "BMS3").
    QString kind() const;

    // Frames text with ",XX" and CR and sends it, subject to the fault knobs.
    // Only while the firmware runs: these are the application's sentences.
    void reply(const QString& text);
    // A line whose check sum is right that is not the unit's (another device
    // on the wire, a relay): framed and sent at once, ahead of the unit's own
    // replies still waiting for their time (setReplyDelay), whatever the
    // unit runs.
    void sendStray(const QString& text);
    // Sends bytes exactly as given (no framing, no faults except pacing),
    // delayMs from now at the earliest.
    void sendRaw(const QByteArray& bytes, int delayMs = 0);
    // The bootloader's "#?" probe; the tool answers with a raw "#".
    void sendProbe();
    // n bytes of printable garbage and control bytes (never XON/XOFF).
    void writeGarbage(int n);
    // Line noise that reads as a lone XOFF: no XON ever follows, so the
    // program's output stays held until it gives up. lineAfter (framed), when
    // given, shows the program has read past it.
    void sendLoneXoff(const QString& lineAfter = QString());
    // A serial line's output stopped inside a sentence: the next line that
    // starts with prefix ends after keep bytes, where a lone XOFF stops the
    // tool. What the tool's port still held then is lost, as its driver
    // drops it: nothing more is taken in until the tool has been quiet for
    // quietMs. The head stays, without a line end.
    void cutNextLine(const QString& prefix, int keep, int quietMs);

    // Record of everything received.
    QList<Received> received() const;
    QList<QString> goodSentences() const;
    // Record of everything sent (a benchmark counts the wire's bytes).
    QList<Sent> sent() const;
    // When the line that starts with prefix, the first of them whose last
    // byte left for the tool at fromMs or later, had wholly left (the clock
    // of the record); -1 when none has. What the tool could have read by a
    // time, whenever the unit meant to send it.
    qint64 lineLeftMs(const QString& prefix, qint64 fromMs) const;
    // How many bytes the tool has written to the port so far, those the unit
    // has not yet taken in included: where what it writes next begins in
    // the stream Received::streamEnd counts.
    qint64 toolBytesSoFar() const;
    // Clears the records.
    void clearReceived();
    // The same, and the lines the tool had written by now that the unit has
    // not yet taken in whole (in the port, on the wire, or begun) are left
    // out of the record too: what follows is what the tool wrote after.
    void clearReceivedUpToNow();
    // Waits until pred(record) is true; false on time-out.
    bool waitUntil(const std::function<bool(const QList<Received>&)>& pred, int timeoutMs) const;
    // Waits for a good sentence that starts with prefix.
    bool waitForSentence(const QString& prefix, int timeoutMs) const;
    int probeAnswerCount() const;

    // Milliseconds since start(), the clock of the record.
    qint64 elapsedMs() const { return nowMs(); }

    // Modes: firmware, rebooting, waiting for the probe's "#", bootloader.
    Mode mode() const;
    void setMode(Mode mode);
    void setBootVersion(const QString& version); // default "boot1.0.3"
    void setRebootMs(int ms);                    // silence before the banner, default 300
    void setBootloaderEntry(bool on);            // default on; off: a reset only reboots
    // How long the bootloader, entered through "#?"/"#", waits for an update
    // to begin before it starts the firmware again. Default (-1): 5 s, or
    // 30 s for a "BMS3" unit, whose update starts later. A bootloader set by
    // setMode stays until "RS1," or its update restarts it.
    void setBootloaderWaitMs(int ms);
    int bootloaderWaitMs() const;
    // True once the bootloader took bytes of an update since it was entered.
    bool updateBegun() const;
    // Binary traffic of the bootloader (see BootloaderSim); null removes it.
    void setBootloaderByteHook(BootloaderByteHook hook);
    QString bannerText() const { return QStringLiteral("DB1,Kepo BMS firmware started"); }

    // "FP1": count < 0 leaves the count field out.
    void setFeatureBitmap(int count, const QList<quint32>& words);
    // The exact reply text; an empty text means no reply.
    void setFeatureReplyText(const QString& text);

    // "CF2" store. setParam sets the value and its factory default.
    void setParam(quint16 id, quint32 value);
    // Changes the value only, as a write over the link does ("FD1" undoes it).
    void changeParam(quint16 id, quint32 value);
    QMap<quint16, quint32> params() const;
    // The unit's whole configuration at its factory values, and the feature
    // bitmap that reports exactly the features of those ids. Ids set before
    // are replaced; setParam afterwards still adds or overrides ids.
    void holdFactoryConfiguration();
    static QMap<quint16, quint32> factoryConfiguration();
    static QList<int> factoryFeatures(); // ascending
    bool hasParam(quint16 id) const;
    quint32 param(quint16 id) const;
    void setParamWritesIgnored(bool on); // writes are neither stored nor answered
    // Writes the unit refuses: it keeps its value and answers with it (the
    // old value), as firmware that will not take a value does. For these
    // ids, or for every id held.
    void setParamWritesRefused(const QList<quint16>& ids);
    void setAllParamWritesRefused(bool on);
    int refusedParamWrites() const; // writes answered with the old value
    int rejectedParamWrites() const;     // writes whose value had the wrong width

    // "CM1"/"CM2".
    bool configMode() const;
    void setConfigModeConfirmed(bool on); // off: never confirms (nor changes)
    void setConfigModeLeaveConfirmed(bool on); // off: a request to leave is neither confirmed nor done
    void setChallengeValue(quint16 value); // the next challenges; default a sequence
    QList<quint32> canFilters() const;     // of the last accepted "CM2,1"; "CM1,1" empties them
    // The unit's filter: W0 holds the mask, bit 31 saying it applies to
    // 29-bit frames (clear: 11-bit frames); frames of the other kind pass.
    // A frame of its kind passes when (id & mask) equals (Wn & mask) for one
    // of W1..W4. No words (the plain mode) pass everything.
    static bool passesCanFilter(const QList<quint32>& words, quint32 id, bool extended);
    // A frame heard on the bus outside the configuration mode reaches the
    // tool; in the filtered mode only when the filter passes it.
    bool forwardsCanFrame(quint32 id, bool extended) const;
    int badChallengeResponses() const;

    // "PW1"/"PW2". Default passwords: level 1 "1111", level 2 "2222".
    void setPassword(int level, const QString& password);
    void setPasswordChangesRefused(bool on); // every "PW2" gets "PW2,0"
    QString password(int level) const;
    int loginLevel() const;
    void setLoginLevel(int level);

    // The firmware starts again on its own (a power blip, a watchdog): silent
    // for the reboot time, then its banner; logged out, out of configuration
    // mode.
    void restart();
    // The firmware starts again just as the next sentence whose text begins
    // with prefix arrives: the banner goes out first, then the restarted
    // unit takes that sentence (a request that crossed the banner on the
    // wire). Once.
    void restartOnNext(const QString& prefix);
    // The unit switched off: it takes nothing in (nothing is recorded) and
    // sends nothing, what it was sending included; switched on it starts as
    // from a power-up (banner, logged out, out of configuration mode) with
    // its configuration kept.
    void switchOff();
    void switchOn();

    // Debug output of the running firmware: "DB1,<text>", which is no
    // restart (the firmware keeps running, its state stays). Now, or every
    // everyMs while the firmware runs (0: never).
    void sendDebugLine(const QString& text = QStringLiteral("CAN1 bus-off recovered"));
    void setDebugLineEveryMs(int everyMs);
    // Line noise that passes the check sum: for durationMs, every gapMs a
    // line with random fields, among them "VR1" lines with other serials,
    // an empty serial or a version that does not read, "DB1" debug lines
    // and status lines. Sent while the firmware runs, beside its replies.
    void sendNoise(int durationMs, int gapMs = 40);
    bool noiseRunning() const;
    // One such line, from seed (which it advances).
    static QString noiseLine(quint32* seed);

    // Another unit behind the open port from now on (the cable moved to it
    // while the port stayed open): it answers with this serial, has not been
    // logged in to nor put in configuration mode. Its configuration and
    // firmware are those of this one.
    void swapUnit(const QString& serial);
    // The same as a switch box turned to it: for breakMs its contacts touch
    // no unit, so bytes either way are lost, what the first unit was sending
    // included; then the other unit is on the line.
    void swapUnit(const QString& serial, int breakMs);
    QString serial() const;

    // "FD1".
    void setFactoryResetHangs(bool on); // never comes back after "FD1"
    int factoryResets() const;
    // What "FD1" does: factory values, then a reboot with the banner (none
    // while it hangs). For a handler that adds to it.
    void factoryReset();

    // Fault knobs.
    void setSilent(bool on);             // receive and record, never answer
    void dropNextReplies(int n);         // the next n replies are not sent
    void setReplyDelay(int ms);          // every reply waits this long
    // Answers to configuration values ("CF2") wait, in order, until released;
    // the rest (version, status) go on, as from a unit slow to store values.
    void setRepliesHeld(bool on);
    void setCorruptChecksums(bool on);   // replies carry a wrong check sum
    void corruptNextReplies(int n);      // the next n replies do
    void setSplitReplies(int gapMs);     // each reply in two writes gapMs apart; <0 off
    void setPacing(bool on);             // both directions at 57600 baud (5760 bytes/s)
    void setReadingStopped(bool on);     // takes nothing in: the tool's writes fill the line's buffer
    // Closes the master side, as an unplugged adapter; the symlink goes.
    void vanish();
    bool reappear();
    bool isPresent() const;
    // The cable is pulled once the n-th good sentence of that name has
    // arrived: what the tool had written by then is taken in and recorded,
    // then the port vanishes. n <= 0 never.
    void vanishAfter(const QString& name, int n);

    // The device's own CRC-8/MAXIM.
    static quint8 deviceCrc(const QByteArray& bytes);
    static QByteArray frame(const QString& text, bool corrupt = false);

private:
    struct Outgoing
    {
        qint64 dueMs;
        QByteArray bytes;
    };
    void loop();
    void handleBytes(const QByteArray& bytes);
    void handleLine(const QByteArray& line, bool recorded = true, qint64 streamEnd = 0);
    void countRead(const QByteArray& bytes); // under ptyMutex_
    void enqueue(qint64 dueMs, const QByteArray& bytes);
    void replyLocked(const QString& text);
    // Sends what is due; with pacing, the nanoseconds until the next byte is.
    qint64 flushDue();
    // Paced input: takes in the bytes that have crossed the wire; the
    // nanoseconds until the next one has.
    qint64 takeArrived();
    qint64 nowNs() const;
    void tick();
    // Unpaced, how long the loop may sleep: until the next reply or timed
    // event is due, at most kQuietNs.
    qint64 quietWaitNs() const;
    void wakeLoop() const;
    // Device behaviour for one good sentence while not in the firmware's
    // own handlers; true when handled here. Under mutex_.
    bool handleOutsideFirmware(const Sentence& s);
    void installDeviceHandlers();
    void rebootLocked(qint64 silenceMs);
    int openLevelLocked() const; // the level a unit is at before any login
    void setVersionFieldLocked(int index, const QString& text); // of the "VR1" reply
    int bootloaderWaitMsLocked() const;
    qint64 nowMs() const;

    Pty pty_;
    mutable std::mutex ptyMutex_;
    // The port's fd as pty_ has it, for a count that must not wait for
    // ptyMutex_ (taken where the program's log is written).
    std::atomic<int> masterFd_{-1};
    std::thread thread_;
    std::atomic<bool> running_{false};
    int wakeFd_ = -1; // pokes the loop out of its sleep
    qint64 startNs_ = 0;

    mutable std::mutex mutex_; // everything below
    mutable std::condition_variable recordChanged_;
    QMap<QString, Handler> handlers_;
    BootloaderByteHook bootHook_;
    QString versionReply_ = QStringLiteral("VR1,BMS2,0001E240,2.1.4.2");
    QList<Received> record_;
    QList<Sent> sentRecord_;
    // Bytes as they were written to the tool's line, when they were.
    QList<Sent> departed_;
    std::deque<Outgoing> outgoing_;
    QByteArray pending_;
    // Bytes read from the port and taken in so far; lines that end before
    // recordFrom_ are not recorded (clearReceivedUpToNow).
    qint64 readBytes_ = 0;
    qint64 takenBytes_ = 0;
    qint64 recordFrom_ = 0;
    bool silent_ = false;
    QString vanishName_;
    int vanishCountdown_ = 0;
    bool vanishDue_ = false;
    bool off_ = false;
    int dropNext_ = 0;
    int delayMs_ = 0;
    bool repliesHeld_ = false;
    std::deque<Outgoing> heldReplies_;
    bool corruptAll_ = false;
    int corruptNext_ = 0;
    int splitGapMs_ = -1;
    bool pacing_ = false;
    bool readingStopped_ = false;
    QByteArray cutPrefix_;      // cutNextLine
    int cutKeep_ = 0;
    int cutQuietMs_ = 0;
    bool cutDropping_ = false;  // the line was cut: input dropped until quiet
    qint64 brokenUntilNs_ = 0;  // swapUnit's break: nothing passes before
    qint64 cutLastNs_ = 0;      // when the last dropped byte came
    // With pacing, the bytes on the wire each way and the time the first of
    // them started; a byte is through one byte time after the one before.
    QByteArray outWire_;
    qint64 outWireStartNs_ = 0;
    QByteArray inWire_;
    qint64 inWireStartNs_ = 0;
    qint64 inThroughNs_ = 0; // when the last byte taken in was through
    qint64 lastPacedOutNs_ = 0; // when paced bytes last went to the tool
    quint32 garbageSeed_ = 12345;
    int debugEveryMs_ = 0;
    qint64 nextDebugMs_ = 0;
    qint64 noiseUntilMs_ = -1;
    qint64 nextNoiseMs_ = 0;
    int noiseGapMs_ = 40;
    quint32 noiseSeed_ = 0x5EED;

    Mode mode_ = Mode::Firmware;
    qint64 modeDeadlineMs_ = 0;
    QString bootVersion_ = QStringLiteral("boot1.0.3");
    int rebootMs_ = 300;
    bool bootloaderEntry_ = true;
    int bootWaitMs_ = -1;
    qint64 bootDeadlineMs_ = std::numeric_limits<qint64>::max(); // while no wait runs
    bool updateBegun_ = false;
    QString featureReply_ = QStringLiteral("FP1,40,FFFFFFFF,0000FFFF,00000000,00000001");
    QMap<quint16, quint32> params_;
    QMap<quint16, quint32> factoryParams_;
    bool paramWritesIgnored_ = false;
    QSet<quint16> refusedWriteIds_;
    bool allWritesRefused_ = false;
    int refusedWrites_ = 0;
    int rejectedParamWrites_ = 0;
    bool configMode_ = false;
    bool configConfirmed_ = true;
    bool leaveConfirmed_ = true;
    int fixedChallenge_ = -1;
    QString restartOnNext_; // empty: none
    quint16 challengeSeq_ = 0x1234;
    quint16 challenge_ = 0;
    bool challengeIssued_ = false;
    QList<quint32> canFilters_;
    int badChallenges_ = 0;
    QMap<int, QString> passwords_;
    int loginLevel_ = 0;
    bool passwordChangesRefused_ = false;
    bool factoryResetHangs_ = false;
    int factoryResets_ = 0;
};
