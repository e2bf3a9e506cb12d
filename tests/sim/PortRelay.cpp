/*
 * Relays bytes between a tool-facing pty and whichever of several device ports the simulated cable
 * is plugged into, all on one background thread that start() launches and stop() joins. Control
 * calls such as plugInto(), moveTo() and setLatencyMs() run on other threads and touch only
 * atomics, waking the loop through an eventfd. The line watchers armed by leaveAfter() and
 * leaveAfterReply() share their state with the loop under leaveMutex_. Each pass of the loop
 * completes a move that has fallen due, sleeps in poll() until bytes arrive or the next due time
 * comes, then passes the tool's bytes to the plugged device and that device's bytes, possibly
 * delayed, back to the tool.
 */
#include "PortRelay.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
// Every due time in the relay uses this monotonic clock, so a wall-clock change cannot move a
// pending move or held bytes.
qint64 nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

PortRelay::~PortRelay()
{
    // Joins the loop thread before pty_, devices_ and wakeFd_, which the loop uses, are destroyed.
    stop();
}

bool PortRelay::start(const QStringList& devicePaths, const QString& linkPath)
{
    for (const QString& path : devicePaths) {
        // Each device port is non-blocking, so one silent or full port cannot stall the single
        // loop thread. Its position in devicePaths becomes its device index for plugInto().
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Closes the ports opened so far; no thread has started and wakeFd_ is still -1, so
            // only the closes do anything.
            stop();
            return false;
        }
        termios tio{};
        tcgetattr(fd, &tio);
        // Raw mode turns off echo, line editing and CR/LF translation, so bytes pass unchanged.
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        devices_.append(fd);
    }
    if (!pty_.open(linkPath)) {
        stop();
        return false;
    }
    // The eventfd is non-blocking, so poke() cannot block on a full counter and the loop's drain
    // cannot hang.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        stop();
        return false;
    }
    // Set before the thread starts, so the loop's first check sees true.
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void PortRelay::stop()
{
    // running_ is cleared before poke(), so a loop asleep in poll() with no timeout wakes, sees
    // false and exits; writeAll() also stops retrying. The descriptors are closed only after the
    // join, so the loop never polls a closed or reused fd.
    running_ = false;
    poke();
    if (thread_.joinable())
        thread_.join();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    wakeFd_ = -1;
    for (int fd : qAsConst(devices_))
        ::close(fd);
    devices_.clear();
}

void PortRelay::plugInto(int device)
{
    // Clearing the pending move stops the loop from later overriding this choice with moveTarget_.
    moveDueNs_ = -1;
    plugged_ = device;
}

void PortRelay::moveTo(int device, int freeMs)
{
    plugged_ = -1;
    moveTarget_ = device;
    // Example: freeMs 250 at a steady time of 1,000,000,000 ns makes the move due at 1,250,000,000
    // ns.
    moveDueNs_ = nowNs() + qint64(freeMs) * 1000000;
    // Wakes the loop so it recomputes its poll timeout; with no traffic it could otherwise sleep
    // past the due time.
    poke();
}

void PortRelay::poke()
{
    const quint64 one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // Already poked (the counter is full): the loop wakes either way.
    }
}

void PortRelay::leaveAfter(const QByteArray& prefix, int n, int device, int freeMs)
{
    // A new call replaces the armed watch. An n of 0 or less never fires, because matching needs a
    // positive countdown.
    std::lock_guard<std::mutex> lock(leaveMutex_);
    leavePrefix_ = prefix;
    leaveCountdown_ = n;
    leaveDevice_ = device;
    leaveFreeMs_ = freeMs;
}

void PortRelay::leaveAfterReply(const QByteArray& prefix, int n, int device, int freeMs)
{
    std::lock_guard<std::mutex> lock(leaveMutex_);
    replyPrefix_ = prefix;
    replyCountdown_ = n;
    replyDevice_ = device;
    replyFreeMs_ = freeMs;
}

void PortRelay::leave(int device, int freeMs)
{
    // Device -1 unplugs at once with no delay; any other index goes through the timed move.
    if (device < 0)
        plugInto(-1);
    else
        moveTo(device, freeMs);
}

void PortRelay::passUnitBytes(const char* data, int size)
{
    // Runs on the loop thread. The line is built across reads in replyLine_, capped at 64 bytes,
    // which is enough for a prefix test. CR and LF both end a line, and an empty line is skipped,
    // so CRLF counts once.
    std::lock_guard<std::mutex> lock(leaveMutex_);
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            if (replyLine_.size() < 64)
                replyLine_.append(c);
            continue;
        }
        if (replyLine_.isEmpty())
            continue;
        const bool matches = replyCountdown_ > 0 && replyLine_.startsWith(replyPrefix_);
        replyLine_.clear();
        // Only matching lines decrement. Example with n=2: the first match takes 2 to 1 and
        // continues; the second takes 1 to 0 and fires.
        if (!matches || --replyCountdown_ > 0)
            continue;
        // The bytes up to and including the line end reach the tool before the cable leaves.
        passDeviceBytes(data, i + 1);
        leave(replyDevice_, replyFreeMs_);
        return; // the rest went into the void
    }
    passDeviceBytes(data, size);
}

