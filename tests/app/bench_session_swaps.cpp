// Memory across link sessions as a user meets them: the program started as
// ./scripts/run --emulator starts it (its own process, auto-connection on,
// the log in a folder of its own), on the port of the control-unit emulator
// (bms-sim, another process) behind which two units take turns every 4 s
// (--swap-every). Each turn ends a session ("Another BMS answers on port
// ...") and starts the next; the load question is left unanswered. The
// program's resident memory (VmRSS) after a warm-up and after the last
// session, as growth per session against its bound: a session's end frees
// what the session held, so the program's memory stays flat.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int kSwapSeconds = 4;
// Sessions before the first reading: the window's first layout, the pages'
// first link, the first log files and the allocator's pools for the threads
// a session starts are one-off costs, spread over the first ten or so
// sessions.
constexpr int kWarmUp = 10;
constexpr int kQuickWarmUp = 1;
// What a session may leave resident on average: allocator slack, far below a
// window's worth of anything. The program's own process is read as it is
// (no trim of its heap from here).
constexpr double kBoundBytesPerSession = 8192;
constexpr int kSessionTimeoutMs = 60000;

double g_ratio = 0, g_perSession = 0;
int g_sessions = 0;

qint64 residentBytes(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// The least of a few readings over a few seconds: the allocator hands its
// top back and takes it again as lines come, a swing of a few hundred kB
// that a single reading would count as growth or loss.
qint64 settledResidentBytes(qint64 pid)
{
    qint64 least = -1;
    for (int i = 0; i < 30; ++i) {
        const qint64 now = residentBytes(pid);
        if (now >= 0 && (least < 0 || now < least))
            least = now;
        QThread::msleep(100);
    }
    return least;
}

// Sessions the program started, by its own log: one line a session.
int sessionsStarted(const QString& logDir)
{
    int n = 0;
    for (const QFileInfo& info : QDir(logDir).entryInfoList({QStringLiteral("BMS_SN*.log")}, QDir::Files)) {
        QFile f(info.filePath());
        if (f.open(QIODevice::ReadOnly))
            n += int(f.readAll().count("Connected to BMS on port "));
    }
    return n;
}

// False when the program ended or the sessions did not come in time.
bool waitForSessions(const QProcess& program, const QString& logDir, int sessions, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (sessionsStarted(logDir) < sessions) {
        if (program.state() != QProcess::Running || t.hasExpired(timeoutMs))
            return false;
        QThread::msleep(200);
    }
    return true;
}

void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

static void BM_SwappedUnits(benchmark::State& state)
{
    // A session costs the swap's seconds and the program's noticing it: the
    // quick run (CI, about 20 s) only shows the benchmark still runs.
    const bool quick = qEnvironmentVariableIsSet("BMS_BENCH_QUICK");
    const int warmUp = quick ? kQuickWarmUp : kWarmUp;
    const int sessions = quick ? 1 : 40;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyBMS0"));
    QProcess unit;
    unit.setStandardOutputFile(QProcess::nullDevice());
    unit.setStandardErrorFile(dir.filePath(QStringLiteral("sim.out")));
    unit.start(QStringLiteral(BMS_SIM_PATH),
               {QStringLiteral("--swap-serial"), QStringLiteral("1E241"), QStringLiteral("--swap-after"),
                QString::number(kSwapSeconds), QStringLiteral("--swap-every"), QString::number(kSwapSeconds),
                QStringLiteral("--link"), link});
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists(link) && unit.state() != QProcess::NotRunning && !wait.hasExpired(10000))
        QThread::msleep(50);
    if (!QFile::exists(link)) {
        state.SkipWithError("the emulator did not start");
        stop(unit);
        return;
    }

    // Settings of its own, as ./scripts/run writes them.
    const QString config = dir.filePath(QStringLiteral("config"));
    QDir().mkpath(config + QStringLiteral("/KEPO"));
    QFile settings(config + QStringLiteral("/KEPO/KEPO BMS Dadevoz Arezi.conf"));
    if (!settings.open(QIODevice::WriteOnly)) {
        state.SkipWithError("no settings file");
        stop(unit);
        return;
    }
    settings.write(QStringLiteral("[General]\nAutoConnection=true\nLogFileDir=%1\n").arg(dir.path()).toUtf8());
    settings.close();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BMS_SERIAL_PORTS"), link);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(QStringLiteral(BMS_GUI_PATH), QStringList());
    if (!program.waitForStarted(10000)) {
        state.SkipWithError("the program did not start");
        stop(unit);
        return;
    }

    for (auto _ : state) {
        if (!waitForSessions(program, dir.path(), warmUp, kSessionTimeoutMs * warmUp)) {
            state.SkipWithError("the program did not follow the units");
            break;
        }
        const qint64 warm = settledResidentBytes(program.processId());
        QElapsedTimer t;
        t.start();
        if (!waitForSessions(program, dir.path(), warmUp + sessions, kSessionTimeoutMs * sessions)) {
            state.SkipWithError("the program did not follow the units");
            break;
        }
        // Read at the same point of a session as the warm-up's: its start.
        const qint64 grown = settledResidentBytes(program.processId()) - warm;
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        g_sessions = sessions;
        g_perSession = double(grown) / sessions;
        g_ratio = g_perSession / kBoundBytesPerSession;
    }
    state.counters["ratio"] = g_ratio;
    state.counters["rss_bytes_per_session"] = g_perSession;
    stop(program);
    stop(unit);
}
BENCHMARK(BM_SwappedUnits)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("resident memory of the program across %d sessions with units swapped every %d s: %.0f bytes a "
                "session, %.2f x the bound of %.0f bytes (goal: within 1.0 x)%s\n",
                g_sessions, kSwapSeconds, g_perSession, g_ratio, kBoundBytesPerSession,
                qEnvironmentVariableIsSet("BMS_BENCH_QUICK")
                    ? "; quick run: read before the warm-up is over, it shows the benchmark runs, not the goal"
                    : "");
    return 0;
}
