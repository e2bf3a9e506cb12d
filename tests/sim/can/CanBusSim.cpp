/*
 * Simulates the CAN bus behind a control unit. Each "CN1" sentence from the tool is parsed into a
 * Frame, recorded, and handed to one handler group: route devices, Canopen bootloaders, or group
 * modules together with added peripherals. Each handler changes Device state and queues answers
 * with a due time in outgoing_. A thread started by install() sends them in due-time order, but
 * only those the unit's configuration mode and filter pass. All state sits behind mutex_, and
 * handlers run with it held. stop(), also run by the destructor, must finish before the unit goes
 * away.
 */
#include "CanBusSim.h"

#include "ControlUnitSim.h"
#include "FirmwareImagesSim.h"
#include "SdoServerSim.h"

#include <QStringList>

#include <chrono>

namespace {
// Steady clock, so due times never jump with wall-clock changes; only differences between readings
// are used.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Extended frames on this id go to handleRoute and never reach modules or peripherals.
constexpr quint32 kRequest = 0x1FFFFEE5;

// Little-endian; bytes 30 00 give 48. Callers check the size first, because at() reads both bytes
// unchecked.
quint16 le16(const QByteArray& b, int at)
{
    return quint16(quint8(b.at(at)) | (quint8(b.at(at + 1)) << 8));
}
quint32 le32(const QByteArray& b, int at)
{
    // Works from the highest byte down so the byte at `at` lands lowest: 01 02 03 04 gives
    // 0x04030201.
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}
void putLe32(QByteArray& b, quint32 v)
{
    // Low byte first, the mirror of le32.
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}
// Each int is cut to a char, so answers such as {0x09, 0xF6} need no casts.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}
// -1 for any other character, which makes onSentence drop the whole frame.
int hexNibble(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}
} // namespace

// Type 48 shifted right by 4 gives 3, so servesBoards() holds and 0E / 0F are answered. Cells are
// 0.
CanBusSim::Device CanBusSim::temperatureBoard(quint32 serial, int powerState)
{
    Device d;
    d.type = 48;
    d.serial = serial;
    d.cells = 0;
    d.powerState = powerState;
    return d;
}

CanBusSim::CanBusSim() = default;

// The thread's lambda uses this, so it must be joined before the members go.
CanBusSim::~CanBusSim()
{
    stop();
}

// Only the first install starts the thread; a later one just retargets unit_. The handler is
// registered after the lock is released, and onSentence takes mutex_ itself.
void CanBusSim::install(ControlUnitSim& unit)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unit_ = &unit;
        if (!running_) {
            running_ = true;
            thread_ = std::thread([this] { loop(); });
        }
    }
    unit.setHandler(QStringLiteral("CN1"),
                    [this](ControlUnitSim&, const ControlUnitSim::Sentence& s) { onSentence(s.fields); });
}

// Clearing running_ under the lock and then notifying lets loop() leave its wait at once. The join
// comes before the handler is removed. A second call, or a call without install, returns at the
// check.
void CanBusSim::stop()
{
    ControlUnitSim* unit = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_)
            return;
        running_ = false;
        unit = unit_;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (unit)
        unit->setHandler(QStringLiteral("CN1"), nullptr);
}

// The index stays valid, since no code here removes devices.
int CanBusSim::addDevice(const Device& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.append(device);
    return devices_.size() - 1;
}

CanBusSim::Device CanBusSim::device(int index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An out-of-range index yields a default-constructed Device.
    return devices_.value(index);
}

// change runs under mutex_, so it must not call back into this object: std::mutex is not
// recursive.
void CanBusSim::updateDevice(int index, const std::function<void(Device&)>& change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= 0 && index < devices_.size())
        change(devices_[index]);
}

int CanBusSim::deviceCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_.size();
}

void CanBusSim::setAlternateReplyId(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    alternateReplyId_ = on;
}

QList<CanBusSim::Frame> CanBusSim::frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void CanBusSim::clearFrames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

