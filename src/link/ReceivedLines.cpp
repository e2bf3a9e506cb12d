/*
 * Keeps the unit's answer lines in a deque under one mutex: take, size and any lock it themselves,
 * while the ...Locked calls run under the lock a caller took through lock().
 */
#include "ReceivedLines.h"

#include <algorithm>

std::deque<QString> ReceivedLines::takeAllLocked()
{
    std::deque<QString> all;
    // The swap leaves lines_ empty and hands back the lines without copying them.
    all.swap(lines_);
    return all;
}

void ReceivedLines::removeIfLocked(const Match& match, const std::function<void(const QString&)>& dropped)
{
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (!match(*it)) {
            ++it;
            continue;
        }
        if (dropped)
            dropped(*it);
        // erase returns the next line, so the walk goes on without skipping one.
        it = lines_.erase(it);
    }
}

bool ReceivedLines::take(QString* line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.empty())
        return false;
    *line = std::move(lines_.front());
    lines_.pop_front();
    return true;
}

int ReceivedLines::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int(lines_.size());
}

bool ReceivedLines::any(const Match& match) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), match);
}
