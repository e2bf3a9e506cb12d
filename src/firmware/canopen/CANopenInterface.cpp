/*
 * Carries CANopen frames between the SDO client and a device over one of two media: 14-byte binary
 * records with a CRC-16/XMODEM on the serial line, or "CN1" text sentences through the protocol
 * handler. Both subclasses implement sendFrame, and both hand each received frame to
 * deliverToWaiter first, so a raw wait armed by the bootloader comes before the SDO client, which
 * gets a frame through frameReceived only when no waiter claims it. The waiter is one slot guarded
 * by waitMutex_. armWaiter fills it, deliverToWaiter completes it from the receiving thread, and
 * awaitArmedFrame blocks the waiting thread until the slot is filled, the second runs out, or a
 * stop or cancel is seen.
 */
#include "CANopenInterface.h"

#include "Communicator.h"
#include "Y5ProtocolHandler.h"
#include "UnitLines.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {
// The category's default threshold is info, so the qCDebug lines below stay hidden unless debug
// output is enabled for it.
Q_LOGGING_CATEGORY(lcCanopen, "bms.canopen", QtInfoMsg)

// A CRC parameter set; the table routine also serves reflected sets.
struct CrcParams
{
    quint16 poly;
    quint16 init;
    bool reflectIn;
    bool reflectOut;
    quint16 xorOut;
};
constexpr CrcParams kXmodem{0x1021, 0x0000, false, false, 0x0000};

// Mirrors the 16 bits: bit i moves to bit 15 - i, so 0x0001 becomes 0x8000 and 0x8000 becomes
// 0x0001.
quint16 reflect16(quint16 v)
{
    quint16 r = 0;
    for (int i = 0; i < 16; ++i)
        if (v & (1u << i))
            r |= quint16(1u << (15 - i));
    return r;
}

struct CrcTable
{
    // entries[i] is the register change caused by input byte i; for the XMODEM set entries[0] is 0
    // and entries[1] is 0x1021.
    quint16 entries[256];
    explicit CrcTable(const CrcParams& p)
    {
        for (int i = 0; i < 256; ++i) {
            // Reflected sets shift right from the low bit with the mirrored polynomial; the others
            // put the byte in the top of the register, shift left and test bit 15.
            if (p.reflectIn) {
                const quint16 poly = reflect16(p.poly);
                quint16 c = quint16(i);
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? quint16((c >> 1) ^ poly) : quint16(c >> 1);
                entries[i] = c;
            } else {
                quint16 c = quint16(i << 8);
                for (int k = 0; k < 8; ++k)
                    c = (c & 0x8000) ? quint16((c << 1) ^ p.poly) : quint16(c << 1);
                entries[i] = c;
            }
        }
    }
};

// Table-driven, one byte per step; a count of zero returns the initial value after output
// reflection and xorOut, which is 0 for XMODEM.
quint16 crcCompute(const CrcParams& p, const CrcTable& t, const quint8* bytes, int count)
{
    quint16 crc = p.reflectIn ? reflect16(p.init) : p.init;
    for (int i = 0; i < count; ++i) {
        if (p.reflectIn)
            crc = quint16((crc >> 8) ^ t.entries[(crc ^ bytes[i]) & 0xFF]);
        else
            crc = quint16((crc << 8) ^ t.entries[((crc >> 8) ^ bytes[i]) & 0xFF]);
    }
    // Output is mirrored only when its convention differs from the input's, because a reflected
    // register is already mirrored.
    if (p.reflectIn != p.reflectOut)
        crc = reflect16(crc);
    return quint16(crc ^ p.xorOut);
}
} // namespace

quint16 crc16Xmodem(const quint8* bytes, int count)
{
    static const CrcTable table(kXmodem); // built once, thread-safe
    return crcCompute(kXmodem, table, bytes, count);
}

// All 8 data bytes are copied whatever m.length says, so bytes past the length keep what the
// message held.
CanFrame::CanFrame(const CO::CanMessage& m) : identifier(m.cobId), length(m.length)
{
    std::memcpy(data, m.data, 8);
}

// --- CANopenInterface

CANopenInterface::CANopenInterface(Communicator* link, int nodeId, CO::ICANopenCallback* callback)
    : QObject(nullptr), CO::CANopen(link, nodeId, callback)
{
}

// Runs in the receiving thread; a true result tells the caller not to pass the frame on.
bool CANopenInterface::deliverToWaiter(const CanFrame& frame)
{
    QMutexLocker lock(&waitMutex_);
    if (!waiterArmed_ || !waiterRecord_)
        return false;
    // Still taken from the SDO client: the wait owns the bus until it ends.
    if (waiterIdentifier_ != kAnyIdentifier && frame.identifier != waiterIdentifier_)
        return true;
    *waiterRecord_ = frame;
    // Disarming lets the loop in awaitArmedFrame end at its next check.
    waiterArmed_ = 0;
    waitCondition_.wakeAll();
    return true;
}

