/*
 * Emulates a BMS control unit for the configuration tool's tests: a named variant fixes the unit's
 * feature bits, and the constructor wires a ControlUnitSim to a bootloader hook, a battery pack,
 * statistics and an emulated CAN bus, all configured from Options. parseArguments fills those
 * Options from the command line, and helpText documents the same switches. start opens the link
 * and launches a sender thread that injects periodic lines and timed faults; stop must join that
 * thread before the bus and the unit stop. writeFirmwareFiles writes update images that match the
 * unit's kind and version and the devices on its bus.
 */
#include "EmulatedUnit.h"

#include "FirmwareImagesSim.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
// Features that show a window, tab, action, row or item of the tool; the
// unit's configuration ids bring the rest (ControlUnitSim::factoryFeatures).
const int kShowing[] = {
    14,  // two access levels
    17,  // charger type groups, exclusive charger settings
    18,  19, 34,  44,  50,  53,  55,  67,  72,  75, 77, 85, 96, 97,
    98,  // master/slave statistics rows
    99,  100, 107, 110, 111,
    159, // battery id
    162,
};
// Successive firmware ranges: a unit has one member of each pair.
const int kNewer[] = {62, 64, 71, 95};
// Paired by index with kNewer: features() walks indices 0 to 3, so both arrays need four entries
// in matching order.
const int kOlder[] = {61, 63, 70, 94};
// The older and newer "Last Error" wordings.
const int kNewerError = 50, kOlderError = 47;
// Rows that firmware generations fill differently over one value or in one
// cell: a unit has one member of each set, here the newest (listed first).
// Feature 24 and 25 together: the finished and pre-charge currents both in
// 0.1 % of the capacity.
const QList<QList<int>> kAlternatives = {
    {16, 15},             // charge restart voltage
    {24, 20, 21, 22, 23}, // charge finished current
    {25, 21, 22, 23},     // pre-charge current
    {13, 12, 11},         // charge curve picture
    {28, 27},             // number of chargers
    {3, 2},               // pulses per distance unit
    {79, 80, 78},         // bit 30 of 0x1600: adjust SOC by cell voltage, or reduce it at under-voltage
    {37, 41},             // climate control, or the one of a customer's edition
};

// One row of the variant table: name is the exact text --variant takes, and summary is its help
// line, whose embedded newline and spaces continue it in the help's description column.
struct VariantData
{
    const char* name;
    const char* summary;
};
// Table order is the order variants() returns and helpText lists. Variants not handled by name in
// features() get the two-level feature set.
const VariantData kVariants[] = {
    {"two-level", "BMS2 2.1.4.2, two access levels, the newer firmware ranges (features 62, 64, 71, 95), the\n"
                  "                      newest of the rows firmware generations fill differently over one value"},
    {"older-ranges", "as two-level with the older firmware ranges (features 61, 63, 70, 94)"},
    {"older-charging", "as two-level with the Charging tab of firmware before 2.0.21.0: the cell voltage limits\n"
                       "                      there too, its own charge restart voltage row (feature 15, not 16)"},
    {"one-level", "as two-level with one access level (no feature 14)"},
    {"scib", "as two-level with an SCiB firmware (lithium-titanate cells) and 8 SCiB modules on its bus"},
    {"bms3", "as two-level on BMS3 hardware (its update runs through the CANopen bootloader)"},
    {"boot", "a unit that runs its bootloader only (no firmware to start)"},
};
} // namespace

// Copies the table into Variant values in table order.
QList<EmulatedUnit::Variant> EmulatedUnit::variants()
{
    QList<Variant> out;
    for (const VariantData& v : kVariants)
        out.append(Variant{QString::fromLatin1(v.name), QString::fromLatin1(v.summary)});
    return out;
}

// Exact, case-sensitive match against the table names; the constructor, features() and the
// argument parser all rely on it.
bool EmulatedUnit::isVariant(const QString& name)
{
    for (const VariantData& v : kVariants)
        if (name == QLatin1String(v.name))
            return true;
    return false;
}

