// Standalone BLE dongle emulator: prints the port to open and runs until
// interrupted. Its options and fault knobs: bms_ble_dongle_sim --help.

#include "BleDongleEmulator.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// The handlers only set these flags; the loop below polls them every 100 ms and does the work
// itself, since a signal handler may touch nothing but such flags.
volatile std::sig_atomic_t quit = 0;
volatile std::sig_atomic_t replaceDongle = 0;
void onSignal(int) { quit = 1; }
void onReplace(int) { replaceDongle = 1; }
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BleDongleEmulator::CommandLine line;
    QString error;
    // The program name is dropped. On a parse error, the message and the help text go to stderr
    // and the exit code is 2.
    if (!BleDongleEmulator::parseArguments(app.arguments().mid(1), &line, &error)) {
        std::fprintf(stderr, "bms_ble_dongle_sim: %s\n%s", qPrintable(error), qPrintable(BleDongleEmulator::helpText()));
        return 2;
    }
    if (line.help) {
        std::printf("%s", qPrintable(BleDongleEmulator::helpText()));
        return 0;
    }
    BleDongleEmulator dongle(line.options);
    // A unit path takes precedence over echo. Echo sends each write straight back as
    // notifications; with neither, writes are printed as hex.
    if (!line.unit.isEmpty())
        dongle.bridgeWhileConnected(line.unit);
    else if (line.echo)
        dongle.setPeerSink([&dongle](const QByteArray& bytes) { dongle.sendFromPeer(bytes); });
    else
        dongle.setPeerSink([](const QByteArray& bytes) { std::printf("> %s\n", bytes.toHex(' ').constData()); std::fflush(stdout); });
    if (!dongle.start(line.link)) {
        std::fprintf(stderr, "bms_ble_dongle_sim: cannot open a pseudo-terminal\n");
        return 1;
    }
    // Only the port path goes to stdout, so a script can read it; the notes go to stderr.
    std::printf("%s\n", dongle.portPath().toLocal8Bit().constData());
    // With learning on, an advertised value still equal to the options' value is taken to mean the
    // unit gave no serial.
    if (!line.unit.isEmpty() && line.options.learnSerial && dongle.advertisedValue() == line.options.advertValue)
        std::fprintf(stderr, "the unit on %s did not say its serial number; the module advertises %u until it does\n",
                     qPrintable(line.unit), dongle.advertisedValue());
    else
        std::fprintf(stderr, "the module advertises the serial number %u\n", dongle.advertisedValue());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGUSR1, onReplace);
    while (!quit) {
        usleep(100 * 1000);
        // The flag is cleared before replace(), so a signal that arrives during the replacement
        // starts another one.
        if (replaceDongle) {
            replaceDongle = 0;
            dongle.replace();
            std::fprintf(stderr, "dongle replaced\n");
        }
    }
    return 0;
}
