#pragma once

#include "Pty.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

// A BLE USB dongle on a pseudo-terminal, with the control unit's Bluetooth
// module in radio range. It answers the BGAPI commands the tool sends,
// advertises the module's service, pairs with a 6-digit passkey, serves the
// module's 13-byte status record and carries the data characteristic's bytes
// to a byte-level peer and the peer's bytes back as notifications.
//
// The peer is a plain byte pipe: setPeerSink() receives what the tool wrote
// (in the emulator's thread), sendFromPeer() queues bytes for the tool (from
// any thread). bridgeToPort() wires the pipe to a serial device instead, such
// as the pty of a control-unit emulator, so that sentences flow over the
// emulated BLE link to it and back. bridgeWhileConnected() does so only while
// the module is connected and paired, as the unit's Bluetooth module talks to
// the unit: the port is free for its cable the rest of the time, so one unit
// can be reached either way.
//
// As the unit's own module (bridgeWhileConnected) it advertises the unit's
// serial number: it asks the unit once at start() and follows every version
// reply the unit sends over the link. A plain peer leaves the options' value. What the unit says while no
// connection takes its notifications is lost, as on the air, and a unit
// whose port goes and comes back (a restart) is reached again.
class BleDongleEmulator
{
public:
    // Another module of the same kind in range: it advertises the module's
    // service under its own address, name and value, and never answers a
    // connection request (as a module out of range).
    struct Neighbour {
        QByteArray address; // six bytes, as on the air
        QByteArray name;
        quint32 value = 1;
        bool first = false; // heard before the module in each advertising round
    };

    struct Options {
        QByteArray passkey = "123456"; // empty: the module has no PIN
        QByteArray name = "BMS Module";
        quint32 advertValue = 0x00010203; // until a unit's serial is known
        bool learnSerial = true;           // false: advertValue whatever the unit says
        quint32 statusWord = 0x00000001;
        bool locked = false;
        int maxConnections = 3;
        int leftoverConnections = 0;   // connections left from an earlier run
        bool staleBond = false;        // the dongle holds a bond the module forgot
        bool otherAdvertiser = true;   // a second device that lacks the service
        int advertIntervalMs = 30;
        bool inRange = true;           // false: a connection request is never answered
        // With inRange false: the module's answer crosses the tool's giving
        // up, so the connection is made just before the dongle takes the end
        // of the request (which then finds nothing to end).
        bool answersAsGivenUp = false;
        QList<Neighbour> neighbours;   // other modules advertising beside it
    };

    // The standalone program's command line.
    struct CommandLine {
        Options options;
        QString link;
        QString unit; // the unit whose Bluetooth module it is
        bool echo = false;
        bool help = false;
    };
    static bool parseArguments(const QStringList& args, CommandLine* out, QString* error);
    static QString helpText();

    // One command as the emulator received it.
    struct Command {
        qint64 ms;
        int cls;
        int id;
        QByteArray payload;
    };

    // Attribute handles of the module service.
    enum Handle : int {
        ServiceStart = 0x10,
        NotifyValue = 0x12,
        NotifyConfig = 0x13,
        DataValue = 0x15,
        CommandValue = 0x17,
        StatusValue = 0x19,
        ServiceEnd = 0x19,
    };

    static const QByteArray moduleAddress;

    BleDongleEmulator();
    explicit BleDongleEmulator(const Options& options);
    ~BleDongleEmulator();
    BleDongleEmulator(const BleDongleEmulator&) = delete;
    BleDongleEmulator& operator=(const BleDongleEmulator&) = delete;

    // Opens the pty (optionally behind a link path) and starts answering.
    bool start(const QString& linkPath = QString());
    void stop();
    QString portPath() const { return pty_.portPath(); }

    void setPeerSink(std::function<void(const QByteArray&)> sink);
    // Opens a serial device (raw mode) as the peer: written data goes to it,
    // what it sends comes back as notifications. Call before start().
    bool bridgeToPort(const QString& path);
    // Opens the serial device when a connection is paired and closes it when
    // the connection ends. Call before start().
    void bridgeWhileConnected(const QString& path);
    bool isBridged() const { return bridged_.load(); }
    // The value the module advertises now: the unit's serial number once
    // learnt, else the options' value.
    quint32 advertisedValue() const { return advertised_.load(); }
    void sendFromPeer(const QByteArray& bytes);

