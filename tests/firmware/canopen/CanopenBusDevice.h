#pragma once

// One CANopen device (type 0x21) on the emulated bus behind the control-unit
// emulator: its bootloader's SDO server on node 120 and the route commands
// the tool sent it.
#include "CanBusSim.h"
#include "ControlUnitSim.h"
#include "SdoServerSim.h"

#include <memory>

struct CanopenBusDevice
{
    CanBusSim bus;
    std::shared_ptr<SdoServer> server = std::make_shared<SdoServer>(120);
    int index = -1;

    CanopenBusDevice(ControlUnitSim& unit, quint32 serial, bool inBootloader)
    {
        CanBusSim::Device d;
        d.type = 0x21;
        d.serial = serial;
        d.version = 0x15;
        d.firmware = CanBusSim::Device::Firmware::Canopen;
        d.sdo = server;
        d.inBootloader = inBootloader;
        index = bus.addDevice(d);
        bus.install(unit);
    }
    ~CanopenBusDevice() { bus.stop(); }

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
