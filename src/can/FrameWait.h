#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

// A CAN job's wait for the answer to its last frame. The frame may be held
// on its way to the unit (behind the identity gate while the unit is in
// doubt, or in the transport's queue): its answer cannot come before its
// bytes went out, so the wait runs only from then on. A wait is measured in
// ticks of the job's 30 ms pace: the ticks a step spent waiting, or the time
// since the frame went out if that is more (a busy window takes fewer
// ticks). GUI thread, but for the outcome the link reports a frame's fate
// by, which may run in any thread.
class FrameWait
{
public:
    static constexpr qint64 kTickMs = 30;
    enum Fate { Held, Written, Dropped };
    using FateRef = std::shared_ptr<const std::atomic<int>>;

    // A frame is handed to the link: its wait starts over, and the returned
    // outcome tells whether its bytes went out.
    std::function<void(bool written)> sent()
    {
        auto fate = std::make_shared<std::atomic<int>>(Held);
        m_fate = fate;
        m_fromMs = -1;
        m_ticks = 0;
        return [fate](bool written) { fate->store(written ? Written : Dropped); };
    }
    // What is waited for from here is the silence after an answer.
    void restart(qint64 nowMs)
    {
        observe(nowMs);
        if (m_fromMs >= 0)
            m_fromMs = nowMs;
        m_ticks = 0;
    }
    // Takes note of the last frame's fate: the wait runs from the moment it
    // is first seen gone out (or given up: no answer comes to it then).
    void observe(qint64 nowMs)
    {
        if (m_fromMs < 0 && fate() != Held)
            m_fromMs = nowMs;
    }
    // One waiting call of a step: the ticks waited so far; 0 while the frame
    // is held on its way.
    unsigned tick(qint64 nowMs)
    {
        observe(nowMs);
        if (m_fromMs < 0)
            return 0;
        ++m_ticks;
        const qint64 byTime = (nowMs - m_fromMs) / kTickMs;
        return unsigned(qMax(qint64(m_ticks), byTime));
    }
    // How long the last frame has been out (-1 while held).
    qint64 outForMs(qint64 nowMs)
    {
        observe(nowMs);
        return m_fromMs < 0 ? -1 : nowMs - m_fromMs;
    }
    Fate fate() const { return m_fate ? Fate(m_fate->load()) : Written; }
    static Fate fateOf(const FateRef& fate) { return fate ? Fate(fate->load()) : Written; }
    // The last frame's fate, as it will be told.
    FateRef lastFate() const { return m_fate; }
    // Ticks a unit whose answers come this late adds to every wait.
    static unsigned lagTicks(qint64 lagMs) { return lagMs > 0 ? unsigned((lagMs + kTickMs - 1) / kTickMs) : 0; }

private:
    std::shared_ptr<std::atomic<int>> m_fate;
    qint64 m_fromMs = -1;
    unsigned m_ticks = 0;
};