// Counts recorded frames, so clearFrames() resets it too.
int CanBusSim::routeRequestCount(quint8 code) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Frame& f : frames_)
        if (f.extended && f.id == kRequest && !f.data.isEmpty() && quint8(f.data.at(0)) == code)
            ++n;
    return n;
}

QList<quint32> CanBusSim::devicesInConfigMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<quint32> serials;
    for (const Device& d : devices_)
        if (d.configMode || d.inBootloader)
            serials << d.serial;
    return serials;
}

// "CN1,<id hex>,<ext>,0,<length>,<data hex>" as the tool sends it.
void CanBusSim::onSentence(const QStringList& fields)
{
    // fields excludes the "CN1" tag. The third field is ignored. Length is hex and at most 8:
    // "100,0,0,2,AB01" gives standard id 0x100 with data AB 01. Any malformed field drops the
    // frame unrecorded.
    if (fields.size() < 5)
        return;
    Frame f;
    bool ok = false;
    f.id = fields.at(0).toUInt(&ok, 16);
    if (!ok)
        return;
    f.extended = fields.at(1) == QLatin1String("1");
    const int length = fields.at(3).toInt(&ok, 16);
    const QString hex = fields.at(4);
    if (!ok || length < 0 || length > 8 || hex.size() != 2 * length)
        return;
    for (int i = 0; i < length; ++i) {
        const int hi = hexNibble(hex.at(2 * i));
        const int lo = hexNibble(hex.at(2 * i + 1));
        if (hi < 0 || lo < 0)
            return;
        f.data.append(char(hi * 16 + lo));
    }
    // Locked only after parsing; the frame is recorded before dispatch, so frames() also shows
    // requests nobody answers.
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.append(f);
    // A frame an SDO server takes skips both the module handling and the peripherals.
    if (f.extended && f.id == kRequest) {
        handleRoute(f);
    } else if (!handleCanopen(f)) {
        handleModule(f);
        // The reply lambda calls send(), which relies on the lock held here.
        for (const Peripheral& p : qAsConst(peripherals_))
            p(f, [this](quint32 id, bool extended, const QByteArray& data) { send(id, extended, data); });
    }
}

void CanBusSim::addPeripheral(Peripheral peripheral)
{
    std::lock_guard<std::mutex> lock(mutex_);
    peripherals_.append(std::move(peripheral));
}

// Caller holds mutex_. The id takes 8 uppercase hex digits: id 0x679, standard, data 80 00 gives
// "CN1,00000679,0,0,2,8000". The length is decimal, which matches hex up to 8.
void CanBusSim::send(quint32 id, bool extended, const QByteArray& data, int delayMs)
{
    QString line = QStringLiteral("CN1,%1,%2,0,%3,%4")
                       .arg(id, 8, 16, QLatin1Char('0'))
                       .arg(extended ? 1 : 0)
                       .arg(data.size())
                       .arg(QString::fromLatin1(data.toHex()))
                       .toUpper();
    // A delay of 0 is due at once; loop() picks the earliest due entry.
    outgoing_.push_back({nowMs() + delayMs, line, id, extended});
    wake_.notify_all();
}

// Callers pass at least two bytes. The corruption flips the complement's low bit (EE becomes EF)
// before any cut. A shortAnswers entry {0x09: 2} keeps only 09 F6.
void CanBusSim::sendRoute(Device& d, const QByteArray& data)
{
    QByteArray b = data;
    if (d.corruptRoute)
        b[1] = char(quint8(b.at(1)) ^ 0x01);
    const int keep = d.shortAnswers.value(quint8(b.at(0)), -1);
    if (keep >= 0)
        b.truncate(keep);
    send(alternateReplyId_ ? 0x1FFFE5E6 : 0x1FFFFEE6, true, b, d.routeReplyDelayMs);
}

