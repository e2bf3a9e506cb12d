// The link's own pauses and cadences as the program keeps them, each timed
// once a run against the figure it is built to keep: the rest before a
// query, an output hold, a sentence's pause, the tries of a configuration
// mode request, the read-out's spacing, a CAN update's short pause, the
// keep-alive's queries and its loss, the reconnection attempts and the CAN
// jobs' turns. The tests check what happens; how long it takes is shown
// here. A figure below its goal (a pause cut short) is an error of the run;
// one above it is the machine's load.
#include "Communicator.h"
#include "ControlUnitSim.h"
#include "FeedTransport.h"
#include "LinkRig.h"
#include "Log.h"
#include "SentenceLoader.h"
#include "SimLink.h"
#include "Y5ProtocolHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPatienceMs = 60000;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Runs the events until done, for a minute at most.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < kPatienceMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

// Each figure once, for the summary: measured, goal, and whether the goal
// is a floor (a pause) or a ceiling (a rate).
struct Figure
{
    double measured;
    double goal;
    bool floor;
};
std::map<std::string, Figure> g_figures;

void report(benchmark::State& state, const std::string& name, double measured, double goal, bool floor = true)
{
    g_figures[name] = {measured, goal, floor};
    state.counters[name] = measured;
    state.counters[name + "_goal"] = goal;
    if (floor ? measured < goal : measured > goal)
        state.SkipWithError((name + " beyond its goal").c_str());
}

// A transport without a port whose writes are timed (in the calling thread
// or the output thread).
class TimedTransport : public FeedTransport
{
public:
    // Writes from the output thread, as a port's that may wait.
    bool viaOutputThread = false;
    ~TimedTransport() override { stopOutput(); }
    qint64 write(const char* data, qint64 count) override
    {
        QMutexLocker lock(&mutex_);
        at_.push_back(Clock::now());
        return FeedTransport::write(data, count);
    }
    std::vector<Clock::time_point> writes() const
    {
        QMutexLocker lock(&mutex_);
        return at_;
    }

protected:
    bool writeMayWait() const override { return viaOutputThread; }

private:
    mutable QMutex mutex_;
    std::vector<Clock::time_point> at_;
};

// The quiet line before a query: counted from the last bytes either way.
void BM_QueryRest(benchmark::State& state)
{
    setLogSink([](const QString&, int) {});
    for (auto _ : state) {
        TimedTransport t;
        Y5ProtocolHandler h(&t);
        QObject::connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                         Qt::DirectConnection);
        const Clock::time_point fed = Clock::now();
        t.feed(ControlUnitSim::frame("CF2,0010,A5"));
        h.sendParamRequest(0x0011);
        h.sendParamRequest(0x0012);
        const auto at = t.writes();
        if (at.size() != 2) {
            state.SkipWithError("two queries, one write each");
            break;
        }
        report(state, "query_rest_ms", std::min(msBetween(fed, at[0]), msBetween(at[0], at[1])), 3);
    }
    setLogSink(nullptr);
}
BENCHMARK(BM_QueryRest)->Iterations(1);

// A hold (the unit changing its mode) keeps what follows back for its time.
void BM_OutputHold(benchmark::State& state)
{
    setLogSink([](const QString&, int) {});
    for (auto _ : state) {
        TimedTransport t;
        t.viaOutputThread = true;
        t.writeSentence("CM1,1,A8\r", 20);
        t.holdOutput(200);
        t.writeSentence("PW1,?,00\r", 20);
        waitFor([&t] { return t.pendingSentenceCount() == 0; });
        const auto at = t.writes();
        if (at.size() != 2) {
            state.SkipWithError("two writes");
            break;
        }
        report(state, "output_hold_ms", msBetween(at[0], at[1]), 200);
    }
    setLogSink(nullptr);
}
BENCHMARK(BM_OutputHold)->Iterations(1);

// A sentence's pause, by the unit's clock from before it was handed over to
// its arrival; a CAN update keeps to its own short pause instead of the
// caller's.
void BM_SentencePause(benchmark::State& state)
{
    for (auto _ : state) {
        LinkRig rig;
        if (!rig.start() || !waitFor([&rig] { return rig.pump.linkStarts() == 1; })
            || !waitFor([&rig] { return rig.comm->pendingSentenceCount() == 0; })) {
            state.SkipWithError("no link");
            break;
        }
        rig.sim.clearReceived();
        const qint64 handedOver = rig.sim.elapsedMs();
        rig.handler.sendSentence("BB1", ",?", 300);
        if (!rig.sim.waitForSentence("BB1,?", kPatienceMs)) {
            state.SkipWithError("not sent");
            break;
        }
        qint64 at = -1;
        for (const ControlUnitSim::Received& r : rig.sim.received())
            if (r.good && r.sentence == "BB1,?" && at < 0)
                at = r.ms;
        report(state, "sentence_pause_ms", double(at - handedOver), 300 - 1);
    }
}
BENCHMARK(BM_SentencePause)->Iterations(1);

