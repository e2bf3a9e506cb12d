#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Splits a received "CF2,IIII,VVVV" line (without check suffix) into the
// parameter id and the value text. False for anything that is not a
// parameter reply with a hexadecimal id (at most 4 digits) and a hexadecimal
// value (at most 8 digits) or an empty one (the unit has no value: the
// record stays without value, but the id has answered).
bool parseParamReplyLine(const QString& line, int* paramId, QString* valueText);

class Y5ProtocolHandler;

// The wait for one "CF2" reply, shared by the configuration page's reply
// handling (GUI thread) and whoever waits (the loader's thread, or the page
// when it commits). Only a reply for the awaited id ends the wait: a late
// reply for an earlier id must not make an unanswered parameter count as read.
class ParamReplyWait
{
public:
    // One wait ends after this long without the awaited reply, not counting
    // the time the unit's other lines held the wire meanwhile
    // (Communicator::othersOnWire).
    static constexpr int kReplyTimeoutMs = 101;
    // Every wait's length from now on. Tests that count queries on a loaded
    // machine lengthen it; the program always waits kReplyTimeoutMs.
    static void setReplyTimeoutMs(int ms);
    static int replyTimeoutMs();

    // Waiter, before sending the query: from now on, a reply for paramId ends
    // the wait (with expectedValue non-empty, only a reply with that value,
    // as a written value's echo; otherwise any reply, an empty one included).
    // Forgets any reply noted before.
    void expect(int paramId, const QString& expectedValue = QString());

    // GUI thread, for every parameter reply received. True when it was the
    // awaited one.
    bool noteReply(int paramId, const QString& valueText);

    // What ends a wait in the thread that handles the replies (the GUI
    // thread): the page's handling of the reply, or its arrival, when the
    // waiter needs only the confirmation and lets the handling follow (see
    // finishHandling()). A waiter in any other thread is done at arrival.
    enum class Until { Handled, Arrived };

    // Waits for the awaited reply, processing the calling thread's events
    // meanwhile (a wait in the GUI thread lets the reply handling run). True
    // as soon as it has reached the program (in the GUI thread: once the page
    // has handled it, unless until is Arrived), also when that was before the
    // call. False once stop is set, or after timeoutMs (replyTimeoutMs() when
    // negative) and only once what has reached the port has been read without
    // it. On true the wait is over: further replies are not awaited until the
    // next expect().
    //
    // A waiter in the handling thread that knows when the reply is due
    // (a written line's echo: the bytes both ways at the line's rate) gives
    // arrivalDue: from just before it until a millisecond after, the wait
    // stays awake and runs no events, so that it sees the reply as it comes;
    // a sleeping thread wakes tens of microseconds late, a busy one later.
    bool wait(const std::atomic<bool>& stop, int timeoutMs = -1, Until until = Until::Handled,
              std::chrono::steady_clock::time_point arrivalDue = {});

    // The same without blocking, for a waiter in the replies' own thread
    // that is paced by a timer: Received once the awaited reply has been
    // handled by the page (or has arrived, with until Arrived; the
    // handling follows), and the wait is then over, as after wait();
    // Unanswered once timeoutMs (replyTimeoutMs() when negative) have
    // passed since `since` and what has reached the port was read without
    // it; else Pending.
    enum class Poll { Pending, Received, Unanswered };
    Poll poll(std::chrono::steady_clock::time_point since, int timeoutMs = -1, Until until = Until::Handled);

    // GUI thread: processes events until the reply that ended the last wait
    // on its arrival has been handled (only when it is for paramId, with
    // paramId >= 0), for at most kArrivedLimitMs. A reply confirmed that way
    // never counts for a later wait of the same id.
    void finishHandling(int paramId = -1);

    // Any thread, for every good line as it reaches the program (the link's
    // receiving thread): an awaited reply has arrived. A waiter in another
    // thread than the one that handles the replies is done at once; the
    // page's handling follows in order.
    void noteArrival(const QString& line);
    // Takes in what has reached the port and not yet been read; called by a
    // wait that has run out, before it judges the attempt unanswered.
    void setTakeIn(std::function<void()> takeIn);
    // Lets the wait hear every line the handler receives (for as long as the
    // wait exists) and take in what waits on its transport's port (the
    // handler must outlive the waits).
    static void followLink(const std::shared_ptr<ParamReplyWait>& wait, Y5ProtocolHandler* handler);
    // How long a waiter in the replies' own thread goes on for a reply that
    // has arrived but that the busy thread has not yet handled.
    static constexpr int kArrivedLimitMs = 10000;

    // Nothing awaited any more (a waiter that gave up), nor any handling.
    void cancel();

    bool isWaiting() const;

private:
    bool matches(int paramId, const QString& valueText) const;

    mutable std::mutex mutex_;
    std::condition_variable arrivedSignal_;
    int awaitedId_ = -1;
    QString expectedValue_;
    bool received_ = false;
    // Reached the program; not yet handled by the page.
    bool arrived_ = false;
    // The bytes of the unit's other lines since expect().
    qint64 othersBytes_ = 0;
    // The id whose reply ended a wait on its arrival in the handling thread
    // and that the page has not handled yet; -1 when none.
    int unhandledId_ = -1;
    std::function<void()> takeIn_;
    // The deadline a poll last had the port read for.
    std::chrono::steady_clock::time_point polledTakeIn_;
};
