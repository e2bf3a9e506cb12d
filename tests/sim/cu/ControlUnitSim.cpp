/*
 * Emulates a control unit behind a pty. A loop thread reads the tool's bytes, splits them into
 * CR/LF-ended lines checked by a CRC-8 in two hex digits, and passes good sentences to per-name
 * handlers. It writes replies from a queue of byte pieces, each with a due time. The mode
 * (Firmware, Rebooting, AwaitingProbeAnswer, Bootloader) decides which sentences are answered, and
 * tick moves modes on at their deadlines and emits periodic debug and noise lines. With pacing on,
 * bytes in both directions cross a simulated wire at a fixed time per byte; otherwise they move at
 * once. ptyMutex_ guards the port and mutex_ the rest; where both are held, ptyMutex_ is taken
 * first.
 */
#include "ControlUnitSim.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include <QSet>

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Table-driven, reflected CRC-8 with polynomial 0x31: built here on its own so
// that the emulator checks the tool rather than agreeing with it by sharing code.
struct CrcTable
{
    // Entry i is the CRC of the single byte i, so deviceCrc needs one lookup per input byte.
    quint8 t[256];
    CrcTable()
    {
        for (int i = 0; i < 256; ++i) {
            // Shifting right and xoring 0x8C per bit is the reflected form of the polynomial 0x31.
            quint8 c = quint8(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? quint8((c >> 1) ^ 0x8C) : quint8(c >> 1);
            t[i] = c;
        }
    }
};
// Built once during static initialisation, before any emulator exists.
const CrcTable kTable;

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const qint64 kBytesPerSecond = 5760;
// Integer division gives 173611 ns per byte, so a 16-byte run takes 2777776 ns.
const qint64 kByteNs = 1000000000 / kBytesPerSecond;
// Wait returned by flushDue and takeArrived when nothing is pending on either wire.
const qint64 kIdleNs = 5000000;
// Paced, a unit's receiver takes each byte as it comes, and its bytes go
// out on time: the loop stays awake (never asleep in the scheduler) the
// last moment before its next byte is due, and for the few milliseconds
// after its answer in which the tool's next line comes (a query follows a
// 3 ms rest). A sleeping loop's wake-up, tens of microseconds, would count
// as the tool's time.
const qint64 kAwakeBeforeDueNs = 150000;
const qint64 kAwakeAfterAnswerNs = 4000000;
// Unpaced, the loop sleeps until the tool writes, something falls due or
// another thread pokes it; a knob that does not poke acts within this.
const qint64 kQuietNs = 20000000;
} // namespace

// Starts from 0 with no final xor, so an empty input gives 0; each byte indexes the table with the
// running CRC xored in.
quint8 ControlUnitSim::deviceCrc(const QByteArray& bytes)
{
    quint8 crc = 0;
    for (char ch : bytes)
        crc = kTable.t[quint8(crc ^ quint8(ch))];
    return crc;
}

QByteArray ControlUnitSim::frame(const QString& text, bool corrupt)
{
    // The CRC covers the text and its trailing comma. Two upper-case hex digits and a CR follow,
    // and a value below 0x10 gets a leading zero.
    QByteArray out = text.toLatin1() + ',';
    quint8 crc = deviceCrc(out);
    if (corrupt)
        crc ^= 0x5A;
    out += QByteArray::number(crc, 16).rightJustified(2, '0').toUpper();
    out += '\r';
    return out;
}

ControlUnitSim::ControlUnitSim()
{
    // Answered through reply(), so only in Firmware; in the bootloader handleOutsideFirmware
    // answers VR1 first with the boot version.
    setHandler(QStringLiteral("VR1"), [](ControlUnitSim& sim, const Sentence& s) {
        if (s.fields.value(0) == QLatin1String("?"))
            sim.reply(sim.versionReply());
    });
    // Levels 1 and 2 start with passwords, so openLevelLocked gives level 0 until one is cleared.
    passwords_[1] = QStringLiteral("1111");
    passwords_[2] = QStringLiteral("2222");
    installDeviceHandlers();
    // Non-blocking so that wakeLoop never stalls. If the call fails, wakeFd_ stays negative,
    // wakeLoop does nothing, and the loop relies on its timeouts.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ControlUnitSim::~ControlUnitSim()
{
    stop();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void ControlUnitSim::wakeLoop() const
{
    // Adds 1 to the eventfd counter. A failed write is ignored, since a non-zero counter already
    // wakes the loop.
    const quint64 one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // Already poked: the counter is far from full.
    }
}

qint64 ControlUnitSim::nowMs() const
{
    return nowNs() / 1000000;
}

qint64 ControlUnitSim::nowNs() const
{
    using namespace std::chrono;
    // Relative to startNs_, so times restart near 0 on each start.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() - startNs_;
}

bool ControlUnitSim::start(const QString& linkPath)
{
    // Joins any running loop before the port is opened again, so two loops never share it.
    stop();
    {
        std::lock_guard<std::mutex> lock(ptyMutex_);
        if (!pty_.open(linkPath))
            return false;
        masterFd_ = pty_.masterFd();
    }
    using namespace std::chrono;
    startNs_ = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void ControlUnitSim::stop()
{
    // Cleared before the wake so the woken loop sees it and ends, and the join does not wait for a
    // timeout.
    running_ = false;
    wakeLoop();
    if (thread_.joinable())
        thread_.join();
}

QString ControlUnitSim::portPath() const
{
    std::lock_guard<std::mutex> lock(ptyMutex_);
    return pty_.portPath();
}

void ControlUnitSim::setHandler(const QString& name, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty handler removes the name, and its sentences are then recorded but not answered.
    if (handler)
        handlers_[name] = std::move(handler);
    else
        handlers_.remove(name);
}

ControlUnitSim::Handler ControlUnitSim::handler(const QString& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handlers_.value(name);
}

void ControlUnitSim::setVersion(const QString& kind, const QString& serial, const QString& version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    versionReply_ = QStringLiteral("VR1,%1,%2,%3").arg(kind, serial, version);
}

QString ControlUnitSim::versionReply() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return versionReply_;
}

void ControlUnitSim::setFirmwareVersion(const QString& version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    setVersionFieldLocked(3, version);
}

void ControlUnitSim::setVersionFieldLocked(int index, const QString& text)
{
    // Pads to four fields so that index 3 exists: "VR1,BMS3" with version "2.0" becomes
    // "VR1,BMS3,,2.0". The caller holds mutex_.
    QStringList f = versionReply_.split(QLatin1Char(','));
    while (f.size() < 4)
        f.append(QString());
    f[index] = text;
    versionReply_ = f.join(QLatin1Char(','));
}

QString ControlUnitSim::kind() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return versionReply_.section(QLatin1Char(','), 1, 1);
}

// The caller holds mutex_. Every piece is logged in sentRecord_ at its due time, including CF2
// replies kept back in heldReplies_ while replies are held.
void ControlUnitSim::enqueue(qint64 dueMs, const QByteArray& bytes)
{
    // Keep the order of sending even when due times tie.
    if (repliesHeld_ && bytes.startsWith("CF2"))
        heldReplies_.push_back({dueMs, bytes});
    else
        outgoing_.push_back({dueMs, bytes});
    sentRecord_.append({dueMs, bytes});
    wakeLoop();
}

