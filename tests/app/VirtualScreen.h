#pragma once

// A virtual X server (Xvfb) with one screen of a chosen size, for tests of
// what a person sees on a screen of that size. It picks a free display by
// itself (-displayfd), so tests running side by side never share one, and it
// ends with its process or with the test that started it.
#include <QByteArray>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

// A helper process of a test that says on a pipe, in its first line, that it
// is ready (and where to reach it). It goes with its object or with the test,
// however the test ends. argv is built from the pipe's write end.
class ReportingChild
{
public:
    ReportingChild() = default;
    ReportingChild(const ReportingChild&) = delete;
    ReportingChild& operator=(const ReportingChild&) = delete;
    ~ReportingChild()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // The first line the process writes on the pipe, without its line end;
    // empty when it never starts.
    QByteArray start(const std::function<std::vector<std::string>(int reportFd)>& argv)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return QByteArray();
        const std::vector<std::string> args = argv(fds[1]);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> raw;
            for (const std::string& a : args)
                raw.push_back(const_cast<char*>(a.c_str()));
            raw.push_back(nullptr);
            execvp(raw[0], raw.data());
            _exit(127);
        }
        close(fds[1]);
        QByteArray line;
        char buf[256];
        ssize_t got;
        while (m_pid > 0 && !line.contains('\n') && (got = read(fds[0], buf, sizeof buf)) > 0)
            line.append(buf, int(got));
        close(fds[0]);
        const int end = line.indexOf('\n');
        return end < 0 ? QByteArray() : line.left(end);
    }

private:
    pid_t m_pid = -1;
};

class VirtualScreen
{
public:
    // size: "WIDTHxHEIGHT". On success DISPLAY names the server and Qt is
    // told to use it (before the QApplication is built).
    bool start(const QString& size, QString* error)
    {
        const std::string screen = size.toStdString() + "x24";
        // Xvfb writes the display number once it accepts clients.
        const QByteArray number = m_server.start([&screen](int fd) {
            return std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fd), "-screen", "0", screen,
                                            "-nolisten", "tcp", "-noreset"};
        });
        if (number.isEmpty()) {
            *error = QStringLiteral("Xvfb did not start (is it installed? scripts/common.sh installs it)");
            return false;
        }
        qputenv("DISPLAY", ":" + number);
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Nothing here draws with OpenGL.
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        return true;
    }

private:
    ReportingChild m_server;
};
