// The configuration read-out as the user waits for it: the real program
// started as a new process on a private X server, linked to the emulated
// control unit, which paces both directions at 57600 baud; the load question
// answered by a key press (Return on its Yes). The time from the first query
// to the last reply, as a ratio to what the wire must carry: every byte of
// every query and reply at 5,760 bytes/s plus the 3 ms pause before every
// query. Ids read twice count once in the bound.
//
// Several builds of the program are timed in turn, in one run:
//   BMS_BENCH_PROGRAMS=/path/a/bms-gui:/path/b/bms-gui bench_window
// BMS_BENCH_WRAP="perf record -g -o FILE --" runs the program under a
// profiler. BMS_BENCH_GAPS=1 lists the gaps between a reply and the next query that
// are over 10 ms longer than the wire needs.
#include "EmulatedUnit.h"
#include "ScreenUser.h"
#include "VirtualScreen.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBytesPerSecond = 57600.0 / 10.0; // 8 data bits, start and stop bit
constexpr double kQueryPauseS = 0.003;
constexpr double kReadOutGoal = 1.03;
constexpr int kRounds = 2;

struct Figures
{
    std::vector<double> readOut;
};
std::vector<std::string> g_programs;
std::map<std::string, Figures> g_figures;

QString replyFor(quint16 id, quint32 value)
{
    const int digits = 2 << ((id >> 8) & 3);
    return QStringLiteral("CF2,%1,%2").arg(id, 4, 16, QLatin1Char('0')).toUpper().arg(value, digits, 16,
                                                                                     QLatin1Char('0')).toUpper();
}

// The program, started as a user starts it, with settings of its own that
// find the emulated unit on its own (auto-connection).
class ProgramRun
{
public:
    ~ProgramRun() { end(); }