void ControlUnitSim::reply(const QString& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Outside Firmware nothing is replied through this path; handlers that lock themselves call
    // replyLocked, which does not check the mode.
    if (mode_ != Mode::Firmware)
        return;
    replyLocked(text);
}

void ControlUnitSim::replyLocked(const QString& text)
{
    // Silence discards a reply without using up dropNext_ or corruptNext_.
    if (silent_)
        return;
    if (dropNext_ > 0) {
        --dropNext_;
        return;
    }
    // corruptNext_ is used up even while every checksum is corrupted anyway.
    bool corrupt = corruptAll_;
    if (corruptNext_ > 0) {
        --corruptNext_;
        corrupt = true;
    }
    const QByteArray bytes = frame(text, corrupt);
    // A reply is never due before the last queued piece, so the queue stays in due order: with no
    // delay and the last piece due at 120 ms, it is due at 120 ms.
    qint64 due = nowMs() + delayMs_;
    if (!outgoing_.empty())
        due = std::max(due, outgoing_.back().dueMs);
    // A negative gap turns splitting off. A 13-byte line splits into 6 bytes at the due time and 7
    // bytes gapMs later.
    if (splitGapMs_ >= 0 && bytes.size() > 1) {
        const int half = bytes.size() / 2;
        enqueue(due, bytes.left(half));
        enqueue(due + splitGapMs_, bytes.mid(half));
    } else {
        enqueue(due, bytes);
    }
}

void ControlUnitSim::sendRaw(const QByteArray& bytes, int delayMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Skips the silence, drop and corruption knobs and the mode check, so probes and bootloader
    // answers go out in any mode; only the ordering rule applies.
    const qint64 due = nowMs() + delayMs;
    enqueue(outgoing_.empty() ? due : std::max(due, outgoing_.back().dueMs), bytes);
}

void ControlUnitSim::sendStray(const QString& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const qint64 now = nowMs();
    // The stray line goes after every piece already due and ahead of every piece still waiting, so
    // it can arrive between queued replies. It does not pass through enqueue, so holding does not
    // catch it.
    auto at = outgoing_.begin();
    while (at != outgoing_.end() && at->dueMs <= now)
        ++at;
    const QByteArray bytes = frame(text);
    outgoing_.insert(at, {now, bytes});
    sentRecord_.append({now, bytes});
    wakeLoop();
}

void ControlUnitSim::sendProbe()
{
    sendRaw(QByteArrayLiteral("#?\r"));
}

void ControlUnitSim::sendLoneXoff(const QString& lineAfter)
{
    // The 0x13 byte goes alone, and it is followed by a framed line only when lineAfter is not
    // empty.
    sendRaw(QByteArray(1, char(0x13)) + (lineAfter.isEmpty() ? QByteArray() : frame(lineAfter)));
}

void ControlUnitSim::cutNextLine(const QString& prefix, int keep, int quietMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Arms a single cut; handleBytes clears cutPrefix_ when it fires.
    cutPrefix_ = prefix.toLatin1();
    cutKeep_ = keep;
    cutQuietMs_ = quietMs;
}

void ControlUnitSim::writeGarbage(int n)
{
    QByteArray g;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < n; ++i) {
            // A simple generator with its own seed, so the same calls give the same garbage; 0x11
            // and 0x13 become '?' so the garbage never reads as flow control.
            garbageSeed_ = garbageSeed_ * 1103515245u + 12345u;
            char c = char((garbageSeed_ >> 16) & 0xFF);
            if (c == 0x11 || c == 0x13)
                c = '?';
            g.append(c);
        }
    }
    sendRaw(g);
}

QList<ControlUnitSim::Received> ControlUnitSim::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

QList<QString> ControlUnitSim::goodSentences() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<QString> out;
    for (const Received& r : record_)
        if (r.good)
            out.append(r.sentence);
    return out;
}

QList<ControlUnitSim::Sent> ControlUnitSim::sent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sentRecord_;
}

qint64 ControlUnitSim::lineLeftMs(const QString& prefix, qint64 fromMs) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const QByteArray wanted = prefix.toLatin1();
    QByteArray line;
    // Rebuilds lines from the pieces that left, across piece borders. It returns the departure
    // time of the piece holding the CR of the first matching line that ended at or after fromMs,
    // or -1.
    for (const Sent& piece : departed_) {
        for (const char c : piece.bytes) {
            if (c != '\r') {
                line.append(c);
                continue;
            }
            // Only the piece holding the CR is checked against fromMs; earlier pieces of the same
            // line may have left before it.
            if (piece.ms >= fromMs && line.startsWith(wanted))
                return piece.ms;
            line.clear();
        }
    }
    return -1;
}

void ControlUnitSim::clearReceived()
{
    std::lock_guard<std::mutex> lock(mutex_);
    record_.clear();
    sentRecord_.clear();
    departed_.clear();
}

qint64 ControlUnitSim::toolBytesSoFar() const
{
    // What waits in the port first, then what was read: a byte read in
    // between counts twice, never not at all.
    int inPort = 0;
    // Read without the port's lock; a closed port or a failed FIONREAD counts nothing waiting.
    const int fd = masterFd_;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &inPort) != 0)
        inPort = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    return readBytes_ + inPort;
}

void ControlUnitSim::clearReceivedUpToNow()
{
    // The port's lock keeps the loop from reading between FIONREAD and setting recordFrom_, since
    // the loop reads and counts under this lock. Bytes already waiting are thus not recorded.
    std::lock_guard<std::mutex> ptyLock(ptyMutex_);
    int inPort = 0;
    if (pty_.isOpen() && ::ioctl(pty_.masterFd(), FIONREAD, &inPort) != 0)
        inPort = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    record_.clear();
    sentRecord_.clear();
    departed_.clear();
    // handleBytes records a byte only when its position in the stream is at least this value.
    recordFrom_ = readBytes_ + inPort;
}

void ControlUnitSim::countRead(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    readBytes_ += bytes.size();
}

bool ControlUnitSim::waitUntil(const std::function<bool(const QList<Received>&)>& pred, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // pred runs with mutex_ held, so it must not call the emulator's locking methods; it is
    // checked again after each new record.
    return recordChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(record_); });
}

bool ControlUnitSim::waitForSentence(const QString& prefix, int timeoutMs) const
{
    return waitUntil(
        [&](const QList<Received>& rec) {
            for (const Received& r : rec)
                if (r.good && r.sentence.startsWith(prefix))
                    return true;
            return false;
        },
        timeoutMs);
}

int ControlUnitSim::probeAnswerCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Received& r : record_)
        n += r.probeAnswer ? 1 : 0;
    return n;
}

