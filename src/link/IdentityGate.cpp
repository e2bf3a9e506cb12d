#include "IdentityGate.h"

#include <chrono>

namespace {
// What waits while the unit restarts is given up after this long: a unit
// that has not said who it is by then (a bootloader waits up to 30 s for an
// update) is not the one the writes were for.
constexpr qint64 kClosedLimitMs = 60000;
} // namespace

bool IdentityGate::isFresh() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closedMs_ < 0 && held_.empty() && !releasing_ && runActive_ && runConfirmed_;
}

bool IdentityGate::isHolding() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !held_.empty() || releasing_;
}

IdentityGate::Admit IdentityGate::admitLocked(Offer offer, qint64 nowMs)
{
    if (!held_.empty() || releasing_ || closedMs_ >= 0) {
        held_.push_back({std::move(offer.handOver), std::move(offer.drop), session_, offer.restarts});
        return Admit::Held;
    }
    if (!offer.write || (runActive_ && runConfirmed_)) {
        // Closed before it is handed over: nothing admitted after it passes.
        if (offer.restarts) {
            closedMs_ = nowMs;
            runConfirmed_ = false;
        }
        return Admit::Now;
    }
    held_.push_back({std::move(offer.handOver), std::move(offer.drop), session_, offer.restarts});
    countAnswersFromNextQueryLocked(false);
    askedMs_ = nowMs;
    releaseDue_ = false;
    return Admit::HeldAsk;
}

void IdentityGate::countAnswersFromNextQueryLocked(bool holding)
{
    // What is held waits for the reply to its own query, asked after it.
    if (!holding && nextQuery_)
        countedFrom_ = nextQuery_();
}

bool IdentityGate::answeredLocked(quint64 query)
{
    if (query < countedFrom_)
        return false;
    if (runActive_)
        runConfirmed_ = true;
    if (closedMs_ >= 0 || askedMs_ < 0 || held_.empty())
        return false;
    askedMs_ = -1;
    releaseDue_ = true;
    return true;
}

bool IdentityGate::release(qint64 nowMs)
{
    std::deque<Held> dropped;
    std::size_t due = 0;
    bool askAgain = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!releaseDue_ || releasing_)
            return false;
        releaseDue_ = false;
        releasing_ = true;
        // Only what the answer was for: a write admitted while these go
        // out was asked for after the answer came, and waits for one of
        // its own.
        due = held_.size();
    }
    // One at a time and unlocked: a write handed over from here may wait for
    // the port, and whatever is admitted meanwhile queues behind.
    for (;;) {
        Held item;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (held_.empty() || closedMs_ >= 0 || due == 0) {
                releasing_ = false;
                if (!held_.empty() && closedMs_ < 0 && due == 0) {
                    askAgain = true;
                    countAnswersFromNextQueryLocked(false);
                    askedMs_ = nowMs;
                }
                settled_.notify_all();
                break;
            }
            item = std::move(held_.front());
            held_.pop_front();
            --due;
            if (item.session != session_) {
                dropped.push_back(std::move(item));
                continue;
            }
            // What follows a reset waits until the unit is back.
            if (item.restarts) {
                closedMs_ = nowMs;
                runConfirmed_ = false;
            }
        }
        if (item.handOver)
            item.handOver();
    }
    dropAll(std::move(dropped));
    return askAgain;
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

std::deque<IdentityGate::Held> IdentityGate::endSessionLocked()
{
    ++session_;
    closedMs_ = -1;
    runConfirmed_ = false;
    settled_.notify_all();
    return takeAllLocked();
}

std::deque<IdentityGate::Held> IdentityGate::expireLocked(qint64 nowMs)
{
    return dropHeldIfLocked((askedMs_ >= 0 && nowMs - askedMs_ >= kAnswerLimitMs)
                            || (closedMs_ >= 0 && nowMs - closedMs_ >= kClosedLimitMs));
}

std::deque<IdentityGate::Held> IdentityGate::giveUpQueryLocked()
{
    return dropHeldIfLocked(askedMs_ >= 0);
}

std::deque<IdentityGate::Held> IdentityGate::dropHeldIfLocked(bool due)
{
    if (releasing_ || held_.empty() || !due)
        return {};
    // The owner wakes who waits for it once what it held is dropped.
    return takeAllLocked();
}

bool IdentityGate::waitUntilSettled(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // What waits behind a reset waits for the restarted unit, not for this.
    return settled_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return (held_.empty() || closedMs_ >= 0) && !releasing_; });
}

void IdentityGate::beginRunLocked()
{
    ++runs_;
    runActive_ = true;
    runConfirmed_ = false;
    countAnswersFromNextQueryLocked(askedMs_ >= 0);
}

void IdentityGate::endRunLocked()
{
    // Two runs at once (a job beside a file load): the gate judges writes as
    // a run's until the last ends.
    if (runs_ > 0)
        --runs_;
    runActive_ = runs_ > 0;
    runConfirmed_ = false;
}

void IdentityGate::doubtLocked()
{
    runConfirmed_ = false;
    countAnswersFromNextQueryLocked(askedMs_ >= 0);
}

void IdentityGate::closeLocked(qint64 nowMs)
{
    if (closedMs_ < 0)
        closedMs_ = nowMs;
    runConfirmed_ = false;
    settled_.notify_all();
}

bool IdentityGate::isClosed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return isClosedLocked();
}

qint64 IdentityGate::closedSinceMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closedSinceMsLocked();
}

bool IdentityGate::reopenLocked()
{
    if (closedMs_ < 0)
        return false;
    closedMs_ = -1;
    if (held_.empty() || releasing_)
        return false;
    askedMs_ = -1;
    releaseDue_ = true;
    return true;
}
