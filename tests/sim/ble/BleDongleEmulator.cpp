/*
 * Emulates a BLE USB dongle speaking a binary command-and-event protocol over a pty, with one
 * Bluetooth module in range that the tool can scan for, connect to, pair with and exchange bytes
 * through. A single thread, run(), cuts the tool's bytes into messages, records each one and
 * answers it in handle(). It then keeps the bridge to the unit's serial port in step with the
 * connection, queues the unit's bytes as notifications and advertises while scanning. Test threads
 * steer it through flag atomics that run() services and clears, most of their setters waiting
 * until it has, while recorded lists and shared values are guarded by mutex_.
 */
#include "BleDongleEmulator.h"

#include "SimArguments.h"

#include <QDateTime>
#include <QMutexLocker>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The module's service, least-significant byte first as on the air.
QByteArray moduleUuid(int role)
{
    QByteArray display = QByteArray::fromHex("bb4600014a8baa9de5119a19c681ca6b");
    // Byte 3 of the display form is replaced by role, so the service and each characteristic get
    // their own UUID from one base. The bytes are then reversed into wire order.
    display[3] = char(role);
    QByteArray wire;
    for (int i = display.size() - 1; i >= 0; --i)
        wire.append(display[i]);
    return wire;
}

// Little-endian helpers: u16(0x1234) yields 34 12, u32 puts its low half first, and arr() prefixes
// a one-byte length.
QByteArray u16(int v) { return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF); }
QByteArray u32(quint32 v) { return u16(int(v & 0xFFFF)) + u16(int(v >> 16)); }
QByteArray arr(const QByteArray& b) { return QByteArray(1, char(b.size())) + b; }
// An out-of-range read gives 0, so a short payload parses as zeros instead of reading past its
// end.
uchar byteAt(const QByteArray& p, int at) { return at >= 0 && at < p.size() ? uchar(p[at]) : 0; }
int rd16(const QByteArray& p, int at) { return byteAt(p, at) | (byteAt(p, at + 1) << 8); }

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

struct Attribute {
    int handle;
    QByteArray uuid; // as on the air
};

// The attribute list served by find_information, filtered there by handle range.
QList<Attribute> attributes()
{
    const QByteArray decl = QByteArray::fromHex("0328");
    return {
        {0x01, QByteArray::fromHex("0028")}, {0x02, decl}, {0x03, QByteArray::fromHex("002a")},
        {0x10, QByteArray::fromHex("0028")},
        {0x11, decl}, {BleDongleEmulator::NotifyValue, moduleUuid(2)}, {BleDongleEmulator::NotifyConfig, QByteArray::fromHex("0229")},
        {0x14, decl}, {BleDongleEmulator::DataValue, moduleUuid(3)},
        {0x16, decl}, {BleDongleEmulator::CommandValue, moduleUuid(4)},
        {0x18, decl}, {BleDongleEmulator::StatusValue, moduleUuid(5)},
    };
}

// The single connection handle the module uses; other slots exist only as leftover connections.
const int kConn = 0;

} // namespace

const QByteArray BleDongleEmulator::moduleAddress = QByteArray::fromHex("5a4b3c2d1e0f");

BleDongleEmulator::BleDongleEmulator() : BleDongleEmulator(Options()) {}

BleDongleEmulator::BleDongleEmulator(const Options& options) : opt_(options)
{
    // A stale bond starts the dongle bonded while the module is not, which sm_encrypt_start
    // answers with a failure event.
    dongleBond_ = opt_.staleBond;
    moduleBond_ = false;
    pin_ = opt_.passkey;
    name_ = opt_.name;
    locked_ = opt_.locked;
    advertised_ = opt_.advertValue;
    neighbours_ = opt_.neighbours;
    // N leftover connections fill slots 0 through N-1.
    for (int slot = 0; slot < opt_.leftoverConnections; ++slot)
        leftover_.append(slot);
}

BleDongleEmulator::~BleDongleEmulator()
{
    // stop() joins the thread before its bridge fd is closed.
    stop();
    if (bridgeFd_ >= 0)
        ::close(bridgeFd_);
}