// Every non-silent device sees each request, so a broadcast command changes them all.
void CanBusSim::handleRoute(const Frame& f)
{
    const QByteArray& b = f.data;
    // 08 is tested before the complement check, because its byte 1 is a sequence number.
    if (b.size() >= 2 && quint8(b.at(0)) == 0x08) {
        // Record frames carry a sequence number where others have the complement.
        for (Device& d : devices_)
            if (!d.silent && d.firmware == Device::Firmware::Route && d.configMode)
                handleRecordFrame(d, b);
        return;
    }
    // The second byte must be 0xFF minus the first: 01 FE passes, 01 FF is ignored.
    if (b.size() < 2 || quint8(b.at(1)) != quint8(0xFF - quint8(b.at(0))))
        return;
    const quint8 code = quint8(b.at(0));
    // 8 bytes: code, complement, 16-bit type, 32-bit serial, all little-endian. Two devices with
    // the same pair both match.
    auto addressedTo = [&](const Device& d) {
        return b.size() >= 8 && le16(b, 2) == d.type && le32(b, 4) == d.serial;
    };
    auto address = [](const Device& d) {
        QByteArray a;
        a.append(char(d.type & 0xFF)).append(char(d.type >> 8));
        putLe32(a, d.serial);
        return a;
    };
    for (Device& d : devices_) {
        if (d.silent)
            continue;
        switch (code) {
        // Clears the acknowledgement on every device, so all answer the next 11 EE again.
        case 0x10:
            d.acknowledged = false;
            break;
        case 0x11:
            // Legacy devices never answer here, only 00 FF.
            if (!d.legacy && !d.acknowledged)
                sendRoute(d, bytes({0x11, 0xEE}) + address(d));
            break;
        case 0x12:
            if (addressedTo(d))
                d.acknowledged = true;
            break;
        case 0x00:
            // No address check: even legacy devices answer.
            sendRoute(d, bytes({0x00, 0xFF}) + address(d));
            break;
        case 0x01:
            if (addressedTo(d)) {
                ++d.enterRequests;
                // A refused request still counts in enterRequests but not in enterReplies. With
                // enterReplyLimit 2, the third request goes unanswered.
                if (d.refuseEnter || (d.enterReplyLimit >= 0 && d.enterReplies >= d.enterReplyLimit))
                    break;
                ++d.enterReplies;
                // A repeated 01 while already in the mode keeps the records stored so far.
                if (!d.configMode) {
                    // A new stay in the mode: an update begins afresh.
                    d.records.clear();
                    d.recordFailed = false;
                    d.recordSeq = -1;
                }
                d.configMode = true;
                sendRoute(d, bytes({0x01, 0xFE, 0x00, 0x00}));
            }
            break;
        case 0x0C:
            // No answer is sent; only 09 shows the change.
            if (addressedTo(d) && d.firmware == Device::Firmware::Canopen && !d.bootloaderRefused)
                d.inBootloader = true;
            break;
        case 0x09:
            if (addressedTo(d) && !d.noVersionReply) {
                ++d.checkRequests;
                QByteArray r = bytes({0x09, 0xF6});
                // In either mode the fixed word replaces the version.
                putLe32(r, d.configMode || d.inBootloader ? 0xFF00FF00u : d.version);
                sendRoute(d, r);
            }
            break;
        case 0x02:
            if (addressedTo(d)) {
                ++d.leaveRequests;
                if (d.leaveSilent)
                    break;
                quint8 status = d.leaveStatus;
                // Only Route firmware with stored records counts as updated. If recordsVersion
                // finds no version, the old one stays, yet updates still rises. The records stay
                // until the next entry clears them.
                const bool updated = d.firmware == Device::Firmware::Route && !d.records.isEmpty();
                if (updated || d.recordFailed) {
                    // The bootloader starts only a whole, good application.
                    status = d.recordFailed || d.badApplication ? 1 : 0;
                    if (status == 0) {
                        quint32 version = 0;
                        if (FirmwareImagesSim::recordsVersion(d.records, &version))
                            d.version = version;
                        ++d.updates;
                    }
                }
                // Any non-zero status, leaveStatus included, keeps the device in the mode.
                if (status == 0)
                    d.configMode = false;
                sendRoute(d, bytes({0x02, 0xFD, status, 0x00}));
            }
            break;
        case 0x03:
            if (addressedTo(d) && !d.noBaseIdReply) {
                QByteArray r = bytes({0x03, 0xFC, 0x00, 0x00});
                putLe32(r, d.baseId);
                sendRoute(d, r);
            }
            break;
        case 0x04:
        case 0x05:
            // Not addressed: every device in the mode takes the id. A non-zero idStatus is
            // answered with the id left unchanged.
            if (d.configMode && b.size() >= 6) {
                if (d.idStatus == 0) {
                    const quint32 v = le32(b, 2);
                    // With bit 31 set the whole word is kept; otherwise only 11 bits: 0x00000908
                    // becomes 0x108.
                    const quint32 id = (v & 0x80000000u) ? v : (v & 0x7FFu);
                    if (code == 0x04)
                        d.baseId = id;
                    else
                        d.secondaryId = id;
                }
                // The complement is computed: 04 gives FB, 05 gives FA.
                sendRoute(d, bytes({code, 0xFF - code, d.idStatus, 0x00}));
            }
            break;
        case 0x06:
            if (d.configMode && b.size() >= 3) {
                if (d.speedStatus == 0)
                    d.speed = quint8(b.at(2));
                sendRoute(d, bytes({0x06, 0xF9, d.speedStatus, 0x00}));
            }
            break;
        case 0x0B:
            // Key from bytes 2-3, value from 4-7; a repeated key overwrites.
            if (d.configMode && b.size() >= 8 && !d.paramSilent) {
                if (d.paramStatus == 0)
                    d.params.insert(le16(b, 2), le32(b, 4));
                sendRoute(d, bytes({0x0B, 0xF4, d.paramStatus, 0x00}));
            }
            break;
        case 0x0F:
            if (d.configMode && servesBoards(d) && !d.powerSilent)
                sendRoute(d, bytes({0x0F, 0xF0, d.powerState}));
            break;
        case 0x0E:
            if (d.configMode && servesBoards(d) && !d.powerSilent && b.size() >= 3) {
                d.powerState = quint8(b.at(2));
                sendRoute(d, bytes({0x0E, 0xF1}));
            }
            break;
        default:
            break;
        }
    }
}

