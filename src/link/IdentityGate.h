#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// A user's write reaches the unit only while the unit behind the port has
// lately said who it is: a switch box or a cable moved without a pause
// shows nothing else (the new unit's lines look like the old one's). When
// the last version reply naming the linked unit is older than kFreshMs, the
// write is held and one version query goes first; the reply releases what
// was held, another unit's reply ends the session and drops it.
//
// Pure bookkeeping under one lock; the handler decides what is a user's
// write, sends the query and reports what is dropped. Any thread.
class IdentityGate
{
public:
    // The keep-alive's period: a unit that answered within it is the one
    // linked (what a switch box can do inside it, no check can see).
    static constexpr qint64 kFreshMs = 2000;
    // A query unanswered for this long gives up what it held: the
    // keep-alive's limit, past which the session ends anyway (a busy
    // machine may take seconds to hear a unit that answered at once).
    static constexpr qint64 kAnswerLimitMs = 8000;
    // How long a link reset waits for what is held to go out or be given up
    // before it goes on (the window's thread waits meanwhile).
    static constexpr int kSettleWaitMs = 2500;

    using Action = std::function<void()>;
    enum class Admit
    {
        Now,     // write it now
        Held,    // kept behind what is already held
        HeldAsk, // kept; the caller sends the version query now
    };

    // A sentence about to go to the unit. userWrite: it changes the unit.
    // Anything sent while writes are held waits behind them, so that the
    // order of the caller's sentences holds. write hands the sentence over,
    // drop reports it as not sent; neither is called under the lock.
    Admit admit(bool userWrite, qint64 nowMs, Action write, Action drop);
    // A version reply that names the linked unit. True when held writes are
    // now due: the caller runs release() once its own locks are free.
    bool answered(qint64 nowMs);
    // Hands over what was held, in order (any thread; the first caller
    // does the work). What belongs to an ended session is dropped.
    void release();
    // The session ended: what is held is dropped, and no earlier reply
    // counts any more.
    void endSession();
    // Drops what is held when its query went unanswered too long; true when
    // it did.
    bool expireIfOverdue(qint64 nowMs);
    // The hold's query was not sent: drops what it held; true when it did.
    bool giveUpQuery();

    // A run of writes each confirmed by its echo (a file load): one check at
    // its start covers the whole run within the session.
    void beginRun(qint64 nowMs);
    void endRun();

    // Waits (at most timeoutMs) until nothing is held any more: handed over,
    // or given up. False on the time-out.
    bool waitUntilSettled(int timeoutMs);

    bool isFresh(qint64 nowMs) const;
    bool isHolding() const;

private:
    struct Held
    {
        Action write;
        Action drop;
        quint64 session;
    };
    bool freshLocked(qint64 nowMs) const;
    std::deque<Held> takeAllLocked();
    // Drops what a query holds when due() says so (under the lock).
    bool dropHeldIf(const std::function<bool()>& due);
    static void dropAll(std::deque<Held> items);

    mutable std::mutex mutex_;
    std::condition_variable settled_;
    std::deque<Held> held_;
    quint64 session_ = 0;
    qint64 lastAnswerMs_ = -1;
    qint64 askedMs_ = -1;       // the hold's query; -1 none outstanding
    bool releaseDue_ = false;   // answered; release() not yet run
    bool releasing_ = false;    // a thread is handing over
    bool runActive_ = false;
    bool runConfirmed_ = false; // the run's check is passed in this session
};
