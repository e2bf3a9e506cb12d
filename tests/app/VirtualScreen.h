#pragma once

// A virtual X server (Xvfb) with one screen of a chosen size, for tests of
// what a person sees on a screen of that size. It picks a free display by
// itself (-displayfd), so tests running side by side never share one, and it
// ends with its process or with the test that started it.
#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class VirtualScreen
{
public:
    VirtualScreen() = default;
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;
    ~VirtualScreen()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // size: "WIDTHxHEIGHT". On success DISPLAY names the server and Qt is
    // told to use it (before the QApplication is built).
    bool start(const QString& size, QString* error)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            *error = QStringLiteral("no pipe");
            return false;
        }
        const std::string screen = size.toStdString() + "x24";
        m_pid = fork();
        if (m_pid == 0) {
            // The server goes with the test, however the test ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            *error = QStringLiteral("cannot start a process");
            return false;
        }
        // Xvfb writes the display number once it accepts clients.
        char buf[32] = {};
        ssize_t n = 0, got;
        while (n < ssize_t(sizeof buf) - 1 && (got = read(fds[0], buf + n, sizeof buf - 1 - n)) > 0) {
            n += got;
            if (std::memchr(buf, '\n', size_t(n)))
                break;
        }
        close(fds[0]);
        if (n <= 0) {
            *error = QStringLiteral("Xvfb did not start (is it installed? scripts/common.sh installs it)");
            return false;
        }
        const QByteArray display = ":" + QByteArray(buf, int(std::strcspn(buf, "\n")));
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Nothing here draws with OpenGL.
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        return true;
    }

private:
    pid_t m_pid = -1;
};
