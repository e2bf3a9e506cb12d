/*
 * Emulates a display unit behind a pseudo-terminal: a worker thread started by start() reads
 * bytes, handleBytes cuts them into framed packets, checks each one's CRC and records it, and
 * handlePacket answers through replyLocked while it changes a model of the unit's flash, settings
 * and boot-loader state. mutex_ guards the unit state and the record, and ptyMutex_ guards the
 * terminal; where both are held, mutex_ is always taken first. Fault knobs come from Options in
 * the constructor or from the setters, and most of them fire once and then reset themselves.
 * Static helpers build frames, version values and image files that the emulated boot loader
 * accepts.
 */
#include "DisplayUnitSim.h"

#include "SimArguments.h"

#include <openssl/evp.h>

#include <chrono>

namespace {
constexpr quint32 kFlashBase = 0x08000000;
// Nine boundaries that mark off eight flash sectors: sectorOf uses entry i+1 as the end of sector
// i.
const quint32 kSectorStart[] = {0x08000000, 0x08004000, 0x08008000, 0x0800C000,
                                0x08010000, 0x08020000, 0x08040000, 0x08060000, 0x08080000};

// Reads a little-endian word; bytes past the end count as zero, so a short payload reads as zeros
// instead of failing.
quint32 le32(const QByteArray& b, int at)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        if (at + i < b.size())
            v |= quint32(quint8(b.at(at + i))) << (8 * i);
    return v;
}

// Inverse of le32: four bytes, least significant first.
QByteArray le32Bytes(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}
} // namespace

DisplayUnitSim::DisplayUnitSim() : DisplayUnitSim(Options()) {}

DisplayUnitSim::DisplayUnitSim(const Options& options) : opt_(options)
{
    serial_ = opt_.serial;
    version_ = opt_.version;
    params_ = opt_.params;
    boot_ = opt_.startInBootloader;
    silent_ = opt_.silent;
    corruptNext_ = opt_.corruptReplies;
    failErase_ = opt_.failErase;
    failWrite_ = opt_.failWrite;
    repeatAt_ = opt_.repeatWrite;
    unplugAt_ = opt_.unplugAtWrite;
    stuck_ = opt_.stuckInBootloader;
    ignoreStart_ = opt_.ignoreStart;
    silentAfterStart_ = opt_.silentAfterStart;
    delayMs_ = opt_.replyDelayMs;
    plainStatus_ = opt_.plainStatus;
    // The flash starts filled with 0xA5 rather than erased, so a write that comes before an erase
    // is counted in writesOverUnerased_.
    flash_ = QByteArray(int(kFlashEnd - kFlashBase), char(0xA5));
    appValid_ = !boot_;
    // Starting in the boot loader blanks everything from kAppStart up, so an unchecked start also
    // sees no application: its first word reads 0xFFFFFFFF.
    if (boot_) // no application: its sectors are blank
        flash_.replace(int(kAppStart - kFlashBase), int(kFlashEnd - kAppStart), QByteArray(int(kFlashEnd - kAppStart), char(0xFF)));
}

DisplayUnitSim::~DisplayUnitSim()
{
    // Joins the worker before any member goes away, because the thread uses this object.
    stop();
}

qint64 DisplayUnitSim::nowMs() const
{
    const qint64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
    return (ns - startNs_) / 1000000;
}

