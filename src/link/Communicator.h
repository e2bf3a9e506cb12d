#pragma once

#include "CommunicatorBase.h"
#include "HeldPorts.h"
#include "SerialPort.h"
#include "UnitBeliefs.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class Y5ProtocolHandler;
class QThread;

// One port as a transport reports it.
struct PortRecord
{
    QString portName;
    QString physicalName;
    QString friendlyName;
    QString enumeratorName;
    int vendorId = 0;
    int productId = 0;

    static PortRecord fromEntry(const struct PortEntry& entry);
};

// The USB-serial transport, and the interface every transport implements.
// Its run() loop works in its own thread ("Communicator Thread"): it finds
// and opens a port, lets the protocol handler identify the unit, then hands
// the bytes to the handler's receive path as they arrive, and lets the CAN
// jobs take their turn every 30 ms.
//
// The port is closed only by the thread running run(); any other thread that
// wants it closed calls requestPortClose() (close() from another thread does
// the same), so a close never races a read in progress.
//
// Sentences go out through an output thread of their own, one after the
// other in the order they were handed over: the run loop starts it, and a
// sentence handed over while no loop runs starts it too. The application's
// main thread hands them over and goes on, whatever the port does (the unit
// may hold the output with XOFF); other threads wait for their sentence to
// be written, as they did when they wrote it themselves. Only a transport
// whose write cannot wait (writeMayWait()) is written by the caller while no
// output thread runs.
class Communicator : public CommunicatorBase
{
    Q_OBJECT
public:
    static constexpr int DATA_BUF_LEN = 1024;
    static constexpr int kBaudRate = 57600;
    // How long bytes take on the line: 8 data bits, a start and a stop bit.
    static constexpr std::chrono::microseconds wireTime(qint64 bytes)
    {
        return std::chrono::microseconds(bytes * 10 * 1000000 / kBaudRate);
    }
    // A wait for the unit's answer does not count the time its other lines
    // (these bytes) held the wire meanwhile: a poll's statistics or event
    // log going out ahead of the answer. Up to 2 s.
    static constexpr std::chrono::microseconds othersOnWire(qint64 bytes)
    {
        return std::min<std::chrono::microseconds>(wireTime(bytes), std::chrono::milliseconds(2000));
    }

    Communicator();
    ~Communicator() override;

    // The handler whose session operations the connection search runs.
    void setProtocolHandler(Y5ProtocolHandler* handler);
    Y5ProtocolHandler* protocolHandler() const { return handler_; }
    // Where the flags below are read from and set (a handler's beliefs);
    // none: they read false.
    void bindBeliefs(UnitBeliefs* unit)
    {
        linked.bind(unit);
        restoreHold.bind(unit);
    }

    // Shared flags (any thread). A link session runs on this transport, and
    // the restore after an update holds it, as the unit's beliefs say.
    LinkPlaceFlag linked{LinkPlaceFlag::Linked, this};
    LinkPlaceFlag restoreHold{LinkPlaceFlag::RestoreHeld, this};
    std::atomic<bool> autoConnection{false};

    // The transport interface.
    virtual void resetConnection();
    virtual QList<PortRecord> availablePorts();
    virtual void close();
    virtual void setTimeout(int ms);
    virtual QByteArray readAll();
    virtual void setFlowControl(SerialPort::FlowControl flow);
    // Raw port access: no lock. Negative on error.
    virtual qint64 read(char* buffer, qint64 max);
    virtual qint64 write(const char* data, qint64 count);
    virtual void flush();
    virtual void setPortName(const QString& name);
    virtual bool open();
    virtual void setBaudRate(int baud);
    virtual void setParity(SerialPort::Parity parity);
    virtual void setDataBits(int bits);
    virtual void setStopBits(int bits);
    virtual qint64 unusedCount() { return 0; }
    virtual bool connectToBms();

