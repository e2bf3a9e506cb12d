#pragma once

#include "BootloaderSim.h"
#include "ControlUnitSim.h"
#include "EmulatedBus.h"
#include "PackModel.h"
#include "SdoServerSim.h"
#include "StatisticsSim.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

// What bms-sim's options set; the defaults are the unit ./scripts/run --emulator runs.
struct EmulatedUnitOptions
{
    QString variant = QStringLiteral("two-level");
    // Empty: the variant's "VR1" reply.
    QString kind, serial, version;
    int strings = 4;
    int cells = 16;
    int loginLevel = 0;
    bool pace = false;
    // No pack, statistics or CAN bus: the link's own sentences only.
    bool bare = false;
    // A statistic the unit sends with a field that does not read; -1 none.
    int damagedStatistic = -1;
    // Every this many seconds a lone XOFF on the line (noise); 0 never.
    int loneXoffSeconds = 0;
    // Every this many seconds a debug line of the running firmware ("DB1",
    // no restart); 0 never.
    int debugLineSeconds = 0;
    // Every this many seconds a burst of line noise that passes the check
    // sum (ControlUnitSim::sendNoise) lasting noiseBurstMs; 0 never.
    int noiseSeconds = 0;
    int noiseBurstMs = 3000;
    // The master/slave rows and frame every second.
    bool masterSlaveEverySecond = true;
    // The legacy bootloader takes the first n whole images but cannot start
    // them: the unit stays in its bootloader.
    int unstartableImages = 0;
    // The legacy bootloader takes the first n whole images, refuses them and
    // starts the firmware the unit ran before.
    int refusedImages = 0;
    // A charger connected from the start.
    bool charger = false;
    // The pack current without a charger, in 0.1 A (negative: discharge),
    // held steady; kCurrentWanders: about -12.5 A, wandering a little.
    static constexpr int kCurrentWanders = std::numeric_limits<int>::min();
    int currentDeciAmps = kCurrentWanders;
    // Fault knobs.
    // Configuration writes the unit refuses, answering with the old value.
    QList<quint16> refusedWrites;
    bool allWritesRefused = false;
    // Every reply of the unit comes this late.
    int replyDelayMs = 0;
    // After swapAfterSeconds another unit, with this serial, answers behind
    // the open port; empty never.
    QString swapSerial;
    int swapAfterSeconds = 30;
    // Every swapEverySeconds (0 never) the units behind the port change
    // again, taking turns: the hand that keeps moving the cable.
    int swapEverySeconds = 0;
    // After moduleAfterSeconds the CAN device with serial leavingModule
    // leaves the bus, and the one with replacedModule is replaced by a new
    // one with replacementSerial; 0 none.
    quint32 leavingModule = 0;
    quint32 replacedModule = 0;
    quint32 replacementSerial = 0;
    int moduleAfterSeconds = 30;
    BusOptions bus;
};

// One control unit that could exist, as bms-sim runs it and as the tests get
// it: its firmware with a coherent pack (4 x 16 cells, one invalid cell, one
// broken wire, a master/slave network sending its rows and frame every
// second), the whole configuration store, statistics and an event log that
// belong to this pack, two access levels with their passwords, its serial
// bootloaders (the legacy one, and the CANopen one a "BMS3" unit runs), and
// its CAN bus with devices. When its firmware starts again
// after a reset, that is a new power-up: the uptime counts from 0, and the
// start is counted and logged.
//
// The feature bitmap holds one member of each pair of successive firmware
// ranges (62, 64, 71, 95 by default), one member of each set of rows that
// firmware generations fill differently over one value (the newest: 16, 24,
// 25, 13, 28, 3, 79, 37), so no tab shows two editors of one value, and
// every feature that shows a window, tab or action, so every page can be
// reached. Other units that could exist
// are named variants (variants()); each is built by its name:
//     for (const EmulatedUnit::Variant& v : EmulatedUnit::variants()) {
//         EmulatedUnit unit(v.name);
//         unit.start();
//     }
class EmulatedUnit
{
public:
    struct Variant
    {
        QString name;    // "two-level", ...
        QString summary; // one line for --help
    };
    // The first is the default.
    static QList<Variant> variants();
    static bool isVariant(const QString& name);
    static QString defaultVariant() { return variants().first().name; }

    using Options = EmulatedUnitOptions;

    explicit EmulatedUnit(const Options& options = Options());
    explicit EmulatedUnit(const QString& variant);
    ~EmulatedUnit();
    EmulatedUnit(const EmulatedUnit&) = delete;
    EmulatedUnit& operator=(const EmulatedUnit&) = delete;

    // Opens the pseudo-terminal (with an optional symlink) and runs.
    bool start(const QString& linkPath = QString());
    void stop();

    ControlUnitSim& cu() { return cu_; }
    // Fault knobs for tests are on the parts: cu() (refused writes, a slow
    // unit, another unit behind the port: swapUnit), bus() (a module that
    // leaves or is replaced), bootloader() (images it cannot start).
    PackModel& pack() { return pack_; }
    StatisticsSim& statistics() { return statistics_; }
    // The legacy bootloader; a "BMS3" unit (by its "VR1" kind) runs the
    // CANopen one instead.
    BootloaderSim& bootloader() { return *bootloader_; }
    SdoServer& canopenBootloader() { return bootServer_; }
    SdoBootHook& canopenBoot() { return *canopenBoot_; }
    EmulatedBus& bus() { return *bus_; }
    const Options& options() const { return options_; }

    // The feature ids a variant reports, ascending; empty for an unknown name.
    static QList<int> features(const QString& variant);
    // The "FP1" words of those ids.
    static QList<quint32> featureWords(const QList<int>& features);

    // Default passwords of the two levels.
    static QString password(int level) { return level == 1 ? QStringLiteral("1111") : QStringLiteral("2222"); }

    // bms-sim's command line: options, passwords and variants, as --help
    // prints them and as ./scripts/run shows them when it starts the emulator.
    static QString helpText();
    // Reads bms-sim's arguments. False with a message for a wrong one; an
    // argument this does not know is left in rest.
    static bool parseArguments(const QStringList& args, Options* options, QString* linkPath, QStringList* rest,
                               QString* error);

    // Firmware files this unit and its bus devices take, written into dir
    // (made when missing) for "Open firmware file...": the paths written,
    // empty when one could not be written.
    static QStringList writeFirmwareFiles(const QString& dir, const Options& options);
    // The version of the control-unit file written for such a unit: a newer
    // release of the same build ("2.1.5.0_SCiB" for an SCiB unit).
    static QString newFirmwareVersion(const Options& options = Options());
    // The "VR1" kind and firmware version such a unit reports at start.
    static QString kindOf(const Options& options);
    static QString versionOf(const Options& options);

private:
    void sendLoop();
    // The options' timed faults that are due after this many ms since start.
    void runTimedFaults(qint64 sinceStartMs);

    Options options_;
    ControlUnitSim cu_;
    PackModel pack_;
    StatisticsSim statistics_;
    std::unique_ptr<BootloaderSim> bootloader_;
    SdoServer bootServer_{1};
    std::unique_ptr<SdoBootHook> canopenBoot_;
    std::unique_ptr<EmulatedBus> bus_;
    std::thread sender_;
    std::atomic<bool> sending_{false};
    bool swapped_ = false, modulesChanged_ = false; // the sender's own
    qint64 nextSwapMs_ = 0;                          // the sender's own
    QString ownSerial_;                              // the sender's own
    qint64 nextNoiseMs_ = 0;                         // the sender's own
};