// Builds the feature set in layers: the factory configuration's features, the displayed ones from
// kShowing, one member of each firmware-range pair, one "Last Error" wording, the newest member of
// each alternative set, then the per-variant changes. An unknown variant gives an empty list.
QList<int> EmulatedUnit::features(const QString& variant)
{
    if (!isVariant(variant))
        return {};
    QSet<int> set;
    for (int f : ControlUnitSim::factoryFeatures())
        set.insert(f);
    for (int f : kShowing)
        set.insert(f);
    // Only "older-ranges" takes the older members; every other variant takes the newer ones.
    // Removing the partner keeps a unit from reporting both members of a pair.
    const bool older = variant == QLatin1String("older-ranges");
    for (int i = 0; i < 4; ++i) {
        set.insert(older ? kOlder[i] : kNewer[i]);
        set.remove(older ? kNewer[i] : kOlder[i]);
    }
    // kShowing lists 50, so for "older-ranges" this removal is what drops it in favour of 47.
    set.remove(older ? kNewerError : kOlderError);
    set.insert(older ? kOlderError : kNewerError);
    // All members of all sets are removed before any first member is added back. Done in one pass
    // per set, a later set could remove a member an earlier set had just added. The result holds
    // exactly the first members 16, 24, 25, 13, 28, 3, 79 and 37.
    for (const QList<int>& alternatives : kAlternatives)
        for (int f : alternatives)
            set.remove(f);
    for (const QList<int>& alternatives : kAlternatives)
        set.insert(alternatives.first());
    if (variant == QLatin1String("older-charging")) {
        set.remove(16);
        set.insert(15);
    }
    if (variant == QLatin1String("one-level"))
        set.remove(14);
    // Sorted ascending, so the constructor can take last() as the highest feature id.
    QList<int> out = set.values();
    std::sort(out.begin(), out.end());
    return out;
}

// Packs feature ids into 32-bit words, bit f%32 of word f/32. For example, 14 sets bit 14 of word
// 0 and 159 sets bit 31 of word 4, so the list then has five words. The list grows only up to the
// highest id's word, and an empty input gives no words.
QList<quint32> EmulatedUnit::featureWords(const QList<int>& features)
{
    QList<quint32> words;
    for (int f : features) {
        while (words.size() <= f / 32)
            words.append(0u);
        words[f / 32] |= 1u << (f % 32);
    }
    return words;
}

// Delegates with default Options except the variant; an unknown name is replaced by the default in
// the delegated constructor.
EmulatedUnit::EmulatedUnit(const QString& variant)
    : EmulatedUnit([&] {
          Options o;
          o.variant = variant;
          return o;
      }())
{
}

