/*
 * Emulates a CANopen SDO server for one node, plus a bootloader that carries its frames as framed
 * byte records over the control unit's serial link. SdoServer::handle takes one request under the
 * mutex, runs the transfer state machine in handleLocked (expedited, segmented and block download;
 * expedited and segmented upload) and filters the answers through the fault switches the setters
 * arm. Finished downloads go through store, which treats 0x1F51/1 as program control and 0x1F50/1
 * as the image; uploads go through read, which also synthesizes 0x1F57/1. SdoBootHook assembles
 * 14-byte records from the unit's bootloader bytes, feeds each to the server, sends the answers
 * back as records and reboots the unit into a newly started image.
 */
#include "SdoServerSim.h"

#include "ControlUnitSim.h"
#include "FirmwareImagesSim.h"

#include <QStringList>

#include <chrono>
#include <cstring>

namespace {
quint32 le32(const quint8* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

constexpr quint32 kAbortToggle = 0x05030000;
constexpr quint32 kAbortCommand = 0x05040001;
constexpr quint32 kAbortCrc = 0x05040004;
constexpr quint32 kAbortNoObject = 0x06020000;
constexpr quint32 kAbortLength = 0x06070010;
} // namespace

// --- SdoServer

SdoServer::SdoServer(int nodeId) : nodeId_(nodeId) {}

SdoServer::Frame SdoServer::response(std::initializer_list<quint8> bytes) const
{
    Frame f;
    // Answers go out on 0x580 + node id; handle only serves requests on 0x600 + node id.
    f.id = quint32(0x580 + nodeId_);
    f.length = 8;
    int i = 0;
    for (quint8 b : bytes)
        f.data[i++] = b;
    return f;
}

SdoServer::Frame SdoServer::abortFrame(int index, int subindex, quint32 code) const
{
    // Layout: 0x80, index low and high, subindex, then the code little-endian, so kAbortCrc on
    // 0x1F50/1 gives 80 50 1F 01 04 00 04 05.
    return response({0x80, quint8(index), quint8(index >> 8), quint8(subindex), quint8(code), quint8(code >> 8),
                     quint8(code >> 16), quint8(code >> 24)});
}

bool SdoServer::abortFor(int index, int subindex, bool atEnd, quint32* code) const
{
    // The first rule matching index, subindex and phase wins; atEnd false rules fire when a
    // transfer starts, atEnd true ones just before the value would be stored.
    for (const AbortRule& a : aborts_)
        if (a.index == index && a.subindex == subindex && a.atEnd == atEnd) {
            *code = a.code;
            return true;
        }
    return false;
}

bool SdoServer::store(int index, int subindex, const QByteArray& value, quint32* code)
{
    // First byte 3 clears the program and 1 starts it; any other byte, or an empty value, is
    // refused with 0x08000022 and nothing is stored. Accepted commands fall through and are stored
    // like any other value.
    if (index == 0x1F51 && subindex == 1) {
        const int command = value.isEmpty() ? -1 : quint8(value.at(0));
        if (command == 3) {
            ++programClears_;
            programCleared_ = true;
            imageError_ = 0;
            // Clearing removes the image, so programData() is empty until the next write, and
            // resets the image check's result.
            objects_.remove({0x1F50, 1});
        } else if (command == 1) {
            ++programStarts_;
        } else {
            *code = 0x08000022; // not in this state
            return false;
        }
    }
    if (index == 0x1F50 && subindex == 1) {
        // Each image write consumes the clear, so with requireClear a second write without a new
        // clear sets error 4; an error already set is kept.
        if (requireClear_ && !programCleared_)
            flashError_ = flashError_ ? flashError_ : 4; // flash not cleared before write
        programCleared_ = false;
        // The check's return value becomes the image error read back through 0x1F57/1 (0 for a
        // good image).
        if (imageCheck_)
            imageError_ = imageCheck_(value);
    }
    objects_[{index, subindex}] = value;
    return true;
}

QByteArray SdoServer::read(int index, int subindex, bool* ok) const
{
    *ok = true;
    // Stored objects come first, so a value set for 0x1F57/1 hides the synthesized status.
    if (objects_.contains({index, subindex}))
        return objects_.value({index, subindex});
    if (index == 0x1F57 && subindex == 1) {
        // A flash error takes precedence over the image error; the code is shifted left by one, so
        // flash error 4 reads back as 08 00 00 00 and image error 64 as 80 00 00 00.
        const quint32 v = quint32(flashError_ ? flashError_ : imageError_) << 1;
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        return QByteArray(b, 4);
    }
    *ok = false;
    return QByteArray();
}

QList<SdoServer::Frame> SdoServer::handle(const Frame& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Every frame is logged and waiters woken, including frames for other nodes and frames a
    // silent server ignores.
    requests_.append(request);
    changed_.notify_all();
    if (silent_ || request.id != quint32(0x600 + nodeId_))
        return {};
    // Comparing start counts tells whether this request ran a program start.
    const int startsBefore = programStarts_;
    QList<Frame> out = handleLocked(request);
    // The device restarts into its program before it answers.
    if (startUnanswered_ && programStarts_ > startsBefore)
        return {};
    QList<Frame> sent;
    for (const Frame& f : out) {
        // dropNext_ spans calls: with 2 pending and one answer per request, the next two answers
        // vanish; dropped frames are never duplicated.
        if (dropNext_ > 0) {
            --dropNext_;
            continue;
        }
        sent.append(f);
        // Only answers whose top three bits are 0 or 1, the upload- and download-segment
        // responses, are sent twice.
        if (duplicate_ && (f.data[0] >> 5) <= 1)
            sent.append(f);
    }
    return sent;
}

QList<SdoServer::Frame> SdoServer::handleLocked(const Frame& r)
{
    const quint8 b0 = r.data[0];
    const int ccs = b0 >> 5;
    quint32 code = 0;

    // In a sub-block every frame is a segment; sequence 0 does not exist, so
    // 0x80 there is the client's abort.
    if (ccs == 4 && (state_ != State::BlockDownload || b0 == 0x80)) {
        // A client abort ends any transfer with no answer.
        state_ = State::Idle;
        return {};
    }

    if (state_ == State::BlockDownload) {
        // Within a sub-block the low seven bits are the sequence number and the top bit marks the
        // last segment.
        const int seq = b0 & 0x7F;
        const bool last = b0 & 0x80;
        // Only the expected sequence is appended; a repeated or skipped segment is dropped but
        // still counts toward ending the sub-block below.
        if (seq == expectedSeq_) {
            buffer_.append(reinterpret_cast<const char*>(r.data + 1), 7);
            ++expectedSeq_;
        }
        // Silent until the last segment or sequence blockSize_ arrives; then the highest in-order
        // sequence is acknowledged.
        if (!last && seq < blockSize_)
            return {};
        int ackSeq = expectedSeq_ - 1;
        // Complete only when the last segment itself was taken in order.
        bool complete = last && seq == ackSeq;
        ++subBlocks_;
        // One-shot fault on sub-block loseAtSubBlock_: with ackSeq 5 and loseAckSeq_ 2, 21 bytes
        // are chopped and 2 is acknowledged, so segments 3 to 5 must come again.
        if (subBlocks_ == loseAtSubBlock_ && ackSeq > loseAckSeq_) {
            buffer_.chop((ackSeq - loseAckSeq_) * 7);
            ackSeq = loseAckSeq_;
            complete = false;
            loseAtSubBlock_ = 0;
        }
        if (complete) {
            state_ = State::BlockEnd;
        } else if (ackSeq == blockSize_) {
            expectedSeq_ = 1;
        } else {
            expectedSeq_ = ackSeq + 1;
        }
        return {response({0xA2, quint8(ackSeq), quint8(blockSize_)})};
    }

    if (state_ == State::BlockEnd) {
        state_ = State::Idle;
        // Only an end request (client command 6, subcommand 1) is accepted here; state is Idle
        // either way.
        if (ccs != 6 || (b0 & 0x03) != 1)
            return {abortFrame(index_, subindex_, kAbortCommand)};
        // Bits 2 to 4 count padding in the final segment: 0xD5 gives (0xD5 >> 2) & 7 = 5 bytes
        // chopped.
        const int unused = (b0 >> 2) & 7;
        buffer_.chop(unused);
        // Checked only when the initiate request asked for a CRC, over the data after padding is
        // removed, against bytes 1 and 2 little-endian.
        if (crc_) {
            const quint16 crc = SdoBootHook::crc16(reinterpret_cast<const quint8*>(buffer_.constData()),
                                                    int(buffer_.size()));
            if (crc != quint16(r.data[1] | r.data[2] << 8))
                return {abortFrame(index_, subindex_, kAbortCrc)};
        }
        // size_ 0 means no size was declared, so the length goes unchecked.
        if (size_ && quint32(buffer_.size()) != size_)
            return {abortFrame(index_, subindex_, kAbortLength)};
        if (abortFor(index_, subindex_, true, &code) || !store(index_, subindex_, buffer_, &code))
            return {abortFrame(index_, subindex_, code)};
        return {response({0xA1})};
    }

    // Segment requests do not use these; they work on index_ and subindex_ saved at initiate.
    const int index = r.data[1] | r.data[2] << 8;
    const int subindex = r.data[3];
    switch (ccs) {
    case 1: { // initiate download
        // A new initiate abandons any transfer in progress.
        state_ = State::Idle;
        if (abortFor(index, subindex, false, &code))
            return {abortFrame(index, subindex, code)};
        if (b0 & 0x02) {
            // With the size bit set, bits 2 and 3 count unused bytes, so 0x2F carries one byte and
            // 0x23 four; without it all four are taken.
            const int n = (b0 & 0x01) ? 4 - ((b0 >> 2) & 3) : 4;
            if (abortFor(index, subindex, true, &code)
                || !store(index, subindex, QByteArray(reinterpret_cast<const char*>(r.data + 4), n), &code))
                return {abortFrame(index, subindex, code)};
        } else {
            state_ = State::Download;
            index_ = index;
            subindex_ = subindex;
            size_ = (b0 & 0x01) ? le32(r.data + 4) : 0;
            buffer_.clear();
            toggle_ = 0;
        }
        return {response({0x60, quint8(index), quint8(index >> 8), quint8(subindex)})};
    }
    case 0: { // download segment
        // This abort leaves state_ unchanged.
        if (state_ != State::Download)
            return {abortFrame(index_, subindex_, kAbortCommand)};
        const int t = (b0 >> 4) & 1;
        if (t != toggle_) {
            state_ = State::Idle;
            return {abortFrame(index_, subindex_, kAbortToggle)};
        }
        // Bits 1 to 3 count unused bytes, so 0x0B (5 unused, last) appends two.
        buffer_.append(reinterpret_cast<const char*>(r.data + 1), 7 - ((b0 >> 1) & 7));
        toggle_ ^= 1;
        if (b0 & 0x01) {
            state_ = State::Idle;
            if (size_ && quint32(buffer_.size()) != size_)
                return {abortFrame(index_, subindex_, kAbortLength)};
            if (abortFor(index_, subindex_, true, &code) || !store(index_, subindex_, buffer_, &code))
                return {abortFrame(index_, subindex_, code)};
        }
        // The response echoes the toggle of the request just taken.
        return {response({quint8(0x20 | t << 4)})};
    }
    case 6: { // block download
        // An end request arriving outside BlockEnd has bit 0 set and is refused here.
        if ((b0 & 0x01) != 0)
            return {abortFrame(index, subindex, kAbortCommand)};
        if (abortFor(index, subindex, false, &code))
            return {abortFrame(index, subindex, code)};
        state_ = State::BlockDownload;
        index_ = index;
        subindex_ = subindex;
        // Bit 2 asks for a CRC and bit 1 says bytes 4 to 7 hold the size; the answer gives
        // blockSize_ as the segments allowed per sub-block.
        crc_ = (b0 >> 2) & 1;
        size_ = (b0 & 0x02) ? le32(r.data + 4) : 0;
        buffer_.clear();
        expectedSeq_ = 1;
        subBlocks_ = 0;
        return {response({0xA4, quint8(index), quint8(index >> 8), quint8(subindex), quint8(blockSize_)})};
    }
    case 2: { // initiate upload
        state_ = State::Idle;
        if (abortFor(index, subindex, false, &code))
            return {abortFrame(index, subindex, code)};
        bool ok = false;
        const QByteArray value = read(index, subindex, &ok);
        if (!ok)
            return {abortFrame(index, subindex, kAbortNoObject)};
        // Values up to min(4, expeditedLimit_) bytes go expedited; two bytes give 0x43 | 2 << 2 =
        // 0x4B. An empty value always goes segmented, as one final segment carrying nothing.
        if (!value.isEmpty() && value.size() <= expeditedLimit_ && value.size() <= 4) {
            const int n = int(value.size());
            Frame f = response({quint8(0x43 | ((4 - n) & 3) << 2), quint8(index), quint8(index >> 8),
                                quint8(subindex)});
            // 0x42 marks expedited data with no size, so the four data bytes carry no count.
            if (uploadWithoutSize_)
                f.data[0] = 0x42;
            std::memcpy(f.data + 4, value.constData(), size_t(n));
            return {f};
        }
        state_ = State::Upload;
        index_ = index;
        subindex_ = subindex;
        buffer_ = value;
        uploadPos_ = 0;
        toggle_ = 0;
        // Without size the response is 0x40 with a zero size field, otherwise 0x41 with the
        // value's length.
        const quint32 s = uploadWithoutSize_ ? 0 : quint32(value.size());
        return {response({quint8(uploadWithoutSize_ ? 0x40 : 0x41), quint8(index), quint8(index >> 8),
                          quint8(subindex), quint8(s), quint8(s >> 8), quint8(s >> 16), quint8(s >> 24)})};
    }
    case 3: { // upload segment
        if (state_ != State::Upload)
            return {abortFrame(index_, subindex_, kAbortCommand)};
        const int t = (b0 >> 4) & 1;
        if (t != toggle_) {
            state_ = State::Idle;
            return {abortFrame(index_, subindex_, kAbortToggle)};
        }
        // Ten bytes: first segment takes 7 with byte 0x00; the next (toggle 1) takes 3 and is
        // last, 0x10 | 4 << 1 | 1 = 0x19.
        const int n = std::min(7, int(buffer_.size()) - uploadPos_);
        const bool last = uploadPos_ + n >= buffer_.size();
        Frame f = response({quint8(t << 4 | (7 - n) << 1 | (last ? 1 : 0))});
        std::memcpy(f.data + 1, buffer_.constData() + uploadPos_, size_t(n));
        uploadPos_ += n;
        toggle_ ^= 1;
        if (last)
            state_ = State::Idle;
        return {f};
    }
    // Client commands 5 and 7 end here; 4 was handled above.
    default:
        state_ = State::Idle;
        return {abortFrame(index, subindex, kAbortCommand)};
    }
}

void SdoServer::setObject(int index, int subindex, const QByteArray& value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    objects_[{index, subindex}] = value;
}

QByteArray SdoServer::object(int index, int subindex) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_.value({index, subindex});
}