void ControlUnitSim::setSilent(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = on;
}
void ControlUnitSim::dropNextReplies(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    dropNext_ = n;
}
void ControlUnitSim::setReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = ms;
}
void ControlUnitSim::setRepliesHeld(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    repliesHeld_ = on;
    // Releasing appends the held pieces after everything already queued with their old due times;
    // flushDue takes pieces from the front only, so they follow those pieces.
    if (on)
        return;
    for (Outgoing& o : heldReplies_)
        outgoing_.push_back(std::move(o));
    heldReplies_.clear();
    wakeLoop();
}
void ControlUnitSim::setCorruptChecksums(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    corruptAll_ = on;
}
void ControlUnitSim::corruptNextReplies(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    corruptNext_ = n;
}
void ControlUnitSim::setSplitReplies(int gapMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    splitGapMs_ = gapMs;
}
void ControlUnitSim::setPacing(bool on)
{
    // Both locks, matching the loop's reading of the knobs under the port's lock: bytes written
    // after this returns are handled the new way.
    std::lock_guard<std::mutex> lock(ptyMutex_);
    std::lock_guard<std::mutex> lock2(mutex_);
    pacing_ = on;
    wakeLoop();
}

void ControlUnitSim::setReadingStopped(bool on)
{
    std::lock_guard<std::mutex> lock(ptyMutex_);
    std::lock_guard<std::mutex> lock2(mutex_);
    readingStopped_ = on;
    wakeLoop();
}

void ControlUnitSim::vanish()
{
    std::lock_guard<std::mutex> lock(ptyMutex_);
    // The port goes, and queued replies, bytes on either wire and a partial line are dropped with
    // it.
    pty_.vanish();
    masterFd_ = pty_.masterFd();
    std::lock_guard<std::mutex> lock2(mutex_);
    outgoing_.clear();
    pending_.clear();
    outWire_.clear();
    inWire_.clear();
}

void ControlUnitSim::vanishAfter(const QString& name, int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The countdown drops on each good sentence with this name, in handleLine; at zero the loop
    // closes the port after taking the bytes already in it.
    vanishName_ = name;
    vanishCountdown_ = n;
    vanishDue_ = false;
}

bool ControlUnitSim::reappear()
{
    std::lock_guard<std::mutex> lock(ptyMutex_);
    // masterFd_ is refreshed for toolBytesSoFar, and the wake lets the loop wait on the new port.
    const bool ok = pty_.reappear();
    masterFd_ = pty_.masterFd();
    wakeLoop();
    return ok;
}

bool ControlUnitSim::isPresent() const
{
    std::lock_guard<std::mutex> lock(ptyMutex_);
    return pty_.isOpen();
}

// Writes what is due and returns the nanoseconds until it next needs to run. Paced, the return is
// the time until the 16th waiting byte (or the last one, if fewer) is through, counted from the
// wire's start time; with an empty wire it is kIdleNs.
qint64 ControlUnitSim::flushDue()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const qint64 now = nowNs();
        const bool due = !outgoing_.empty() && outgoing_.front().dueMs <= now / 1000000;
        // Paced, due pieces first join outWire_, and then only whole byte times are released.
        if (pacing_) {
            // Onto the wire after what is on it already, or when it became
            // due: an answer when its question was through, however late
            // this loop woke for it (the unit answers at once).
            while (due && !outgoing_.empty() && outgoing_.front().dueMs <= now / 1000000) {
                // An empty wire starts at the later of its previous start and min(now, max(end of
                // question, due)). With the question through at 10.2 ms, due at 10 ms and the loop
                // awake at 10.4 ms, it starts at 10.2 ms.
                if (outWire_.isEmpty())
                    outWireStartNs_ = std::max(
                        outWireStartNs_, std::min(now, std::max(inThroughNs_, outgoing_.front().dueMs * 1000000)));
                outWire_ += outgoing_.front().bytes;
                outgoing_.pop_front();
            }
            // A byte reaches the tool only once all of it has crossed.
            const qint64 through = std::min<qint64>(outWire_.size(), (now - outWireStartNs_) / kByteNs);
            if (through > 0) {
                const QByteArray bytes = outWire_.left(int(through));
                outWire_.remove(0, int(through));
                // The start moves by whole byte times, so the part of a byte still crossing
                // carries over to the next pass.
                outWireStartNs_ += through * kByteNs;
                // mutex_ is dropped before the port's lock, keeping the lock order ptyMutex_ then
                // mutex_.
                lock.unlock();
                {
                    std::lock_guard<std::mutex> ptyLock(ptyMutex_);
                    pty_.write(bytes);
                }
                lock.lock();
                // The loop stays awake for a while after this, waiting for the tool's next line.
                lastPacedOutNs_ = nowNs();
                departed_.append({lastPacedOutNs_ / 1000000, bytes});
                continue;
            }
            // Woken for a few bytes at a time, the last one exactly.
            return outWire_.isEmpty() ? kIdleNs
                                      : outWireStartNs_ + std::min<qint64>(outWire_.size(), 16) * kByteNs - now;
        }
        // The bytes still on the wire go back to the front as one piece due at 0, so they leave
        // first and in order.
        if (!outWire_.isEmpty()) { // pacing just switched off
            outgoing_.push_front({0, outWire_});
            outWire_.clear();
            continue;
        }
        if (!due)
            return kIdleNs;
        const QByteArray bytes = outgoing_.front().bytes;
        outgoing_.pop_front();
        // Pieces falling due while the cable is broken are discarded, not delayed.
        if (now < brokenUntilNs_)
            continue; // into no cable
        lock.unlock();
        {
            std::lock_guard<std::mutex> ptyLock(ptyMutex_);
            pty_.write(bytes);
        }
        lock.lock();
        departed_.append({nowMs(), bytes});
    }
}

qint64 ControlUnitSim::takeArrived()
{
    QByteArray bytes;
    qint64 wait = kIdleNs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const qint64 now = nowNs();
        // Paced, only whole byte times since the wire's start are released; unpaced, everything at
        // once.
        const qint64 through =
            pacing_ ? std::min<qint64>(inWire_.size(), (now - inWireStartNs_) / kByteNs) : inWire_.size();
        bytes = inWire_.left(int(through));
        inWire_.remove(0, int(through));
        inWireStartNs_ += through * kByteNs;
        // Records when the last released byte finished crossing; flushDue starts an answer no
        // earlier than this.
        if (through > 0)
            inThroughNs_ = pacing_ ? inWireStartNs_ : now;
        if (!inWire_.isEmpty())
            wait = inWireStartNs_ + std::min<qint64>(inWire_.size(), 16) * kByteNs - now;
    }
    // Handled outside the lock, because handleBytes takes mutex_ per byte and calls the bootloader
    // hook and handlers.
    if (!bytes.isEmpty())
        handleBytes(bytes);
    return wait;
}