// Setup order matters: the version, passwords and login level go on the unit first, then the
// bootloader hooks, the bus and, unless bare, the pack and statistics. Feature bits and the
// bootloader mode are set last.
EmulatedUnit::EmulatedUnit(const Options& options) : options_(options)
{
    if (!isVariant(options_.variant))
        options_.variant = defaultVariant();
    const QString& v = options_.variant;
    // Only fills the module count when the caller left it at 0, so an explicit module count on the
    // bus survives.
    if (v == QLatin1String("scib") && options_.bus.scibModules == 0)
        options_.bus.scibModules = 8;
    // Without --serial the unit reports 0001E240, the same eight-digit uppercase form that
    // --swap-serial values are padded to.
    cu_.setVersion(kindOf(options_), options_.serial.isEmpty() ? QStringLiteral("0001E240") : options_.serial,
                   versionOf(options_));
    cu_.setPacing(options_.pace);
    cu_.setPassword(1, password(1));
    cu_.setPassword(2, password(2));
    cu_.setLoginLevel(options_.loginLevel);
    // Its serial bootloader takes the legacy firmware frames, or on a "BMS3"
    // unit the CANopen records; the kind is read as the unit reports it.
    bootloader_.reset(new BootloaderSim(cu_));
    bootloader_->setUnstartableImages(options_.unstartableImages);
    bootloader_->setRefusedImages(options_.refusedImages);
    canopenBoot_.reset(new SdoBootHook(cu_, bootServer_));
    // The hook is chosen per received byte, so the path follows the kind the unit reports at that
    // moment, including a kind given by --kind on a non-bms3 variant. The lambda captures this,
    // and stop() in the destructor ends the link before the members go.
    cu_.setBootloaderByteHook([this](ControlUnitSim& sim, char c) {
        return sim.kind() == QLatin1String("BMS3") ? canopenBoot_->takeByte(sim, c) : bootloader_->takeByte(sim, c);
    });
    // The bus is built even for a bare unit, because stop() and runTimedFaults() use bus_ either
    // way.
    bus_.reset(new EmulatedBus(options_.bus));
    if (!options_.bare) {
        // The whole configuration at its factory values; the pack follows
        // the store's values.
        cu_.holdFactoryConfiguration();
        // Mirrors five configuration values from the factory map into the pack so its behaviour
        // matches what the store reports; an id missing from the map gives 0.
        const QMap<quint16, quint32> factory = ControlUnitSim::factoryConfiguration();
        for (quint16 id : {0x0010, 0x0111, 0x1600, 0x1800, 0x1E00})
            pack_.setConfigValue(id, factory.value(id));
        pack_.setLive(true);
        pack_.setLayout(options_.strings, options_.cells);
        // Fixed faults every non-bare unit carries: the one invalid cell and one broken wire that
        // the help text mentions.
        pack_.setCellInvalid(2, 3);
        pack_.setWireBroken(1, 5);
        pack_.install(cu_);
        pack_.installConfigReplies(cu_);
        pack_.setCharging(options_.charger);
        // kCurrentWanders is the marker for "no --current", leaving the pack's own wandering
        // discharge current.
        if (options_.currentDeciAmps != Options::kCurrentWanders)
            pack_.setCurrentDeciAmps(options_.currentDeciAmps);
        // Its past: one power-up for the statistics, the log and the uptime.
        statistics_.setUnitHistory(QDateTime::currentDateTimeUtc(), pack_.uptimeSeconds(), pack_.cellsPerString());
        statistics_.setDamagedStatistic(options_.damagedStatistic);
        statistics_.install(cu_);
        bus_->install(cu_);
    }
    cu_.setParamWritesRefused(options_.refusedWrites);
    cu_.setAllParamWritesRefused(options_.allWritesRefused);
    cu_.setReplyDelay(options_.replyDelayMs);
    cu_.setDebugLineEveryMs(options_.debugLineSeconds * 1000);
    const QList<int> f = features(options_.variant);
    // The bit count is the highest feature id plus one, for example 163 when 162 is the highest,
    // and featureWords supplies the words those bits live in.
    cu_.setFeatureBitmap(f.last() + 1, featureWords(f));
    // Mode is set after all the firmware-side setup, so a "boot" unit holds the same configuration
    // and only starts in its bootloader.
    if (v == QLatin1String("boot"))
        cu_.setMode(ControlUnitSim::Mode::Bootloader);
}

// Stopping first joins the sender thread, which uses cu_, pack_ and bus_, before those members are
// destroyed.
EmulatedUnit::~EmulatedUnit()
{
    stop();
}

// If the unit's link fails to open, no thread is started. exchange(true) returns the old flag, so
// a second start while sending keeps the running thread; assigning over a joinable std::thread
// would call std::terminate.
bool EmulatedUnit::start(const QString& linkPath)
{
    if (!cu_.start(linkPath))
        return false;
    if (!sending_.exchange(true))
        sender_ = std::thread([this] { sendLoop(); });
    return true;
}

// Clearing the flag and joining first means nothing sends through the bus or the unit while they
// stop. After the join the thread is no longer joinable, so the destructor's second call skips it.
void EmulatedUnit::stop()
{
    sending_ = false;
    if (sender_.joinable())
        sender_.join();
    if (bus_)
        bus_->stop();
    cu_.stop();
}