bool DisplayUnitSim::start(const QString& linkPath)
{
    // A second start() keeps the thread that is already running and reports success.
    if (running_)
        return true;
    if (!pty_.open(linkPath))
        return false;
    // present_ and the time origin are set before the thread launches, so the first recorded
    // packet already has a timestamp relative to this start.
    present_ = true;
    startNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void DisplayUnitSim::stop()
{
    if (!running_)
        return;
    running_ = false;
    // Waits for loop() to see running_ cleared and return.
    thread_.join();
}

QString DisplayUnitSim::portPath() const
{
    std::lock_guard<std::mutex> lock(ptyMutex_);
    return pty_.portPath();
}

quint32 DisplayUnitSim::unitCrc(const QByteArray& block)
{
    // CRC-32/MPEG-2, fed each 32-bit word's bytes from the most significant.
    quint32 crc = 0xFFFFFFFFu;
    // Bytes past the last full word are skipped; frame() pads the block to a multiple of four, so
    // its frames lose nothing. There is no final XOR.
    for (int w = 0; w + 4 <= block.size(); w += 4) {
        for (int i = 3; i >= 0; --i) {
            crc ^= quint32(quint8(block.at(w + i))) << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
        }
    }
    return crc;
}

QByteArray DisplayUnitSim::frame(quint8 command, const QByteArray& payload, bool corrupt)
{
    QByteArray block;
    block.append(char(command));
    block.append(payload);
    // Pads with zeros to whole words. Example: command 0x86 with no payload gives a 4-byte block,
    // a length byte of 8 and an 11-byte frame.
    while (block.size() % 4 != 0)
        block.append('\0');
    quint32 crc = unitCrc(block);
    if (corrupt)
        crc ^= 0x00010000u;
    QByteArray out;
    out.append(char(0x55));
    // The length counts the block and the 4 CRC bytes, but not the start byte, the length byte or
    // the end byte.
    out.append(char(block.size() + 4));
    out.append(block);
    // The CRC goes out most significant byte first, as handleBytes reads it back.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((crc >> shift) & 0xFF));
    out.append(char(0xC3));
    return out;
}

void DisplayUnitSim::loop()
{
    while (running_) {
        QByteArray bytes;
        bool open = false;
        {
            std::lock_guard<std::mutex> lock(ptyMutex_);
            open = pty_.isOpen();
            // The read happens under ptyMutex_, and the lock is released before handleBytes, which
            // takes mutex_ and then ptyMutex_; holding it here would reverse that order.
            if (open)
                bytes = pty_.read(20);
        }
        // While the terminal has vanished, this sleep keeps the loop from spinning.
        if (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!bytes.isEmpty())
            handleBytes(bytes);
    }
}

void DisplayUnitSim::handleBytes(const QByteArray& bytes)
{
    std::unique_lock<std::mutex> lock(mutex_);
    rx_.append(bytes);
    for (;;) {
        const int start = rx_.indexOf(char(0x55));
        // With no start byte in the buffer, nothing buffered can begin a frame, so it is all
        // dropped.
        if (start < 0) {
            rx_.clear();
            return;
        }
        rx_.remove(0, start);
        if (rx_.size() < 2)
            return;
        const int len = quint8(rx_.at(1));
        // A length below 8 cannot hold a command word and a CRC. On a bad length only the start
        // byte is dropped, so a 0x55 further in can still open a real frame.
        if (len < 8 || len % 4 != 0) {
            rx_.remove(0, 1);
            continue;
        }
        // A whole frame is len+3 bytes; a partial one stays buffered until more bytes arrive.
        if (rx_.size() < len + 3)
            return;
        if (quint8(rx_.at(len + 2)) != 0xC3) {
            rx_.remove(0, 1);
            continue;
        }
        // The block lies at bytes 2..len-3, the CRC at len-2..len+1, and the end byte at len+2.
        const QByteArray block = rx_.mid(2, len - 4);
        const QByteArray crcBytes = rx_.mid(len - 2, 4);
        rx_.remove(0, len + 3);
        quint32 crc = 0;
        for (int i = 0; i < 4; ++i)
            crc = crc << 8 | quint8(crcBytes.at(i));
        Received r;
        r.ms = nowMs();
        r.command = quint8(block.at(0));
        r.payload = block.mid(1);
        r.crcOk = unitCrc(block) == crc;
        // Every frame is recorded, bad CRCs included, before the silent check, so a silent unit
        // still shows what reached it.
        record_.append(r);
        // Wakes waitUntil callers, which test their predicate again under mutex_.
        changed_.notify_all();
        if (silent_)
            continue;
        if (!r.crcOk) {
            // A bad CRC is answered with 0x87, the "send again" of the help text, and the packet
            // is not acted on.
            replyLocked(0x87, QByteArray());
            continue;
        }
        handlePacket(r.command, r.payload);
    }
}

int DisplayUnitSim::sectorOf(quint32 address) const
{
    // Returns -1 for any address outside the eight sectors. Example: 0x08020000 falls in sector 5.
    for (int i = 0; i < 8; ++i)
        if (address >= kSectorStart[i] && address < kSectorStart[i + 1])
            return i;
    return -1;
}

void DisplayUnitSim::statusReply(quint8 command, bool ok)
{
    // Only success changes form under plainStatus_: a zero byte instead of "0". Failure is always
    // the text "1".
    if (plainStatus_ && ok)
        replyLocked(command, QByteArray(1, '\0'));
    else
        replyLocked(command, ok ? QByteArray("0") : QByteArray("1"));
}

void DisplayUnitSim::handlePacket(quint8 command, const QByteArray& payload)
{
    // Anything but the upgrade's own steps breaks the writing off: the
    // image stays as written, and invalid.
    if (imageOpen_ && command != 0x80 && command != 0x82 && command != 0x83)
        imageOpen_ = false;
    switch (command) {
    case 0x86:
        replyLocked(0x86, QByteArray());
        break;
    // Serial reply: a width byte of 4, then the serial in little-endian order.
    case 0x84: {
        QByteArray p(1, char(4));
        p.append(le32Bytes(serial_));
        replyLocked(0x84, p);
        break;
    }
    case 0x85: {
        QByteArray p(1, char(4));
        // In the boot loader the reported version is 0.
        p.append(le32Bytes(boot_ ? 0 : version_));
        replyLocked(0x85, p);
        break;
    }
    case 0xA0: {
        // In the boot loader settings packets get no answer at all.
        if (boot_)
            break;
        const quint32 write = le32(payload, 0);
        const int id = int(le32(payload, 4));
        if (write == 1) {
            const quint32 value = le32(payload, 8);
            if (id == 0) {
                // Id 0 is the serial, which can be set only while it is still all ones. A later
                // write leaves it alone, and the reply shows the value it keeps.
                if (serial_ == 0xFFFFFFFFu) // blank: programmed once only
                    serial_ = value;
            } else {
                params_[id] = value;
            }
        }
        const quint32 value = id == 0 ? serial_ : params_.value(id);
        // Reply layout: id, width byte 4, value. A read is a payload whose first word is anything
        // but 1.
        QByteArray p = le32Bytes(quint32(id));
        p.append(char(4));
        p.append(le32Bytes(value));
        replyLocked(0xA0, p);
        break;
    }
    case 0x81:
        boot_ = true;
        replyLocked(0x81, QByteArray());
        break;
    case 0x83: {
        // Outside the boot loader the request is only echoed; nothing else changes.
        if (!boot_) {
            replyLocked(0x83, QByteArray());
            break;
        }
        // A boot loader that takes the request and never acts on it.
        if (ignoreStart_)
            break;
        // The start that ends a whole upgrade is the image's last step: the
        // unit runs the application it was given, and says its version.
        if (imageOpen_ && imageChunks_ > 0) {
            appValid_ = true;
            const int record = int(kAppStart - kFlashBase) + kVersionRecordOffset;
            // Takes the version from the record that withVersion puts in an image. Without the
            // "VERS" tag, or with a version of 0, the old version stays.
            if (flash_.mid(record, 4) == "VERS" && le32(flash_, record + 4) != 0)
                version_ = le32(flash_, record + 4);
        }
        imageOpen_ = false;
        const bool appValid = opt_.checkedImage ? appValid_
                                                : le32(flash_, int(kAppStart - kFlashBase)) != 0xFFFFFFFFu;
        // The unit stays in the boot loader and says so with a 0x81 reply.
        if (stuck_ || !appValid) {
            replyLocked(0x81, QByteArray());
        } else {
            boot_ = false;
            replyLocked(0x83, QByteArray());
            // An application that hangs right after its start.
            if (silentAfterStart_)
                silent_ = true;
        }
        break;
    }
    case 0x80: {
        const quint32 address = le32(payload, 0);
        const int sector = sectorOf(address);
        // Sectors 0 to 2 and addresses outside the table (sector -1) are refused. failErase_ is
        // cleared on every refusal, so it fails only one erase.
        if (!boot_ || sector < 3 || failErase_) {
            failErase_ = false;
            statusReply(0x80, false);
            break;
        }
        erased_.append(address);
        // Erasing the sector at kAppStart marks the application invalid and opens a new image
        // whose chunk count starts at 0.
        if (kSectorStart[sector] == kAppStart) {
            appValid_ = false;
            imageOpen_ = true;
            imageChunks_ = 0;
        }
        const int from = int(kSectorStart[sector] - kFlashBase);
        const int size = int(kSectorStart[sector + 1] - kSectorStart[sector]);
        flash_.replace(from, size, QByteArray(size, char(0xFF)));
        statusReply(0x80, true);
        break;
    }
    case 0x82: {
        // index is taken before the count goes up. A write that is unplugged or sent back is not
        // counted, so its resend gets the same index; example: repeatWrite(2) answers the third
        // write with 0x87, and its resend, still write 2, is taken.
        const int index = chunkWrites_;
        if (unplugAt_ == index) {
            unplugAt_ = -1;
            imageOpen_ = false;
            // mutex_ is already held here, so taking ptyMutex_ keeps the usual order. The packet
            // gets no answer.
            std::lock_guard<std::mutex> ptyLock(ptyMutex_);
            present_ = false;
            pty_.vanish();
            break;
        }
        if (repeatAt_ == index) {
            repeatAt_ = -1;
            replyLocked(0x87, QByteArray());
            break;
        }
        // Counted before the checks, so a refused write still moves the index on.
        ++chunkWrites_;
        const quint32 address = le32(payload, 0);
        const int length = int(le32(payload, 4));
        const QByteArray data = payload.mid(8);
        // A payload shorter than its stated length is counted, and the missing bytes are written
        // as 0xFF.
        if (data.size() < length)
            ++shortWrites_;
        // Only the application area is writable. A one-shot failWrite_ is cleared by any refusal.
        if (!boot_ || failWrite_ || address < kAppStart || address + quint32(length) > kFlashEnd) {
            failWrite_ = false;
            statusReply(0x82, false);
            break;
        }
        const int from = int(address - kFlashBase);
        const QByteArray target = flash_.mid(from, length);
        // Counts writes whose target bytes were not all erased, such as the 0xA5 fill or data
        // already written.
        if (target.count(char(0xFF)) != length)
            ++writesOverUnerased_;
        flash_.replace(from, length, data.left(length).leftJustified(length, char(0xFF)));
        // Only writes that succeed count toward imageChunks_, which a closing 0x83 needs to be
        // above zero.
        ++imageChunks_;
        statusReply(0x82, true);
        break;
    }
    default:
        break;
    }
}

// Callers hold mutex_. Each reply uses up one of the corruptNext_ count.
void DisplayUnitSim::replyLocked(quint8 command, const QByteArray& payload)
{
    bool corrupt = false;
    if (corruptNext_ > 0) {
        --corruptNext_;
        corrupt = true;
    }
    const QByteArray bytes = frame(command, payload, corrupt);
    if (delayMs_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    std::lock_guard<std::mutex> lock(ptyMutex_);
    pty_.write(bytes);
}

QList<DisplayUnitSim::Received> DisplayUnitSim::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so a caller can go through it while packets keep
    // arriving.
    return record_;
}

QList<quint8> DisplayUnitSim::receivedCommands() const
{
    QList<quint8> out;
    // One locked copy is taken, and the commands are read from that copy without holding the lock.
    for (const Received& r : received())
        out.append(r.command);
    return out;
}

void DisplayUnitSim::clearReceived()
{
    std::lock_guard<std::mutex> lock(mutex_);
    record_.clear();
}

bool DisplayUnitSim::waitUntil(const std::function<bool(const QList<Received>&)>& pred, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs under mutex_ on each notification. The result is false when the timeout
    // passes with the predicate still false.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(record_); });
}

bool DisplayUnitSim::waitForCommand(quint8 command, int timeoutMs, int count) const
{
    // True once the command has been recorded count times. The count includes frames that failed
    // the CRC check.
    return waitUntil([command, count](const QList<Received>& rec) {
        int n = 0;
        for (const Received& r : rec)
            if (r.command == command && ++n >= count)
                return true;
        return false;
    }, timeoutMs);
}

bool DisplayUnitSim::inBootloader() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return boot_;
}

