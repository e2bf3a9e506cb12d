#pragma once

#include <QElapsedTimer>
#include <QObject>

// The transport's thread ticks the CAN jobs about every 30 ms through a
// queued signal; a window thread that was busy then gets the ticks it missed
// in one burst. The jobs count ticks for their silences and time-outs, so a
// burst must not count as time passed: a delivered tick closer than 20 ms to
// the last one taken is dropped. A direct call (no sender) always steps.
class TickPacer
{
public:
    bool take(const QObject* sender)
    {
        if (!sender)
            return true;
        if (m_last.isValid() && m_last.elapsed() < kMinGapMs)
            return false;
        m_last.start();
        return true;
    }

private:
    static constexpr qint64 kMinGapMs = 20;
    QElapsedTimer m_last;
};