bool SdoServer::hasObject(int index, int subindex) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_.contains({index, subindex});
}

QByteArray SdoServer::programData() const { return object(0x1F50, 1); }

int SdoServer::programClears() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return programClears_;
}

int SdoServer::programStarts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return programStarts_;
}

void SdoServer::setStartUnanswered(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    startUnanswered_ = on;
}

void SdoServer::setFlashErrorCode(int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    flashError_ = code;
}

void SdoServer::setRequireClear(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    requireClear_ = on;
}

void SdoServer::setImageCheck(std::function<int(const QByteArray&)> check)
{
    std::lock_guard<std::mutex> lock(mutex_);
    imageCheck_ = std::move(check);
}

void SdoServer::setBlockSize(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    blockSize_ = n;
}

void SdoServer::loseSegmentsOnce(int subBlock, int ackSeq)
{
    std::lock_guard<std::mutex> lock(mutex_);
    loseAtSubBlock_ = subBlock;
    loseAckSeq_ = ackSeq;
}

void SdoServer::abortOn(int index, int subindex, quint32 code, bool atEnd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    aborts_.append({index, subindex, code, atEnd});
}

void SdoServer::clearAborts()
{
    std::lock_guard<std::mutex> lock(mutex_);
    aborts_.clear();
}

void SdoServer::setSilent(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = on;
}