qint64 ControlUnitSim::quietWaitNs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    qint64 dueMs = outgoing_.empty() ? std::numeric_limits<qint64>::max() : outgoing_.front().dueMs;
    // The earliest of the next queued piece and the deadlines of the current mode, debug lines and
    // noise. The boot deadline counts only until an update has begun.
    if (mode_ == Mode::AwaitingProbeAnswer || mode_ == Mode::Rebooting)
        dueMs = std::min(dueMs, modeDeadlineMs_);
    if (mode_ == Mode::Bootloader && !updateBegun_)
        dueMs = std::min(dueMs, bootDeadlineMs_);
    if (mode_ == Mode::Firmware && debugEveryMs_ > 0)
        dueMs = std::min(dueMs, nextDebugMs_);
    if (mode_ == Mode::Firmware && noiseUntilMs_ >= 0)
        dueMs = std::min(dueMs, nextNoiseMs_);
    const qint64 now = nowNs();
    // Capped at 20 ms, so a knob that does not wake the loop acts within that; a deadline already
    // passed gives 0.
    if (dueMs > now / 1000000 + kQuietNs / 1000000)
        return kQuietNs;
    return std::max<qint64>(0, dueMs * 1000000 - now);
}

void ControlUnitSim::loop()
{
    // Paced bytes go when they are through, not up to 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL);
    // Each pass handles arrivals first, so replies they cause can leave in the same pass, then
    // writes what is due and reads.
    while (running_) {
        tick();
        // What has arrived first, so that its replies leave in this pass.
        const qint64 inWaitNs = takeArrived();
        const qint64 waitNs = std::min(inWaitNs, flushDue());
        bool pace, reading, awake, open;
        int fd = -1;
        QByteArray in;
        {
            // The knobs are read under the port's lock, which setPacing and
            // setReadingStopped take too: bytes written after either returns
            // are read the new way.
            std::lock_guard<std::mutex> lock(ptyMutex_);
            {
                std::lock_guard<std::mutex> lock2(mutex_);
                pace = pacing_;
                reading = !readingStopped_;
                // Paced, the loop stays awake when the next byte is due within 150 us or an answer
                // left less than 4 ms ago.
                awake = pace && (waitNs <= kAwakeBeforeDueNs || nowNs() - lastPacedOutNs_ < kAwakeAfterAnswerNs);
            }
            open = reading && pty_.isOpen();
            fd = open ? pty_.masterFd() : -1;
            // Paced, the wait ends when the next bytes are through either way.
            if (open && pace)
                in = pty_.readWithinNs(awake ? 0 : std::clamp<qint64>(waitNs, 0, kIdleNs));
            // Counted under the port's lock, which clearReceivedUpToNow relies on.
            countRead(in);
        }
        if (!pace) {
            // Asleep without the port's lock, so that knobs and the port's
            // own calls never wait on it.
            const qint64 quietNs = quietWaitNs();
            // Unpaced, the loop sleeps until the port is readable, the wake fd is poked or the
            // quiet time ends.
            const Pty::Wait w = Pty::waitOn(fd, wakeFd_, quietNs);
            // A hung-up port would return at once each time; the short sleep, at most 2 ms, keeps
            // the loop from spinning.
            if (w == Pty::Wait::HungUp)
                std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<qint64>(quietNs, 2000000)));
            if (w != Pty::Wait::Readable)
                continue;
            {
                std::lock_guard<std::mutex> lock(ptyMutex_);
                {
                    std::lock_guard<std::mutex> lock2(mutex_);
                    // If pacing came on or reading stopped during the sleep, the bytes stay in the
                    // port for the next pass to read the new way.
                    if (pacing_ || readingStopped_)
                        continue;
                }
                in = pty_.read(0);
                countRead(in);
            }
            if (in.isEmpty())
                continue;
            handleBytes(in);
            bool due = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                due = vanishDue_;
                vanishDue_ = false;
            }
            // The port closes only after the bytes still waiting are read and handled, so the
            // sentence that armed the countdown and what followed it reach the unit.
            if (due) {
                // Bytes already in the line reached the unit before the cut;
                // the port closes right after they are taken.
                QByteArray rest;
                {
                    std::lock_guard<std::mutex> lock(ptyMutex_);
                    rest = pty_.read(0);
                    countRead(rest);
                    pty_.vanish();
                    masterFd_ = pty_.masterFd();
                }
                if (!rest.isEmpty())
                    handleBytes(rest);
                std::lock_guard<std::mutex> lock(mutex_);
                outgoing_.clear();
                pending_.clear();
                outWire_.clear();
                inWire_.clear();
            }
            continue;
        }
        // Nothing read while paced: yield while awake, sleep 1 ms while the port is closed or not
        // read, else go round to the timed read.
        if (in.isEmpty()) {
            if (awake && open) {
                std::this_thread::yield();
                continue;
            }
            if (!open)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The bytes start across the wire when they are written, or after
        // those still on it.
        std::lock_guard<std::mutex> lock(mutex_);
        // Bytes start crossing when they are read, or when the bytes before them have crossed.
        if (inWire_.isEmpty())
            inWireStartNs_ = std::max(inWireStartNs_, nowNs());
        inWire_ += in;
    }
}

void ControlUnitSim::handleBytes(const QByteArray& bytes)
{
    for (char c : bytes) {
        BootloaderByteHook hook;
        bool recorded;
        qint64 streamEnd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The hook is taken only in Bootloader mode, and it is called outside the lock because
            // it calls back into the emulator.
            if (mode_ == Mode::Bootloader)
                hook = bootHook_;
            // recorded compares the byte's position with recordFrom_; streamEnd is the count
            // including this byte.
            recorded = takenBytes_++ >= recordFrom_;
            streamEnd = takenBytes_;
        }
        // A byte the bootloader takes marks the update as begun, which stops the boot deadline in
        // tick.
        if (hook && hook(*this, c)) {
            std::lock_guard<std::mutex> lock(mutex_);
            updateBegun_ = true;
            continue;
        }
        if (c == 0x11 || c == 0x13) // flow control, not data
            continue;
        bool atLineStart;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // During a cable break, a partial line is lost and each further byte is dropped.
            if (nowNs() < brokenUntilNs_) {
                pending_.clear(); // a line cut in two reaches neither unit whole
                continue;
            }
            // After a cut, bytes are dropped while they come closer together than cutQuietMs_. The
            // first byte after such a gap is kept and ends the cut.
            if (cutDropping_) {
                const qint64 now = nowNs();
                const bool quietSince = now - cutLastNs_ >= qint64(cutQuietMs_) * 1000000;
                cutLastNs_ = now;
                if (!quietSince)
                    continue;
                cutDropping_ = false;
            }
            // '#' counts as a probe answer only with no partial line pending.
            atLineStart = pending_.isEmpty();
        }
        if (c == '#' && atLineStart) {
            // The tool's answer to "#?": one raw byte, no line end.
            std::lock_guard<std::mutex> lock(mutex_);
            // The switch happens only while a probe is awaited, but the answer is recorded in any
            // mode; the '#' never enters pending_.
            if (mode_ == Mode::AwaitingProbeAnswer) {
                mode_ = Mode::Bootloader;
                updateBegun_ = false;
                bootDeadlineMs_ = nowMs() + bootloaderWaitMsLocked();
            }
            Received r;
            r.ns = nowNs();
            r.ms = r.ns / 1000000;
            r.raw = QByteArrayLiteral("#");
            r.probeAnswer = true;
            r.streamEnd = streamEnd;
            if (recorded) {
                record_.append(r);
                recordChanged_.notify_all();
            }
            continue;
        }
        // CR and LF both end a line; a CRLF pair gives one line, because the empty second line is
        // skipped.
        if (c == '\r' || c == '\n') {
            QByteArray line;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                line.swap(pending_);
            }
            if (!line.isEmpty())
                handleLine(line, recorded, streamEnd);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.append(c);
        // The cut fires when the partial line reaches cutKeep_ bytes and starts with the prefix.
        // With prefix "CF2" and keep 5 it fires after "CF2,0", and an XOFF byte is queued back to
        // the tool.
        if (!cutPrefix_.isEmpty() && pending_.size() == cutKeep_ && pending_.startsWith(cutPrefix_)) {
            cutPrefix_.clear();
            cutDropping_ = true;
            cutLastNs_ = nowNs();
            enqueue(outgoing_.empty() ? nowMs() : std::max(nowMs(), outgoing_.back().dueMs), QByteArray(1, char(0x13)));
        }
    }
}