    // Pulls the dongle out: its port fails for the tool and its path goes.
    // Returns once the emulator's thread has done it.
    void unplug();
    // The dongle is pulled out and another one (or the same, replugged)
    // takes its place at once under the same path: the tool's open port
    // fails, and what answers now is a dongle that knows nothing of the
    // tool (no scan, no connection, no bond). Returns once the emulator's
    // thread has done it.
    void replace();
    // The connected module goes out of range: the connection ends with a
    // supervision time-out. Returns once the emulator's thread has said so.
    void loseConnection();
    // The module comes within range: a connection request the dongle still
    // pursues is answered now. Returns once the emulator's thread has done it.
    void comeIntoRange();
    // The module goes out of range but is still heard: a connection that is
    // up stays, a new request is no longer answered. Returns once the
    // emulator's thread has done it.
    void leaveRange();
    // The module's PIN changes behind the tool (set from elsewhere, or
    // another module answers in its place); empty: no PIN. Bonds stay. It
    // counts from the next pairing and status read on.
    void setPasskey(const QByteArray& passkey);
    // From the next advertising round the module advertises this value, and
    // no longer follows its unit's replies (its unit was given another
    // serial number behind the tool's back, or another unit wired to it).
    void advertiseValue(quint32 value);
    // The module forgets its bond with the dongle (it was reset, or another
    // central paired with it): the dongle's bond is stale, and the next
    // pairing asks for the PIN again. Returns once the emulator's thread has
    // done it.
    void forgetBond();
    // The modules around it change: one comes, one goes silent, one is
    // renamed or heard in another order. Counts from the next advertising
    // round on.
    void setNeighbours(const QList<Neighbour>& neighbours);

    QList<Command> commands() const;
    // Everything written to the command characteristic, one entry per write.
    QList<QByteArray> moduleCommands() const;
    // Every write to the data characteristic (the tool's sentence bytes) and
    // every notification sent with the peer's bytes, one entry per packet.
    QList<QByteArray> dataWrites() const;
    QList<QByteArray> notifications() const;
    void clearDataRecord();
    // How many connections the tool asked for (connect_direct) so far.
    int connectRequests() const;
    // The address each connection request named, in order.
    QList<QByteArray> connectTargets() const;
    // Every byte the tool wrote to the dongle's port, whatever it was.
    qint64 bytesReceived() const { return bytesReceived_.load(); }
    bool isConnected() const { return connected_.load(); }
    bool isPaired() const { return encrypted_.load(); }

private:
    void run();
    void handle(int cls, int id, const QByteArray& payload);
    void send(bool event, int cls, int id, const QByteArray& payload);
    void advertise();
    void advertiseModule(const QByteArray& address, const QByteArray& name, quint32 value);
    void connectionStatus(int conn, int flags, int interval, int bonding);
    void disconnected(int conn, int reason);
    void completed(int handle, int result);
    void flushPeerBytes();
    static int openRaw(const QString& path);
    void followConnection();
    void readBridge();
    bool learnFrom(const QByteArray& bytes);
    bool askUnitSerial();
    void toPeer(const QByteArray& bytes);
    QByteArray statusRecord() const;

    Options opt_;
    Pty pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> unplugRequested_{false};
    std::atomic<bool> unplugged_{false};
    std::atomic<bool> replacing_{false};
    std::atomic<bool> losing_{false};
    std::atomic<bool> arriving_{false};
    std::atomic<bool> leaving_{false};
    std::atomic<bool> pinChanging_{false};
    std::atomic<bool> forgetting_{false};
    std::atomic<qint64> bytesReceived_{0};
    qint64 startMs_ = 0;

    mutable QMutex mutex_; // guards the record, the sink, the peer queue, newPin_ and neighbours_
    QList<Command> commands_;
    QList<QByteArray> moduleCommands_;
    QList<QByteArray> dataWrites_;
    QList<QByteArray> notifications_;
    std::function<void(const QByteArray&)> sink_;
    QByteArray toCentral_;
    QByteArray newPin_;
    QList<Neighbour> neighbours_;

    std::atomic<quint32> advertised_{0};
    std::atomic<bool> valuePinned_{false};

    // Emulator thread only.
    QByteArray rx_;
    int bridgeFd_ = -1;
    QString bridgePath_;          // the unit's port, reopened when it comes back
    bool bridgeAlways_ = false;   // bridgeToPort: open whether connected or not
    bool bridgeLost_ = false;     // the port went during this connection
    qint64 reopenAtMs_ = 0;
    QByteArray unitLine_;         // the unit's current line, for its serial
    std::atomic<bool> bridged_{false};
    bool scanning_ = false;
    bool connecting_ = false;
    QByteArray connectingTo_; // the address of the pending request
    QList<int> leftover_; // slots holding a connection of an earlier run
    qint64 nextAdvertMs_ = 0;
    bool notifying_ = false;
    bool dongleBond_ = false;
    bool moduleBond_ = false;
    QByteArray pin_;
    QByteArray name_;
    bool locked_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<bool> encrypted_{false};
};
