#include "SerialPort.h"

#include "HeldPorts.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace {

speed_t speedFor(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

// poll() on the one descriptor, taken up again when a signal cuts it short.
int pollRetrying(pollfd& p, int timeoutMs)
{
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The descriptor ready for the events within the time; false for none.
bool readyFor(int fd, short events, int timeoutMs)
{
    if (fd < 0)
        return false;
    pollfd p{fd, events, 0};
    return pollRetrying(p, timeoutMs) != 0;
}

SerialPort::OpenFault& openFault()
{
    static SerialPort::OpenFault fault;
    return fault;
}

} // namespace

void SerialPort::setOpenFault(OpenFault fault)
{
    openFault() = std::move(fault);
}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open()
{
    close();
    const QByteArray path = portName_.toLocal8Bit();
    if (path.isEmpty()) {
        setError(ENOENT);
        return false;
    }
    PortHolder other;
    if (isSerialPortHeldByOther(portName_, held_.holder(), &other)) {
        setError(EBUSY);
        refusedBy_ = int(other);
        return false;
    }
    if (const OpenFault& fault = openFault()) {
        if (const int err = fault(portName_)) {
            setError(err);
            return false;
        }
    }
    int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError(errno);
        return false;
    }
    if (!isatty(fd)) {
        ::close(fd);
        setError(ENOTTY);
        return false;
    }
    // One user per port, as on Windows: the display unit's port search must not
    // open the control unit's port, nor the other way round.
    ::ioctl(fd, TIOCEXCL);
    // Root is not held back by TIOCEXCL: the other parts ask the hold.
    held_.hold(portName_);
    // Only what came in before is dropped: the output was drained at the
    // last close (or dropped there, when the unit stopped taking it), and a
    // flush here would throw away a sentence queued before that close (a
    // "FD1," before the link is made anew) that has not left the driver.
    tcflush(fd, TCIFLUSH);
    fd_ = fd;
    if (!applySettings()) {
        int err = errno_;
        close();
        setError(err);
        return false;
    }
    tcflush(fd, TCIFLUSH);
    errno_ = 0;
    return true;
}

void SerialPort::close()
{
    int fd = fd_.exchange(-1);
    if (fd >= 0) {
        // A close waits for the output to drain: a stopped one would hold it
        // for the driver's closing wait (up to 30 s).
        restartOutput(fd);
        drainOutput(fd);
        ::close(fd);
        held_.release();
    }
}