void ControlUnitSim::handleLine(const QByteArray& line, bool recorded, qint64 streamEnd)
{
    Received r;
    r.ns = nowNs();
    r.ms = r.ns / 1000000;
    r.raw = line;
    r.streamEnd = streamEnd;
    const int n = line.size();
    // A good line ends in a comma and two hex digits. For "VR1,?,3A" the CRC covers "VR1,?," and
    // the sentence is "VR1,?".
    if (n >= 3 && line[n - 3] == ',' && isHex(line[n - 2]) && isHex(line[n - 1])) {
        bool ok = false;
        const int sum = line.right(2).toInt(&ok, 16);
        if (ok && sum == deviceCrc(line.left(n - 2))) {
            r.good = true;
            r.sentence = QString::fromLatin1(line.left(n - 3));
        }
    }
    Handler handler;
    Sentence s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // While switched off, lines are neither recorded nor handled.
        if (off_)
            return;
        // Lines with a bad checksum are recorded too, with good false.
        if (recorded) {
            record_.append(r);
            recordChanged_.notify_all();
        }
        if (!r.good)
            return;
        s.text = r.sentence;
        s.fields = r.sentence.split(QLatin1Char(','));
        s.name = s.fields.takeFirst();
        // A non-positive countdown is off; only a countdown that falls from 1 to 0 arms the cut.
        if (vanishCountdown_ > 0 && s.name == vanishName_ && --vanishCountdown_ == 0)
            vanishDue_ = true;
        // The one-shot restart: rebootLocked resets login and config mode, the banner goes out at
        // once, and the sentence is still handled below.
        if (!restartOnNext_.isEmpty() && mode_ == Mode::Firmware && s.text.startsWith(restartOnNext_)) {
            restartOnNext_.clear();
            rebootLocked(0);
            mode_ = Mode::Firmware;
            replyLocked(bannerText());
        }
        // Outside Firmware this answers or swallows the sentence, so the handlers see only
        // firmware traffic.
        if (handleOutsideFirmware(s))
            return;
        handler = handlers_.value(s.name);
    }
    // Called without mutex_, since the handlers take it themselves.
    if (handler)
        handler(*this, s);
}

// --- device behaviour

namespace {
// The tool's answer to a challenge, computed here on the device's side.
quint16 expectedResponse(quint16 challenge)
{
    // The challenge xored with a fixed 16-bit key, so xoring the response with the same key gives
    // the challenge back.
    const quint16 key = quint16((0x2D << 8) | 0x91);
    return quint16(challenge ^ key);
}

QString hex(quint32 v, int digits)
{
    return QString::number(v, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

bool isHexText(const QString& t)
{
    if (t.isEmpty())
        return false;
    for (QChar c : t)
        if (!isHex(c.toLatin1()))
            return false;
    return true;
}
} // namespace

void ControlUnitSim::rebootLocked(qint64 silenceMs)
{
    // A negative silenceMs leaves the unit rebooting until switchOn or setMode; 0 ends the reboot
    // on the next tick.
    mode_ = Mode::Rebooting;
    bootDeadlineMs_ = std::numeric_limits<qint64>::max();
    modeDeadlineMs_ = silenceMs < 0 ? std::numeric_limits<qint64>::max() : nowMs() + silenceMs;
    configMode_ = false;
    // Logs out to the highest level open without a password; CAN filters and parameters are left
    // as they are.
    loginLevel_ = openLevelLocked();
    challengeIssued_ = false;
    wakeLoop();
}

int ControlUnitSim::openLevelLocked() const
{
    // A level without a password is open from the start.
    int level = 0;
    // Counts up from level 1 while the passwords are empty: {1:"", 2:"2222"} gives 1, and
    // {1:"1111"} gives 0. A level missing from the map stops the count.
    while (passwords_.contains(level + 1) && passwords_.value(level + 1).isEmpty())
        ++level;
    return level;
}

void ControlUnitSim::tick()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const qint64 now = nowMs();
    // A probe with no answer by its deadline ends the reboot at once, so the same tick sends the
    // banner.
    if (mode_ == Mode::AwaitingProbeAnswer && now >= modeDeadlineMs_)
        rebootLocked(0);
    // Only before the first bootloader byte is taken; once an update has begun the unit stays in
    // its bootloader.
    if (mode_ == Mode::Bootloader && !updateBegun_ && now >= bootDeadlineMs_)
        rebootLocked(rebootMs_);
    if (mode_ == Mode::Rebooting && now >= modeDeadlineMs_) {
        mode_ = Mode::Firmware;
        replyLocked(bannerText());
    }
    if (mode_ != Mode::Firmware)
        return;
    if (debugEveryMs_ > 0 && now >= nextDebugMs_) {
        nextDebugMs_ = now + debugEveryMs_;
        replyLocked(QStringLiteral("DB1,CAN1 bus-off recovered"));
    }
    // Catches up: a loop 10 ms late with a 2 ms gap emits about five lines in one tick. The line
    // due at or after the end time is not sent.
    while (noiseUntilMs_ >= 0 && now >= nextNoiseMs_) {
        if (now >= noiseUntilMs_) {
            noiseUntilMs_ = -1;
            break;
        }
        nextNoiseMs_ += noiseGapMs_;
        replyLocked(noiseLine(&noiseSeed_));
    }
}

void ControlUnitSim::sendDebugLine(const QString& text)
{
    reply(QStringLiteral("DB1,") + text);
}

void ControlUnitSim::setDebugLineEveryMs(int everyMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // 0 or a negative period turns debug lines off; the first line comes one period from now.
    debugEveryMs_ = std::max(0, everyMs);
    nextDebugMs_ = nowMs() + debugEveryMs_;
    wakeLoop();
}

void ControlUnitSim::sendNoise(int durationMs, int gapMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The first noise line is due at once. A duration of 0 sets the end to the start, so tick ends
    // the noise with no line.
    noiseGapMs_ = std::max(1, gapMs);
    nextNoiseMs_ = nowMs();
    noiseUntilMs_ = nextNoiseMs_ + std::max(0, durationMs);
    wakeLoop();
}

bool ControlUnitSim::noiseRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return noiseUntilMs_ >= 0;
}