void BM_CanUpdatePause(benchmark::State& state)
{
    setLogSink([](const QString&, int) {});
    for (auto _ : state) {
        FeedTransport t;
        Y5ProtocolHandler h(&t);
        h.setCanUpdateBusyProbe([] { return true; });
        const Clock::time_point before = Clock::now();
        h.sendSentence("VR1,", "?", 600000);
        report(state, "can_update_pause_ms", msBetween(before, Clock::now()), 15);
    }
    setLogSink(nullptr);
}
BENCHMARK(BM_CanUpdatePause)->Iterations(1);

// A configuration mode request the unit never confirms: five tries, their
// gaps by the unit's clock.
void BM_ConfigModeTries(benchmark::State& state)
{
    for (auto _ : state) {
        LinkRig rig;
        rig.sim.setConfigModeConfirmed(false);
        if (!rig.start() || !waitFor([&rig] { return rig.pump.linkStarts() == 1; })) {
            state.SkipWithError("no link");
            break;
        }
        rig.handler.setConfigMode(true);
        rig.sim.waitUntil(
            [](const QList<ControlUnitSim::Received>& rec) {
                return std::count_if(rec.cbegin(), rec.cend(), [](const ControlUnitSim::Received& r) {
                           return r.good && r.sentence.startsWith(QLatin1String("CM1,1"));
                       }) >= 5;
            },
            kPatienceMs);
        std::vector<qint64> at;
        for (const ControlUnitSim::Received& r : rig.sim.received())
            if (r.good && r.sentence.startsWith("CM1,1"))
                at.push_back(r.ms);
        if (at.size() != 5) {
            state.SkipWithError("five tries");
            break;
        }
        // The unit's clock sees the tries as the pseudo-terminal delivers
        // them: shown, not judged.
        qint64 shortest = at[1] - at[0];
        for (size_t i = 2; i < at.size(); ++i)
            shortest = std::min(shortest, at[i] - at[i - 1]);
        g_figures["config_mode_try_gap_ms"] = {double(shortest), 100, true};
        state.counters["config_mode_try_gap_ms"] = double(shortest);
        state.counters["config_mode_tries_ms"] = double(at.back() - at.front());
    }
}
BENCHMARK(BM_ConfigModeTries)->Iterations(1);

// The Status page's read-out of its sentences: handed to the link apart.
void BM_ReadOutSpacing(benchmark::State& state)
{
    for (auto _ : state) {
        SimLink link;
        if (!link.start() || !link.waitLinked()) {
            state.SkipWithError("no link");
            break;
        }
        SentenceLoader::Hooks hooks;
        hooks.sentenceNames = [] { return QStringList({"ST1", "DB1", "BC1", "CV1", "BV1"}); };
        std::vector<Clock::time_point> at;
        hooks.send = [&](const QString& n, const QString& p, unsigned d) {
            at.push_back(Clock::now());
            link.handler.sendSentence(n, p, d);
        };
        SentenceLoader loader(hooks);
        loader.setActive(true);
        QThread thread;
        loader.moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, &loader, &SentenceLoader::pollAllSentences_);
        QObject::connect(&loader, &SentenceLoader::done, &thread, &QThread::quit, Qt::DirectConnection);
        thread.start();
        thread.wait(kPatienceMs);
        if (at.size() < 2) {
            state.SkipWithError("no read-out");
            break;
        }
        double shortest = msBetween(at[0], at[1]);
        for (size_t i = 2; i < at.size(); ++i)
            shortest = std::min(shortest, msBetween(at[i - 1], at[i]));
        report(state, "read_out_spacing_ms", shortest, 55);
    }
}
BENCHMARK(BM_ReadOutSpacing)->Iterations(1);

