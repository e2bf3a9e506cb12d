#pragma once

#include "Pty.h"

#include <QList>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>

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
    // The far end is pulled just after the tool's line holding text has
    // passed (the rest of what the tool wrote then is lost), and reaches
    // device freeMs later (-1: hangs free). Once.
    void moveAfterLine(const QByteArray& text, int device, int freeMs);

private:
    void loop();
    bool writeAll(int fd, const char* data, int size);
    // How much of the tool's bytes passes before a cut asked for.
    int bytesBeforeCut(const char* data, int size);

    Pty pty_;
    QList<int> devices_;
    std::atomic<int> plugged_{-1};
    // A move under way: the device and when it is reached (steady clock, ns).
    std::atomic<int> moveTarget_{-1};
    std::atomic<qint64> moveDueNs_{-1};
    std::atomic<bool> running_{false};
    std::mutex cutMutex_;
    QByteArray cutText_;   // empty: none
    QByteArray cutCarry_;  // the tail of the tool's last bytes, for a line split between reads
    int cutDevice_ = -1;
    int cutFreeMs_ = 0;
    std::thread thread_;
};
