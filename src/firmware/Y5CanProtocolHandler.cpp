/*
 * Carries out the steps of a CAN device's route-bootloader update over the control unit's link.
 * Each CAN frame goes out as a CN1 sentence through the link's handler, and replies are read back
 * from the port as CAN frame lines whose sixth field is matched against the expected reply.
 * keepToUnitRun starts a run: it sets a run mark and a fresh UnitAnswerGate, and from then on
 * frames stop once the unit restarts, the link session changes or the unit stops answering. The
 * updater calls enterConfigMode, then checkConfigMode, then sendRecord or sendRecordLong for each
 * record, then leaveConfigMode.
 */
#include "Y5CanProtocolHandler.h"

#include "CanTunnel.h"
#include "Communicator.h"
#include "Log.h"
#include "RouteProtocol.h"
#include "Y5ProtocolHandler.h"
#include "UnitLines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <algorithm>

namespace {

// Each is compared with a reply frame's sixth field after it is uppercased. kRecordReply is only a
// prefix: any reply starting with it ends a record's wait, and only the exact kRecordAccepted
// marks the record accepted.
const QLatin1String kEnterReply("01FE0000");
const QLatin1String kCheckReply("09F600FF00FF");
const QLatin1String kRecordReply("08F7");
const QLatin1String kRecordAccepted("08F70000");
const QLatin1String kLeaveReply("02FD0000");

// First byte of every record frame, followed by a sequence byte and up to six data bytes.
constexpr quint8 kRecordCommand = 0x08;
constexpr int kEnterAttempts = 30;
// The matching replies are counted across all attempts and need not be consecutive: 7 within 30
// sends is enough.
constexpr int kEnterRepliesNeeded = 7;
constexpr int kCheckAttempts = 3;
// A long record's reply is waited for 5 × 250 = 1250 ms.
constexpr int kLongRecordPolls = 5;
// How often a reply wait looks at the port.
constexpr int kReplyPollMs = 5;

// The record text's digit pairs; false when it is not whole pairs of hex digits.
bool decodeRecord(const QString& record, QByteArray& bytes)
{
    // An empty or odd-length text is rejected before any decoding, so "10A" fails.
    if (record.isEmpty() || record.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(record.size() / 2);
    for (int i = 0; i < record.size(); i += 2) {
        bool ok = false;
        const uint v = record.midRef(i, 2).toUInt(&ok, 16);
        // Parsing as hex is not enough on its own: both characters must also be letters or digits,
        // so a pair with a sign or a space fails.
        if (!ok || !record.at(i).isLetterOrNumber() || !record.at(i + 1).isLetterOrNumber())
            return false;
        bytes.append(char(v));
    }
    return true;
}

} // namespace

Y5CanProtocolHandler::Y5CanProtocolHandler(Communicator* owner) : QObject(nullptr), m_owner(owner) {}

Y5ProtocolHandler* Y5CanProtocolHandler::handler() const
{
    Communicator* o = m_owner;
    return o ? o->protocolHandler() : nullptr;
}

bool Y5CanProtocolHandler::transportStopAsked() const
{
    Communicator* o = m_owner;
    if (o && o->isStopRequested())
        return true;
    Y5ProtocolHandler* h = handler();
    return h && h->isStopAsked();
}

bool Y5CanProtocolHandler::stopAsked() const
{
    return transportStopAsked() || runEnded();
}

// Called at the start of each run. It clears the lost-port flag, marks the current link handler as
// this run's and builds a new gate. The gate reads the port itself, because the worker loop that
// would read it is blocked by the update.
void Y5CanProtocolHandler::keepToUnitRun()
{
    m_portLost = false;
    m_run.set(handler());
    // The worker loop that reads the port is busy with the update.
    m_gate = std::make_shared<UnitAnswerGate>(handler(), [this] {
        if (Communicator* o = m_owner)
            readPort(o);
    });
}

bool Y5CanProtocolHandler::lineSilent() const
{
    return m_gate && m_gate->end() == UnitAnswerGate::End::Silent;
}

bool Y5CanProtocolHandler::unitRestarted() const
{
    return m_run.end(handler()) == UnitRunMark::UnitRestarted;
}

// Also true when a port read failed while a run was marked, even if the run mark has not seen the
// change.
bool Y5CanProtocolHandler::linkChanged() const
{
    return (m_portLost && m_run.isSet()) || m_run.end(handler()) == UnitRunMark::LinkChanged;
}

void Y5CanProtocolHandler::readPort(Communicator* o)
{
    if (!o->readIntoBuffer())
        m_portLost = true;
}

// Sleeps in slices of at most 10 ms and checks for a stop before each, so 25 ms becomes 10, 10 and
// 5. Events are processed once at the end, and false means a stop was seen.
bool Y5CanProtocolHandler::wait(int ms) const
{
    for (int left = ms; left > 0; left -= 10) {
        if (stopAsked())
            return false;
        QThread::msleep(unsigned(std::min(left, 10)));
    }
    QCoreApplication::processEvents();
    return !stopAsked();
}

// Returns 1 when the reply was seen, 0 on timeout and -1 on a stop. The port is polled every 5 ms,
// and one last read after the deadline still counts a reply that arrived during the final sleep.
int Y5CanProtocolHandler::awaitReply(int ms, const std::function<bool(const QString&)>& isReply, bool alsoCn2,
                                     bool drainAll)
{
    // The pause is the longest the device may take: its reply ends it.
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (stopAsked())
            return -1;
        if (readReplies(isReply, alsoCn2, drainAll)) {
            QCoreApplication::processEvents();
            return 1;
        }
        const qint64 left = ms - t.elapsed();
        if (left <= 0)
            break;
        QThread::msleep(unsigned(std::min<qint64>(left, kReplyPollMs)));
    }
    QCoreApplication::processEvents();
    if (stopAsked())
        return -1;
    return readReplies(isReply, alsoCn2, drainAll) ? 1 : 0;
}

