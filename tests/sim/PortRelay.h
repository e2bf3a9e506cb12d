#pragma once

#include "Pty.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

// A cable whose far end can be moved: the tool's port (a pty of its own)
// joined to one of several devices' ports, as a USB adapter that stays
// plugged into the computer while the user moves its other end from one
// control unit to another. Bytes pass both ways unchanged (flow control
// included); while the cable hangs free nothing passes, and a device not on
// the cable talks into the void. Each device port is opened as the tool
// would open it.
class PortRelay
{
public:
    PortRelay() = default;
    ~PortRelay();
    PortRelay(const PortRelay&) = delete;
    PortRelay& operator=(const PortRelay&) = delete;

    // Opens the devices' ports and the tool's pty (with an optional symlink)
    // and starts passing bytes; the cable hangs free until plugInto().
    bool start(const QStringList& devicePaths, const QString& linkPath = QString());
    void stop();
    QString portPath() const { return pty_.portPath(); }

    // The cable's far end on device index (in start()'s order); -1 free.
    void plugInto(int device);
    // The far end leaves its device now and reaches device freeMs later, as
    // a hand moves it.
    void moveTo(int device, int freeMs);
    int pluggedInto() const { return plugged_; }
    // The far end leaves its device once the n-th line from the tool that
    // starts with prefix has passed to it whole (what the tool wrote after
    // it in the same breath goes with the cable): then as moveTo(device,
    // freeMs); device -1 leaves it hanging free. For a cut at a known
    // point of a job.
    void leaveAfter(const QByteArray& prefix, int n, int device = -1, int freeMs = 0);
    // The same on the unit's side: the far end leaves once the n-th line from
    // the device on the cable that starts with prefix has passed whole toward
    // the tool (a move right after the unit answered).
    void leaveAfterReply(const QByteArray& prefix, int n, int device = -1, int freeMs = 0);
    // Lines from the tool that passed to a device since start.
    int linesPassed() const { return linesPassed_; }
    // The device's bytes reach the tool this much later, as a USB adapter's
    // latency timer holds them: what the adapter holds when the far end
    // moves still arrives after the move.
    void setLatencyMs(int ms) { latencyNs_ = qint64(ms) * 1000000; }

private:
    void loop();
    bool writeAll(int fd, const char* data, int size);
    // A device's bytes toward the tool, now or once the latency has passed.
    void passDeviceBytes(const char* data, int size);
    void passHeldBytes();
    // The tool's bytes toward the device on the cable, watched for the
    // line that makes the cable leave.
    void passToolBytes(const char* data, int size, int unit);
    // The device's bytes toward the tool, watched the same way.
    void passUnitBytes(const char* data, int size);
    // Leaves as a matched line asks.
    void leave(int device, int freeMs);
    // Wakes the loop for a new due time or the stop.
    void poke();

    Pty pty_;
    QList<int> devices_;
    std::atomic<int> plugged_{-1};
    // A move under way: the device and when it is reached (steady clock, ns).
    std::atomic<int> moveTarget_{-1};
    std::atomic<qint64> moveDueNs_{-1};
    std::atomic<bool> running_{false};
    // The loop sleeps until bytes come, something falls due or this is
    // written: a wake-up is not free, and the relay runs for a whole test.
    int wakeFd_ = -1;
    std::mutex leaveMutex_; // the members below up to linesPassed_
    QByteArray leavePrefix_;
    int leaveCountdown_ = 0;
    int leaveDevice_ = -1;
    int leaveFreeMs_ = 0;
    QByteArray line_; // the start of the tool's line under way
    QByteArray replyPrefix_; // as the four above, for the unit's lines
    int replyCountdown_ = 0;
    int replyDevice_ = -1;
    int replyFreeMs_ = 0;
    QByteArray replyLine_;
    std::atomic<int> linesPassed_{0};
    std::atomic<qint64> latencyNs_{0};
    // Device bytes held for the tool, with when they are due (the loop's own).
    std::deque<std::pair<qint64, QByteArray>> heldForTool_;
    std::thread thread_;
};
