// Memory across link sessions: the main window linked through one port to
// one of two emulated units, the cable's far end moved from one to the
// other a few hundred times (a short pause each time, as a hand moves it).
// Every move ends a session ("Another BMS answers on port ...") and starts
// the next. The program's resident memory after a warm-up and after the
// last move, as growth per session against its bound: a session's end
// frees what the session held, so the program's memory stays flat.
#include "BmsGui.h"
#include "EmulatedUnit.h"
#include "ParamReplyWait.h"
#include "PortRelay.h"
#include "WindowLink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace windowlink;

namespace {

constexpr int kWarmUp = 10;
constexpr int kQuickWarmUp = 1;
// What a session may leave resident on average: allocator and cache slack,
// far below a window's worth of anything.
constexpr double kBoundBytesPerSession = 8192;
constexpr int kSessionTimeoutMs = 30000;

double g_ratio = 0, g_perSession = 0, g_heapPerSession = 0;
int g_sessions = 0;

// Resident memory (what the user's system monitor shows), after the
// allocator has handed back what it can.
qint64 residentBytes()
{
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The main heap's allocated bytes (freed chunks kept in the thread caches
// count as allocated: a rough second view).
qint64 heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks) + qint64(m.hblkhd);
}

// The window's events run meanwhile; false when the condition did not come.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.hasExpired(timeoutMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

EmulatedUnit::Options unitOptions(const QString& serial)
{
    EmulatedUnit::Options o;
    o.serial = serial;
    return o;
}

} // namespace

static void BM_SessionEnds(benchmark::State& state)
{
    // Each session costs seconds of the cable's pause and the relink: the
    // quick run (CI) only shows the benchmark still runs.
    const bool quick = qEnvironmentVariableIsSet("BMS_BENCH_QUICK");
    const int warmUp = quick ? kQuickWarmUp : kWarmUp;
    const int sessions = quick ? 2 : 300;
    QTemporaryDir dir;
    prepareApplication(dir.path());
    // The log files follow the unit: a file a session.
    QSettings().setValue("WriteLog", true);
    ParamReplyWait::setReplyTimeoutMs(1000);
    EmulatedUnit first{unitOptions("0000A001")}, second{unitOptions("0000B002")};
    PortRelay cable;
    if (!first.start(dir.filePath("unitA")) || !second.start(dir.filePath("unitB"))
        || !cable.start({first.cu().portPath(), second.cu().portPath()}, dir.filePath("ttyUSB0"))) {
        state.SkipWithError("the units or the cable did not start");
        return;
    }
    cable.plugInto(0);
    listPorts({cable.portPath()});
    auto window = std::make_unique<BMS_GUI>();
    const QString version = EmulatedUnit::versionOf(EmulatedUnit::Options());
    const QString titles[] = {titleLinkedTo(cable.portPath(), QString::number(0xA001), version),
                              titleLinkedTo(cable.portPath(), QString::number(0xB002), version)};
    if (!choosePort(*window, cable.portPath())
        || !waitFor([&] { return window->windowTitle() == titles[0]; }, kSessionTimeoutMs)) {
        state.SkipWithError("no link");
        return;
    }
    for (auto _ : state) {
        qint64 warm = 0, warmHeap = 0;
        QElapsedTimer t;
        for (int i = 0; i < warmUp + sessions; ++i) {
            if (i == warmUp) {
                warm = residentBytes();
                warmHeap = heapInUse();
                t.start();
            }
            // The emulators keep a record of every line: not the program's.
            first.cu().clearReceived();
            second.cu().clearReceived();
            const int next = 1 - cable.pluggedInto();
            cable.moveTo(next, 1600);
            if (!waitFor([&] { return window->windowTitle() == titles[next]; }, kSessionTimeoutMs)) {
                state.SkipWithError("the window did not follow the unit");
                return;
            }
        }
        // Read at the same point of a session as the warm-up's.
        const qint64 grown = residentBytes() - warm;
        g_heapPerSession = double(heapInUse() - warmHeap) / sessions;
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        g_sessions = sessions;
        g_perSession = double(grown) / sessions;
        g_ratio = g_perSession / kBoundBytesPerSession;
    }
    state.counters["ratio"] = g_ratio;
    state.counters["rss_bytes_per_session"] = g_perSession;
    state.counters["heap_bytes_per_session"] = g_heapPerSession;
    window.reset();
    cable.stop();
}
BENCHMARK(BM_SessionEnds)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("resident memory across %d session ends: %.0f bytes a session (heap %.0f), %.2f x the bound of %.0f "
                "bytes (goal: within 1.0 x%s)\n",
                g_sessions, g_perSession, g_heapPerSession, g_ratio, kBoundBytesPerSession,
                qEnvironmentVariableIsSet("BMS_BENCH_QUICK")
                    ? "; quick run: read before the warm-up is over, it shows the benchmark runs, not the goal"
                    : "");
    return 0;
}