QString ControlUnitSim::noiseLine(quint32* seed)
{
    // Each draw steps a linear congruential seed and takes bits 8..31 modulo the range, so one
    // seed always gives the same lines.
    auto next = [seed](quint32 range) {
        *seed = *seed * 1103515245u + 12345u;
        return ((*seed >> 8) & 0xFFFFFF) % range;
    };
    auto hex = [&](int digits) {
        QString t;
        for (int i = 0; i < digits; ++i)
            t += QLatin1Char("0123456789ABCDEF"[next(16)]);
        return t;
    };
    // Random fields: printable, never a comma (that would only make more
    // fields) and never the banner's text.
    auto field = [&]() {
        // 0 to 8 printable characters from 0x20 to 0x7E; a comma becomes '.'.
        QString t;
        const int n = int(next(9));
        for (int i = 0; i < n; ++i) {
            char c = char(0x20 + next(0x5F));
            t += QLatin1Char(c == ',' ? '.' : c);
        }
        return t;
    };
    // Noise never says the same twice: a version reply of its own is each
    // time another (its serial or version random).
    auto someField = [&]() { return field() + hex(8); };
    // Eight cases in all, and the default covers the last three, so about three lines in eight
    // carry other sentence names.
    switch (next(8)) {
    case 0: // another unit's serial
        return QStringLiteral("VR1,BMS2,%1,2.1.4.2").arg(hex(8));
    case 1: // no serial
        return QStringLiteral("VR1,BMS2,,%1").arg(next(2) ? hex(8) : QStringLiteral("2.1.4.") + hex(8));
    case 2: // a version that does not read, or an old one, under some serial
        return QStringLiteral("VR1,BMS%1,%2,%3")
            .arg(next(3) + 1)
            .arg(hex(8))
            .arg(next(2) ? QStringLiteral("1.x") : QStringLiteral("1.%1.%2").arg(next(10)).arg(next(10)));
    case 3:
        return QStringLiteral("VR1,%1,%2,%3").arg(field(), someField(), someField());
    case 4:
        return QStringLiteral("DB1,") + field();
    default: {
        static const char* const kNames[] = {"ST1", "BV1", "TD1", "XQ7", "ZZ1"};
        QString line = QLatin1String(kNames[next(5)]);
        const int fields = int(next(6)) + 1;
        for (int i = 0; i < fields; ++i)
            line += QLatin1Char(',') + (next(2) ? hex(int(next(8)) + 1) : field());
        return line;
    }
    }
}

bool ControlUnitSim::handleOutsideFirmware(const Sentence& s)
{
    // Rebooting and AwaitingProbeAnswer swallow every sentence; in the bootloader only "VR1,?" and
    // RS1 are acted on.
    switch (mode_) {
    case Mode::Firmware:
        return false;
    case Mode::Rebooting:
    case Mode::AwaitingProbeAnswer:
        return true;
    case Mode::Bootloader:
        break;
    }
    if (s.name == QLatin1String("VR1") && s.fields.value(0) == QLatin1String("?")) {
        QStringList f = versionReply_.split(QLatin1Char(','));
        // The bootloader's reply keeps the kind and serial but carries bootVersion_ in place of
        // the firmware version.
        replyLocked(QStringLiteral("VR1,%1,%2,%3").arg(f.value(1), f.value(2), bootVersion_));
    } else if (s.name == QLatin1String("RS1")) {
        rebootLocked(rebootMs_);
    }
    return true;
}

