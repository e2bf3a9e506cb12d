#pragma once

// Whether a worker loop waits between its passes rather than spinning, as
// the system sees its thread: a thread that sleeps in the kernel (a sleep, a
// poll, a lock) is in state S or D; one that spins is always running or
// ready to run, however busy the machine. A condition, not a measure of
// time: it holds on a loaded or sanitized run as on an idle one.
#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

namespace testkit {

// True when a thread of this process named `name` (as the system keeps it,
// cut to 15 characters) is found waiting in the kernel now.
inline bool threadIsWaiting(const QString& name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || QString::fromLocal8Bit(comm.readAll()).trimmed() != name.left(15))
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "tid (comm) state ...": the name may hold blanks and brackets.
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && (line.at(close + 2) == 'S' || line.at(close + 2) == 'D'))
            return true;
    }
    return false;
}

// Waits (events flowing) until the thread is once found waiting; false
// when it never is within timeoutMs.
inline bool threadIsSeenWaiting(const QString& name, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&name] { return threadIsWaiting(name); }, timeoutMs);
}

} // namespace testkit