// Short records start their sequence at 0x0A, long ones at 0. A first-sequence frame restarts the
// buffer. Frames before one (recordSeq -1) are dropped.
void CanBusSim::handleRecordFrame(Device& d, const QByteArray& b)
{
    const bool longRecords = d.type == 3 || d.type == 13 || d.type == 15;
    const int first = longRecords ? 0 : 0x0A;
    const int seq = quint8(b.at(1));
    if (seq == first) {
        d.recordBuffer.clear();
        d.recordBroken = false;
        d.recordSeq = first;
    }
    if (d.recordSeq < 0)
        return;
    // A gap marks the record broken, but collecting goes on so its length still resolves.
    if (seq != d.recordSeq)
        d.recordBroken = true;
    d.recordSeq = seq + 1;
    d.recordBuffer.append(b.mid(2));
    const QByteArray& buf = d.recordBuffer;
    int total = 0;
    // Long: a 2-byte count, so a buffer starting 15 00 needs 23 bytes. Short: the count byte
    // covers the bytes after it, so 10 needs 17.
    if (longRecords)
        total = buf.size() >= 2 ? 2 + le16(buf, 0) : 0;
    else
        total = buf.isEmpty() ? 0 : quint8(buf.at(0)) + 1;
    if (total > 0 && buf.size() >= total) {
        // Bytes beyond the count, from the last frame's surplus, mark the record broken.
        if (buf.size() > total)
            d.recordBroken = true;
        finishRecord(d);
    }
}