void ControlUnitSim::installDeviceHandlers()
{
    using S = ControlUnitSim;
    // With no feature reply set, the query goes unanswered.
    setHandler(QStringLiteral("FP1"), [](S& sim, const Sentence& s) {
        std::lock_guard<std::mutex> lock(sim.mutex_);
        if (s.fields.value(0) == QLatin1String("?") && !sim.featureReply_.isEmpty())
            sim.replyLocked(sim.featureReply_);
    });
    // Handlers run outside mutex_, so each one takes it and replies through replyLocked.
    setHandler(QStringLiteral("CF2"), [](S& sim, const Sentence& s) {
        std::lock_guard<std::mutex> lock(sim.mutex_);
        const QString idText = s.fields.value(0), value = s.fields.value(1);
        bool ok = false;
        const uint id = idText.toUInt(&ok, 16);
        if (!ok || idText.size() != 4 || s.fields.size() != 2)
            return;
        // Bits 8 and 9 of the four-digit id choose the value's width; 3 has none.
        const int code = (id >> 8) & 3;
        if (code == 3)
            return; // no such width
        // Code 0, 1 or 2 gives 2, 4 or 8 hex digits: id 0215 is code 2, so its values have 8
        // digits.
        const int digits = 2 << code;
        // A query for an unknown id gets no reply.
        if (value == QLatin1String("?")) {
            if (sim.params_.contains(quint16(id)))
                sim.replyLocked(QStringLiteral("CF2,%1,%2").arg(idText, hex(sim.params_.value(quint16(id)), digits)));
            return;
        }
        // Ignored writes get no reply and are not counted.
        if (sim.paramWritesIgnored_)
            return;
        // A value of the wrong width or with a non-hex character is counted as rejected and not
        // answered.
        if (value.size() != digits || !isHexText(value)) {
            ++sim.rejectedParamWrites_;
            return;
        }
        // A refused write to a known id answers with the value kept; an unknown id gets silence
        // and is not counted.
        if (sim.allWritesRefused_ || sim.refusedWriteIds_.contains(quint16(id))) {
            if (!sim.params_.contains(quint16(id)))
                return;
            ++sim.refusedWrites_;
            sim.replyLocked(QStringLiteral("CF2,%1,%2").arg(idText, hex(sim.params_.value(quint16(id)), digits)));
            return;
        }
        // A write to an id not yet known creates it, and the echo is upper-case.
        sim.params_[quint16(id)] = value.toUInt(nullptr, 16);
        sim.replyLocked(QStringLiteral("CF2,%1,%2").arg(idText, value.toUpper()));
    });
    setHandler(QStringLiteral("CM1"), [](S& sim, const Sentence& s) {
        std::lock_guard<std::mutex> lock(sim.mutex_);
        const QString f = s.fields.value(0);
        // Unconfirmed, the sentence goes unanswered; leaving needs its own confirmation on top.
        if (!sim.configConfirmed_ || (f != QLatin1String("1") && f != QLatin1String("0")))
            return;
        if (f == QLatin1String("0") && !sim.leaveConfirmed_)
            return;
        sim.configMode_ = f == QLatin1String("1");
        // Entering through CM1 empties the filter list, and passesCanFilter then lets every frame
        // through.
        if (sim.configMode_)
            sim.canFilters_.clear(); // the plain mode passes every frame
        sim.replyLocked(QStringLiteral("CM1,0%1").arg(sim.configMode_ ? 1 : 0));
    });
    setHandler(QStringLiteral("CM2"), [](S& sim, const Sentence& s) {
        std::lock_guard<std::mutex> lock(sim.mutex_);
        const QString f = s.fields.value(0);
        if (f == QLatin1String("?")) {
            // A fixed challenge, when one is set, takes the place of the next value of the
            // sequence.
            if (sim.fixedChallenge_ >= 0) {
                sim.challenge_ = quint16(sim.fixedChallenge_);
            } else {
                sim.challengeSeq_ = quint16(sim.challengeSeq_ * 25173u + 13849u);
                sim.challenge_ = sim.challengeSeq_;
            }
            // The challenge stays issued for further attempts until a reboot or unit swap clears
            // it.
            sim.challengeIssued_ = true;
            sim.replyLocked(QStringLiteral("CM2,0%1,%2").arg(sim.configMode_ ? 1 : 0).arg(hex(sim.challenge_, 4)));
            return;
        }
        const bool enter = f == QLatin1String("1");
        if (!enter && f != QLatin1String("0"))
            return;
        const QString r = s.fields.value(1);
        // The response must be four hex digits equal to the challenge xored with the key.
        const bool goodResponse = sim.challengeIssued_ && r.size() == 4 && isHexText(r)
                                  && quint16(r.toUInt(nullptr, 16)) == expectedResponse(sim.challenge_);
        // Entering takes seven fields (mode, response and five filter words), leaving takes two.
        const bool goodShape = enter ? s.fields.size() == 7 : s.fields.size() == 2;
        if (!goodResponse || !goodShape) {
            ++sim.badChallenges_;
            sim.replyLocked(QStringLiteral("CM2,0%1").arg(sim.configMode_ ? 1 : 0));
            return;
        }
        // A good response without the confirmation gets no reply; a bad one still gets the current
        // mode back.
        if (!sim.configConfirmed_ || (!enter && !sim.leaveConfirmed_))
            return;
        sim.configMode_ = enter;
        if (enter) {
            sim.canFilters_.clear();
            // Fields 2..6 become the five filter words that passesCanFilter reads.
            for (int i = 2; i < 7; ++i)
                sim.canFilters_.append(s.fields.value(i).toUInt(nullptr, 16));
        }
        sim.replyLocked(QStringLiteral("CM2,0%1").arg(enter ? 1 : 0));
    });
    setHandler(QStringLiteral("PW1"), [](S& sim, const Sentence& s) {
        std::lock_guard<std::mutex> lock(sim.mutex_);
        // The password may itself hold commas: take everything after the name.
        const QString given = s.text.mid(4);
        if (given == QLatin1String("?")) {
            sim.replyLocked(QStringLiteral("PW1,%1").arg(sim.loginLevel_));
            return;
        }
        // "PW1," logs out; a wrong password leaves the level where it was.
        int level = given.isEmpty() ? 0 : -1;
        // Takes the highest level whose password matches. An empty password never matches, and
        // "PW1," alone logs out to level 0.
        for (auto it = sim.passwords_.cbegin(); it != sim.passwords_.cend(); ++it)
            if (!given.isEmpty() && it.value() == given)
                level = std::max(level, it.key());
        // A wrong password leaves the level where it was, and the reply still reports it.
        if (level >= 0)
            sim.loginLevel_ = level;
        sim.replyLocked(QStringLiteral("PW1,%1").arg(sim.loginLevel_));
    });
    setHandler(QStringLiteral("PW2"), [](S& sim, const Sentence& s) {
        std::lock_guard<std::mutex> lock(sim.mutex_);
        // "PW2,<password>" sets the password of the level logged in at; an
        // empty one takes the password off that level. The password may
        // itself hold commas: take everything after the name.
        const QString password = s.text.mid(4);
        const int level = sim.loginLevel_;
        // Level 0 can never change a password; a new one must be 4 to 8 characters, or empty.
        const bool allowed = !sim.passwordChangesRefused_ && level >= 1
                             && (password.isEmpty() || (password.size() >= 4 && password.size() <= 8));
        if (allowed)
            sim.passwords_[level] = password;
        sim.replyLocked(QStringLiteral("PW2,%1").arg(allowed ? 1 : 0));
    });
    setHandler(QStringLiteral("RS1"), [](S& sim, const Sentence&) {
        std::lock_guard<std::mutex> lock(sim.mutex_);
        // Without bootloader entry, RS1 is a plain reboot that ends in the banner.
        if (!sim.bootloaderEntry_) {
            sim.rebootLocked(sim.rebootMs_);
            return;
        }
        // The bootloader starts, asks "#?" and waits a moment for "#".
        sim.rebootLocked(-1);
        // The unit waits for the probe answer; Rebooting came first so that login and config mode
        // are reset.
        sim.mode_ = Mode::AwaitingProbeAnswer;
        // The probe leaves 100 ms on, or after queued replies. Without a '#' 1 s after that, tick
        // reboots it into its firmware.
        const qint64 probeAt = sim.nowMs() + 100;
        sim.enqueue(std::max(probeAt, sim.outgoing_.empty() ? probeAt : sim.outgoing_.back().dueMs),
                    QByteArrayLiteral("#?\r"));
        sim.modeDeadlineMs_ = probeAt + 1000;
    });
    setHandler(QStringLiteral("FD1"), [](S& sim, const Sentence&) { sim.factoryReset(); });
}

void ControlUnitSim::factoryReset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++factoryResets_;
    params_ = factoryParams_;
    // Parameters return to those held as factory values; with the hang knob the unit stays
    // rebooting until switched on again.
    rebootLocked(factoryResetHangs_ ? -1 : rebootMs_);
}

// A new unit behind the same port: its serial changes and login, config mode, filters and
// challenge reset, but mode and parameters stay.
void ControlUnitSim::swapUnit(const QString& serial)
{
    std::lock_guard<std::mutex> lock(mutex_);
    setVersionFieldLocked(2, serial);
    configMode_ = false;
    canFilters_.clear();
    challengeIssued_ = false;
    loginLevel_ = openLevelLocked();
}

void ControlUnitSim::swapUnit(const QString& serial, int breakMs)
{
    swapUnit(serial);
    std::lock_guard<std::mutex> lock(mutex_);
    // For the break, handleBytes drops line bytes and flushDue drops pieces falling due; what is
    // queued or on the outgoing wire is lost now.
    brokenUntilNs_ = nowNs() + qint64(breakMs) * 1000000;
    outgoing_.clear();
    heldReplies_.clear();
    outWire_.clear();
    pending_.clear();
}

QString ControlUnitSim::serial() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return versionReply_.section(QLatin1Char(','), 2, 2);
}

void ControlUnitSim::restart()
{
    std::lock_guard<std::mutex> lock(mutex_);
    rebootLocked(rebootMs_);
}

void ControlUnitSim::restartOnNext(const QString& prefix)
{
    std::lock_guard<std::mutex> lock(mutex_);
    restartOnNext_ = prefix;
}

void ControlUnitSim::switchOff()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // While off, handleLine ignores every line, and the unit stays rebooting because of
    // rebootLocked(-1).
    off_ = true;
    outgoing_.clear();
    rebootLocked(-1);
}

void ControlUnitSim::switchOn()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!off_)
        return;
    off_ = false;
    // Switching on ends the reboot on the next tick, which sends the banner.
    rebootLocked(0);
}