quint32 DisplayUnitSim::serial() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return serial_;
}

quint32 DisplayUnitSim::param(int id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return params_.value(id);
}

void DisplayUnitSim::setParam(int id, quint32 value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    params_[id] = value;
}

QByteArray DisplayUnitSim::flash(int length) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Reads from the application start, where image writes land; lengths past the end of flash
    // come back shorter.
    return flash_.mid(int(kAppStart - kFlashBase), length);
}

QList<quint32> DisplayUnitSim::erasedSectors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return erased_;
}

int DisplayUnitSim::writesOverUnerased() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writesOverUnerased_;
}

int DisplayUnitSim::shortWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shortWrites_;
}

int DisplayUnitSim::chunkWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chunkWrites_;
}

void DisplayUnitSim::sendPacket(quint8 command, const QByteArray& payload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Sends a framed packet outside any exchange; the corrupt and delay knobs apply to it as to
    // replies.
    replyLocked(command, payload);
}

void DisplayUnitSim::sendRaw(const QByteArray& bytes)
{
    // Unframed bytes. mutex_ is taken first so the lock order stays the same as on the reply path.
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> ptyLock(ptyMutex_);
    pty_.write(bytes);
}

void DisplayUnitSim::setSilent(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = on;
}

void DisplayUnitSim::corruptNextReplies(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    corruptNext_ = n;
}