// Wakes about every 100 ms, and tenths counts the wakes, so "tenths % 10" means roughly once per
// second (each tick also spends time working). Timed faults run even for a bare unit; the rest
// needs the pack.
void EmulatedUnit::sendLoop()
{
    int tenths = 0;
    // Starting from the unit's current mode means the mode it starts in does not count as a
    // restart.
    ControlUnitSim::Mode was = cu_.mode();
    const auto started = std::chrono::steady_clock::now();
    while (sending_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        runTimedFaults(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
        if (options_.bare)
            continue;
        // The firmware started again after a reset: a new power-up for the
        // uptime, the statistics and the log alike.
        const ControlUnitSim::Mode mode = cu_.mode();
        // Only a change into Firmware from another mode counts, for example Bootloader to Firmware
        // after a reset or an update. Staying in Firmware does not restart the uptime.
        if (mode == ControlUnitSim::Mode::Firmware && was != mode) {
            pack_.restartUptime();
            statistics_.recordStart(QDateTime::currentDateTimeUtc());
        }
        was = mode;
        ++tenths;
        // reply() sends nothing while the bootloader runs.
        if (options_.masterSlaveEverySecond && tenths % 10 == 0 && sending_)
            pack_.sendMasterSlave(cu_);
        // The period in ticks is the seconds times ten; for example --lone-xoff 5 fires every 50
        // ticks, and only while the firmware runs.
        if (options_.loneXoffSeconds > 0 && tenths % (options_.loneXoffSeconds * 10) == 0
            && mode == ControlUnitSim::Mode::Firmware)
            cu_.sendLoneXoff();
    }
}

// Each fault keys on milliseconds since the sender thread started and is re-checked every tick.
void EmulatedUnit::runTimedFaults(qint64 sinceStartMs)
{
    // The first swap happens once, at swapAfterSeconds, and only when --swap-serial was given. The
    // unit's own serial is saved so the later turns can swap back.
    if (!swapped_ && !options_.swapSerial.isEmpty() && sinceStartMs >= options_.swapAfterSeconds * 1000LL) {
        swapped_ = true;
        ownSerial_ = cu_.serial();
        cu_.swapUnit(options_.swapSerial);
        nextSwapMs_ = sinceStartMs + options_.swapEverySeconds * 1000LL;
    } else if (swapped_ && options_.swapEverySeconds > 0 && sinceStartMs >= nextSwapMs_) {
        cu_.swapUnit(cu_.serial() == options_.swapSerial ? ownSerial_ : options_.swapSerial);
        nextSwapMs_ = sinceStartMs + options_.swapEverySeconds * 1000LL;
    }
    // While nextNoiseMs_ is still 0 this only schedules, so the first burst comes one period after
    // start, not at once. For example, with --noise 10 the first tick at about 100 ms schedules
    // 10100 ms, and the burst fires on the first tick at or after that.
    if (options_.noiseSeconds > 0 && sinceStartMs >= nextNoiseMs_) {
        if (nextNoiseMs_ > 0)
            cu_.sendNoise(options_.noiseBurstMs);
        nextNoiseMs_ = sinceStartMs + options_.noiseSeconds * 1000LL;
    }
    // Runs once. A serial of 0 means none, which parseArguments never accepts for a given module,
    // so leaving and replacement can both happen on the same tick.
    if (!modulesChanged_ && (options_.leavingModule || options_.replacedModule)
        && sinceStartMs >= options_.moduleAfterSeconds * 1000LL) {
        modulesChanged_ = true;
        if (options_.leavingModule)
            bus_->setModulePresent(options_.leavingModule, false);
        if (options_.replacedModule)
            bus_->replaceModule(options_.replacedModule, options_.replacementSerial);
    }
}

// An explicit --kind wins over the variant; only "bms3" implies BMS3.
QString EmulatedUnit::kindOf(const Options& options)
{
    if (!options.kind.isEmpty())
        return options.kind;
    return options.variant == QLatin1String("bms3") ? QStringLiteral("BMS3") : QStringLiteral("BMS2");
}

// An explicit --version wins; the "scib" variant adds the _SCiB build tag to the default.
QString EmulatedUnit::versionOf(const Options& options)
{
    if (!options.version.isEmpty())
        return options.version;
    return options.variant == QLatin1String("scib") ? QStringLiteral("2.1.4.2_SCiB") : QStringLiteral("2.1.4.2");
}

QString EmulatedUnit::newFirmwareVersion(const Options& options)
{
    // The build's tag ("_SCiB": lithium-titanate cells) belongs to the unit,
    // not to the release: a newer release keeps it.
    const QString running = versionOf(options);
    const int tag = running.indexOf(QLatin1Char('_'));
    return QStringLiteral("2.1.5.0") + (tag < 0 ? QString() : running.mid(tag));
}

QString EmulatedUnit::helpText()
{
    // Each block gets its own arg() calls, so the %1 and %2 in later blocks are left for the
    // password arguments at the end.
    QString t = QStringLiteral(
        "bms-sim: an emulated BMS control unit on a pseudo-terminal, for the configuration tool. It prints\n"
        "the port's path and runs until interrupted; every line it receives goes to stderr, and so does\n"
        "each change of the CAN devices in their configuration mode (\"CAN devices in their configuration\n"
        "mode: 20002\", or \"none\").\n"
        "It emulates the unit's firmware with a battery pack (4 x 16 cells near 3.3 V, one invalid cell, one\n"
        "broken wire, a master/slave network sending every second), its whole configuration at factory\n"
        "values, its statistics and event log, two access levels, its serial bootloaders, and its CAN bus:\n"
        "cell group modules (serials %1.., second generation %2), a CAN Splitter (%3), a module serving\n"
        "temperature boards (%4) and an IVT-S current sensor (%5).\n"
        "\n"
        "usage: bms-sim [OPTION]...\n"
        "The unit:\n"
        "  --variant NAME  the unit to emulate (default two-level), one of:\n")
                    .arg(EmulatedBus::kGen1Serial)
                    .arg(EmulatedBus::kGen2Serial)
                    .arg(EmulatedBus::kSplitterSerial)
                    .arg(EmulatedBus::kBoardSerial)
                    .arg(EmulatedBus::kSensorSerial);
    for (const Variant& v : variants())
        t += QStringLiteral("      %1%2\n").arg(v.name, -16).arg(v.summary);
    t += QStringLiteral(
        "  --link PATH   also reach the port through a symlink at PATH\n"
        "  --kind, --serial, --version  the \"VR1\" reply (default VR1,BMS2,0001E240,2.1.4.2)\n"
        "  --pace        send and receive at 57600-baud speed\n"
        "  --boot        start in the bootloader (same as --variant boot)\n"
        "  --level N     login level at start (0, 1 or 2)\n"
        "  --bare        no pack: answer only the link's own sentences\n"
        "The pack:\n"
        "  --strings N, --cells N  the pack's layout (default 4 x 16)\n"
        "  --charger     a charger connected: the pack charges through its stages, the charger's current\n"
        "                flowing in\n"
        "  --current A   without a charger, a steady pack current of A amperes (-1500 to 1500, one\n"
        "                decimal; negative: discharge); default about -12.5 A, wandering a little\n"
        "The CAN bus:\n");
    t += EmulatedBus::optionsHelp();
    t += QStringLiteral(
        "Fault knobs:\n"
        "  --refuse-writes IDS  configuration writes the unit refuses, answering with the value it keeps:\n"
        "                \"all\", or ids in hexadecimal separated by commas (0010,1901)\n"
        "  --reply-delay MS  every reply comes MS ms late (0 to 60000): a slow unit\n"
        "  --swap-serial HEX  after --swap-after S seconds (default 30) another unit, with serial HEX,\n"
        "                answers behind the open port: not logged in, not in configuration mode\n"
        "  --swap-every S  then every S seconds (1 to 3600) the units take turns behind the port\n"
        "  --module-leaves SERIAL  the CAN device with this serial (decimal, as the tool lists it) leaves\n"
        "                the bus after --module-after S seconds (default 30)\n"
        "  --module-replaced SERIAL,NEW  the CAN device with serial SERIAL is replaced then by a new one\n"
        "                of its kind with serial NEW, at its factory settings\n"
        "  --damaged-statistic N  send statistic N (0 to 53) with \"ZZ\" for its additional information\n"
        "  --lone-xoff N  every N seconds (1 to 3600) a lone XOFF, never followed by XON: the tool's output\n"
        "                is held until it gives up what it was sending (not with --bare)\n"
        "  --debug-line N  every N seconds (1 to 3600) a debug line of the running firmware\n"
        "                (\"DB1,CAN1 bus-off recovered\"): no restart, the unit keeps its state\n"
        "  --noise N     every N seconds (1 to 3600) a burst of line noise whose check sums are right:\n"
        "                lines with random fields, among them \"VR1\" lines with other serials, no serial\n"
        "                or a version that does not read, and \"DB1\" debug lines\n"
        "  --noise-burst MS  how long each burst lasts (default 3000, 100 to 60000)\n"
        "  --unstartable-images N  the legacy bootloader (not BMS3's) takes the first N whole images but\n"
        "                cannot start them (firmware this unit cannot run): the unit stays in its\n"
        "                bootloader; a reset there starts the firmware it ran before\n"
        "  --refused-images N  the legacy bootloader takes the first N whole images, refuses them and\n"
        "                starts the firmware it ran before, with its old version\n"
        "Passwords: level 1 \"%1\", level 2 \"%2\" (\"Set password...\" changes them while it runs).\n"
        "Reset BMS: the bootloader asks \"#?\"; it waits 5 s (30 s on BMS3) for an update, then starts the\n"
        "firmware again.\n"
        "Firmware update:\n"
        "  --firmware-files DIR  write firmware files for this unit and its bus devices into DIR (made\n"
        "                when missing; ./scripts/run --emulator names the folder it uses)\n"
        "  The legacy bootloader (BMS2) starts only images in this unit's own firmware layout, the\n"
        "  control-unit .hex file --firmware-files writes: it starts it with the image's version. Another\n"
        "  image in the file format (one made from the format alone) is taken but never started: the unit\n"
        "  stays in its bootloader, and a reset there starts the firmware it ran before. An image cut off\n"
        "  leaves the unit in its bootloader for another try. A BMS3 unit's CANopen bootloader starts the\n"
        "  .bin file written for it. On the bus the cell group modules and the CAN Splitter take their\n"
        "  .hex files (route records), the module serving temperature boards its .bin file (CANopen).\n")
             .arg(password(1), password(2));
    return t;
}

// Walks the arguments once; options that take a value consume the next one. A later occurrence
// overrides an earlier one, so "--boot --variant one-level" ends as one-level. Unknown arguments
// go to rest in order for other parsers. The first error stops parsing, with its message in
// *error.
bool EmulatedUnit::parseArguments(const QStringList& args, Options* o, QString* linkPath, QStringList* rest,
                                  QString* error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        // Advances the shared index i, so the outer loop resumes after the consumed value.
        auto next = [&](QString* out) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            *out = args[++i];
            return true;
        };
        // The bounds are inclusive, and the text must read as a whole decimal integer.
        auto number = [&](int* out, int low, int high) {
            QString text;
            if (!next(&text))
                return false;
            bool ok = false;
            const int n = text.toInt(&ok);
            if (!ok || n < low || n > high) {
                *error = QStringLiteral("%1 takes %2 to %3, not \"%4\"").arg(a).arg(low).arg(high).arg(text);
                return false;
            }
            *out = n;
            return true;
        };
        // A CAN device's serial, decimal as the tool lists it.
        auto serialNumber = [&](const QString& text, quint32* out) {
            bool isNumber = false;
            *out = text.toUInt(&isNumber);
            if (!isNumber || *out == 0) {
                *error = QStringLiteral("%1 takes decimal serial numbers, not \"%2\"").arg(a, text);
                return false;
            }
            return true;
        };
        bool ok = true;
        if (a == QLatin1String("--variant")) {
            ok = next(&o->variant);
            if (ok && !isVariant(o->variant)) {
                *error = QStringLiteral("no variant \"%1\"").arg(o->variant);
                ok = false;
            }
        } else if (a == QLatin1String("--link")) {
            ok = next(linkPath);
        } else if (a == QLatin1String("--kind")) {
            ok = next(&o->kind);
        } else if (a == QLatin1String("--serial")) {
            ok = next(&o->serial);
        } else if (a == QLatin1String("--version")) {
            ok = next(&o->version);
        } else if (a == QLatin1String("--pace")) {
            o->pace = true;
        } else if (a == QLatin1String("--boot")) {
            o->variant = QStringLiteral("boot");
        } else if (a == QLatin1String("--level")) {
            ok = number(&o->loginLevel, 0, 2);
        } else if (a == QLatin1String("--strings")) {
            ok = number(&o->strings, 1, 31);
            // The 1 to 31 and 1 to 255 ranges keep the quint8 copies for the bus exact.
            o->bus.strings = quint8(o->strings);
        } else if (a == QLatin1String("--cells")) {
            ok = number(&o->cells, 1, 255);
            o->bus.cells = quint8(o->cells);
        } else if (a == QLatin1String("--unstartable-images")) {
            ok = number(&o->unstartableImages, 0, 1000);
        } else if (a == QLatin1String("--refused-images")) {
            ok = number(&o->refusedImages, 0, 1000);
        } else if (a == QLatin1String("--charger")) {
            o->charger = true;
        } else if (a == QLatin1String("--damaged-statistic")) {
            ok = number(&o->damagedStatistic, 0, 53);
        } else if (a == QLatin1String("--lone-xoff")) {
            ok = number(&o->loneXoffSeconds, 1, 3600);
        } else if (a == QLatin1String("--debug-line")) {
            ok = number(&o->debugLineSeconds, 1, 3600);
        } else if (a == QLatin1String("--noise")) {
            ok = number(&o->noiseSeconds, 1, 3600);
        } else if (a == QLatin1String("--noise-burst")) {
            ok = number(&o->noiseBurstMs, 100, 60000);
        } else if (a == QLatin1String("--bare")) {
            o->bare = true;
        } else if (a == QLatin1String("--current")) {
            QString text;
            ok = next(&text);
            bool isNumber = false;
            const double amps = text.toDouble(&isNumber);
            if (ok && (!isNumber || amps < -1500 || amps > 1500)) {
                *error = QStringLiteral("--current takes -1500 to 1500 amperes, not \"%1\"").arg(text);
                ok = false;
            }
            // Stored in tenths of an ampere, rounded half away from zero: "-12.34" gives -123, and
            // "2.25" gives 23.
            o->currentDeciAmps = int(std::lround(amps * 10));
        } else if (a == QLatin1String("--refuse-writes")) {
            QString text;
            ok = next(&text);
            // Each --refuse-writes replaces the previous list and flag. Ids must be exactly four
            // hex digits, so "0010,1901" gives 0x0010 and 0x1901, while "10" or "00010" is an
            // error.
            o->allWritesRefused = ok && text == QLatin1String("all");
            o->refusedWrites.clear();
            const QStringList ids = ok && !o->allWritesRefused ? text.split(QLatin1Char(',')) : QStringList();
            for (const QString& id : ids) {
                bool isHex = false;
                const uint value = id.toUInt(&isHex, 16);
                if (!isHex || id.size() != 4) {
                    *error = QStringLiteral("--refuse-writes takes \"all\" or ids of four hexadecimal digits "
                                            "separated by commas, not \"%1\"")
                                 .arg(text);
                    ok = false;
                    break;
                }
                o->refusedWrites.append(quint16(value));
            }
        } else if (a == QLatin1String("--reply-delay")) {
            ok = number(&o->replyDelayMs, 0, 60000);
        } else if (a == QLatin1String("--swap-serial")) {
            ok = next(&o->swapSerial);
            bool isHex = false;
            o->swapSerial.toUInt(&isHex, 16);
            if (ok && (!isHex || o->swapSerial.size() > 8)) {
                *error = QStringLiteral("--swap-serial takes up to eight hexadecimal digits, not \"%1\"")
                             .arg(o->swapSerial);
                ok = false;
            }
            // Normalized to eight uppercase digits, so "1a2b" becomes "00001A2B", the same form as
            // the default serial that the swap compares against.
            o->swapSerial = o->swapSerial.toUpper().rightJustified(8, QLatin1Char('0'));
        } else if (a == QLatin1String("--swap-after")) {
            ok = number(&o->swapAfterSeconds, 0, 86400);
        } else if (a == QLatin1String("--swap-every")) {
            ok = number(&o->swapEverySeconds, 1, 3600);
        } else if (a == QLatin1String("--module-leaves")) {
            QString text;
            ok = next(&text) && serialNumber(text, &o->leavingModule);
        } else if (a == QLatin1String("--module-replaced")) {
            QString text;
            // Needs exactly one comma and two nonzero decimal serials, for example "20002,30001".
            // Any failure, including in next(), is reported with this one message.
            ok = next(&text) && serialNumber(text.section(QLatin1Char(','), 0, 0), &o->replacedModule)
                 && text.count(QLatin1Char(',')) == 1
                 && serialNumber(text.section(QLatin1Char(','), 1, 1), &o->replacementSerial);
            if (!ok)
                *error = QStringLiteral("--module-replaced takes SERIAL,NEW, not \"%1\"").arg(text);
        } else if (a == QLatin1String("--module-after")) {
            ok = number(&o->moduleAfterSeconds, 0, 86400);
        } else if (EmulatedBus::parseOption(a, o->bus)) {
        } else {
            rest->append(a);
        }
        if (!ok)
            return false;
    }
    return true;
}