ControlUnitSim::Mode ControlUnitSim::mode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}
void ControlUnitSim::setMode(Mode mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    // The deadline counts for Rebooting and AwaitingProbeAnswer; with the boot deadline cleared,
    // Bootloader set here never times out.
    modeDeadlineMs_ = nowMs() + rebootMs_;
    bootDeadlineMs_ = std::numeric_limits<qint64>::max();
}
void ControlUnitSim::setBootVersion(const QString& version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bootVersion_ = version;
}
void ControlUnitSim::setRebootMs(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rebootMs_ = ms;
}
// handleBytes calls the hook only while the mode is Bootloader; an empty hook takes no bytes.
void ControlUnitSim::setBootloaderByteHook(BootloaderByteHook hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bootHook_ = std::move(hook);
}

void ControlUnitSim::setBootloaderWaitMs(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bootWaitMs_ = ms;
}
int ControlUnitSim::bootloaderWaitMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bootloaderWaitMsLocked();
}
int ControlUnitSim::bootloaderWaitMsLocked() const
{
    // A negative value picks the default by kind: 30000 ms for "BMS3", 5000 ms for any other.
    if (bootWaitMs_ >= 0)
        return bootWaitMs_;
    // The "BMS3" update first starts a CANopen download, so it begins later.
    return versionReply_.section(QLatin1Char(','), 1, 1) == QLatin1String("BMS3") ? 30000 : 5000;
}
bool ControlUnitSim::updateBegun() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return updateBegun_;
}

void ControlUnitSim::setBootloaderEntry(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bootloaderEntry_ = on;
}
void ControlUnitSim::setFeatureBitmap(int count, const QList<quint32>& words)
{
    QString t = QStringLiteral("FP1");
    // A negative count leaves out the count field. Count 40 with words {5, 1} gives
    // "FP1,28,00000005,00000001".
    if (count >= 0)
        t += QLatin1Char(',') + hex(quint32(count), 2);
    for (quint32 w : words)
        t += QLatin1Char(',') + hex(w, 8);
    setFeatureReplyText(t);
}
void ControlUnitSim::setFeatureReplyText(const QString& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    featureReply_ = text;
}
namespace {
// One factory parameter: its id, its value and a comma-separated list of feature numbers.
struct FactoryParam
{
    quint16 id;
    quint32 value;
    const char* features;
};
const FactoryParam kFactoryParams[] = {
#include "FactoryConfiguration.inc"
};
} // namespace

// With an id listed twice, the later entry's value is kept.
QMap<quint16, quint32> ControlUnitSim::factoryConfiguration()
{
    QMap<quint16, quint32> out;
    for (const FactoryParam& p : kFactoryParams)
        out.insert(p.id, p.value);
    return out;
}

// Sorted, each feature once; empty items in a list are skipped.
QList<int> ControlUnitSim::factoryFeatures()
{
    QSet<int> set;
    for (const FactoryParam& p : kFactoryParams)
        for (const QString& f : QString::fromLatin1(p.features).split(QLatin1Char(','), Qt::SkipEmptyParts))
            set.insert(f.toInt());
    QList<int> out = set.values();
    std::sort(out.begin(), out.end());
    return out;
}

// Needs at least one feature in the table. Feature f sets bit f % 32 of word f / 32: features {3,
// 33} give words {0x8, 0x2} and count 34.
void ControlUnitSim::holdFactoryConfiguration()
{
    const QList<int> features = factoryFeatures();
    QList<quint32> words;
    while (words.size() <= features.last() / 32)
        words.append(0u);
    for (int f : features)
        words[f / 32] |= 1u << (f % 32);
    setFeatureBitmap(features.last() + 1, words);
    std::lock_guard<std::mutex> lock(mutex_);
    params_ = factoryConfiguration();
    factoryParams_ = params_;
}

// Changes only the current value, so a factory reset brings back the old one; setParam changes
// both.
void ControlUnitSim::changeParam(quint16 id, quint32 value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    params_[id] = value;
}

QMap<quint16, quint32> ControlUnitSim::params() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return params_;
}

void ControlUnitSim::setParam(quint16 id, quint32 value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    params_[id] = value;
    factoryParams_[id] = value;
}
bool ControlUnitSim::hasParam(quint16 id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return params_.contains(id);
}
quint32 ControlUnitSim::param(quint16 id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return params_.value(id);
}
void ControlUnitSim::setParamWritesIgnored(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    paramWritesIgnored_ = on;
}
void ControlUnitSim::setParamWritesRefused(const QList<quint16>& ids)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refusedWriteIds_ = QSet<quint16>(ids.begin(), ids.end());
}
void ControlUnitSim::setAllParamWritesRefused(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    allWritesRefused_ = on;
}
int ControlUnitSim::refusedParamWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refusedWrites_;
}
int ControlUnitSim::rejectedParamWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rejectedParamWrites_;
}
bool ControlUnitSim::configMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return configMode_;
}
void ControlUnitSim::setConfigModeConfirmed(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    configConfirmed_ = on;
}

void ControlUnitSim::setConfigModeLeaveConfirmed(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    leaveConfirmed_ = on;
}
void ControlUnitSim::setChallengeValue(quint16 value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fixedChallenge_ = value;
}
QList<quint32> ControlUnitSim::canFilters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return canFilters_;
}
// Word 0 holds the kind in bit 31 and the mask in the low 11 or 29 bits; words 1..4 are accepted
// ids. With mask 0x7F0, id 0x123 matches word 0x120, since both give 0x120.
bool ControlUnitSim::passesCanFilter(const QList<quint32>& words, quint32 id, bool extended)
{
    // A list that is not five words long, an empty one included, lets every frame pass.
    if (words.size() != 5)
        return true;
    // A frame of the other kind than the filter's passes unfiltered.
    const bool forExtended = words.at(0) & 0x80000000u;
    if (forExtended != extended)
        return true;
    const quint32 mask = words.at(0) & (extended ? 0x1FFFFFFFu : 0x7FFu);
    for (int i = 1; i < 5; ++i)
        if ((id & mask) == (words.at(i) & mask))
            return true;
    return false;
}
bool ControlUnitSim::forwardsCanFrame(quint32 id, bool extended) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Outside config mode every frame is forwarded.
    return !configMode_ || passesCanFilter(canFilters_, id, extended);
}
int ControlUnitSim::badChallengeResponses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return badChallenges_;
}
void ControlUnitSim::setPasswordChangesRefused(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    passwordChangesRefused_ = on;
}
void ControlUnitSim::setPassword(int level, const QString& password)
{
    std::lock_guard<std::mutex> lock(mutex_);
    passwords_[level] = password;
}
QString ControlUnitSim::password(int level) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return passwords_.value(level);
}
int ControlUnitSim::loginLevel() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loginLevel_;
}
void ControlUnitSim::setLoginLevel(int level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    loginLevel_ = level;
}
void ControlUnitSim::setFactoryResetHangs(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    factoryResetHangs_ = on;
}
int ControlUnitSim::factoryResets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return factoryResets_;
}
