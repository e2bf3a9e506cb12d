#include "ParamReplyWait.h"

#include "Communicator.h"
#include "Y5ProtocolHandler.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

bool parseHex(const QString& text, int maxDigits, quint32* value)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    // toUInt accepts a "0x" prefix and surrounding blanks; a reply has neither.
    for (const QChar c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    if (!ok)
        return false;
    *value = v;
    return true;
}

std::atomic<int> g_replyTimeoutMs{ParamReplyWait::kReplyTimeoutMs};

bool sameValue(const QString& a, const QString& b)
{
    quint32 va = 0;
    quint32 vb = 0;
    if (parseHex(a, 8, &va) && parseHex(b, 8, &vb))
        return va == vb;
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

bool parseParamReplyLine(const QString& line, int* paramId, QString* valueText)
{
    const QStringList parts = line.split(QLatin1Char(','));
    if (parts.size() != 3 || parts[0] != QLatin1String("CF2"))
        return false;
    quint32 id = 0;
    quint32 value = 0;
    // An empty value is a reply too: the unit has no value for the id.
    if (!parseHex(parts[1], 4, &id) || (!parts[2].isEmpty() && !parseHex(parts[2], 8, &value)))
        return false;
    if (paramId)
        *paramId = int(id);
    if (valueText)
        *valueText = parts[2];
    return true;
}

void ParamReplyWait::setReplyTimeoutMs(int ms) { g_replyTimeoutMs = ms; }

int ParamReplyWait::replyTimeoutMs() { return g_replyTimeoutMs; }

void ParamReplyWait::expect(int paramId, const QString& expectedValue)
{
    std::lock_guard<std::mutex> lock(mutex_);
    awaitedId_ = paramId;
    expectedValue_ = expectedValue;
    received_ = false;
    arrived_ = false;
    othersBytes_ = 0;
}

bool ParamReplyWait::matches(int paramId, const QString& valueText) const
{
    if (awaitedId_ < 0 || paramId != awaitedId_)
        return false;
    // A read takes any reply of the id, an empty one included; a write
    // waits for the echo of the value it wrote.
    return expectedValue_.isEmpty() || sameValue(valueText, expectedValue_);
}

bool ParamReplyWait::noteReply(int paramId, const QString& valueText)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (paramId == unhandledId_) {
            // Confirmed on its arrival already: no later wait counts it.
            unhandledId_ = -1;
            return false;
        }
        if (!matches(paramId, valueText))
            return false;
        received_ = true;
    }
    arrivedSignal_.notify_all();
    return true;
}

void ParamReplyWait::noteArrival(const QString& line)
{
    int id = -1;
    QString value;
    const bool paramReply = parseParamReplyLine(line, &id, &value);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!paramReply || !matches(id, value)) {
            // The unit sends a line at a time: the awaited reply can come
            // only after this one (its text, check sum and line end).
            if (awaitedId_ >= 0)
                othersBytes_ += line.size() + 4;
            return;
        }
        arrived_ = true;
    }
    arrivedSignal_.notify_all();
}

void ParamReplyWait::setTakeIn(std::function<void()> takeIn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    takeIn_ = std::move(takeIn);
}

void ParamReplyWait::followLink(const std::shared_ptr<ParamReplyWait>& wait, Y5ProtocolHandler* handler)
{
    const std::weak_ptr<ParamReplyWait> weak = wait;
    handler->setLineObserver([weak](const QString& line) {
        if (const auto w = weak.lock())
            w->noteArrival(line);
    });
    wait->setTakeIn([handler] {
        if (Communicator* c = handler->communicator())
            c->readIntoBuffer();
    });
}

void ParamReplyWait::finishHandling(int paramId)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kArrivedLimitMs);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (unhandledId_ < 0 || (paramId >= 0 && unhandledId_ != paramId))
                return;
            if (std::chrono::steady_clock::now() >= limit) {
                unhandledId_ = -1;
                return;
            }
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

