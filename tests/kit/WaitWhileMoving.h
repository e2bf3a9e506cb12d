#pragma once
// A wait for work that reports its progress (a read's or a transfer's bar):
// on a loaded machine under the sanitizers it may take far longer than any
// fixed time, so it has failed only once its progress stood still.
#include <QElapsedTimer>
#include <QTest>

namespace testkit {

// Until done() holds; false once progress() kept one value for stillMs.
template <typename Done, typename Progress>
bool waitWhileMoving(Done done, Progress progress, int stillMs)
{
    QElapsedTimer still;
    still.start();
    auto last = progress();
    while (!done()) {
        if (still.elapsed() >= stillMs)
            return false;
        QTest::qWait(10);
        const auto now = progress();
        if (now != last) {
            last = now;
            still.restart();
        }
    }
    return true;
}

} // namespace testkit