void Y5CanProtocolHandler::sendCanFrame(quint32 identifier, const quint8* data, int length, bool extended)
{
    Communicator* o = m_owner;
    Y5ProtocolHandler* h = o ? o->protocolHandler() : nullptr;
    // Not into another link session, nor to a unit that started again, nor
    // onto a line that has not said lately that the unit is still on it.
    if (!h || runEnded() || (m_gate && !m_gate->pass([this] { return transportStopAsked(); })))
        return;
    // The data length is clamped to 0..8, so a negative length sends no data bytes.
    const quint8 n = quint8(std::max(0, std::min(length, 8)));
    h->sendSentence(QStringLiteral("CN1,"), cantunnel::composeParameters(identifier, data, n, extended), 20);
    // Reading right after the send keeps the port's buffer moving while the worker loop is busy
    // with the update.
    readPort(o);
}

void Y5CanProtocolHandler::sendRoute(quint8 command)
{
    const QByteArray b = route::addressed(command, m_deviceType, m_serial);
    sendCanFrame(route::kRequestId, reinterpret_cast<const quint8*>(b.constData()), b.size(), true);
}

bool Y5CanProtocolHandler::readReplies(const std::function<bool(const QString&)>& isReply, bool alsoCn2,
                                       bool drainAll)
{
    Communicator* o = m_owner;
    Y5ProtocolHandler* h = o ? o->protocolHandler() : nullptr;
    if (!h)
        return false;
    readPort(o);
    bool seen = false;
    QString line;
    // Stops at the reply, so a line that already answers the next step stays
    // queued for it.
    while ((drainAll || !seen) && h->getSentence(line)) {
        if (!unitlines::isCanFrame(line, alsoCn2))
            continue;
        if (seen)
            continue;
        const QStringList f = line.split(QLatin1Char(','));
        if (f.size() <= 5)
            continue;
        bool ok = false;
        const quint32 id = f.at(1).toUInt(&ok, 16);
        // Devices answer from either reply identifier.
        if (!ok || !route::isReplyId(id))
            continue;
        if (isReply(f.at(5).toUpper()))
            seen = true;
    }
    return seen;
}

void Y5CanProtocolHandler::dropStaleReplies()
{
    // Whatever is queued before a record goes out answers an earlier one.
    readReplies([](const QString&) { return false; }, false, true);
}

bool Y5CanProtocolHandler::enterConfigMode()
{
    int counted = 0;
    // Each attempt sends, waits enterWaitMs, counts a reply (CN2 lines included) and then waits
    // enterGapMs. A stop during either wait ends it with false.
    for (int attempt = 0; attempt < kEnterAttempts; ++attempt) {
        sendRoute(route::EnterConfig);
        // The device is asked at this pace, whenever it answers.
        if (!wait(m_timing.enterWaitMs))
            return false;
        if (readReplies([](const QString& d) { return d == kEnterReply; }, true))
            ++counted;
        if (counted >= kEnterRepliesNeeded)
            return true;
        if (!wait(m_timing.enterGapMs))
            return false;
    }
    logMessage(QStringLiteral("CAN update: device %1/%2 answered the enter command %3 times")
                   .arg(m_deviceType.load())
                   .arg(m_serial.load())
                   .arg(counted),
               1);
    return false;
}

bool Y5CanProtocolHandler::checkConfigMode()
{
    for (int attempt = 0; attempt < kCheckAttempts; ++attempt) {
        sendRoute(route::ReadVersion);
        // Up to three sends with 350 ms each. A stop (-1) ends at once with false, and only a
        // timeout leads to another send.
        const int r = awaitReply(350, [](const QString& d) { return d == kCheckReply; }, false, true);
        if (r != 0)
            return r > 0;
    }
    return false;
}

bool Y5CanProtocolHandler::leaveConfigMode()
{
    // Nothing of the update goes to the bus through a unit that started
    // again, nor through another link session.
    if (runEnded())
        return false;
    sendRoute(route::LeaveConfig);
    return awaitReply(m_timing.leaveReplyMs, [](const QString& d) { return d == kLeaveReply; }) > 0;
}

