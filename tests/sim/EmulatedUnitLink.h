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
    bool waitLinked(int timeoutMs = 10000) const { return SimLink::waitLinked(comm, timeoutMs); }
    // Stops the transport loop, then the unit; the destructor calls it too.
    void stop()
    {
        if (commThread.isRunning())
            SimLink::stopTransport(comm, commThread);
        unit.stop();
    }
};