void PortRelay::passToolBytes(const char* data, int size, int unit)
{
    // unit is the plugged device's fd, or -1. Lines are matched even with nothing plugged, but
    // linesPassed_ counts only lines that had a device to reach; from marks the first byte not yet
    // written.
    std::lock_guard<std::mutex> lock(leaveMutex_);
    int from = 0;
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            if (line_.size() < 64)
                line_.append(c);
            continue;
        }
        if (line_.isEmpty())
            continue;
        const bool matches = leaveCountdown_ > 0 && line_.startsWith(leavePrefix_);
        line_.clear();
        if (unit >= 0)
            ++linesPassed_;
        if (!matches || --leaveCountdown_ > 0)
            continue;
        // Writes from from through the terminator, so the matched line arrives whole. After this
        // unit is -1, and the rest of the buffer is dropped.
        if (unit >= 0)
            writeAll(unit, data + from, i + 1 - from);
        from = i + 1;
        leave(leaveDevice_, leaveFreeMs_);
        unit = -1; // the rest went with the cable
    }
    if (unit >= 0 && from < size)
        writeAll(unit, data + from, size - from);
}

bool PortRelay::writeAll(int fd, const char* data, int size)
{
    // Handles partial writes to a non-blocking fd: EAGAIN waits up to 20 ms for room, EINTR
    // retries, and a zero-byte write or any other error returns false. Clearing running_ ends the
    // loop, so a full port cannot hold up stop().
    int done = 0;
    while (done < size && running_) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n > 0) {
            done += int(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return done == size;
}

void PortRelay::passDeviceBytes(const char* data, int size)
{
    const qint64 latency = latencyNs_;
    // Bytes go straight through only with no latency and nothing held. Once anything is queued,
    // new bytes queue behind it even at zero latency, so their order is kept. Example: with 16 ms
    // latency, bytes read at t are due at t+16 ms.
    if (latency <= 0 && heldForTool_.empty()) {
        writeAll(pty_.masterFd(), data, size);
        return;
    }
    heldForTool_.emplace_back(nowNs() + latency, QByteArray(data, size));
}

void PortRelay::passHeldBytes()
{
    const qint64 now = nowNs();
    // Releases from the front while the front is due, stopping at the first entry not due, so
    // entries leave in arrival order.
    while (!heldForTool_.empty() && heldForTool_.front().first <= now) {
        const QByteArray bytes = heldForTool_.front().second;
        heldForTool_.pop_front();
        writeAll(pty_.masterFd(), bytes.constData(), bytes.size());
    }
}

void PortRelay::loop()
{
    char buf[4096];
    while (running_) {
        // Read once, so the check and the reset use the same value.
        const qint64 due = moveDueNs_;
        if (due >= 0 && nowNs() >= due) {
            plugged_ = moveTarget_.load();
            moveDueNs_ = -1;
        }
        // Asleep until the next move or held bytes fall due, if any.
        int timeoutMs = -1;
        const qint64 now = nowNs();
        for (const qint64 dueNs : {moveDueNs_.load(), heldForTool_.empty() ? qint64(-1) : heldForTool_.front().first}) {
            if (dueNs < 0)
                continue;
            // Rounds up, so the loop cannot wake a fraction early and spin. Example: a move due in
            // 2.3 ms and held bytes due in 10 ms give 3 and 10, so the timeout is 3; a due time
            // already past gives 0.
            const int ms = int(std::max<qint64>(0, (dueNs - now + 999999) / 1000000));
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
        std::vector<pollfd> fds;
        // The order is eventfd, tool master, then devices in start() order. Erasing entry 0 later
        // leaves fds[0] as the master and fds[i] as device i-1.
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({pty_.masterFd(), POLLIN, 0});
        for (int fd : qAsConst(devices_))
            fds.push_back({fd, POLLIN, 0});
        const int polled = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
        if (fds[0].revents & POLLIN) {
            quint64 count;
            // Draining the counter to zero lets the next poll sleep again.
            while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        fds.erase(fds.begin());
        // Runs on every pass, time-outs included, because a held entry's due time may be what woke
        // the loop.
        passHeldBytes();
        if (polled <= 0)
            continue;
        // A device gone away (its emulator stopped) must not spin the loop.
        for (const pollfd& p : fds)
            if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
                ::usleep(20000);
        const int plugged = plugged_;
        // An index outside devices_ counts as unplugged.
        const int unit = plugged >= 0 && plugged < devices_.size() ? devices_.at(plugged) : -1;
        // The tool's bytes reach the unit on the cable, if any.
        if (fds[0].revents & POLLIN) {
            // Read even with unit -1, so line watching still runs and the bytes are dropped.
            const ssize_t n = ::read(fds[0].fd, buf, sizeof buf);
            if (n > 0)
                passToolBytes(buf, int(n), unit);
        }
        // Every unit is read; only the one on the cable reaches the tool.
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            // Ports off the cable are still drained, so their bytes are thrown away rather than
            // delivered after a later plug.
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0 && fds[i].fd == unit)
                passUnitBytes(buf, int(n));
        }
    }
}
