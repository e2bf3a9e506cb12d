#pragma once

// The emulated unit linked through the real transport, with the device on
// its bus that takes a CANopen update: the module serving temperature
// boards (node 120), its bootloader's SDO server and the route commands the
// tool sent on the bus.
#include "EmulatedUnitLink.h"

struct BoardLink : EmulatedUnitLink
{
    static constexpr int kType = EmulatedBus::kBoardType;
    static constexpr quint32 kSerial = EmulatedBus::kBoardSerial;
    CanBusSim& bus = unit.bus().bus();
    const int index = unit.bus().temperatureBoard();
    SdoServer& server = *bus.device(index).sdo;

    CanBusSim::Device device() const { return bus.device(index); }
    void change(const std::function<void(CanBusSim::Device&)>& f) { bus.updateDevice(index, f); }
    // The command bytes of the route frames, in order.
    QList<int> routeCommands() const
    {
        QList<int> commands;
        for (const CanBusSim::Frame& f : bus.frames())
            if (f.extended && f.id == 0x1FFFFEE5 && !f.data.isEmpty())
                commands.append(quint8(f.data.at(0)));
        return commands;
    }
};