bool Y5CanProtocolHandler::reenterConfigMode()
{
    // Two tries of 250 ms each with a 50 ms pause between them. It stops early if the run has
    // ended.
    for (int attempt = 0; attempt < 2 && !runEnded(); ++attempt) {
        sendRoute(route::EnterConfig);
        const int r = awaitReply(250, [](const QString& d) { return d == kEnterReply; });
        if (r != 0)
            return r > 0;
        if (attempt == 0 && !wait(50))
            return false;
    }
    return false;
}

// The two forms differ only in their count and the short one's checksum.
static QByteArray recordBuffer(const QString& record, bool longForm)
{
    QByteArray bytes;
    // In the short form the count byte is the size plus one, so at most 254 data bytes fit. The
    // long form carries a 16-bit little-endian count instead.
    if (!decodeRecord(record, bytes) || bytes.size() > (longForm ? 0xFFFF : 254))
        return QByteArray();
    QByteArray b;
    if (longForm)
        route::putLe16(b, quint16(bytes.size()));
    else
        b.append(char(bytes.size() + 1));
    b.append(bytes);
    if (!longForm) {
        quint8 sum = 0;
        for (char c : b)
            sum = quint8(sum + quint8(c));
        // The checksum makes all bytes, count included, sum to zero modulo 256. For count 0x03
        // with data 0x01 0x02 the sum is 0x06, so 0xFA is appended.
        b.append(char(quint8(0x100 - sum)));
    }
    return b;
}

QByteArray Y5CanProtocolHandler::shortRecordBuffer(const QString& record) { return recordBuffer(record, false); }

QByteArray Y5CanProtocolHandler::longRecordBuffer(const QString& record) { return recordBuffer(record, true); }

void Y5CanProtocolHandler::sendBuffer(const QByteArray& buffer, quint8 firstSeq, int position, int imageSize)
{
    quint8 seq = firstSeq;
    int sent = 0;
    while (sent < buffer.size() && !runEnded()) {
        // The buffer goes out in chunks of six, so 14 bytes make frames of 6, 6 and 2 data bytes.
        // The sequence byte increments per frame and wraps after 255.
        const int n = std::min(6, buffer.size() - sent);
        quint8 frame[8] = {kRecordCommand, seq++};
        std::copy(buffer.constData() + sent, buffer.constData() + sent + n, reinterpret_cast<char*>(frame + 2));
        sendCanFrame(route::kRequestId, frame, 2 + n, true);
        sent += n;
        Communicator* o = m_owner;
        if (imageSize > 0 && o) {
            // Each byte counts as two hex characters of the image text. At position 500, sent 6
            // and imageSize 1000 this gives (500+12)*100/1000 = 51, capped at 100.
            const quint64 value = (quint64(position) + 2ull * quint64(sent)) * 100ull / quint64(imageSize);
            emit o->sigCanUpdateProgress(int(std::min<quint64>(value, 100)));
        }
    }
}

int Y5CanProtocolHandler::sendRecordBuffer(const QByteArray& buffer, quint8 firstSeq, int position, int imageSize,
                                           int ms, bool& accepted)
{
    // Clears earlier replies first, so a late answer to the previous record is not taken for this
    // one.
    dropStaleReplies();
    if (runEnded())
        return -1;
    sendBuffer(buffer, firstSeq, position, imageSize);
    accepted = false;
    return awaitReply(ms, [&accepted](const QString& d) {
        if (!d.startsWith(kRecordReply))
            return false;
        accepted = d == kRecordAccepted;
        return true;
    });
}

bool Y5CanProtocolHandler::sendRecord(const QString& record, int recordNumber, int position, int imageSize)
{
    const QByteArray buffer = shortRecordBuffer(record);
    if (buffer.isEmpty()) {
        logMessage(QStringLiteral("CAN update: record %1 is not hexadecimal").arg(recordNumber), 0);
        return false;
    }
    // A slow answer is still waited for, so it is not taken for the next
    // record's.
    const int waitMs = (recordNumber == 0 ? 800 : 50) + m_timing.shortRecordGraceMs;
    bool accepted = false;
    return sendRecordBuffer(buffer, 0x0A, position, imageSize, waitMs, accepted) > 0 && accepted;
}

bool Y5CanProtocolHandler::sendRecordLong(const QString& record, int position, int imageSize)
{
    const QByteArray buffer = longRecordBuffer(record);
    if (buffer.isEmpty()) {
        logMessage(QStringLiteral("CAN update: record at %1 is not hexadecimal").arg(position), 0);
        return false;
    }
    bool accepted = false;
    // Long records start their frame sequence at 0, while short ones start at 0x0A.
    const int r = sendRecordBuffer(buffer, 0, position, imageSize, kLongRecordPolls * 250, accepted);
    if (r < 0)
        return false;
    if (accepted)
        return wait(m_timing.longRecordSettleMs);
    // After a rejection or a timeout the device is put back into its configuration mode and given
    // time to settle. Returning false then lets the caller try the record again.
    reenterConfigMode();
    wait(m_timing.longRecordSettleMs);
    return false;
}
