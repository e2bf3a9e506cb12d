// bms-sim: the emulated control unit (EmulatedUnit) as a program. Prints the
// port path and runs until interrupted; every received line goes to stderr.
#include "EmulatedUnit.h"

#include <QStringList>

#include <csignal>
#include <cstdio>
#include <thread>

// Set only by onSignal; the main loop polls it every 100 ms, so a SIGINT or SIGTERM ends the run
// within about that time.
static volatile std::sig_atomic_t g_stop = 0;

static void onSignal(int)
{
    g_stop = 1;
}

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    EmulatedUnit::Options options;
    QString link, error, firmwareDir;
    QStringList rest;
    // --firmware-files is cut out before parseArguments, so it never lands in rest as an unknown
    // option; qMin drops just the flag when it comes last, leaving firmwareDir empty, which fails
    // below.
    const int at = args.indexOf(QStringLiteral("--firmware-files"));
    if (at >= 0) {
        firmwareDir = args.value(at + 1);
        args.erase(args.begin() + at, args.begin() + qMin(at + 2, args.size()));
    }
    const bool parsed = EmulatedUnit::parseArguments(args, &options, &link, &rest, &error);
    // --help wins over any wrong argument and exits with 0.
    if (rest.contains(QStringLiteral("--help")) || rest.contains(QStringLiteral("-h"))) {
        std::printf("%s", qPrintable(EmulatedUnit::helpText()));
        return 0;
    }
    // Usage errors exit with 2; when parsing succeeded, the first leftover argument is named.
    if (!parsed || !rest.isEmpty()) {
        std::fprintf(stderr, "bms-sim: %s\n%s", qPrintable(parsed ? "unknown option " + rest.first() : error),
                     qPrintable(EmulatedUnit::helpText()));
        return 2;
    }
    // Written after parsing, so the files match the chosen variant and bus; the unit still starts
    // afterwards.
    if (at >= 0) {
        const QStringList files = EmulatedUnit::writeFirmwareFiles(firmwareDir, options);
        if (firmwareDir.isEmpty() || files.isEmpty()) {
            std::fprintf(stderr, "bms-sim: cannot write firmware files into \"%s\"\n", qPrintable(firmwareDir));
            return 1;
        }
        for (const QString& f : files)
            std::fprintf(stderr, "firmware file %s\n", qPrintable(f));
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    EmulatedUnit unit(options);
    if (!unit.start(link)) {
        std::fprintf(stderr, "bms-sim: cannot open a pseudo-terminal\n");
        return 1;
    }
    // stdout carries only the port path, flushed at once so a script reading it need not wait;
    // everything else goes to stderr.
    std::printf("%s\n", qPrintable(unit.cu().portPath()));
    std::fflush(stdout);
    // seen counts the received lines already printed, so each line is printed once across loop
    // turns.
    int seen = 0;
    QList<quint32> inMode;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The bus devices in their configuration mode, at every change:
        // what a job cut short left there shows.
        const QList<quint32> nowInMode = unit.bus().bus().devicesInConfigMode();
        if (nowInMode != inMode) {
            inMode = nowInMode;
            QStringList serials;
            for (quint32 serial : inMode)
                serials << QString::number(serial);
            std::fprintf(stderr, "CAN devices in their configuration mode: %s\n",
                         inMode.isEmpty() ? "none" : qPrintable(serials.join(QLatin1Char(' '))));
        }
        const auto rec = unit.cu().received();
        for (; seen < rec.size(); ++seen) {
            const auto& r = rec[seen];
            // "#  " marks a probe answer, "ok " a good line, "bad" one that failed.
            std::fprintf(stderr, "%8lld %s %s\n", static_cast<long long>(r.ms),
                         r.probeAnswer ? "#  " : (r.good ? "ok " : "bad"), r.raw.constData());
        }
    }
    unit.stop();
    return 0;
}