    void configurePort();
    void clearReceiveBuffer();
    // The port to try without auto-connection, from the chosen entry; false
    // (and state 0 reported) when the entry names no port.
    bool selectedPortName(QString& name);
    // Called once a sentence handed over is written (true) or given up
    // (false), in the thread that wrote it.
    using SendReport = std::function<void(bool written)>;
    // Writes the text (Latin-1) in one piece after a pause of pauseMs and not
    // before notBefore (a rest counted from the line's last bytes runs in the
    // output thread, which writes as it ends), then flushes, and tells report
    // how it went. The main thread only hands it over: true at once; any
    // other thread waits for the outcome. False when the bytes did not all
    // reach the port.
    bool writeSentence(const QString& sentence, unsigned pauseMs = 0, const SendReport& report = SendReport(),
                       std::chrono::steady_clock::time_point notBefore = {});
    // The probe answer "#": ahead of the sentences not yet begun, never
    // inside one, and without their pauses. With wait, the caller waits for
    // the outcome (never the main thread); otherwise true once handed over.
    bool writeProbeAnswer(bool wait);
    // Nothing handed over after this goes out until ms after what was
    // handed over before it (the unit needs the time); the caller goes on.
    void holdOutput(unsigned ms);
    // Sentences handed over and not yet written or given up.
    int pendingSentenceCount() const;
    // How long a write waits while the port takes nothing (the unit stopped
    // the output) before it restarts the output and drops what waits.
    // Process-wide; tests that hold the output longer raise it.
    static int writeStallMs();
    static void setWriteStallMs(int ms);
    // A new choice from the port list; the run loop reconnects.
    void selectPort(const QString& entry);
    // Reads what the port has into the receive buffer and hands it to the
    // receive path; false on a port error.
    bool readIntoBuffer();
    void requestStop() { stopRequested_ = true; }
    bool isStopRequested() const { return stopRequested_; }
    void setAutoConnection(bool on);
    // The link session ends for the transport, whatever ended it: unlinked,
    // and what the handler believed of the unit's configuration mode goes
    // with it. Every end of a session comes here.
    void endLink();
    // The link a configuration restore held after an update was never
    // announced: let go, the loop connects afresh and whichever unit
    // answers starts a session of its own.
    void releaseRestoreHold();
    // The unit's configuration mode, as the handler's beliefs hold it (the
    // unit's own answers say it); false without a handler.
    bool isConfigModeActive() const;
    // Asks the run loop to close the port (and drop the link) at its next pass.
    void requestPortClose() { closeRequested_ = true; }
    // The run loop runs: unlinked, it is looking for a unit to link.
    bool loopRuns() const { return loopThread_.load() != nullptr; }

    // The chosen port-list entry, or after a handshake the bare port name.
    QString portName() const;
    void setConnectedPortName(const QString& name);
    // The port whose unit answered the connection attempt; ignored when the
    // user chose a port since the attempt began.
    void setAnsweringPortName(const QString& name);

    // Receive buffer, for the handler's line splitting (under portMutex()).
    QMutex& portMutex() { return portMutex_; }
    char* receiveBuffer() { return dataBuffer_; }
    int nBytesInDataBuffer_ = 0;

signals:
    // Why the port search cannot use a port, for the user: which port, why,
    // and what to do (one line per port). Empty once nothing stands in the
    // way. Raised on a change only.
    void sigPortProblem(QString text);

public slots:
    virtual void run();

protected:
    // The read behind readIntoBuffer: only what has arrived, no waiting (the
    // run loop paces itself; the raw read() waits up to the time-out).
    // Transports with their own byte source replace it.
    virtual qint64 readAvailable(char* buffer, qint64 max);
    bool isLoopThread() const;
    // With dropOutput the port's stopped or unsent output goes first: the
    // session it belonged to is over.
    void closePortNow(bool dropOutput = false);
    // Sleeps in short steps; returns early when stop is requested.
    void sleepMs(int ms) const;
    // The run loop's pause between reads: up to ms, but over as soon as the
    // port has bytes, so that a reply reaches the receive path at once.
    // Transports with their own byte source replace it.
    virtual void waitForBytes(int ms);
    bool receiveBufferFull();
    // One attempt on one port: open, configure, up to 4 handshakes.
    // Returns 1 linked, 0 failed, -1 stop requested.
    int tryPort(const QString& name, const QString& path);
    // The output thread, for the run loops: started as a loop begins, and
    // stopped (what is still waiting given up) before it ends.
    void startOutput();
    void stopOutput();
    // Raises sigPortProblem when the text differs from the last one.
    void setPortProblem(const QString& text);
    // Whether write() may wait for the far end. The serial port's writes
    // wait only on an open port; a closed one fails at once. Transports
    // whose writes wait otherwise (a driver's lock) say true.
    virtual bool writeMayWait() const { return port_->isOpen(); }