    bool start(const std::string& program, const QString& port, const QString& home)
    {
        const QString config = home + "/.config";
        QDir().mkpath(config + "/KEPO");
        QFile conf(config + "/KEPO/KEPO BMS Dadevoz Arezi.conf");
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(QStringLiteral("[General]\nAutoConnection=true\nLogFileDir=%1\n").arg(home).toUtf8());
        conf.close();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            setenv("HOME", qPrintable(home), 1);
            setenv("XDG_CONFIG_HOME", qPrintable(config), 1);
            setenv("XDG_CACHE_HOME", qPrintable(home + "/.cache"), 1);
            setenv("XDG_DATA_HOME", qPrintable(home + "/.local/share"), 1);
            setenv("BMS_SERIAL_PORTS", qPrintable(port), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            if (chdir(qPrintable(home)) != 0)
                _exit(127);
            // A profiler may run the program (BMS_BENCH_WRAP="perf record -g --").
            const QByteArray wrap = qgetenv("BMS_BENCH_WRAP");
            if (!wrap.isEmpty())
                execl("/bin/sh", "sh", "-c", (wrap + " \"$0\"").constData(), program.c_str(),
                      static_cast<char*>(nullptr));
            else
                execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_pid > 0;
    }
    void end()
    {
        if (m_pid <= 0)
            return;
        // A wrapper (a profiler) writes its record when the program ends.
        kill(m_pid, qEnvironmentVariableIsSet("BMS_BENCH_WRAP") ? SIGINT : SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

struct ReadOut
{
    double seconds = 0;
    double bound = 0;
    int ids = 0;
    int queries = 0;
};

bool isQuery(const ControlUnitSim::Received& r)
{
    return r.good && r.sentence.startsWith(QLatin1String("CF2,")) && r.sentence.endsWith(QLatin1String(",?"));
}

// From the emulator's record: the read-out has ended once no query has come
// for a while (a query that goes unanswered is asked again within a third
// of a second).
bool readOutEnded(const QList<ControlUnitSim::Received>& rec, qint64 nowMs)
{
    for (int i = rec.size() - 1; i >= 0; --i)
        if (isQuery(rec[i]))
            return nowMs - rec[i].ms > 1500;
    return false;
}

ReadOut measureReadOut(const QList<ControlUnitSim::Received>& rec, const QMap<quint16, quint32>& values)
{
    ReadOut out;
    QSet<quint16> seen;
    double wireBytes = 0;
    qint64 firstMs = -1, lastMs = -1;
    int firstBytes = 0, lastReplyBytes = 0;
    qint64 previousMs = -1;
    int previousReply = 0;
    const bool gaps = qEnvironmentVariableIsSet("BMS_BENCH_GAPS");
    QStringList between; // other sentences since the query before
    for (const ControlUnitSim::Received& r : rec) {
        if (!isQuery(r)) {
            if (firstMs >= 0)
                between << QStringLiteral("%1 %2").arg(r.ms).arg(QString::fromLatin1(r.raw));
            continue;
        }
        const quint16 id = quint16(r.sentence.mid(4, 4).toUInt(nullptr, 16));
        const int queryBytes = r.raw.size() + 1; // and its carriage return
        const int replyBytes = ControlUnitSim::frame(replyFor(id, values.value(id))).size();
        ++out.queries;
        if (!seen.contains(id)) {
            seen.insert(id);
            wireBytes += queryBytes + replyBytes;
        }
        if (firstMs < 0) {
            firstMs = r.ms;
            firstBytes = queryBytes;
        }
        if (gaps && previousMs >= 0) {
            // The reply's bytes back, the pause, the query's bytes out.
            const double needMs = (previousReply + queryBytes) / kBytesPerSecond * 1000 + kQueryPauseS * 1000;
            if (r.ms - previousMs > needMs + 10)
                std::printf("  query %d (id %04X): %lld ms after the one before (the wire needs %.1f)%s%s\n",
                            out.queries, id, static_cast<long long>(r.ms - previousMs), needMs,
                            between.isEmpty() ? "" : "; between: ", qPrintable(between.join(QStringLiteral("; "))));
        }
        between.clear();
        previousMs = r.ms;
        previousReply = replyBytes;
        lastMs = r.ms;
        lastReplyBytes = replyBytes;
    }
    out.ids = seen.size();
    out.bound = wireBytes / kBytesPerSecond + seen.size() * kQueryPauseS;
    // From the pause before the first query to the last reply's last byte.
    out.seconds = (lastMs - firstMs) / 1000.0 + (firstBytes + lastReplyBytes) / kBytesPerSecond + kQueryPauseS;
    return out;
}

// One start of the program: links, the load question answered, the whole
// configuration read. False with a reason in error.
bool readOutOnce(const std::string& program, ScreenUser& user, ReadOut* result, std::string* error)
{
    QTemporaryDir home;
    EmulatedUnit::Options options;
    options.pace = true;
    options.loginLevel = 2;
    EmulatedUnit unit(options);
    if (!home.isValid() || !unit.start(home.path() + "/ttyBMS0")) {
        *error = "the emulated unit did not start";
        return false;
    }
    user.drain();
    ProgramRun run;
    if (!run.start(program, home.path() + "/ttyBMS0", home.path())) {
        *error = "the program did not start";
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const xcb_window_t box = user.waitMapped("_NET_WM_WINDOW_TYPE_DIALOG", deadline);
    if (!box || !user.waitFocus(box, deadline)) {
        *error = "no load question within 60 s";
        return false;
    }
    user.pressKey(ScreenUser::kReturn);
    ControlUnitSim& cu = unit.cu();
    const auto readDeadline = Clock::now() + std::chrono::seconds(180);
    while (!readOutEnded(cu.received(), cu.elapsedMs()) && Clock::now() < readDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!readOutEnded(cu.received(), cu.elapsedMs())) {
        *error = "the read-out did not end within 180 s";
        return false;
    }
    *result = measureReadOut(unit.cu().received(), unit.cu().params());
    run.end();
    unit.stop();
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ReadOutInWindow(benchmark::State& state)
{
    VirtualScreen screen;
    QString why;
    ScreenUser user;
    if (!screen.start(QStringLiteral("1920x1080"), &why) || !user.open(qgetenv("DISPLAY").toStdString())) {
        for (auto _ : state)
            state.SkipWithError(qPrintable(why.isEmpty() ? QStringLiteral("no X server") : why));
        return;
    }
    for (auto _ : state) {
        // The builds in turn, so that a busy spell of the machine meets each.
        for (int round = 0; round < kRounds; ++round)
            for (const std::string& program : g_programs) {
                ReadOut r;
                std::string error;
                if (!readOutOnce(program, user, &r, &error)) {
                    state.SkipWithError((program + ": " + error).c_str());
                    return;
                }
                const double ratio = r.seconds / r.bound;
                g_figures[program].readOut.push_back(ratio);
                std::printf("%s: read-out of %d ids (%d queries) in %.3f s, %.3f x the bound of %.3f s\n",
                            program.c_str(), r.ids, r.queries, r.seconds, ratio, r.bound);
                std::fflush(stdout);
            }
        state.SetIterationTime(1);
    }
    state.counters["ratio"] = median(g_figures[g_programs.front()].readOut);
}
BENCHMARK(BM_ReadOutInWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString list = qEnvironmentVariable("BMS_BENCH_PROGRAMS", QStringLiteral(BMS_GUI_PATH));
    for (const QString& p : list.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        g_programs.push_back(p.toStdString());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const std::string& program : g_programs) {
        const Figures& f = g_figures[program];
        if (!f.readOut.empty())
            std::printf("%s\n  configuration read-out in the window: %.3f x the wire bound (median of %zu; goal: "
                        "within %.2f x)\n",
                        program.c_str(), median(f.readOut), f.readOut.size(), kReadOutGoal);
    }
    return 0;
}
