#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <mutex>

// The unit's lines the program took as answers, oldest first, until the pump
// or a wait takes them. Its lock is held while a line is judged too, so that
// what the line changes and its place here go together (a reset handed in
// meanwhile withdraws a question and what its answer queued at once). Any
// thread; the ...Locked calls only with lock() held.
class ReceivedLines
{
public:
    using Match = std::function<bool(const QString&)>;

    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mutex_); }
    void pushLocked(QString line) { lines_.push_back(std::move(line)); }
    // Empties the queue; returns what it held.
    std::deque<QString> takeAllLocked();
    // Removes the lines that match; dropped hears each.
    void removeIfLocked(const Match& match, const std::function<void(const QString&)>& dropped);

    // The oldest line; false when none is queued.
    bool take(QString* line);
    int size() const;
    bool any(const Match& match) const;

private:
    // A standard lock: ThreadSanitizer sees the order it gives.
    mutable std::mutex mutex_;
    std::deque<QString> lines_;
};
