#include "IdentityGate.h"

#include <chrono>

bool IdentityGate::freshLocked(qint64 nowMs) const
{
    if (runActive_ && runConfirmed_)
        return true;
    return lastAnswerMs_ >= 0 && nowMs - lastAnswerMs_ < kFreshMs;
}

bool IdentityGate::isFresh(qint64 nowMs) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return freshLocked(nowMs);
}

bool IdentityGate::isHolding() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !held_.empty() || releasing_;
}

IdentityGate::Admit IdentityGate::admit(bool userWrite, qint64 nowMs, Action write, Action drop)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_.empty() || releasing_) {
        held_.push_back({std::move(write), std::move(drop), session_});
        return Admit::Held;
    }
    if (!userWrite || freshLocked(nowMs))
        return Admit::Now;
    held_.push_back({std::move(write), std::move(drop), session_});
    askedMs_ = nowMs;
    releaseDue_ = false;
    return Admit::HeldAsk;
}

bool IdentityGate::answered(qint64 nowMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lastAnswerMs_ = nowMs;
    if (runActive_)
        runConfirmed_ = true;
    if (askedMs_ < 0 || held_.empty())
        return false;
    askedMs_ = -1;
    releaseDue_ = true;
    return true;
}

void IdentityGate::release()
{
    std::deque<Held> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!releaseDue_ || releasing_)
            return;
        releaseDue_ = false;
        releasing_ = true;
    }
    // One at a time and unlocked: a write handed over from here may wait for
    // the port, and whatever is admitted meanwhile queues behind.
    for (;;) {
        Held item;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (held_.empty()) {
                releasing_ = false;
                settled_.notify_all();
                break;
            }
            item = std::move(held_.front());
            held_.pop_front();
            if (item.session != session_) {
                dropped.push_back(std::move(item));
                continue;
            }
        }
        if (item.write)
            item.write();
    }
    dropAll(std::move(dropped));
}

std::deque<IdentityGate::Held> IdentityGate::takeAllLocked()
{
    std::deque<Held> items;
    items.swap(held_);
    askedMs_ = -1;
    releaseDue_ = false;
    return items;
}

void IdentityGate::dropAll(std::deque<Held> items)
{
    for (Held& item : items)
        if (item.drop)
            item.drop();
}

void IdentityGate::endSession()
{
    std::deque<Held> items;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++session_;
        lastAnswerMs_ = -1;
        runConfirmed_ = false;
        items = takeAllLocked();
    }
    dropAll(std::move(items));
    settled_.notify_all();
}

bool IdentityGate::expireIfOverdue(qint64 nowMs)
{
    return dropHeldIf([&] { return nowMs - askedMs_ >= kAnswerLimitMs; });
}

bool IdentityGate::giveUpQuery()
{
    return dropHeldIf([] { return true; });
}

bool IdentityGate::dropHeldIf(const std::function<bool()>& due)
{
    std::deque<Held> items;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (releasing_ || held_.empty() || askedMs_ < 0 || !due())
            return false;
        items = takeAllLocked();
    }
    dropAll(std::move(items));
    settled_.notify_all();
    return true;
}

bool IdentityGate::waitUntilSettled(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return settled_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return held_.empty() && !releasing_; });
}

void IdentityGate::beginRun(qint64 nowMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    runActive_ = true;
    runConfirmed_ = lastAnswerMs_ >= 0 && nowMs - lastAnswerMs_ < kFreshMs;
}

void IdentityGate::endRun()
{
    std::lock_guard<std::mutex> lock(mutex_);
    runActive_ = false;
    runConfirmed_ = false;
}