bool ParamReplyWait::wait(const std::atomic<bool>& stop, int timeoutMs, Until until,
                          std::chrono::steady_clock::time_point arrivalDue)
{
    using Clock = std::chrono::steady_clock;
    if (timeoutMs < 0)
        timeoutMs = g_replyTimeoutMs;
    // The page handles replies in the application's thread: a waiter there
    // waits for that handling (its events run below), any other waiter only
    // for the reply to reach the program.
    const QCoreApplication* app = QCoreApplication::instance();
    const bool handlesReplies = !app || QThread::currentThread() == app->thread();
    const bool arrivalEnds = !handlesReplies || until == Until::Arrived;
    const auto start = Clock::now();
    const bool dueKnown = arrivalDue != Clock::time_point{};
    const auto awakeFrom = dueKnown ? arrivalDue - std::chrono::microseconds(300) : Clock::time_point::max();
    const auto awakeUntil = dueKnown ? arrivalDue + std::chrono::milliseconds(1) : start;
    const auto lastChance = start + std::chrono::milliseconds(kArrivedLimitMs);
    Clock::time_point tookInFor; // the deadline that had it read
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stop)
                return false;
            if (received_ || (arrived_ && arrivalEnds)) {
                // The page's handling of it is still to come.
                if (!received_ && handlesReplies)
                    unhandledId_ = awaitedId_;
                awaitedId_ = -1;
                expectedValue_.clear();
                received_ = false;
                arrived_ = false;
                return true;
            }
            const auto now = Clock::now();
            const auto deadline =
                start + std::chrono::milliseconds(timeoutMs) + Communicator::othersOnWire(othersBytes_);
            if (now >= deadline) {
                // Judged unanswered only once what has reached the port is
                // read: on a busy machine the receiving thread may not have
                // run since the reply came.
                if (tookInFor != deadline && takeIn_) {
                    const std::function<void()> takeIn = takeIn_;
                    lock.unlock();
                    takeIn(); // takes the link's own locks
                    tookInFor = deadline; // lines taken in may move it
                    continue;
                }
                // Arrived, and only this busy thread's own handling is due.
                if (!arrived_ || now >= lastChance)
                    return false;
                arrivedSignal_.wait_for(lock, std::chrono::milliseconds(1));
            } else {
                // Short slices: a stop, or a reply that only the calling
                // thread's events can bring (a wait in the GUI thread), is
                // seen at once; an arrival wakes the wait.
                if (now >= awakeFrom && now < awakeUntil) {
                    lock.unlock();
                    std::this_thread::yield();
                    continue;
                }
                Clock::duration slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(1));
                if (now < awakeFrom)
                    slice = std::min<Clock::duration>(slice, awakeFrom - now);
                arrivedSignal_.wait_for(lock, slice);
                if (received_ || stop || (arrived_ && arrivalEnds))
                    continue;
            }
        }
        // Until the due reply has had its chance, the events wait (they ran
        // just before the line went out).
        if (app && Clock::now() >= awakeUntil)
            QCoreApplication::processEvents();
    }
}

ParamReplyWait::Poll ParamReplyWait::poll(std::chrono::steady_clock::time_point since, int timeoutMs, Until until)
{
    using Clock = std::chrono::steady_clock;
    if (timeoutMs < 0)
        timeoutMs = g_replyTimeoutMs;
    std::unique_lock<std::mutex> lock(mutex_);
    if (received_ || (arrived_ && until == Until::Arrived)) {
        // The page's handling of it is still to come.
        if (!received_)
            unhandledId_ = awaitedId_;
        awaitedId_ = -1;
        expectedValue_.clear();
        received_ = false;
        arrived_ = false;
        return Poll::Received;
    }
    const auto now = Clock::now();
    const auto deadline = since + std::chrono::milliseconds(timeoutMs) + Communicator::othersOnWire(othersBytes_);
    if (now < deadline)
        return Poll::Pending;
    // As wait(): judged only once what has reached the port is read, and
    // an arrived reply is given the page's handling of it.
    if (polledTakeIn_ != deadline && takeIn_) {
        const std::function<void()> takeIn = takeIn_;
        polledTakeIn_ = deadline;
        lock.unlock();
        takeIn();
        return Poll::Pending;
    }
    if (arrived_ && now < since + std::chrono::milliseconds(kArrivedLimitMs))
        return Poll::Pending;
    return Poll::Unanswered;
}

void ParamReplyWait::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    unhandledId_ = -1;
    awaitedId_ = -1;
    expectedValue_.clear();
    received_ = false;
    arrived_ = false;
}

bool ParamReplyWait::isWaiting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return awaitedId_ >= 0;
}
