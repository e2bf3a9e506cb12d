// Standalone display-unit emulator: prints the port to open and runs until
// interrupted. Its options and fault knobs: bms_du_sim --help.

#include "DisplayUnitSim.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// Set only by the SIGINT and SIGTERM handler; volatile sig_atomic_t is the type a handler may
// write and the loop below may read between polls.
volatile std::sig_atomic_t quit = 0;
// Set by SIGUSR1; the handler only raises the flag, and the main loop does the vanish() call
// outside signal context.
volatile std::sig_atomic_t pull = 0;
void onSignal(int) { quit = 1; }
void onPull(int) { pull = 1; }

// Writes a release image of this version dated today; false when the file cannot be opened, takes
// fewer bytes than the image holds, or fails to flush.
bool writeImage(const QString& path, quint32 version)
{
    QFile file(path);
    const QByteArray image = DisplayUnitSim::releaseImage(version, QDate::currentDate());
    return file.open(QIODevice::WriteOnly) && file.write(image) == image.size() && file.flush();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    DisplayUnitSim::CommandLine line;
    QString error;
    // mid(1) drops the program name; a refused command line exits with 2, the error and the help
    // text on stderr.
    if (!DisplayUnitSim::parseArguments(app.arguments().mid(1), &line, &error)) {
        std::fprintf(stderr, "bms_du_sim: %s\n%s", qPrintable(error), qPrintable(DisplayUnitSim::helpText()));
        return 2;
    }
    if (line.help) {
        std::printf("%s", qPrintable(DisplayUnitSim::helpText()));
        return 0;
    }
    // The image is written before the unit starts, so it is on disk by the time the port path is
    // printed.
    if (!line.imageFile.isEmpty()) {
        if (!writeImage(line.imageFile, line.options.version)) {
            std::fprintf(stderr, "bms_du_sim: cannot write the image \"%s\"\n", qPrintable(line.imageFile));
            return 1;
        }
        std::fprintf(stderr, "image file %s\n", qPrintable(line.imageFile));
    }
    DisplayUnitSim unit(line.options);
    if (!unit.start(line.link)) {
        std::fprintf(stderr, "bms_du_sim: cannot open a pseudo-terminal\n");
        return 1;
    }
    // Only the port path goes to stdout, flushed at once so a process reading it need not wait;
    // every status line goes to stderr.
    std::printf("%s\n", unit.portPath().toLocal8Bit().constData());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGUSR1, onPull);
    QElapsedTimer gone;
    // Polls every 20 ms, so a signal or a vanished adapter is noticed within about that.
    while (!quit) {
        usleep(20 * 1000);
        if (pull) {
            pull = 0;
            std::fprintf(stderr, "adapter pulled out\n");
            unit.vanish();
        }
        // A pulled adapter (SIGUSR1, --unplug-at-write) is plugged in again.
        if (unit.isPresent()) {
            // While the adapter is present the timer is reset, so each absence is timed from its
            // own start.
            gone.invalidate();
            continue;
        }
        // The clock starts at the first poll that finds the adapter gone: with the default 5000 ms
        // it is back about 5 s after that poll.
        if (!gone.isValid())
            gone.start();
        if (gone.elapsed() >= line.options.replugAfterMs) {
            // The timer is invalidated even when reappear fails, so the next attempt comes another
            // replugAfterMs later.
            std::fprintf(stderr, unit.reappear() ? "adapter plugged in again\n" : "cannot plug the adapter in again\n");
            gone.invalidate();
        }
    }
    return 0;
}
