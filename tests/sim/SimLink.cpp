/*
 * Connects the control-unit emulator to the real serial transport for tests. start() puts the
 * emulator on a pty in a temporary directory, and startTransport() makes the port known, hooks the
 * protocol handler to received data and runs the Communicator's loop on its own thread. The static
 * helpers let a test drive the transport part for an emulator started elsewhere. stop() asks the
 * loop to end and waits for it before stopping the emulator.
 */
#include "SimLink.h"

#include "PortList.h"

#include <QElapsedTimer>

bool SimLink::start(Listing listing)
{
    // Inside the temporary directory, so each test gets its own port path.
    portPath = dir.filePath("ttyBMS0");
    if (!sim.start(portPath))
        return false;
    return startTransport(comm, handler, commThread, portPath, listing, &entry);
}

bool SimLink::startTransport(Communicator* comm, Y5ProtocolHandler& handler, QThread& commThread,
                             const QString& portPath, Listing listing, QString* entry)
{
    if (listing == Unlisted) {
        // Without the variable the port stays off the system list, and the entry text is built by
        // hand.
        qunsetenv(kExtraPortsVariable);
        *entry = portPath + " - chosen by hand";
    } else {
        qputenv(kExtraPortsVariable, portPath.toLocal8Bit());
        // Takes the listed entry whose location matches; finding none means the listing failed.
        for (const PortEntry& p : availableSerialPorts())
            if (p.systemLocation == portPath)
                *entry = portEntryText(p);
        if (entry->isEmpty())
            return false;
    }
    comm->autoConnection = listing == AutoConnect;
    comm->setProtocolHandler(&handler);
    // A direct connection runs the handler on the transport thread as data arrives.
    QObject::connect(comm, &CommunicatorBase::sigDataReceived, &handler, &Y5ProtocolHandler::slotDataReceived,
                     Qt::DirectConnection);
    comm->selectPort(*entry);
    // Moved before the thread starts, so run() executes on commThread once it emits started.
    comm->moveToThread(&commThread);
    commThread.setObjectName("Communicator Thread");
    QObject::connect(&commThread, &QThread::started, comm, &Communicator::run);
    QObject::connect(comm, &CommunicatorBase::done, &commThread, &QThread::quit, Qt::DirectConnection);
    commThread.start();
    return true;
}

bool SimLink::waitLinked(const Communicator* comm, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // Polls the flag every 10 ms until the timeout passes.
    while (!comm->linked) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

void SimLink::stopTransport(Communicator* comm, QThread& commThread)
{
    comm->requestStop();
    // The 10 s bound turns a hung loop into an abort rather than a stuck test.
    if (!commThread.wait(10000))
        qFatal("the transport loop did not stop");
}

bool SimLink::waitLinked(int timeoutMs) const
{
    if (waitLinked(comm, timeoutMs))
        return true;
    const QStringList heard = sim.goodSentences();
    // Reports at most the last 16 sentences.
    qWarning("gave up after %d ms waiting for the link; the unit's last sentences of %d: %s", timeoutMs,
             int(heard.size()), qPrintable(heard.mid(qMax(0, heard.size() - 16)).join(QLatin1Char(' '))));
    return false;
}

void SimLink::stop()
{
    stopTransport(comm, commThread);
    sim.stop();
}

SimLink::~SimLink()
{
    stop();
    // Deleted only after stop() has ended the thread comm lives on.
    delete comm;
}
