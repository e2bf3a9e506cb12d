// The Cells tab's cycle against the emulator's pack through the real link:
// one cell query a tick of 500 ms, timed by the emulator's own clock over six
// gaps. The test checks the cycle's order; its pace is shown here. A mean
// gap below its floor (ticks that come too fast) is an error of the run; one
// above it is the machine's load.
#include "CellStringLayout.h"
#include "StatusOverLink.h"
#include "myTabWidget.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

constexpr double kFloorMs = 400;

bool isCellQuery(const QString& s)
{
    for (const char* n : {"CMV1,?", "BW1,?", "BV2,?", "BT2,?", "BB2,?", "BT4,?", "BB4,?"})
        if (s == QLatin1String(n))
            return true;
    return false;
}

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void BM_CellsCycleGap(benchmark::State& state)
{
    for (auto _ : state) {
        PackModel pack;
        pack.setLayout(4, 16);
        StatusOverLink rig;
        if (!rig.start(pack)) {
            state.SkipWithError("no link");
            break;
        }
        StatusPage& page = rig.page();
        setCellStringCount(4);
        for (int s = 0; s < 4; ++s)
            setCellsInString(s, 16);
        clearWireBreakMap();
        page.connectionStatusChanged(true);
        if (!waitFor([&page] { return !page.currentSentenceLoader(); })) {
            state.SkipWithError("the status pass did not end");
            break;
        }
        rig.link.sim.clearReceived();
        page.slotConfigParamUpdate(0x0010, 5);
        page.tabs()->setCurrentIndex(1);
        page.slotCurrentPageChanged(0);
        const auto cellQueries = [&rig] {
            QList<ControlUnitSim::Received> rec;
            for (const auto& r : rig.link.sim.received())
                if (r.good && isCellQuery(r.sentence))
                    rec << r;
            return rec;
        };
        if (!waitFor([&] { return cellQueries().size() >= 7; })) {
            state.SkipWithError("seven cell queries did not come");
            break;
        }
        const QList<ControlUnitSim::Received> rec = cellQueries();
        const double meanGap = double(rec.at(6).ms - rec.at(0).ms) / 6;
        state.counters["cells_gap_ms"] = meanGap;
        state.counters["cells_gap_ms_floor"] = kFloorMs;
        std::printf("cells_gap_ms: %.1f (goal: at least %.1f)\n", meanGap, kFloorMs);
        if (meanGap < kFloorMs)
            state.SkipWithError("cells_gap_ms below its floor");
    }
}
BENCHMARK(BM_CellsCycleGap)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