void CanBusSim::finishRecord(Device& d)
{
    const bool longRecords = d.type == 3 || d.type == 13 || d.type == 15;
    const QByteArray& buf = d.recordBuffer;
    QByteArray record;
    bool good = !d.recordBroken;
    // Long records lose only their count. Short ones also lose the final checksum, which must make
    // count, record and checksum sum to 0 mod 256.
    if (longRecords) {
        record = buf.mid(2);
    } else {
        quint8 sum = 0;
        for (char c : buf)
            sum = quint8(sum + quint8(c));
        good = good && sum == 0;
        record = buf.mid(1, buf.size() - 2);
    }
    // The Intel HEX record itself: length, address, type, data, checksum.
    quint8 hexSum = 0;
    for (char c : record)
        hexSum = quint8(hexSum + quint8(c));
    // Length byte plus address, type and checksum give 5 + length bytes. The end-of-file record 00
    // 00 00 01 FF has 5 bytes and sums to 0x100, which is 0 mod 256.
    good = good && record.size() >= 5 && record.size() == 5 + quint8(record.at(0)) && hexSum == 0;
    d.recordBuffer.clear();
    d.recordSeq = -1;
    // rejectRecords is spent only on good records; ignoreRecords is spent on any record that is
    // not rejected, stores nothing and answers nothing.
    if (good && d.rejectRecords > 0) {
        --d.rejectRecords;
        good = false;
    } else if (d.ignoreRecords > 0) {
        --d.ignoreRecords;
        d.recordFailed = true;
        return;
    }
    // A bad record leaves a hole until it is written again.
    d.recordFailed = !good;
    if (good) {
        // A record written again (its answer came late) replaces itself.
        if (d.records.isEmpty() || d.records.last() != record)
            d.records.append(record);
    } else {
        ++d.recordsRefused;
    }
    sendRoute(d, bytes({0x08, 0xF7, good ? 0x00 : 0x01, 0x00}));
    // Counts stored records; after that the device is silent to every handler.
    if (d.silentAfterRecords >= 0 && d.records.size() >= d.silentAfterRecords)
        d.silent = true;
}

bool CanBusSim::handleCanopen(const Frame& f)
{
    bool taken = false;
    for (Device& d : devices_) {
        // The request id is 0x600 plus the server's node id. Any device that matches takes the
        // frame, which keeps it from modules and peripherals.
        if (d.silent || d.firmware != Device::Firmware::Canopen || !d.sdo || !d.inBootloader
            || f.id != quint32(0x600 + d.sdo->nodeId()) || f.data.size() > 8)
            continue;
        taken = true;
        SdoServer::Frame request;
        request.id = f.id;
        request.length = quint8(f.data.size());
        for (int i = 0; i < f.data.size() && i < 8; ++i)
            request.data[i] = quint8(f.data.at(i));
        const int startsBefore = d.sdo->programStarts();
        // Answers go out as standard frames with no delay.
        for (const SdoServer::Frame& out : d.sdo->handle(request))
            send(out.id, false, out.bytes());
        QString text;
        // A program start whose image yields no version leaves the device in its bootloader.
        if (d.sdo->programStarts() > startsBefore && FirmwareImagesSim::sha1Version(d.sdo->programData(), &text)) {
            // The device restarts into its new application, out of any mode.
            d.version = FirmwareImagesSim::versionWord(d.type, text);
            d.inBootloader = false;
            d.configMode = false;
            ++d.updates;
        }
    }
    return taken;
}