void DisplayUnitSim::failNextErase()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Fires once: the next erase, refused for any reason, clears it.
    failErase_ = true;
}

void DisplayUnitSim::failNextWrite()
{
    std::lock_guard<std::mutex> lock(mutex_);
    failWrite_ = true;
}

void DisplayUnitSim::repeatWrite(int chunkIndex)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted from 0, as chunkWrites_ counts. The knob resets to -1 after firing once.
    repeatAt_ = chunkIndex;
}

void DisplayUnitSim::unplugAtWrite(int chunkIndex)
{
    std::lock_guard<std::mutex> lock(mutex_);
    unplugAt_ = chunkIndex;
}

void DisplayUnitSim::setStuckInBootloader(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stuck_ = on;
}

void DisplayUnitSim::setIgnoreStart(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ignoreStart_ = on;
}

void DisplayUnitSim::setSilentAfterStart(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silentAfterStart_ = on;
}

void DisplayUnitSim::setReplyDelay(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = ms;
}

void DisplayUnitSim::setPlainStatus(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    plainStatus_ = on;
}

void DisplayUnitSim::vanish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> ptyLock(ptyMutex_);
    present_ = false;
    // Pulling the adapter closes an open image, just as a foreign packet would.
    imageOpen_ = false;
    pty_.vanish();
}