// Works on a copy with the variant normalized the way the constructor does it, so the files match
// the kind and the newer version the unit would report. Files are named kind-version, for example
// "BMS2-2.1.5.0.hex".
QStringList EmulatedUnit::writeFirmwareFiles(const QString& dir, const Options& given)
{
    EmulatedUnit::Options options = given;
    if (!isVariant(options.variant))
        options.variant = defaultVariant();
    const QString kind = kindOf(options);
    const QString version = newFirmwareVersion(options);
    QList<QPair<QString, QByteArray>> files;
    if (kind == QLatin1String("BMS3"))
        files.append({QStringLiteral("%1-%2.bin").arg(kind, version), FirmwareImagesSim::sha1Image(0x120, version)});
    else
        files.append({QStringLiteral("%1-%2.hex").arg(kind, version),
                      FirmwareImagesSim::legacyFile(kind, version, 0, FirmwareImagesSim::legacyFirmware(version))});
    // One image per kind of device on the default bus, a version above the one it runs.
    files.append({QStringLiteral("MWB140-2.6.hex"), FirmwareImagesSim::recordFile(EmulatedBus::kGen1Type, 26)});
    files.append({QStringLiteral("MWB340-3.2.hex"), FirmwareImagesSim::recordFile(EmulatedBus::kGen2Type, 32)});
    // Only the splitter generation chosen in the bus options gets an image.
    if (options.bus.splitterGen2)
        files.append({QStringLiteral("HTP240-2.7.hex"), FirmwareImagesSim::recordFile(EmulatedBus::kSplitterGen2Type, 27)});
    else
        files.append({QStringLiteral("HTP230-2.7.hex"), FirmwareImagesSim::recordFile(EmulatedBus::kSplitterType, 27)});
    files.append({QStringLiteral("HXTM641-1.5.0.bin"),
                  FirmwareImagesSim::sha1Image(EmulatedBus::kBoardType, QStringLiteral("1.5.0"), 400)});
    QStringList written;
    // mkpath also creates missing parents. On any failure the result is empty, but files written
    // before the failure stay on disk.
    if (!QDir().mkpath(dir))
        return {};
    for (const auto& f : files) {
        QFile file(QDir(dir).filePath(f.first));
        if (!file.open(QIODevice::WriteOnly) || file.write(f.second) != f.second.size())
            return {};
        // The full paths come back in the order written, the control unit's file first.
        written.append(file.fileName());
    }
    return written;
}
