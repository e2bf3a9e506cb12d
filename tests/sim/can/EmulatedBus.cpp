/*
 * Builds a simulated bus from BusOptions. It places first-generation modules, an optional
 * second-generation module, a splitter and a Canopen temperature board with an SDO bootloader on
 * consecutive slot ids, adds an optional current sensor, and adds optional ScibModuleSim modules
 * as a peripheral. populate() records the indexes of the single devices in Devices. The module
 * helpers find devices by serial and edit them through CanBusSim::updateDevice. install() and
 * stop() forward to the bus. parseOption() and optionsHelp() form the command-line side.
 */
#include "EmulatedBus.h"

#include "FirmwareImagesSim.h"
#include "IvtSensorSim.h"
#include "SdoServerSim.h"

namespace {
// Identifiers as a commit with device base id 0 and 11-bit identifiers
// leaves them: the k-th module of the strings on 8 + 4k, the devices off the
// strings after them, so the window numbers the modules from 1.
quint32 slotId(int k)
{
    // Slot 0 gets 8, slot 1 gets 12, slot 2 gets 16.
    return quint32(8 + 4 * k);
}
} // namespace

// populate() fills bus_, so bus_ must be declared before devices_.
EmulatedBus::EmulatedBus(const BusOptions& options)
    : options_(options)
    , devices_(populate(bus_, options))
{
    if (options.scibModules > 0) {
        // Twelve-cell modules first, then nine-cell ones; one answers on its
        // second reply id.
        scib_ = std::make_unique<ScibModuleSim>();
        // At most 32 modules, numbered from 1. The first half, rounded up, have twelve cells: 5
        // modules give 1-3 with twelve and 4-5 with nine.
        for (int n = 1; n <= qMin(options.scibModules, 32); ++n) {
            ScibModuleSim::Module m;
            m.cells = n <= (options.scibModules + 1) / 2 ? 12 : 9;
            m.altReplyId = n == 2;
            scib_->setModule(n, m);
        }
        ScibModuleSim* modules = scib_.get();
        // The peripheral sees every frame that is not a route request and that no SDO server took.
        bus_.addPeripheral([modules](const CanBusSim::Frame& f, const CanBusSim::Reply& reply) {
            modules->onBusFrame(f.id, f.extended, f.data.size(), reply);
        });
    }
}

EmulatedBus::Devices EmulatedBus::populate(CanBusSim& bus, const BusOptions& options)
{
    Devices placed;
    const quint8 cells = options.cells ? options.cells : 12;
    // One fewer than the string count, but at least one: 3 strings give 2 modules, and 0 or 1 give
    // 1.
    const int gen1 = firstGenerationModules(options);
    int slot = 0;
    for (int k = 0; k < gen1; ++k) {
        CanBusSim::Device d;
        d.type = kGen1Type;
        // Consecutive serials, so changeModule can find each one.
        d.serial = kGen1Serial + quint32(k);
        d.baseId = slotId(slot++);
        d.secondaryId = 7;
        d.cells = cells;
        d.version = kGen1Version;
        d.firmware = CanBusSim::Device::Firmware::Route;
        bus.addDevice(d);
    }
    if (options.secondGeneration) {
        CanBusSim::Device d;
        d.type = kGen2Type;
        d.serial = kGen2Serial;
        d.baseId = slotId(slot++);
        d.secondaryId = 7;
        d.cells = cells;
        d.version = kGen2Version;
        d.firmware = CanBusSim::Device::Firmware::Route;
        placed.secondGeneration = bus.addDevice(d);
    }
    if (options.splitter) {
        CanBusSim::Device d;
        d.type = options.splitterGen2 ? kSplitterGen2Type : kSplitterType;
        d.serial = kSplitterSerial;
        d.baseId = slotId(slot++);
        d.secondaryId = 6;
        d.cells = 0;
        d.version = kSplitterVersion;
        d.firmware = CanBusSim::Device::Firmware::Route;
        placed.splitter = bus.addDevice(d);
    }
    if (options.temperatureBoard) {
        // The helper's type 48 is replaced by kBoardType; the power state starts at 0.
        CanBusSim::Device d = CanBusSim::temperatureBoard(kBoardSerial, 0);
        d.type = kBoardType;
        d.baseId = slotId(slot++);
        d.secondaryId = 6;
        d.version = kBoardVersion;
        d.firmware = CanBusSim::Device::Firmware::Canopen;
        d.sdo = std::make_shared<SdoServer>(120);
        const quint16 type = d.type;
        // Returns 0 to accept, 64 for an image without a version, 65 for another family. The
        // family is the type shifted right by 4, so types 0x30 and 0x35 count as one.
        d.sdo->setImageCheck([type](const QByteArray& image) {
            QString version;
            if (!FirmwareImagesSim::sha1Version(image, &version))
                return 64; // firmware file is corrupted
            const quint32 product = FirmwareImagesSim::sha1Product(image) & 0xFFFF;
            return (product >> 4) == quint32(type >> 4) ? 0 : 65; // not for this product
        });
        placed.temperatureBoard = bus.addDevice(d);
    }
    if (options.currentSensor) {
        placed.sensor = std::make_unique<IvtSensorSim>(bus);
        placed.sensor->update([](IvtSensorSim::State& s) {
            s.serial = kSensorSerial;
            s.baseId = kSensorBaseId;
        });
    }
    return placed;
}