int BleDongleEmulator::openRaw(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t;
    // A port that is not a terminal still returns its fd, only without raw mode.
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

bool BleDongleEmulator::bridgeToPort(const QString& path)
{
    // Allowed only before start(), since the thread owns bridgeFd_ once it runs.
    if (thread_.joinable())
        return false;
    const int fd = openRaw(path);
    if (fd < 0)
        return false;
    if (bridgeFd_ >= 0)
        ::close(bridgeFd_);
    bridgeFd_ = fd;
    bridgePath_ = path;
    // A bridge that is always held stays open regardless of the connection, and readBridge() skips
    // learning the serial from it.
    bridgeAlways_ = true;
    bridged_ = true;
    return true;
}

void BleDongleEmulator::bridgeWhileConnected(const QString& path)
{
    if (thread_.joinable())
        return;
    bridgePath_ = path;
    bridgeAlways_ = false;
}

// Emulator thread: the unit's port is open exactly while a paired
// connection stands (always, with bridgeToPort), and opened again once it
// is back after it went.
void BleDongleEmulator::followConnection()
{
    if (bridgePath_.isEmpty())
        return;
    const bool want = bridgeAlways_ || (connected_ && encrypted_);
    // Reopening is throttled: after a failed open or a lost port the next try waits 100 ms.
    if (want && bridgeFd_ < 0 && nowMs() >= reopenAtMs_) {
        bridgeFd_ = openRaw(bridgePath_);
        if (bridgeFd_ < 0) {
            reopenAtMs_ = nowMs() + 100;
            return;
        }
        // What the unit said before this connection is not for it; after a
        // restart within the connection every word of the unit counts.
        if (!bridgeLost_)
            tcflush(bridgeFd_, TCIFLUSH);
        bridged_ = true;
    } else if (!want && bridgeFd_ >= 0) {
        ::close(bridgeFd_);
        bridgeFd_ = -1;
        bridged_ = false;
    }
    // bridgeLost_ stays set only while the port is wanted but not yet back, so the flush is
    // skipped just for the reopen after a loss.
    if (!want || bridgeFd_ >= 0)
        bridgeLost_ = false;
}

void BleDongleEmulator::readBridge()
{
    if (bridgeFd_ < 0)
        return;
    char buffer[256];
    // One read of up to 256 bytes per pass of run().
    const ssize_t n = ::read(bridgeFd_, buffer, sizeof buffer);
    if (n > 0) {
        const QByteArray bytes(buffer, int(n));
        if (!bridgeAlways_) // the unit's own module
            learnFrom(bytes);
        sendFromPeer(bytes);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The unit's port went (a restart, its cable pulled): looked for
        // again until it is back.
        ::close(bridgeFd_);
        bridgeFd_ = -1;
        bridged_ = false;
        bridgeLost_ = true;
        reopenAtMs_ = nowMs() + 100;
        // A partial line from the lost port is dropped, so it cannot join the next port's first
        // line.
        unitLine_.clear();
    }
}

// The unit's version reply "VR1,<kind>,<serial in hex>,<version>" names the
// serial number the module advertises.
bool BleDongleEmulator::learnFrom(const QByteArray& bytes)
{
    bool learnt = false;
    // The line is built across calls in unitLine_, capped at 256 bytes, and judged only at CR or
    // LF. Example: "VR1,7,1A2B,3" has four fields, and "1A2B" read as hex gives 6699.
    for (const char c : bytes) {
        if (c != '\r' && c != '\n') {
            if (unitLine_.size() < 256)
                unitLine_ += c;
            continue;
        }
        const QList<QByteArray> fields = unitLine_.split(',');
        unitLine_.clear();
        bool ok = false;
        const quint32 serial = fields.size() > 3 && fields[0] == "VR1" ? fields[2].toUInt(&ok, 16) : 0;
        // A value pinned by advertiseValue(), or learning turned off by --serial, keeps the
        // advertised value.
        if (ok && opt_.learnSerial && !valuePinned_) {
            advertised_ = serial;
            learnt = true;
        }
    }
    return learnt;
}

// Asks the unit once, before the tool can hold its port.
bool BleDongleEmulator::askUnitSerial()
{
    const int fd = openRaw(bridgePath_);
    if (fd < 0)
        return false;
    // Discards what the unit said before the query, so only a reply can be learnt.
    tcflush(fd, TCIFLUSH);
    const QByteArray query = "VR1,?,D7\r"; // the version query and its check sum
    const bool asked = ::write(fd, query.constData(), size_t(query.size())) == query.size();
    bool learnt = false;
    // Waits up to 2 s in 50 ms polls, ending early on a learnt reply, end of file or a read error.
    const qint64 until = nowMs() + 2000;
    while (asked && !learnt && nowMs() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (n > 0)
            learnt = learnFrom(QByteArray(buffer, int(n)));
    }
    ::close(fd);
    // Clears any partial line, so readBridge() starts fresh.
    unitLine_.clear();
    return learnt;
}

void BleDongleEmulator::toPeer(const QByteArray& bytes)
{
    // The sink is copied under the lock and called outside it, so a sink that calls
    // sendFromPeer(), which takes mutex_, does not deadlock.
    std::function<void(const QByteArray&)> sink;
    {
        QMutexLocker lock(&mutex_);
        sink = sink_;
    }
    if (sink)
        sink(bytes);
    int pos = 0;
    // A stall of 100 ms or a write error drops the rest of the bytes.
    while (bridgeFd_ >= 0 && pos < bytes.size()) {
        const ssize_t n = ::write(bridgeFd_, bytes.constData() + pos, size_t(bytes.size() - pos));
        if (n > 0) {
            pos += int(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{bridgeFd_, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0)
                return;
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

bool BleDongleEmulator::start(const QString& linkPath)
{
    // The serial is learnt before the pty exists, while the tool cannot yet hold the unit's port.
    if (!bridgeAlways_ && !bridgePath_.isEmpty() && opt_.learnSerial)
        askUnitSerial();
    if (!pty_.open(linkPath))
        return false;
    startMs_ = nowMs();
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void BleDongleEmulator::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void BleDongleEmulator::setPeerSink(std::function<void(const QByteArray&)> sink)
{
    QMutexLocker lock(&mutex_);
    sink_ = std::move(sink);
}

void BleDongleEmulator::sendFromPeer(const QByteArray& bytes)
{
    QMutexLocker lock(&mutex_);
    // Only queued here; run() sends the bytes on its next pass through flushPeerBytes().
    toCentral_ += bytes;
}

QList<BleDongleEmulator::Command> BleDongleEmulator::commands() const
{
    QMutexLocker lock(&mutex_);
    return commands_;
}

QList<QByteArray> BleDongleEmulator::moduleCommands() const
{
    QMutexLocker lock(&mutex_);
    return moduleCommands_;
}

QList<QByteArray> BleDongleEmulator::dataWrites() const
{
    QMutexLocker lock(&mutex_);
    return dataWrites_;
}

QList<QByteArray> BleDongleEmulator::notifications() const
{
    QMutexLocker lock(&mutex_);
    return notifications_;
}

void BleDongleEmulator::clearDataRecord()
{
    QMutexLocker lock(&mutex_);
    dataWrites_.clear();
    notifications_.clear();
}

int BleDongleEmulator::connectRequests() const
{
    QMutexLocker lock(&mutex_);
    int n = 0;
    // Class 6, id 3 is gap_connect_direct in handle(), so this counts the tool's connection
    // requests.
    for (const Command& c : commands_)
        if (c.cls == 6 && c.id == 3)
            ++n;
    return n;
}

void BleDongleEmulator::unplug()
{
    unplugRequested_ = true;
    // Returns at once when no thread runs; otherwise waits until run() has closed the port.
    while (thread_.joinable() && !unplugged_)
        usleep(1000);
}

void BleDongleEmulator::replace()
{
    replacing_ = true;
    // Waits until run() clears replacing_, or gives up when reappear() failed and the dongle
    // counts as unplugged.
    while (thread_.joinable() && !unplugged_ && replacing_)
        usleep(1000);
}

void BleDongleEmulator::loseConnection()
{
    losing_ = true;
    while (thread_.joinable() && !unplugged_ && losing_)
        usleep(1000);
}

void BleDongleEmulator::setNeighbours(const QList<Neighbour>& neighbours)
{
    QMutexLocker lock(&mutex_);
    neighbours_ = neighbours;
}

QList<QByteArray> BleDongleEmulator::connectTargets() const
{
    QMutexLocker lock(&mutex_);
    QList<QByteArray> out;
    for (const Command& c : commands_)
        if (c.cls == 6 && c.id == 3)
            out << c.payload.left(6);
    return out;
}

void BleDongleEmulator::comeIntoRange()
{
    arriving_ = true;
    while (thread_.joinable() && !unplugged_ && arriving_)
        usleep(1000);
}

void BleDongleEmulator::leaveRange()
{
    leaving_ = true;
    while (thread_.joinable() && !unplugged_ && leaving_)
        usleep(1000);
}

void BleDongleEmulator::advertiseValue(quint32 value)
{
    // Pinning stops a later version reply from the unit replacing this value.
    valuePinned_ = true;
    advertised_ = value;
}

void BleDongleEmulator::forgetBond()
{
    forgetting_ = true;
    while (thread_.joinable() && !stop_ && !unplugged_ && forgetting_)
        usleep(1000);
}

void BleDongleEmulator::setPasskey(const QByteArray& passkey)
{
    // Before start() no thread reads pin_, so it is set directly. Afterwards run() takes the new
    // value from newPin_ between messages.
    if (!thread_.joinable()) {
        pin_ = passkey;
        return;
    }
    {
        QMutexLocker lock(&mutex_);
        newPin_ = passkey;
    }
    pinChanging_ = true;
    while (!stop_ && pinChanging_)
        usleep(1000);
}

void BleDongleEmulator::run()
{
    while (!stop_) {
        if (pinChanging_) {
            QMutexLocker lock(&mutex_);
            pin_ = newPin_;
            pinChanging_ = false;
        }
        if (forgetting_) {
            moduleBond_ = false;
            forgetting_ = false;
        }
        if (losing_) {
            if (connected_)
                disconnected(kConn, 0x0208); // link supervision time-out
            losing_ = false;
        }
        if (leaving_) {
            opt_.inRange = false;
            leaving_ = false;
        }
        if (arriving_) {
            opt_.inRange = true;
            // The dongle kept trying: the module is heard and the request met.
            if (connecting_ && connectingTo_ == moduleAddress && !connected_) {
                connecting_ = false;
                scanning_ = false;
                connected_ = true;
                notifying_ = false;
                // The bonding field is 0 when the dongle holds a bond and 0xFF otherwise.
                connectionStatus(kConn, 0x05, 40, dongleBond_ ? 0 : 0xFF);
            }
            arriving_ = false;
        }
        if (replacing_) {
            // Connections, scan and bond were the pulled dongle's.
            connected_ = encrypted_ = false;
            scanning_ = connecting_ = notifying_ = false;
            dongleBond_ = false;
            leftover_.clear();
            rx_.clear();
            // The link now points at a fresh pty, so the tool's open descriptor fails while
            // reopening the path works.
            if (!pty_.reappear())
                unplugged_ = true;
            replacing_ = false;
        }
        // Once unplugged, the thread idles in 5 ms steps until stop.
        if (unplugRequested_) {
            if (!unplugged_) {
                connected_ = encrypted_ = false;
                pty_.vanish();
                unplugged_ = true;
            }
            usleep(5000);
            continue;
        }
        // Woken by the tool's bytes or the unit's, whichever come first: a
        // reply is passed on as it arrives, as by the module.
        if (bridgeFd_ >= 0) {
            // With a bridge both ports are polled for up to 5 ms and the pty is read without
            // waiting; without one, the pty read itself waits up to 5 ms.
            pollfd p[2] = {{pty_.masterFd(), POLLIN, 0}, {bridgeFd_, POLLIN, 0}};
            ::poll(p, 2, 5);
        }
        const QByteArray in = pty_.read(bridgeFd_ >= 0 ? 0 : 5);
        bytesReceived_ += in.size();
        rx_ += in;
        // Cut whole messages: 4 header bytes, 11-bit payload length.
        while (rx_.size() >= 4) {
            // The low 3 bits of byte 0 are the high part of the length, and byte 1 is the low
            // part. Example: 00 05 gives a 5-byte payload and a 9-byte message; 2047 is the
            // largest.
            const int len = ((uchar(rx_[0]) & 0x07) << 8) | uchar(rx_[1]);
            // An incomplete message waits in rx_ for more bytes.
            if (rx_.size() < 4 + len)
                break;
            const int cls = uchar(rx_[2]);
            const int id = uchar(rx_[3]);
            const QByteArray payload = rx_.mid(4, len);
            rx_.remove(0, 4 + len);
            {
                QMutexLocker lock(&mutex_);
                // Recorded with milliseconds since start().
                commands_.append({nowMs() - startMs_, cls, id, payload});
            }
            handle(cls, id, payload);
        }
        // The bridge follows the connection state that the messages above may have just changed,
        // and only then is it read.
        followConnection();
        readBridge();
        if (scanning_ && nowMs() >= nextAdvertMs_) {
            advertise();
            nextAdvertMs_ = nowMs() + opt_.advertIntervalMs;
        }
        flushPeerBytes();
    }
}

void BleDongleEmulator::send(bool event, int cls, int id, const QByteArray& payload)
{
    QByteArray m;
    // The top bit marks an event, mirroring the cut in run().
    m.append(char((event ? 0x80 : 0x00) | ((payload.size() >> 8) & 0x07)));
    m.append(char(payload.size() & 0xFF));
    m.append(char(cls));
    m.append(char(id));
    pty_.write(m + payload);
}

void BleDongleEmulator::connectionStatus(int conn, int flags, int interval, int bonding)
{
    send(true, 3, 0, QByteArray(1, char(conn)) + char(flags) + moduleAddress + char(0) + u16(interval) + u16(100)
                     + u16(0) + char(bonding));
}

void BleDongleEmulator::disconnected(int conn, int reason)
{
    // Only kConn carries state; a leftover slot just gets the event.
    if (conn == kConn) {
        connected_ = false;
        encrypted_ = false;
        notifying_ = false;
    }
    send(true, 3, 4, QByteArray(1, char(conn)) + u16(reason));
}

void BleDongleEmulator::completed(int handle, int result)
{
    send(true, 4, 1, QByteArray(1, char(kConn)) + u16(result) + u16(handle));
}

QByteArray BleDongleEmulator::statusRecord() const
{
    // An empty pin reports all ones; otherwise the digits are read as a number, for example
    // "123456" gives 123456.
    const quint32 passkey = pin_.isEmpty() ? 0xFFFFFFFFu : pin_.toUInt();
    return u32(opt_.statusWord) + u32(passkey) + u32(0) + char(locked_ ? 1 : 0);
}

void BleDongleEmulator::advertiseModule(const QByteArray& address, const QByteArray& name, quint32 value)
{
    // Flags, the 128-bit service and a manufacturer value, then the name in
    // a scan response packet.
    const QByteArray advert = QByteArray::fromHex("020106") + char(17) + char(7) + moduleUuid(1)
        + char(7) + char(0xFF) + u16(0x0059) + u32(value);
    // The length byte counts the type byte too, so a 10-character name gives 11.
    const QByteArray named = QByteArray(1, char(name.size() + 1)) + char(9) + name;
    // Each module sends two events, the advert and then the scan response, which differ in their
    // second byte (0 or 4).
    send(true, 6, 0, QByteArray(1, char(-60)) + char(0) + address + char(0) + char(0xFF) + arr(advert));
    send(true, 6, 0, QByteArray(1, char(-60)) + char(4) + address + char(0) + char(0xFF) + arr(named));
}

void BleDongleEmulator::advertise()
{
    QList<Neighbour> around;
    {
        QMutexLocker lock(&mutex_);
        around = neighbours_;
    }
    // Neighbours marked first advertise before the module and the rest after it, so a test
    // controls which one the tool hears first.
    for (const Neighbour& n : around)
        if (n.first)
            advertiseModule(n.address, n.name, n.value);
    advertiseModule(moduleAddress, name_, advertised_.load());
    for (const Neighbour& n : around)
        if (!n.first)
            advertiseModule(n.address, n.name, n.value);
    if (opt_.otherAdvertiser) {
        const QByteArray other = QByteArray::fromHex("020106" "03030d18" "0409485231");
        send(true, 6, 0, QByteArray(1, char(-80)) + char(0) + QByteArray::fromHex("112233445566") + char(1) + char(0xFF)
                             + arr(other));
    }
}

void BleDongleEmulator::flushPeerBytes()
{
    QByteArray bytes;
    {
        QMutexLocker lock(&mutex_);
        // The swap empties the queue under the lock, so bytes arriving during the sends below wait
        // for the next pass.
        bytes.swap(toCentral_);
        // Without a connection taking its notifications the module's bytes
        // are lost, as on the air: none of them turns up later.
        if (!connected_ || !notifying_)
            return;
    }
    // Notifications carry at most 20 bytes each; for example 45 bytes go as 20, 20 and 5.
    for (int pos = 0; pos < bytes.size(); pos += 20) {
        const QByteArray chunk = bytes.mid(pos, 20);
        {
            QMutexLocker lock(&mutex_);
            notifications_.append(chunk);
        }
        send(true, 4, 5, QByteArray(1, char(kConn)) + u16(NotifyValue) + char(1) + arr(chunk));
    }
}

void BleDongleEmulator::handle(int cls, int id, const QByteArray& p)
{
    const QByteArray ok16 = u16(0);
    // Class and id form one key, so class 4, id 5 becomes 0x0405.
    switch (cls << 8 | id) {
    case 0x0006: { // system_get_connections
        // The slot count comes first, then one status event per slot: leftover slots as connected
        // with flags 0x01, the rest zero-filled.
        send(false, 0, 6, QByteArray(1, char(opt_.maxConnections)));
        for (int slot = 0; slot < opt_.maxConnections; ++slot) {
            if (leftover_.contains(slot))
                connectionStatus(slot, 0x01, 40, 0xFF);
            else
                send(true, 3, 0, QByteArray(1, char(slot)) + QByteArray(15, 0));
        }
        return;
    }
    case 0x0300: { // connection_disconnect
        const int conn = byteAt(p, 0);
        // A slot is held when it is kConn while connected, or a leftover slot; any other gets only
        // an error response and no event.
        const bool held = (conn == kConn && connected_) || leftover_.contains(conn);
        send(false, 3, 0, QByteArray(1, char(conn)) + (held ? ok16 : u16(0x0186)));
        if (!held)
            return;
        // A leftover slot is removed and reported; kConn goes through disconnected(), which also
        // clears the connection state.
        if (leftover_.removeAll(conn) == 0)
            disconnected(conn, 0x0216);
        else
            send(true, 3, 4, QByteArray(1, char(conn)) + u16(0x0216));
        return;
    }
    case 0x0401: { // attclient_read_by_group_type
        send(false, 4, 1, QByteArray(1, char(kConn)) + ok16);
        // Two group results, then the completion event.
        send(true, 4, 2, QByteArray(1, char(kConn)) + u16(0x01) + u16(0x03) + arr(QByteArray::fromHex("0018")));
        send(true, 4, 2, QByteArray(1, char(kConn)) + u16(ServiceStart) + u16(ServiceEnd) + arr(moduleUuid(1)));
        completed(0xFFFF, 0);
        return;
    }
    case 0x0403: { // attclient_find_information
        // The payload is the connection byte followed by the start and end handles, little-endian.
        const int start = rd16(p, 1);
        const int end = rd16(p, 3);
        send(false, 4, 3, QByteArray(1, char(kConn)) + ok16);
        for (const Attribute& a : attributes())
            if (a.handle >= start && a.handle <= end)
                send(true, 4, 4, QByteArray(1, char(kConn)) + u16(a.handle) + arr(a.uuid));
        completed(end, 0);
        return;
    }
    case 0x0404: { // attclient_read_by_handle
        const int handle = rd16(p, 1);
        send(false, 4, 4, QByteArray(1, char(kConn)) + ok16);
        // Only the status value can be read, and only once the link is encrypted.
        if (handle != StatusValue)
            completed(handle, 0x0402);
        else if (!encrypted_)
            completed(handle, 0x0405);
        else
            send(true, 4, 5, QByteArray(1, char(kConn)) + u16(handle) + char(0) + arr(statusRecord()));
        return;
    }
    case 0x0405: { // attclient_attribute_write
        const int handle = rd16(p, 1);
        send(false, 4, 5, QByteArray(1, char(kConn)) + ok16);
        if (handle == NotifyConfig) {
            // Bit 0 of the written value, at offset 4 after the connection, handle and length
            // bytes, switches notifications.
            notifying_ = (byteAt(p, 4) & 1) != 0;
            completed(handle, 0);
        } else {
            completed(handle, 0x0403);
        }
        return;
    }
    case 0x0406: { // attclient_write_command
        const int handle = rd16(p, 1);
        // The length byte at offset 3 gives the data that follows it.
        const QByteArray data = p.mid(4, byteAt(p, 3));
        send(false, 4, 6, QByteArray(1, char(kConn)) + ok16);
        if (handle == DataValue) {
            {
                QMutexLocker lock(&mutex_);
                dataWrites_.append(data);
            }
            toPeer(data);
        } else if (handle == CommandValue) {
            {
                QMutexLocker lock(&mutex_);
                moduleCommands_.append(data);
            }
            // A locked module records its commands but carries none out.
            if (locked_)
                return;
            // Data starting with 0xFF is an operation chosen by the next byte, and anything else
            // becomes the new name. 'R' needs exactly 8 bytes: 0xFF, 'R' and six passkey bytes.
            if (data.startsWith(char(0xFF))) {
                const char op = char(byteAt(data, 1));
                if (op == 'Q')
                    name_ = opt_.name;
                else if (op == 'R' && data.size() == 8)
                    pin_ = data.mid(2);
                else if (op == 'S')
                    pin_.clear();
                else if (op == 'T')
                    locked_ = true;
                else if (op == 'U')
                    disconnected(kConn, 0x0213);
            } else {
                name_ = data;
            }
        }
        return;
    }
    case 0x0500: { // sm_encrypt_start
        send(false, 5, 0, QByteArray(1, char(kConn)) + ok16);
        // A dongle bond the module lacks fails. A bond on both sides, or no pin at all, encrypts
        // at once. Anything else asks for the passkey.
        if (dongleBond_ && !moduleBond_) {
            send(true, 5, 1, QByteArray(1, char(kConn)) + u16(0x0206));
        } else if ((dongleBond_ && moduleBond_) || pin_.isEmpty()) {
            encrypted_ = true;
            connectionStatus(kConn, 0x03, 40, 0);
        } else {
            send(true, 5, 3, QByteArray(1, char(kConn)));
        }
        return;
    }
    case 0x0502: // sm_delete_bonding
        dongleBond_ = false;
        send(false, 5, 2, ok16);
        return;
    case 0x0504: { // sm_passkey_entry
        // The passkey arrives as a 32-bit little-endian value at offset 1; for example 123456 is
        // 0x0001E240 and comes as 40 E2 01 00.
        const quint32 entered = quint32(rd16(p, 1)) | (quint32(rd16(p, 3)) << 16);
        send(false, 5, 4, ok16);
        if (!pin_.isEmpty() && entered == pin_.toUInt()) {
            dongleBond_ = moduleBond_ = true;
            encrypted_ = true;
            connectionStatus(kConn, 0x03, 40, 0);
        } else {
            send(true, 5, 1, QByteArray(1, char(kConn)) + u16(0x0304));
        }
        return;
    }
    case 0x0501: // sm_set_bondable_mode
    case 0x0503: // sm_set_parameters
    case 0x070C: // hardware_set_txpower
        // Acknowledged with an empty payload and otherwise ignored.
        send(false, cls, id, QByteArray());
        return;
    case 0x0602: // gap_discover
        scanning_ = true;
        // The first advert comes 5 ms later, then one every advertIntervalMs while scanning.
        nextAdvertMs_ = nowMs() + 5;
        send(false, 6, 2, ok16);
        return;
    case 0x0603: { // gap_connect_direct
        // One connection procedure at a time.
        if (connecting_) {
            send(false, 6, 3, u16(0x0181) + char(kConn));
            return;
        }
        send(false, 6, 3, ok16 + char(kConn));
        // Connects at once only when in range, the address is the module's and no connection
        // stands. Otherwise the request stays pending until comeIntoRange() or an end_procedure
        // under answersAsGivenUp meets it.
        if (opt_.inRange && p.left(6) == moduleAddress && !connected_) {
            scanning_ = false;
            connected_ = true;
            notifying_ = false;
            connectionStatus(kConn, 0x05, 40, dongleBond_ ? 0 : 0xFF);
        } else {
            connecting_ = true;
            connectingTo_ = p.left(6);
        }
        return;
    }
    case 0x0604: { // gap_end_procedure
        // The connection lands just as the tool gives up: the status event arrives and the end
        // procedure still reports an error.
        if (opt_.answersAsGivenUp && connecting_ && connectingTo_ == moduleAddress && !connected_) {
            connecting_ = scanning_ = false;
            connected_ = true;
            notifying_ = false;
            connectionStatus(kConn, 0x05, 40, dongleBond_ ? 0 : 0xFF);
            send(false, 6, 4, u16(0x0181));
            return;
        }
        // The end succeeds only when a scan or a connection attempt was running.
        const bool running = scanning_ || connecting_;
        scanning_ = connecting_ = false;
        send(false, 6, 4, running ? ok16 : u16(0x0181));
        return;
    }
    case 0x0607: // gap_set_scan_parameters
        send(false, 6, 7, ok16);
        return;
    default:
        return; // recorded, not answered
    }
}

bool BleDongleEmulator::parseArguments(const QStringList& args, CommandLine* out, QString* error)
{
    Options& o = out->options;
    using A = SimArguments;
    // Values go straight into out->options. --serial turns learning off and refuses 0 or a
    // non-number.
    SimArguments in(args, error);
    const bool read = in.readAll(
        {
            {"--link", A::text(&out->link)},
            {"--unit", A::text(&out->unit)},
            {"--echo", A::flag(&out->echo)},
            {"--serial",
             [&o](A& a) {
                 QString text;
                 bool number = false;
                 if (!a.value(&text))
                     return false;
                 o.advertValue = text.toUInt(&number);
                 o.learnSerial = false;
                 return (number && o.advertValue != 0) || a.refuse("a serial number from 1 to 4294967295", text);
             }},
            {"--passkey",
             [&o](A& a) {
                 QString text;
                 if (!a.value(&text))
                     return false;
                 o.passkey = text.toLatin1();
                 // Exactly six characters, each a digit.
                 return (text.size() == 6 && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
                     || a.refuse("six digits", text);
             }},
            {"--no-pin",
             [&o](A&) {
                 o.passkey.clear();
                 return true;
             }},
            {"--name",
             [&o](A& a) {
                 QString text;
                 if (!a.value(&text))
                     return false;
                 o.name = text.toLatin1();
                 // Length is counted in Latin-1 bytes, 4 to 20.
                 return (o.name.size() >= 4 && o.name.size() <= 20) || a.refuse("4 to 20 characters", text);
             }},
            {"--locked", A::flag(&o.locked)},
            {"--leftover-connections", A::number(&o.leftoverConnections, 0, o.maxConnections)},
            {"--stale-bond", A::flag(&o.staleBond)},
            {"--out-of-range",
             [&o](A&) {
                 o.inRange = false;
                 return true;
             }},
        },
        &out->help);
    // Checked after every option is read, since the two may come in either order.
    if (read && !out->unit.isEmpty() && out->echo)
        return in.fail(QStringLiteral("--unit and --echo exclude each other"));
    return read;
}

QString BleDongleEmulator::helpText()
{
    return QStringLiteral(
        "bms_ble_dongle_sim: a BLE USB dongle (BGAPI over a pseudo-terminal) with the\n"
        "control unit's Bluetooth module in range: it scans, connects, pairs with a\n"
        "passkey, serves the module's status and settings, and carries the unit's\n"
        "sentences both ways. The module advertises the serial number of its unit.\n"
        "The program finds the dongle through BMS_BLE_DONGLE_PORT: External\n"
        "components, \"Bluetooth Module\", \"Enable Bluetooth\", then connect the module.\n"
        "\n"
        "Options:\n"
        "  --link PATH            the dongle's port also at PATH (a link to the\n"
        "                         pseudo-terminal)\n"
        "  --unit PORT            the module is the Bluetooth module of the unit on\n"
        "                         PORT (bms-sim's): it holds that port while the program\n"
        "                         is connected to it, and asks the unit its serial\n"
        "  --echo                 without a unit: what the program writes comes back\n"
        "                         (without --unit or --echo it is printed)\n"
        "  --serial N             advertise the serial number N (as the device list\n"
        "                         shows it) instead of the unit's\n"
        "  --passkey DIGITS       the module's six-digit passkey (123456)\n"
        "  --no-pin               the module pairs without a passkey\n"
        "  --name TEXT            the module's name (\"BMS Module\")\n"
        "  --help                 this text\n"
        "\n"
        "Fault knobs:\n"
        "  --locked               the module is locked: it refuses its settings\n"
        "  --leftover-connections N\n"
        "                         the dongle still holds N connections of an earlier run\n"
        "  --stale-bond           the dongle holds a bond that the module forgot\n"
        "  --out-of-range         the module is seen but never answers a connection\n"
        "  SIGUSR1                another dongle takes this one's place under the same\n"
        "                         port: the open port fails, a fresh dongle answers\n");
}
