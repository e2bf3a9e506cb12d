// Start to main window, as the user waits: a fresh process of the program per
// sample, from exec until its main window is mapped on an X server (a private
// Xvfb), against a minimal Qt Widgets program (startup_floor) started the same
// way, the two taken in turn. ratio = median(program) / median(floor).
// Several builds are timed in turn, in one run, each beside the floor:
//   BMS_BENCH_PROGRAMS=/path/a/bms-gui:/path/b/bms-gui bench_startup
// (BMS_STARTUP_PROGRAM names one build in place of this one's).
#include <benchmark/benchmark.h>

#include "ScreenUser.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPairs = 9;
constexpr int kQuickPairs = 3; // BMS_BENCH_QUICK (CI)
constexpr double kGoal = 1.5;

struct Figures
{
    std::vector<double> program, floor;
};
std::vector<std::string> g_programs;
std::map<std::string, Figures> g_figures;
int g_pairs = kPairs;

struct XServer
{
    pid_t pid = -1;
    std::string display;

    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        ssize_t n = 0, got;
        // Xvfb writes the display number once it accepts clients.
        while (n < ssize_t(sizeof buf) - 1 && (got = read(fds[0], buf + n, sizeof buf - 1 - n)) > 0) {
            n += got;
            if (std::memchr(buf, '\n', size_t(n)))
                break;
        }
        close(fds[0]);
        if (n <= 0)
            return false;
        display = ":" + std::string(buf, std::strcspn(buf, "\n"));
        return true;
    }
    ~XServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Seconds from exec to the main window mapped; negative on failure.
double sample(const char* path, const std::string& display, const std::string& home, ScreenUser& watch)
{
    watch.drain();
    const auto from = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(home.c_str()) != 0)
            _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The user's settings, logs and caches stay untouched.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        execl(path, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return -1;
    // A splash screen or a tool tip is no main window.
    Clock::time_point at;
    const bool ok = watch.waitMapped("_NET_WM_WINDOW_TYPE_NORMAL", from + std::chrono::seconds(30), &at) != 0;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return ok ? std::chrono::duration<double>(at - from).count() : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_StartToMainWindow(benchmark::State& state)
{
    XServer x;
    ScreenUser watch;
    char homeTemplate[] = "/tmp/bms-startup-XXXXXX";
    const char* home = mkdtemp(homeTemplate);
    if (!home || !x.start() || !watch.open(x.display)) {
        for (auto _ : state)
            state.SkipWithError("no X server (Xvfb) to start the program on");
        return;
    }
    bool failed = false;
    for (auto _ : state) {
        // One pair first for the disk cache, then the pairs that count; every
        // build in turn, so that a busy spell of the machine meets each.
        for (int i = 0; i <= g_pairs && !failed; ++i)
            for (const std::string& program : g_programs) {
                const double p = sample(program.c_str(), x.display, home, watch);
                const double f = sample(BMS_FLOOR_PATH, x.display, home, watch);
                failed = failed || p < 0 || f < 0;
                if (i == 0 || failed)
                    continue;
                g_figures[program].program.push_back(p);
                g_figures[program].floor.push_back(f);
                std::printf("%s: main window after %.3f s, the floor beside it after %.3f s\n", program.c_str(), p,
                            f);
                std::fflush(stdout);
            }
        if (failed) {
            state.SkipWithError("a main window was not mapped within 30 s");
            break;
        }
        state.SetIterationTime(median(g_figures[g_programs.front()].program));
    }
    const std::string rm = std::string("rm -rf '") + home + "'";
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", home);
    if (failed)
        return;
    const Figures& first = g_figures[g_programs.front()];
    state.counters["ratio"] = median(first.program) / median(first.floor);
    state.counters["program_s"] = median(first.program);
    state.counters["floor_s"] = median(first.floor);
}
BENCHMARK(BM_StartToMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("BMS_BENCH_QUICK"))
        g_pairs = kQuickPairs;
    const char* list = std::getenv("BMS_BENCH_PROGRAMS");
    const char* one = std::getenv("BMS_STARTUP_PROGRAM");
    std::string programs = list ? list : one ? one : BMS_GUI_PATH;
    for (size_t from = 0; from <= programs.size();) {
        const size_t to = std::min(programs.find(':', from), programs.size());
        if (to > from)
            g_programs.push_back(programs.substr(from, to - from));
        from = to + 1;
    }
    if (g_programs.empty())
        g_programs.push_back(BMS_GUI_PATH);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const std::string& program : g_programs) {
        const Figures& f = g_figures[program];
        if (f.program.empty())
            continue;
        std::printf("%s\n  start to main window: %.3f s against %.3f s for a minimal Qt program (median of %zu "
                    "each): %.2f x the floor (goal: within %.1f x)\n",
                    program.c_str(), median(f.program), median(f.floor), f.program.size(),
                    median(f.program) / median(f.floor), kGoal);
    }
    return 0;
}