void SdoServer::dropNextResponses(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    dropNext_ = n;
}

void SdoServer::setExpeditedUploadLimit(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    expeditedLimit_ = n;
}

void SdoServer::setUploadWithoutSize(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uploadWithoutSize_ = on;
}

void SdoServer::setDuplicateSegmentResponses(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    duplicate_ = on;
}

QList<SdoServer::Frame> SdoServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void SdoServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

bool SdoServer::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts every request logged since the last clearRequests, not just new ones; false on
    // timeout.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

// --- the "BMS3" bootloader on the control-unit emulator

SdoBootHook::SdoBootHook(ControlUnitSim& cu, SdoServer& server) : cu_(cu), server_(server)
{
    // With this check, writing 0x1F50/1 sets image error 64 unless FirmwareImagesSim recognizes
    // the image.
    server_.setImageCheck([](const QByteArray& image) {
        QString version;
        return FirmwareImagesSim::sha1Version(image, &version) ? 0 : 64; // firmware file is corrupted
    });
    cu_.setBootloaderByteHook([this](ControlUnitSim& sim, char c) { return takeByte(sim, c); });
}

SdoBootHook::~SdoBootHook()
{
    // The unit's hook captures this, so it is removed before the object goes away.
    cu_.setBootloaderByteHook(nullptr);
}

