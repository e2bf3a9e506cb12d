#pragma once

// The program's log lines from now on (the window's own sink is replaced
// while this lives), each with a mark taken as it is logged: how many bytes
// the program had written to its unit by then (the emulator's
// toolBytesSoFar). A line the unit received that began at or after a
// logged line's mark was written after the program had logged it: the
// order of the two, whatever the machine's load.
#include "Log.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <functional>

namespace testkit {

class LogLines
{
public:
    struct Line
    {
        QString text;
        qint64 mark = -1;
    };
    explicit LogLines(std::function<qint64()> mark = {}) : mark_(std::move(mark))
    {
        setLogSink([this](const QString& text, int) {
            const qint64 at = mark_ ? mark_() : -1;
            QMutexLocker lock(&mutex_);
            lines_.append({text, at});
        });
    }
    ~LogLines() { setLogSink(nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QList<Line> lines() const
    {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    bool contains(const QString& text) const
    {
        QMutexLocker lock(&mutex_);
        for (const Line& l : lines_)
            if (l.text == text)
                return true;
        return false;
    }
    // The mark of the first line that starts with prefix and was logged at
    // the mark from or later; -1 when none was.
    qint64 markOf(const QString& prefix, qint64 from) const
    {
        QMutexLocker lock(&mutex_);
        for (const Line& l : lines_)
            if (l.mark >= from && l.text.startsWith(prefix))
                return l.mark;
        return -1;
    }

private:
    std::function<qint64()> mark_;
    mutable QMutex mutex_;
    QList<Line> lines_;
};

} // namespace testkit