bool DisplayUnitSim::replug()
{
    // The two steps take the locks separately, so the receive loop can run between them.
    vanish();
    return reappear();
}

bool DisplayUnitSim::isPresent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
}

bool DisplayUnitSim::reappear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> ptyLock(ptyMutex_);
    // Bytes of a frame cut off by the pull are dropped, so they cannot join the bytes read after
    // the unit comes back.
    rx_.clear();
    present_ = pty_.reappear();
    return present_;
}

QByteArray DisplayUnitSim::imageFile(const QByteArray& headerText, int bodySize)
{
    // The key and initialisation vector are these characters themselves.
    static const char key[] = "5d3a90c1e87b24f6";
    static const char iv[] = "a1c4e7f0b3d69e28";
    QByteArray plain = headerText.left(32);
    // The header is always 32 bytes: the text cut to length or padded with zeros.
    plain.append(QByteArray(32 - plain.size(), '\0'));
    QByteArray header(32, '\0');
    int written = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const uchar*>(key),
                       reinterpret_cast<const uchar*>(iv));
    // Without padding, two whole AES blocks go in and 32 bytes come out in one update call, so no
    // final call is made.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<uchar*>(header.data()), &written,
                      reinterpret_cast<const uchar*>(plain.constData()), plain.size());
    EVP_CIPHER_CTX_free(ctx);
    QByteArray body(bodySize, '\0');
    for (int i = 0; i < bodySize; ++i)
        body[i] = char((i * 7 + i / 251) & 0xFF);
    // The application inside is of the version the header names.
    const QString digits = QString::fromLatin1(headerText.left(6));
    // The first six characters are read as three two-digit parts. Example: "010203" becomes
    // "01.02.03" and then 0x01020300.
    const quint32 version = digits.size() == 6 ? versionValue(digits.left(2) + QLatin1Char('.') + digits.mid(2, 2)
                                                              + QLatin1Char('.') + digits.mid(4, 2))
                                               : 0;
    // The version record is put in only if the body can hold its 8 bytes.
    if (version != 0 && bodySize >= kVersionRecordOffset + 8)
        body = withVersion(body, version);
    return header + body;
}