void CanBusSim::handleModule(const Frame& f)
{
    const QByteArray& b = f.data;
    if (b.size() < 2)
        return;
    for (int i = 0; i < devices_.size(); ++i) {
        Device& d = devices_[i];
        if (d.silent || isExtended(d) != f.extended || moduleId(d) != f.id)
            continue;
        // Reply and error ids wrap within the id width: standard 0x7FF gives reply 0x000.
        const quint32 mask = f.extended ? 0x1FFFFFFFu : 0x7FFu;
        const quint32 reply = (f.id + 1) & mask;
        const quint32 error = (f.id + 2) & mask;
        const quint8 seq = quint8(b.at(0));
        const quint8 cmd = quint8(b.at(1));
        // 01 and 0F arm a request per device index, and a newer arm replaces an older one. FF runs
        // and disarms it; FF with nothing armed is ignored. Answers echo the FF frame's sequence
        // byte.
        if (cmd == 0x01) {
            armed_[i] = qMakePair(seq, quint8(1));
        } else if (cmd == 0x0F && b.size() > 2 && d.type == 9) {
            // Sub-byte 01 gives 0x11 and 02 gives 0x12.
            armed_[i] = qMakePair(seq, quint8(0x10 + quint8(b.at(2)))); // 0x11 enumerate, 0x12 sort
        } else if (cmd == 0x0A && b.size() >= 3) {
            d.storedCells = quint8(b.at(2));
        } else if (cmd == 0x0B) {
            d.committed = true;
        } else if (cmd == 0xFF && armed_.contains(i)) {
            const quint8 what = armed_.take(i).second;
            if (what == 1) {
                if (d.cellCountError)
                    send(error, f.extended, bytes({seq, 0x01}));
                else if (!d.noCellCountReply)
                    send(reply, f.extended, bytes({seq, d.cells}));
            } else if (what == 0x11) {
                send(reply, f.extended, bytes({seq, 0x01, 0x00, 0x01}));
                if (d.enumerationMs >= 0) {
                    d.enumerated = true;
                    // enumerated is set when the late answer is queued, not when it is sent.
                    send(reply, f.extended, bytes({seq, 0x01, 0x00, 0x02}), d.enumerationMs);
                }
            } else if (what == 0x12) {
                ++d.sortRequests;
                if (d.sortingError) {
                    send(error, f.extended, bytes({seq, 0x02, 0x00, 0x01}));
                    // continue moves on to the next matching device, so no running or done answers
                    // follow.
                    continue;
                }
                send(reply, f.extended, bytes({seq, 0x02, 0x00, 0x03}));
                if (d.sortingMs >= 0)
                    for (int k = 0; k < d.sortingDoneRepeats; ++k)
                        send(reply, f.extended, bytes({seq, 0x02, 0x00, 0x04}), d.sortingMs + 20 * k);
            }
        }
    }
}

void CanBusSim::setCyclicFrame(quint32 id, bool extended, const QByteArray& data, int periodMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cyclic_ = Frame{id, extended, data};
    // A negative period becomes 0, which loop() treats as no cyclic frame. The first frame leaves
    // one period from now.
    cyclicPeriodMs_ = std::max(0, periodMs);
    cyclicDueMs_ = nowMs() + cyclicPeriodMs_;
    wake_.notify_all();
}

void CanBusSim::loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        // Adding the period keeps the cadence fixed. After a stall, one missed frame is queued per
        // pass until the due time catches up.
        if (cyclicPeriodMs_ > 0 && nowMs() >= cyclicDueMs_) {
            send(cyclic_.id, cyclic_.extended, cyclic_.data);
            cyclicDueMs_ += cyclicPeriodMs_;
        }
        if (outgoing_.empty()) {
            // The wait is bounded to 50 ms so running_ and the cyclic due time are checked again.
            wake_.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        // The earliest due answer; equal times keep their order.
        auto next = outgoing_.begin();
        for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it)
            if (it->dueMs < next->dueMs)
                next = it;
        // A long wait is also capped at 50 ms, so an earlier answer queued meanwhile, or a cyclic
        // frame, is not held up.
        const qint64 wait = next->dueMs - nowMs();
        if (wait > 0) {
            wake_.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(wait, 50)));
            continue;
        }
        const Outgoing out = *next;
        outgoing_.erase(next);
        ControlUnitSim* unit = unit_;
        // mutex_ is released while the unit is consulted and answered, and retaken before the
        // counters change.
        lock.unlock();
        // The unit passes bus frames to the tool only in a configuration
        // mode, and then only those its filter passes.
        bool pass = false;
        if (unit && unit->configMode())
            pass = passesFilter(unit->canFilters(), out.id, out.extended);
        if (pass)
            unit->reply(out.line);
        lock.lock();
        if (pass)
            passedBytes_ += ControlUnitSim::frame(out.line).size();
        // An answer with no unit installed is dropped without being counted.
        if (unit && !pass)
            ++filtered_;
    }
}

bool CanBusSim::passesFilter(const QList<quint32>& words, quint32 id, bool extended)
{
    return ControlUnitSim::passesCanFilter(words, id, extended);
}

int CanBusSim::passedBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return passedBytes_;
}

// Counts only answers dropped by the unit's mode or filter.
int CanBusSim::filteredCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return filtered_;
}
