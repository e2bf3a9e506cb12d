#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

// Sleeps ms in slices, asking stopAsked() before each: false as soon as a stop
// is asked, true once the time is up. A worker thread's pause that a stop
// must not wait out.
template <class StopAsked>
bool sleepUnless(int ms, StopAsked stopAsked, std::chrono::microseconds slice)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (stopAsked())
            return false;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, slice));
    }
}