    std::unique_ptr<SerialPort> port_;
    Y5ProtocolHandler* handler_ = nullptr;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<QThread*> loopThread_{nullptr};

private:
    // Holds the chosen port for the search, or lets go when the path names
    // no port or the dongle; true when held.
    bool holdChosenPort(const QString& path);

    // The port the serial search is to use: the chosen one, or with
    // auto-connection the one it last linked on. Held between attempts too,
    // so that no other part of the program opens it meanwhile.
    HeldPort chosenPort_{PortHolder::ControlUnit};
    // Counts the user's port choices: an attempt that began before the last
    // one links nothing. The attempt's count is the loop thread's.
    std::atomic<unsigned> portChoices_{0};
    unsigned attemptChoice_ = 0;

    struct Outgoing;
    // Hands the item to the output thread (started when none runs), or
    // writes it here when the transport's write cannot wait.
    bool submit(const std::shared_ptr<Outgoing>& item);
    void outputLoop();
    // Writes one sentence now, in the calling thread; lineStart false: the
    // rest of one whose head went out already.
    bool writeNow(const QByteArray& bytes, quint64 epoch, bool lineStart = true);
    // Under outputQueueMutex_ (released meanwhile): writes a sentence due
    // now with nothing ahead of it in the calling thread. False when it may
    // not; otherwise what the port did not take goes first to the output
    // thread.
    bool writeAtOnce(const std::shared_ptr<Outgoing>& item, std::unique_lock<std::mutex>& lock);
    // The queued item that goes out next (the queue not empty, no probe
    // answer in it); its due time set. Under outputQueueMutex_.
    std::deque<std::shared_ptr<Outgoing>>::iterator nextDueLocked(std::chrono::steady_clock::time_point now);
    // Under outputQueueMutex_.
    void startOutputLocked();
    // Waits until what was handed over so far is written or given up,
    // bounded by its pauses and the write-stall limit counted from the last
    // sentence that went out.
    void waitForHandedOver();
    // Standard ones, not Qt's: ThreadSanitizer sees what they order (Qt's
    // own library is not built with it), and waits take microseconds.
    mutable std::mutex outputQueueMutex_;
    std::condition_variable outputWake_;
    std::deque<std::shared_ptr<Outgoing>> outputQueue_;
    // Taken from the queue and not yet finished.
    std::shared_ptr<Outgoing> outputInFlight_;
    std::thread outputThread_;
    // Under outputQueueMutex_: a thread runs the output, or is being stopped
    // (nothing is handed over then).
    bool outputRunning_ = false;
    bool outputStopping_ = false;
    std::atomic<bool> outputStop_{false};
    // A stall dropped bytes of the output: the head of a sentence may be on
    // the wire without its line end. The next sentence ends that line first.
    std::atomic<bool> lineCut_{false};
    // Held around each write to the port and around its close, never while
    // a write waits for room: a close never lands in a write.
    QMutex outputMutex_;
    // Writes made by their callers (no output thread) one at a time.
    QMutex directWriteMutex_;
    // Counts the port's closes: a sentence handed over in one session is
    // never written into the next.
    std::atomic<quint64> outputEpoch_{0};

    // Problems of the current search pass; the last text raised.
    QStringList passProblems_;
    QString portProblem_;
    QMutex portMutex_;
    mutable QMutex nameMutex_;
    QString portName_;
    char dataBuffer_[DATA_BUF_LEN] = {};
};

// The transport interface type as the rest of the system names it.
using AbstractCommunicator = Communicator;