// There is one slot, so a later arm replaces an earlier one.
void CANopenInterface::armWaiter(CanFrame* record, quint32 identifier)
{
    QMutexLocker lock(&waitMutex_);
    waiterRecord_ = record;
    waiterIdentifier_ = identifier;
    waiterArmed_ = 1;
}

void CANopenInterface::awaitArmedFrame()
{
    QMutexLocker lock(&waitMutex_);
    // One deadline covers the whole wait, so frames passed over for another identifier do not
    // stretch it beyond kFrameWaitMs.
    QDeadlineTimer deadline(kFrameWaitMs);
    // In short slices, so that a stop is seen while the device is silent.
    while (waiterArmed_ && !deadline.hasExpired() && !isCancelled() && !stopWanted())
        waitCondition_.wait(&waitMutex_, QDeadlineTimer(std::min<qint64>(deadline.remainingTime(), 20)));
    // Disarmed and unlinked on every exit, so a late frame cannot write into the caller's record
    // after the wait is over.
    waiterArmed_ = 0;
    waiterRecord_ = nullptr;
}

void CANopenInterface::sendAndWaitForFrame(const CanFrame& frame, bool extended, CanFrame* record,
                                           quint32 identifier)
{
    armWaiter(record, identifier);
    sendFrame(frame, extended);
    awaitArmedFrame();
}

// --- serial records

CANopenOverSerial::CANopenOverSerial(Communicator* link, int nodeId, CO::ICANopenCallback* callback)
    : CANopenInterface(link, nodeId, callback)
{
}

// Byte 0 is STX 0x02, byte 1 holds the identifier's low 8 bits, byte 2 holds the length in bits
// 3-6 and identifier bits 8-10. Higher identifier bits are dropped. For example, identifier 0x601
// with length 8 gives r[1] = 0x01 and r[2] = 0x40 | 0x06 = 0x46.
QByteArray CANopenOverSerial::encodeRecord(const CanFrame& frame)
{
    if (frame.length > 8)
        return QByteArray();
    // Zero-filled, so unused data slots go out as 0 and enter the CRC as 0.
    quint8 r[kRecordSize] = {};
    r[0] = 0x02;
    r[1] = quint8(frame.identifier & 0xFF);
    r[2] = quint8((frame.length & 0x0F) << 3 | ((frame.identifier >> 8) & 0x07));
    std::memcpy(r + 3, frame.data, frame.length);
    // The CRC covers the ten bytes between STX and the CRC: identifier, length byte and all 8 data
    // slots.
    const quint16 crc = crc16Xmodem(r + 1, 10);
    r[11] = quint8(crc & 0xFF);
    r[12] = quint8(crc >> 8);
    r[13] = 0x03;
    return QByteArray(reinterpret_cast<const char*>(r), kRecordSize);
}

// Reads exactly kRecordSize bytes at r and checks framing, CRC and length in that order; frame is
// left untouched on any failure.
bool CANopenOverSerial::decodeRecord(const quint8* r, CanFrame* frame)
{
    if (r[0] != 0x02 || r[13] != 0x03)
        return false;
    if (crc16Xmodem(r + 1, 10) != quint16(r[11] | r[12] << 8))
        return false;
    const int length = (r[2] >> 3) & 0x0F;
    if (length > 8)
        return false;
    frame->identifier = quint32(r[1] | (r[2] & 0x07) << 8);
    frame->length = quint8(length);
    std::memcpy(frame->data, r + 3, 8);
    return true;
}

// The extended flag is ignored: a record carries only 11 identifier bits.
void CANopenOverSerial::sendFrame(const CanFrame& frame, bool)
{
    const QByteArray record = encodeRecord(frame);
    if (record.isEmpty() || !communicator())
        return;
    communicator()->write(record.constData(), record.size());
}

void CANopenOverSerial::sendCanMessage(const CO::CanMessage& message)
{
    sendFrame(CanFrame(message), false);
}

void CANopenOverSerial::waitForFrame(CanFrame* record)
{
    armWaiter(record);
    awaitArmedFrame();
}

// Takes at most one byte per call and feeds nothing when the read does not return exactly one.
void CANopenOverSerial::poll()
{
    char byte = 0;
    if (!communicator() || communicator()->read(&byte, 1) != 1)
        return;
    feedByte(quint8(byte));
}

// window_ slides over the stream: each byte enters the last slot and is tested as the end of a
// record that began 13 bytes earlier. On a miss everything shifts left one byte, dropping the
// oldest.
void CANopenOverSerial::feedByte(quint8 byte)
{
    window_[kRecordSize - 1] = byte;
    CanFrame frame;
    const bool found = decodeRecord(window_, &frame);
    if (found) {
        // The record's bytes are used up: none of them starts another.
        std::memset(window_, 0, sizeof window_);
        // A frame no waiter claims goes to the SDO client, its identifier narrowed to 16 bits.
        if (!deliverToWaiter(frame)) {
            CO::CanMessage m;
            m.cobId = quint16(frame.identifier);
            m.length = frame.length;
            std::memcpy(m.data, frame.data, 8);
            frameReceived(m);
        }
        return;
    }
    std::memmove(window_, window_ + 1, kRecordSize - 1);
}

