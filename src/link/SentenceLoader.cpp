/*
 * Runs the status poll loop for one call of pollAllSentences_. It first waits while a busy hook
 * reports true, then asks for each listed sentence, closes the pass with "RS2,?" and repeats after
 * a gap while polling stays on and the poller active. Each wait sleeps in short slices and stops
 * early once the poller should end.
 */
#include "SentenceLoader.h"

#include "SleepUnless.h"

namespace {
// A hook that was not set counts as false.
bool call(const std::function<bool()>& f) { return f && f(); }
// How often a sleep checks whether it should stop.
constexpr int kSliceMs = 10;
} // namespace

SentenceLoader::SentenceLoader(Hooks hooks, QObject* parent)
    : QObject(parent)
    , hooks_(std::move(hooks))
{
}

bool SentenceLoader::busy() const
{
    return call(hooks_.canUpdateBusy) || call(hooks_.parametersLoading) || call(hooks_.configModeActive)
        || call(hooks_.firmwareUpdating);
}

bool SentenceLoader::running(bool passStartedWithPolling) const
{
    if (!active_)
        return false;
    // A pass begun with polling on stops as soon as polling is turned off; a one-pass run begun
    // with it off goes on while active.
    if (passStartedWithPolling && !pollingEnabled_)
        return false;
    return true;
}

bool SentenceLoader::sleepWhileRunning(int ms, bool passStartedWithPolling)
{
    // True only when the poller still runs after the sleep.
    return sleepUnless(ms, [&] { return !running(passStartedWithPolling); }, std::chrono::milliseconds(kSliceMs))
           && running(passStartedWithPolling);
}

void SentenceLoader::pollAllSentences_()
{
    // Whoever watches the status is told while the unit's mode holds it back.
    bool modeWait = false;
    // Signals only a change, so watchers get no repeats across the busy waits.
    const auto waitsForMode = [this, &modeWait](bool on) {
        if (on != modeWait)
            emit waitingForMode(modeWait = on);
    };
    sleepWhileRunning(timing_.startMs);
    do {
        bool ended = false;
        while (busy()) {
            waitsForMode(call(hooks_.configModeActive));
            // Checked again after each wait: a one-pass poller that finds the
            // link busy ends after its first wait.
            if (!sleepWhileRunning(timing_.busyWaitMs) || !pollingEnabled_ || !active_) {
                ended = true;
                break;
            }
        }
        waitsForMode(false);
        if (ended)
            break;

        // Taken once, so that turning polling off ends a repeating pass but not a one-pass run.
        const bool pollingAtStart = pollingEnabled_;
        const QStringList names = hooks_.sentenceNames ? hooks_.sentenceNames() : QStringList();
        for (const QString& name : names) {
            if (!running(pollingAtStart) || call(hooks_.firmwareUpdating)) {
                ended = true;
                break;
            }
            // "DB1" is never asked for.
            if (name == QLatin1String("DB1"))
                continue;
            if (hooks_.send)
                hooks_.send(name, QStringLiteral(",?"), unsigned(timing_.sendDelayMs));
            if (name == QLatin1String("SS1") || name == QLatin1String("LG1"))
                sleepWhileRunning(timing_.afterBulkMs);
            sleepWhileRunning(timing_.afterSendMs);
        }
        if (ended || !active_)
            break;
        if (hooks_.send)
            hooks_.send(QStringLiteral("RS2"), QStringLiteral(",?"), unsigned(timing_.sendDelayMs));
        // Without polling the loop ends after this single pass, without the gap.
        if (pollingEnabled_)
            sleepWhileRunning(timing_.passGapMs);
    } while (pollingEnabled_ && active_);
    waitsForMode(false);
    emit done();
}
