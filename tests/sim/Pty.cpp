/*
 * Manages the master side of a pseudo-terminal that the tool opens as a serial port, with an
 * optional symlink that gives the port a stable path. open() records the link path and calls
 * reappear(), which builds a fresh raw pty and repoints the link in one rename. vanish() and the
 * destructor remove the link and close both descriptors. read() and write() work on the
 * non-blocking master, while the static waitOn() and unreadAt() serve callers that hold only a
 * descriptor or a path.
 */
#include "Pty.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

Pty::~Pty()
{
    closeFds();
    if (!linkPath_.isEmpty())
        QFile::remove(linkPath_);
}

bool Pty::open(const QString& linkPath)
{
    // Stored before reappear(), which reads it to place the link.
    linkPath_ = linkPath;
    return reappear();
}

bool Pty::reappear()
{
    // Releases any earlier pty first, so each call leaves exactly one open master.
    closeFds();
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return false;
    // The slave cannot be opened until grantpt() and unlockpt() succeed.
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        ::close(m);
        return false;
    }
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        return false;
    }
    // Holding the slave open keeps the line settings and spares the master
    // an EIO whenever the tool closes its side.
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        ::close(m);
        return false;
    }
    termios tio{};
    tcgetattr(s, &tio);
    cfmakeraw(&tio);
    // Line settings live on the slave side, so raw mode here applies to the tool's end as well.
    tcsetattr(s, TCSANOW, &tio);
    int flags = fcntl(m, F_GETFL);
    // A non-blocking master lets readWithinNs() drain until EAGAIN and lets write() wait on
    // POLLOUT.
    fcntl(m, F_SETFL, flags | O_NONBLOCK);
    master_ = m;
    slaveHold_ = s;
    slavePath_ = QString::fromLocal8Bit(name);
    if (!linkPath_.isEmpty()) {
        // Swapped in one step: a port replaced under its name is never
        // seen missing on the way.
        const QString fresh = linkPath_ + QStringLiteral(".new");
        // Clears a leftover temporary link, because QFile::link() does not overwrite an existing
        // file.
        QFile::remove(fresh);
        if (!QFile::link(slavePath_, fresh)
            || ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(linkPath_).constData()) != 0) {
            QFile::remove(fresh);
            // On failure both fds are closed, so isOpen() reports false.
            closeFds();
            return false;
        }
    }
    return true;
}

void Pty::vanish()
{
    if (!linkPath_.isEmpty())
        QFile::remove(linkPath_);
    closeFds();
}

void Pty::closeFds()
{
    if (slaveHold_ >= 0)
        ::close(slaveHold_);
    if (master_ >= 0)
        ::close(master_);
    slaveHold_ = master_ = -1;
}

QByteArray Pty::read(int timeoutMs)
{
    return readWithinNs(qint64(timeoutMs) * 1000000);
}

QByteArray Pty::readWithinNs(qint64 timeoutNs)
{
    QByteArray out;
    if (master_ < 0)
        return out;
    pollfd p{master_, POLLIN, 0};
    // Splits nanoseconds for ppoll(); for example 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    const timespec timeout{time_t(timeoutNs / 1000000000), long(timeoutNs % 1000000000)};
    int r = ::ppoll(&p, 1, &timeout, nullptr);
    if (r <= 0 || !(p.revents & POLLIN))
        return out;
    char buf[4096];
    // After the wait, reads until the non-blocking master reports EAGAIN, so one call returns
    // everything queued so far.
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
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

Pty::Wait Pty::waitOn(int masterFd, int wakeFd, qint64 timeoutNs)
{
    pollfd p[2] = {{masterFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const timespec timeout{time_t(timeoutNs / 1000000000), long(timeoutNs % 1000000000)};
    // A time-out or an error both count as Quiet.
    if (::ppoll(p, 2, &timeout, nullptr) <= 0)
        return Wait::Quiet;
    // Draining the eventfd keeps the next wait from returning at once.
    if (p[1].revents & POLLIN) {
        quint64 count;
        while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    // Readable data wins over a hang-up reported in the same poll.
    if (p[0].revents & POLLIN)
        return Wait::Readable;
    return (p[0].revents & (POLLHUP | POLLERR)) ? Wait::HungUp : Wait::Quiet;
}

bool Pty::write(const QByteArray& bytes)
{
    if (master_ < 0)
        return false;
    qint64 done = 0;
    // Loops over partial writes. A full pty gets up to 2 s of POLLOUT wait before the write gives
    // up.
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

int Pty::unreadAt(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int pending = 0;
    // FIONREAD counts bytes queued for reading at the slave; opening it to ask consumes none of
    // them.
    if (::ioctl(fd, FIONREAD, &pending) != 0)
        pending = -1;
    ::close(fd);
    return pending;
}