void SerialPort::drainOutput(int fd)
{
    // tcdrain, bounded: a peer that takes nothing more (its XOFF again, no
    // CTS) would hold it for ever. What the driver still holds goes out as
    // long as it moves; only output that stood still for kDrainStallMs is
    // dropped.
    int left = 0;
    int lastLeft = -1;
    auto stallSince = std::chrono::steady_clock::now();
    while (::ioctl(fd, TIOCOUTQ, &left) == 0 && left > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (left != lastLeft) {
            lastLeft = left;
            stallSince = now;
        } else if (now - stallSince >= std::chrono::milliseconds(kDrainStallMs)) {
            tcflush(fd, TCOFLUSH);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The few bytes of the adapter's own buffer go out in the close itself.
}

void SerialPort::restartOutput(int fd)
{
    // Linux restarts an output stopped by XOFF when IXON is cleared (TCOON
    // only undoes a TCOOFF there); elsewhere TCOON may be what does it.
    termios tio{};
    if (tcgetattr(fd, &tio) == 0 && (tio.c_iflag & IXON)) {
        termios off = tio;
        off.c_iflag &= ~tcflag_t(IXON);
        tcsetattr(fd, TCSANOW, &off);
        tcsetattr(fd, TCSANOW, &tio);
    }
    tcflow(fd, TCOON);
}

bool SerialPort::resumeOutput(bool dropPending)
{
    const int fd = fd_;
    if (fd < 0)
        return false;
    if (dropPending)
        tcflush(fd, TCOFLUSH);
    restartOutput(fd);
    return true;
}

bool SerialPort::applySettings()
{
    int fd = fd_;
    if (fd < 0)
        return true; // applied at open
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        setError(errno);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CSIZE;
    switch (dataBits_) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    tio.c_cflag &= ~(PARENB | PARODD);
    if (parity_ == EvenParity)
        tio.c_cflag |= PARENB;
    else if (parity_ == OddParity)
        tio.c_cflag |= PARENB | PARODD;
    if (stopBits_ == 2)
        tio.c_cflag |= CSTOPB;
    else
        tio.c_cflag &= ~CSTOPB;
    tio.c_cflag &= ~CRTSCTS;
    if (flow_ == XonXoff)
        tio.c_iflag |= IXON | IXOFF;
    else
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t sp = speedFor(baud_);
    if (sp) {
        cfsetispeed(&tio, sp);
        cfsetospeed(&tio, sp);
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        setError(errno);
        return false;
    }
    // A new configuration starts with the output running.
    restartOutput(fd);
    return true;
}

bool SerialPort::setBaudRate(int baud)
{
    return applySetting(baud_, baud, speedFor(baud) != 0);
}

bool SerialPort::setDataBits(int bits)
{
    return applySetting(dataBits_, bits, bits >= 5 && bits <= 8);
}

bool SerialPort::setParity(Parity parity)
{
    return applySetting(parity_, parity);
}

bool SerialPort::setStopBits(int bits)
{
    return applySetting(stopBits_, bits, bits == 1 || bits == 2);
}

bool SerialPort::setFlowControl(FlowControl flow)
{
    return applySetting(flow_, flow);
}

qint64 SerialPort::read(char* buffer, qint64 max, int timeoutMs)
{
    int fd = fd_;
    if (fd < 0) {
        setError(EBADF);
        return -1;
    }
    if (max <= 0)
        return 0;
    pollfd p{fd, POLLIN, 0};
    const int r = pollRetrying(p, timeoutMs);
    if (r < 0) {
        setError(errno);
        return -1;
    }
    if (r == 0)
        return 0;
    if (p.revents & POLLIN) {
        ssize_t n = ::read(fd, buffer, size_t(max));
        if (n > 0)
            return n;
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        // 0 with POLLIN set is end of file: the device went away.
        setError(n < 0 ? errno : EIO);
        return -1;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        setError((p.revents & POLLNVAL) ? EBADF : EIO);
        return -1;
    }
    return 0;
}

qint64 SerialPort::write(const char* data, qint64 count)
{
    int fd = fd_;
    if (fd < 0) {
        setError(EBADF);
        return -1;
    }
    qint64 done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, data + done, size_t(count - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            setError(errno);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = pollRetrying(p, kWriteStallMs);
        if (r == 0) {
            // Stopped for longer than a unit pauses (an XOFF in line noise,
            // and no XON ever): the output must not stay mute.
            resumeOutput(true);
            setError(ETIMEDOUT);
            return done > 0 ? done : -1;
        }
        if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            setError(EIO);
            return done > 0 ? done : -1;
        }
    }
    return done;
}

qint64 SerialPort::writeSome(const char* data, qint64 count)
{
    const int fd = fd_;
    if (fd < 0) {
        setError(EBADF);
        return -1;
    }
    if (count <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::write(fd, data, size_t(count));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return 0;
        setError(errno);
        return -1;
    }
}

bool SerialPort::waitForWritable(int timeoutMs)
{
    return readyFor(fd_, POLLOUT, timeoutMs);
}

bool SerialPort::flush()
{
    int fd = fd_;
    if (fd < 0)
        return false;
    // tcdrain could wait forever on a stalled peer; poll for room instead.
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 100) >= 0 && !(p.revents & (POLLERR | POLLNVAL));
}

QByteArray SerialPort::readAll()
{
    QByteArray out;
    int fd = fd_;
    if (fd < 0)
        return out;
    char buf[1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return out;
}

bool SerialPort::waitForReadable(int timeoutMs)
{
    return readyFor(fd_, POLLIN, timeoutMs);
}

QString SerialPort::errorString() const
{
    int e = errno_;
    const int by = refusedBy_;
    if (e == EBUSY && by >= 0)
        return QStringLiteral("Held by ") + portHolderText(PortHolder(by));
    return e ? QString::fromLocal8Bit(std::strerror(e)) : QStringLiteral("No error");
}

QString SerialPort::refusingHolder() const
{
    const int by = refusedBy_;
    return errno_ == EBUSY && by >= 0 ? portHolderText(PortHolder(by)) : QString();
}

void SerialPort::setError(int err)
{
    refusedBy_ = -1;
    errno_ = err;
}