EmulatedBus::~EmulatedBus()
{
    stop();
}

int EmulatedBus::firstGenerationModules(const BusOptions& options)
{
    return qMax(1, int(options.strings) - 1);
}

void EmulatedBus::install(ControlUnitSim& unit)
{
    bus_.install(unit);
}

void EmulatedBus::stop()
{
    bus_.stop();
}

// Takes the first device in bus order with the serial, whatever its type; with duplicate serials
// only that one changes.
bool EmulatedBus::changeModule(quint32 serial, const std::function<void(CanBusSim::Device&)>& change)
{
    for (int i = 0; i < bus_.deviceCount(); ++i) {
        if (bus_.device(i).serial == serial) {
            bus_.updateDevice(i, change);
            return true;
        }
    }
    return false;
}

// Every knob and state field, base and secondary id included, returns to the Device defaults. Only
// type, cells, version, firmware and SDO server carry over.
bool EmulatedBus::replaceModule(quint32 serial, quint32 newSerial)
{
    return changeModule(serial, [newSerial](CanBusSim::Device& d) {
        CanBusSim::Device fresh;
        fresh.type = d.type;
        fresh.serial = newSerial;
        fresh.cells = d.cells;
        fresh.version = d.version;
        fresh.firmware = d.firmware;
        fresh.sdo = d.sdo; // its bootloader, for its firmware
        d = fresh;
    });
}

bool EmulatedBus::setModulePresent(quint32 serial, bool present)
{
    // Making it present again does not restore the mode.
    return changeModule(serial, [present](CanBusSim::Device& d) {
        d.silent = !present;
        // Off the bus it lost its configuration mode.
        if (!present)
            d.configMode = false;
    });
}

// Returns false for any other argument, leaving the options untouched for the caller to handle.
bool EmulatedBus::parseOption(const QString& arg, BusOptions& options)
{
    if (arg == QLatin1String("--no-sensor"))
        options.currentSensor = false;
    else if (arg == QLatin1String("--no-temperature-board"))
        options.temperatureBoard = false;
    else if (arg == QLatin1String("--no-splitter"))
        options.splitter = false;
    else if (arg == QLatin1String("--splitter-gen2"))
        options.splitterGen2 = true;
    else if (arg == QLatin1String("--no-second-generation"))
        options.secondGeneration = false;
    else
        return false;
    return true;
}

QString EmulatedBus::optionsHelp()
{
    return QStringLiteral(
        "  --no-sensor             no IVT-S current sensor on the CAN bus\n"
        "  --no-temperature-board  no module serving temperature boards on the CAN bus\n"
        "  --no-splitter           no CAN Splitter on the CAN bus\n"
        "  --splitter-gen2         the CAN Splitter is a second-generation one (HTP240, long records)\n"
        "  --no-second-generation  no second-generation cell group module (the last string's)\n");
}