int SdoBootHook::restarts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return restarts_;
}

void SdoBootHook::corruptNextCrcs(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    corruptNext_ = n;
}

void SdoBootHook::garbageBeforeNext(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    garbageNext_ = n;
}

int SdoBootHook::badRecords() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return badRecords_;
}

quint16 SdoBootHook::crc16(const quint8* bytes, int count)
{
    // Bit by bit, as the device computes it.
    quint16 crc = 0;
    // Polynomial 0x1021, initial 0, no reflection or final XOR: each byte goes into the high half,
    // then eight shifts.
    for (int i = 0; i < count; ++i) {
        crc ^= quint16(bytes[i] << 8);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray SdoBootHook::record(const SdoServer::Frame& f, bool corruptCrc)
{
    quint8 r[14] = {};
    // Layout: STX, id low byte, length << 3 | id bits 8 to 10, eight data bytes, CRC of bytes 1 to
    // 10 little-endian, ETX; id 0x601 with length 8 gives bytes 0x01 and 0x46.
    r[0] = 0x02;
    r[1] = quint8(f.id);
    r[2] = quint8((f.length & 0x0F) << 3 | ((f.id >> 8) & 7));
    // Bytes past length stay zero, and the CRC covers all eight data slots.
    std::memcpy(r + 3, f.data, f.length);
    quint16 crc = crc16(r + 1, 10);
    // Flipping bit 8 changes only byte 12, so the record stays framed but fails the CRC.
    if (corruptCrc)
        crc ^= 0x0100;
    r[11] = quint8(crc);
    r[12] = quint8(crc >> 8);
    r[13] = 0x03;
    return QByteArray(reinterpret_cast<const char*>(r), 14);
}

bool SdoBootHook::takeByte(ControlUnitSim& cu, char c)
{
    QByteArray complete;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Between records any byte but STX is refused with false; once a record has begun every
        // byte is taken.
        if (record_.isEmpty() && c != 0x02)
            return false;
        record_.append(c);
        // A loop, because after resyncing the buffer may already hold another whole record.
        while (record_.size() >= 14) {
            const auto* r = reinterpret_cast<const quint8*>(record_.constData());
            // Valid only when byte 13 is ETX and the CRC over bytes 1 to 10 matches bytes 11 and
            // 12.
            if (r[13] == 0x03 && crc16(r + 1, 10) == quint16(r[11] | r[12] << 8)) {
                complete = record_.left(14);
                record_.clear();
                break;
            }
            // Not a record: the device moves on by one byte, to the next STX.
            ++badRecords_;
            const int next = record_.indexOf(char(0x02), 1);
            record_ = next < 0 ? QByteArray() : record_.mid(next);
        }
    }
    // Handled after the lock is released, since handling calls into the server and sends on the
    // unit.
    if (!complete.isEmpty())
        handleRecord(cu, complete);
    return true;
}

void SdoBootHook::handleRecord(ControlUnitSim& cu, const QByteArray& complete)
{
    const auto* r = reinterpret_cast<const quint8*>(complete.constData());
    SdoServer::Frame f;
    // Reverses record(): 11-bit id from bytes 1 and 2, length from bits 3 to 6 of byte 2.
    f.id = quint32(r[1] | (r[2] & 7) << 8);
    f.length = quint8((r[2] >> 3) & 0x0F);
    std::memcpy(f.data, r + 3, 8);
    // Comparing start counts around handle() detects a start even when setStartUnanswered
    // suppresses its answer.
    const int startsBefore = server_.programStarts();
    const QList<SdoServer::Frame> answers = server_.handle(f);
    const bool started = server_.programStarts() > startsBefore;
    for (const SdoServer::Frame& out : answers) {
        QByteArray wire;
        bool corrupt = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Each pending garbage prefix and corrupted CRC applies to one answer, in the order
            // they go out.
            if (garbageNext_ > 0) {
                --garbageNext_;
                wire += QByteArray("\x02\x81\x45\x03 junk", 9);
            }
            if (corruptNext_ > 0) {
                --corruptNext_;
                corrupt = true;
            }
        }
        cu.sendRaw(wire + record(out, corrupt));
    }
    QString version;
    // Only a start whose stored image yields a version reboots the unit into it; a start right
    // after a clear leaves the unit as it is.
    if (started && FirmwareImagesSim::sha1Version(server_.programData(), &version)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++restarts_;
        }
        cu.setFirmwareVersion(version);
        cu.setMode(ControlUnitSim::Mode::Rebooting);
    }
}