quint32 DisplayUnitSim::versionValue(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return 0;
    quint32 value = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint n = part.toUInt(&ok);
        // A part above 99 or one that is not a number gives 0, which callers take to mean invalid;
        // "0.0.0" also gives 0.
        if (!ok || n > 99) // two decimal digits each in an image header
            return 0;
        value = value << 8 | n;
    }
    // Each part takes one byte and the low byte stays 0. Example: "1.2.3" gives 0x01020300.
    return value << 8;
}

bool DisplayUnitSim::parseArguments(const QStringList& args, CommandLine* out, QString* error)
{
    Options& o = out->options;
    using A = SimArguments;
    SimArguments in(args, error);
    return in.readAll(
        {
            {"--link", A::text(&out->link)},
            {"--image-file", A::text(&out->imageFile)},
            {"--serial",
             [&o](A& a) {
                 QString text;
                 bool hex = false;
                 if (!a.value(&text))
                     return false;
                 // toUInt fails on text that is not hex. More than 8 digits is refused even when
                 // the value parses.
                 o.serial = text.toUInt(&hex, 16);
                 return (hex && text.size() <= 8) || a.refuse("up to 8 hexadecimal digits", text);
             }},
            {"--version",
             [&o](A& a) {
                 QString text;
                 if (!a.value(&text))
                     return false;
                 o.version = versionValue(text);
                 // A version of 0 means versionValue refused the text, so "0.0.0" is refused here
                 // as well.
                 return o.version != 0 || a.refuse("X.Y.Z with numbers up to 99", text);
             }},
            {"--boot", A::flag(&o.startInBootloader)},
            {"--unchecked-image",
             [&o](A&) {
                 o.checkedImage = false;
                 return true;
             }},
            {"--silent", A::flag(&o.silent)},
            {"--reply-delay", A::number(&o.replyDelayMs, 0, 60000)},
            {"--corrupt-replies", A::number(&o.corruptReplies, 0, 1000000)},
            {"--fail-erase", A::flag(&o.failErase)},
            {"--fail-write", A::flag(&o.failWrite)},
            {"--repeat-write", A::number(&o.repeatWrite, 0, 1000000)},
            {"--unplug-at-write", A::number(&o.unplugAtWrite, 0, 1000000)},
            {"--stuck-in-boot", A::flag(&o.stuckInBootloader)},
            {"--ignore-start", A::flag(&o.ignoreStart)},
            {"--silent-after-start", A::flag(&o.silentAfterStart)},
            {"--plain-status", A::flag(&o.plainStatus)},
            {"--replug-after", A::number(&o.replugAfterMs, 0, 600000)},
        },
        &out->help);
}