// --- "CN1" sentences

CANopenOverSentences::CANopenOverSentences(Communicator* link, int nodeId, CO::ICANopenCallback* callback)
    : CANopenInterface(link, nodeId, callback)
{
    // Queued, so the slot runs in this object's thread whichever thread emits; without a link
    // nothing is connected.
    if (link)
        connect(link, &CommunicatorBase::sigReceivedSentence, this, &CANopenOverSentences::slotSentenceReceived,
                Qt::QueuedConnection);
}

Y5ProtocolHandler* CANopenOverSentences::handler() const
{
    return communicator() ? communicator()->protocolHandler() : nullptr;
}

QString CANopenOverSentences::sentenceParameters(const CanFrame& frame, bool extended)
{
    if (frame.length > 8)
        return QString();
    // A standard frame is masked to 11 bits, so identifier 0x1FFFFEE5 sent non-extended goes out
    // as 0x6E5.
    const quint32 id = extended ? frame.identifier : (frame.identifier & 0x7FF);
    // Example: identifier 0x601, standard, length 2 with data 2B 10 gives "00000601,0,0,2,2B10".
    QString text = QStringLiteral("%1,%2,0,%3,")
                       .arg(id, 8, 16, QLatin1Char('0'))
                       .arg(extended ? 1 : 0)
                       .arg(frame.length)
                       .toUpper();
    for (int i = 0; i < frame.length; ++i)
        text += QStringLiteral("%1").arg(frame.data[i], 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

void CANopenOverSentences::sendFrame(const CanFrame& frame, bool extended)
{
    const QString parameters = sentenceParameters(frame, extended);
    Y5ProtocolHandler* h = handler();
    if (parameters.isEmpty() || !h)
        return;
    // Stopped (its link session or the unit's run ended under it): nothing
    // more goes out.
    if (stopWanted() || !frameMayGo()) {
        cancel();
        return;
    }
    qCDebug(lcCanopen).noquote() << QStringLiteral("Send: CN1,%1").arg(parameters);
    h->sendSentence(QStringLiteral("CN1,"), parameters, 10);
}

void CANopenOverSentences::sendCanMessage(const CO::CanMessage& message)
{
    sendFrame(CanFrame(message), true);
}

void CANopenOverSentences::waitForFrame(CanFrame* record)
{
    armWaiter(record);
    awaitArmedFrame();
}

// Field 1 is the hex identifier, field 4 the decimal length and field 5 the data in hex; fields 2
// and 3 are not read. The length field stands even when the hex is shorter, so length 8 with
// "2B10" gives data 2B 10 00 00 00 00 00 00.
bool CANopenOverSentences::parseSentence(const QString& line, CanFrame* frame)
{
    if (!unitlines::isCanFrame(line))
        return false;
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 6)
        return false;
    bool ok = false;
    const quint32 id = f.at(1).toUInt(&ok, 16);
    if (!ok)
        return false;
    const int length = f.at(4).toInt(&ok, 10);
    if (!ok || length < 0 || length > 8)
        return false;
    const QString& hex = f.at(5);
    if (hex.size() % 2 != 0 || hex.size() > 16)
        return false;
    CanFrame out;
    out.identifier = id;
    out.length = quint8(length);
    // A bad hex pair returns false before frame is written.
    for (int i = 0; i < hex.size() / 2; ++i) {
        const uint b = hex.midRef(2 * i, 2).toUInt(&ok, 16);
        if (!ok)
            return false;
        out.data[i] = quint8(b);
    }
    *frame = out;
    return true;
}

// Drains every queued sentence on each signal, so sentences that piled up before the queued slot
// ran are all handled.
void CANopenOverSentences::slotSentenceReceived()
{
    Y5ProtocolHandler* h = handler();
    if (!h)
        return;
    QString line;
    while (h->getSentence(line)) {
        if (!unitlines::isCanFrame(line))
            continue;
        CanFrame frame;
        if (!parseSentence(line, &frame))
            continue;
        qCDebug(lcCanopen).noquote() << QStringLiteral("Received: %1").arg(line);
        if (deliverToWaiter(frame))
            continue;
        // Only 11-bit identifiers go to the SDO client; an extended frame no waiter claims is
        // dropped.
        if (frame.identifier <= 0x7FF) {
            CO::CanMessage m;
            m.cobId = quint16(frame.identifier);
            m.length = frame.length;
            std::memcpy(m.data, frame.data, 8);
            frameReceived(m);
        }
    }
}
