#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// A write of the program's reaches the unit only once the unit behind the
// port has said who it is since the write was asked for: a switch box or a
// cable moved without a pause shows nothing else (the new unit's lines look
// like the old one's). A write is held and one version query goes first; the
// answer naming the linked unit releases what was held, another unit's
// answer ends the session and drops it.
//
// Only an answer to a query sent after the write was asked for counts: the
// answer to an earlier one may still be on its way (read before the switch,
// taken after it) and speaks of the unit that was behind the port then.
//
// A run of writes each confirmed by its echo (a file load) is asked about
// once at its start: its writes pass while nothing puts the unit in doubt
// (an echo that did not come, another unit's version); then its next write
// asks again.
//
// While the unit restarts (a reset or its factory defaults went out, its
// start banner came, or its bootloader answered the program's version
// query) the gate is closed: nothing passes until the unit has said who it
// is again, with its firmware, and the link reopens it.
//
// Pure bookkeeping under its owner's lock (the unit's beliefs', so that
// what a line of the unit changes in the gate changes with the rest), and
// changed only by the owner's transition; the handler decides what is a
// write, sends the query and reports what is dropped. Any thread.
class IdentityGate
{
    friend class UnitBeliefs;

public:
    // A query unanswered for this long gives up what it held: the
    // keep-alive's limit, past which the session ends anyway (a busy
    // machine may take seconds to hear a unit that answered at once).
    static constexpr qint64 kAnswerLimitMs = 8000;
    // How long a link reset waits for what is held to go out or be given up
    // before it goes on (the window's thread waits meanwhile).
    static constexpr int kSettleWaitMs = 2500;

    using Action = std::function<void()>;
    // The number the next version query will get (queries are numbered as
    // they go out, and replied to in their order).
    using NextQuery = std::function<quint64()>;
    // lock: the owner's; nextQuery is called under it.
    IdentityGate(std::mutex& lock, NextQuery nextQuery) : mutex_(lock), nextQuery_(std::move(nextQuery)) {}
    IdentityGate(const IdentityGate&) = delete;
    IdentityGate& operator=(const IdentityGate&) = delete;

    enum class Admit
    {
        Now,     // write it now
        Held,    // kept behind what is already held, or until the gate opens
        HeldAsk, // kept; the caller sends the version query now
    };

    // A sentence about to go to the unit. write: it changes the unit.
    // restarts: it restarts the unit; once it is handed over the gate
    // closes. Anything sent while writes are held waits behind them, so that
    // the order of the caller's sentences holds. handOver hands the sentence
    // over, drop reports it as not sent; neither is called under the lock.
    struct Offer
    {
        bool write = false;
        bool restarts = false;
        Action handOver;
        Action drop;
    };

    // What the gate holds is changed only by its owner's acts (take() of
    // the unit's beliefs); anyone may read it.
    // Waits (at most timeoutMs) until nothing is held any more (handed over,
    // or given up), or only what waits for a restarted unit. False on the
    // time-out.
    bool waitUntilSettled(int timeoutMs) const;
    // A write admitted now would go out at once.
    bool isFresh() const;
    bool isHolding() const;
    bool isClosed() const;
    // Since when it is closed; -1 when open.
    qint64 closedSinceMs() const;

private:
    struct Held
    {
        Action handOver;
        Action drop;
        quint64 session;
        bool restarts;
    };
    // What the owner's transition changes, under the lock it holds.
    Admit admitLocked(Offer offer, qint64 nowMs);
    // A version reply that names the linked unit, answering the query
    // numbered query (0: none known). True when held writes are now due: the
    // owner runs release() once the lock is free.
    bool answeredLocked(quint64 query);
    // Hands over what was held when the answer came, in order (any thread;
    // the first caller does the work), up to a sentence that restarts the
    // unit. What belongs to an ended session is dropped. Called without the
    // lock. nowMs: when a reset handed over here closes the gate. True when
    // writes admitted meanwhile still wait: the version query is due for
    // them.
    bool release(qint64 nowMs);
    // A run of writes each confirmed by its echo: asked about at its first
    // write, then again after each doubt.
    void beginRunLocked();
    void endRunLocked();
    // The unit behind the port may have changed: the run's next write asks
    // first.
    void doubtLocked();
    // The unit restarts: nothing passes until reopen.
    void closeLocked(qint64 nowMs);
    // The restarted unit has said who it is: true when held writes are due.
    bool reopenLocked();
    bool isClosedLocked() const { return closedMs_ >= 0; }
    qint64 closedSinceMsLocked() const { return closedMs_; }
    // The session ended: what is held is returned to be dropped, and no
    // earlier reply counts any more.
    std::deque<Held> endSessionLocked();
    // Takes what is held when its query went unanswered too long, or (its
    // query not sent) at once; the caller drops it once the lock is free.
    std::deque<Held> expireLocked(qint64 nowMs);
    std::deque<Held> giveUpQueryLocked();
    std::deque<Held> takeAllLocked();
    // From now on only answers to queries not yet sent count, unless a hold
    // waits for its own query's.
    void countAnswersFromNextQueryLocked(bool holding);
    std::deque<Held> dropHeldIfLocked(bool due);
    static void dropAll(std::deque<Held> items);

    std::mutex& mutex_;
    const NextQuery nextQuery_;
    mutable std::condition_variable settled_;
    std::deque<Held> held_;
    quint64 session_ = 0;
    qint64 askedMs_ = -1;       // the hold's query; -1 none outstanding
    qint64 closedMs_ = -1;      // closed since; -1 open
    bool releaseDue_ = false;   // answered; release() not yet run
    bool releasing_ = false;    // a thread is handing over
    bool runActive_ = false;
    int runs_ = 0;              // runs begun and not ended
    bool runConfirmed_ = false; // the run's unit said who it is since its last doubt
    quint64 countedFrom_ = 0;   // answers to queries numbered below this do not count
};