// The unit falls silent: asked who it is 2, 4 and 6 s after its last good
// line, the link given up at 8 s (by the unit's clock).
void BM_KeepAlive(benchmark::State& state)
{
    for (auto _ : state) {
        LinkRig rig;
        std::atomic<bool> watching{false};
        std::atomic<qint64> lostAt{-1};
        QObject::connect(
            rig.comm, &CommunicatorBase::sigStatusChanged, rig.comm,
            [&](int s) {
                if (s == 0 && watching && lostAt < 0)
                    lostAt = rig.sim.elapsedMs();
            },
            Qt::DirectConnection);
        if (!rig.start(true) || !waitFor([&rig] {
                return rig.pump.linkStarts() == 1 && rig.handler.isFeatureBitmapValid()
                       && rig.sim.goodSentences().count("VR1,?") >= 2 && rig.handler.keepAliveSilenceMs() > 300;
            })) {
            state.SkipWithError("no link");
            break;
        }
        rig.sim.setSilent(true);
        watching = true;
        if (!waitFor([&] { return lostAt >= 0; })) {
            state.SkipWithError("the link was not given up");
            break;
        }
        const qint64 lastGood = rig.sim.elapsedMs() - rig.handler.keepAliveSilenceMs();
        std::vector<qint64> queries;
        for (const auto& r : rig.sim.received())
            if (r.good && r.sentence == "VR1,?" && r.ms > lastGood)
                queries.push_back(r.ms - lastGood);
        if (queries.size() < 3) {
            state.SkipWithError("three queries");
            break;
        }
        // The last good line's time is the program's estimate: a few
        // milliseconds of slack.
        report(state, "keep_alive_query1_ms", double(queries[0]), 2000 - 5);
        report(state, "keep_alive_query2_ms", double(queries[1]), 4000 - 5);
        report(state, "keep_alive_query3_ms", double(queries[2]), 6000 - 5);
        report(state, "keep_alive_loss_ms", double(lostAt - lastGood), 8000 - 5);
    }
}
BENCHMARK(BM_KeepAlive)->Iterations(1)->Unit(benchmark::kMillisecond);

// A vanished unit is tried again about once a second.
void BM_ReconnectAttempts(benchmark::State& state)
{
    for (auto _ : state) {
        LogCapture log;
        SimLink link;
        if (!link.start() || !link.waitLinked()) {
            state.SkipWithError("no link");
            break;
        }
        link.sim.vanish();
        const QString attempt = "Trying to connect on port " + link.portPath;
        if (!waitFor([&] { return log.count("Lost connection to BMS due to error receiving data") == 1; })
            || !waitFor([&] { return log.count(attempt) >= 1; })) {
            state.SkipWithError("not lost");
            break;
        }
        const int before = log.count(attempt);
        const Clock::time_point first = Clock::now();
        if (!waitFor([&] { return log.count(attempt) - before >= 3; })) {
            state.SkipWithError("no attempts");
            break;
        }
        // Three gaps between attempts, timed from just after the first.
        report(state, "reconnect_three_gaps_ms", msBetween(first, Clock::now()), 2000);
        link.stop();
    }
}
BENCHMARK(BM_ReconnectAttempts)->Iterations(1)->Unit(benchmark::kMillisecond);

// While bytes stream in, the CAN jobs get their turn no more often than
// every 30 ms, however many wake-ups there are.
void BM_CanTurns(benchmark::State& state)
{
    for (auto _ : state) {
        LogCapture log;
        SimLink link;
        std::mutex m;
        std::vector<Clock::time_point> ticks;
        QObject::connect(
            link.comm, &CommunicatorBase::sigCanProcess, link.comm,
            [&] {
                std::lock_guard<std::mutex> lock(m);
                ticks.push_back(Clock::now());
            },
            Qt::DirectConnection);
        if (!link.start() || !link.waitLinked()) {
            state.SkipWithError("no link");
            break;
        }
        const int before = link.handler.queuedSentenceCount();
        {
            std::lock_guard<std::mutex> lock(m);
            ticks.clear();
        }
        for (int i = 0; i < 100; ++i) {
            link.sim.reply("ST1,1");
            QThread::msleep(2);
        }
        waitFor([&] { return link.handler.queuedSentenceCount() >= before + 100; });
        link.stop();
        std::lock_guard<std::mutex> lock(m);
        if (ticks.size() < 3) {
            state.SkipWithError("no turns");
            break;
        }
        const double span = msBetween(ticks.front(), ticks.back());
        report(state, "can_turns_per_30ms", double(ticks.size() - 1) * 30.0 / std::max(span, 1.0), 1.0 + 30.0 / span,
               false);
    }
}
BENCHMARK(BM_CanTurns)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& f : g_figures)
        std::printf("%s: %.1f (goal: %s %.1f)\n", f.first.c_str(), f.second.measured, f.second.floor ? "at least" : "at most",
                    f.second.goal);
    return 0;
}
