#pragma once

// The emulated unit as bms-sim runs it (EmulatedUnit: its firmware, pack,
// bootloaders and CAN bus) on a pty, with the real serial transport running
// in its own thread and the protocol handler on the receive path: SimLink's
// link to the whole unit.
#include "EmulatedUnit.h"
#include "SimLink.h"

struct EmulatedUnitLink
{
    QTemporaryDir dir;
    EmulatedUnit unit;
    ControlUnitSim& sim = unit.cu();
    Communicator* comm = new Communicator;
    Y5ProtocolHandler handler{comm};
    QThread commThread;
    QString portPath;
    QString entry;

    explicit EmulatedUnitLink(const EmulatedUnit::Options& options = EmulatedUnit::Options()) : unit(options) {}
    EmulatedUnitLink(const EmulatedUnitLink&) = delete;
    EmulatedUnitLink& operator=(const EmulatedUnitLink&) = delete;
    ~EmulatedUnitLink()
    {
        stop();
        delete comm;
    }

    // Starts the unit and the transport; false if either fails.
    bool start()
    {
        portPath = dir.filePath("ttyBMS0");
        return unit.start(portPath)
               && SimLink::startTransport(comm, handler, commThread, portPath, SimLink::Listed, &entry);
    }
    bool waitLinked(int timeoutMs = 60000) const
    {
        if (SimLink::waitLinked(comm, timeoutMs))
            return true;
        qWarning("gave up after %d ms waiting for the link", timeoutMs);
        return false;
    }
    // Stops the transport loop, then the unit; the destructor calls it too.
    void stop()
    {
        if (commThread.isRunning())
            SimLink::stopTransport(comm, commThread);
        unit.stop();
    }
};

// The emulated unit held in its bootloader, its port opened as the serial
// updater holds it: raw, without flow control (the records carry 0x11 and
// 0x13). For the serial bootloader's own protocol; a "BMS3" unit by default.
struct EmulatedBootloaderPort
{
    EmulatedUnit unit;
    Communicator comm;

    explicit EmulatedBootloaderPort(const QString& variant = QStringLiteral("bms3")) : unit(variant) {}

    bool start()
    {
        unit.cu().setMode(ControlUnitSim::Mode::Bootloader);
        if (!unit.start())
            return false;
        comm.setPortName(unit.cu().portPath());
        if (!comm.open())
            return false;
        comm.configurePort();
        comm.setFlowControl(SerialPort::NoFlowControl);
        comm.setTimeout(20);
        return true;
    }
    SdoServer& server() { return unit.canopenBootloader(); }
    SdoBootHook& boot() { return unit.canopenBoot(); }
};