QString DisplayUnitSim::helpText()
{
    return QStringLiteral(
        "bms_du_sim: the display unit on a pseudo-terminal. It answers the display\n"
        "unit's packets: identification, serial number, firmware version, its\n"
        "settings (sleep time, temperature units, display mode, contrast), and in\n"
        "its boot loader erase, write and start over a model of its flash.\n"
        "The program finds it by itself: list its port in BMS_SERIAL_PORTS (where\n"
        "it is a \"USB Serial Port\"), then External components, \"Display Unit\".\n"
        "\n"
        "Options:\n"
        "  --link PATH            the port also at PATH (a link to the pseudo-terminal)\n"
        "  --serial HEX           serial number, up to 8 hexadecimal digits (12345678)\n"
        "  --version X.Y.Z        firmware version (1.2.3)\n"
        "  --boot                 starts in its boot loader, its application erased\n"
        "  --unchecked-image      its boot loader starts an application whose upgrade\n"
        "                         was broken off (by default it stays in the boot\n"
        "                         loader until the image is written whole)\n"
        "  --image-file PATH      writes an \".img\" image of this version that the unit\n"
        "                         takes (\"Upload image\", \"Start upgrade\")\n"
        "  --help                 this text\n"
        "\n"
        "Fault knobs:\n"
        "  --silent               records every packet and never answers\n"
        "  --reply-delay MS       every reply waits MS milliseconds\n"
        "  --corrupt-replies N    the first N replies carry a wrong CRC\n"
        "  --fail-erase           the first erase reports a failure\n"
        "  --fail-write           the first write reports a failure\n"
        "  --repeat-write N       write N (counted from 0) is answered once by\n"
        "                         \"send again\" (0x87)\n"
        "  --unplug-at-write N    the adapter is pulled out as write N arrives,\n"
        "                         unanswered, and plugged in again (--replug-after)\n"
        "  --stuck-in-boot        the boot loader never starts the application\n"
        "  --ignore-start         the boot loader leaves \"start the application\"\n"
        "                         (0x83) unanswered and stays\n"
        "  --silent-after-start   the boot loader confirms \"start the application\"\n"
        "                         (0x83), then the application never answers\n"
        "  --plain-status         erase and write report success as a zero byte\n"
        "                         instead of the text \"0\"\n"
        "  --replug-after MS      a pulled adapter is plugged in again after MS\n"
        "                         milliseconds (5000); 0 plugs it back at once\n"
        "  SIGUSR1                pulls the adapter out (plugged in again as above)\n");
}

QByteArray DisplayUnitSim::releaseImage(quint32 version, const QDate& date)
{
    // The first six characters are the three version bytes as two-digit decimals, which imageFile
    // parses back to this same version. Year, month and day follow in hex.
    const QString header = QString::asprintf("%02u%02u%02u0000%04X%02X%02X", version >> 24, (version >> 16) & 0xFF,
                                             (version >> 8) & 0xFF, unsigned(date.year()), unsigned(date.month()),
                                             unsigned(date.day()));
    return imageFile(header.toLatin1(), 20000);
}

QByteArray DisplayUnitSim::withVersion(QByteArray body, quint32 version)
{
    // Puts the tag and the little-endian version at the offset that the 0x83 handler reads back
    // from flash at kAppStart.
    body.replace(kVersionRecordOffset, 4, "VERS");
    body.replace(kVersionRecordOffset + 4, 4, le32Bytes(version));
    return body;
}
