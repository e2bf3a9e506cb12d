#pragma once

// The firmware images the emulated devices run, written from the file
// layouts on the devices' side (nothing here is shared with the tool):
//
// - Legacy control-unit image: the frames after the three metadata frames
//   are what the bootloader receives. The emulated firmware's first frame is
//   its header: the magic "KEPOFW1" and a NUL, the number of firmware frames
//   (this one included) as a big-endian 16-bit count, then the version text.
//   The bootloader starts the firmware once it has taken that many frames.
// - SHA-1 image (BMS3 units and CANopen devices): the digest over the rest,
//   the key word at 36, the scrambled metadata block from 60 whose type-1
//   record is the version text.
// - CAN record image: Intel HEX records; the emulated devices read their
//   version from a data record at kVersionAddress (a 32-bit little-endian
//   word in the device's own encoding).
#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace FirmwareImagesSim {

constexpr char kMagic[] = "KEPOFW1"; // with its NUL, 8 bytes
constexpr int kMagicSize = 8;
constexpr quint16 kVersionAddress = 0xFFF0;

// --- legacy control-unit image

// The firmware frames (payloads, without their length bytes) of an image of
// this version: the header and `bodyFrames` frames of `bodyBytes` bytes.
inline QList<QByteArray> legacyFirmware(const QString& version, int bodyFrames = 3, int bodyBytes = 200)
{
    QByteArray header(kMagic, kMagicSize);
    const int count = bodyFrames + 1;
    header.append(char((count >> 8) & 0xFF)).append(char(count & 0xFF));
    header.append(version.toLatin1());
    QList<QByteArray> frames{header};
    for (int i = 0; i < bodyFrames; ++i)
        frames.append(QByteArray(bodyBytes, char('A' + i % 26)));
    return frames;
}

// Reads a firmware header frame (its payload): the frame count and version.
inline bool readLegacyHeader(const QByteArray& payload, int* frames, QString* version)
{
    if (payload.size() < kMagicSize + 2 || !payload.startsWith(QByteArray(kMagic, kMagicSize)))
        return false;
    *frames = (quint8(payload.at(kMagicSize)) << 8) | quint8(payload.at(kMagicSize + 1));
    *version = QString::fromLatin1(payload.mid(kMagicSize + 2));
    return *frames > 0;
}

// A frame as it travels: big-endian length, then the bytes.
inline QByteArray lengthFramed(const QByteArray& payload)
{
    QByteArray f;
    f.append(char((payload.size() >> 8) & 0xFF)).append(char(payload.size() & 0xFF));
    return f + payload;
}

// The whole legacy file: kind, version and serial lock (0: any unit), then
// the firmware frames, as one run of upper-case hexadecimal digits.
inline QByteArray legacyFile(const QString& kind, const QString& version, quint32 serialLock,
                             const QList<QByteArray>& firmware)
{
    QByteArray lock;
    if (serialLock != 0)
        for (int i = 3; i >= 0; --i)
            lock.append(char((serialLock >> (8 * i)) & 0xFF));
    QByteArray bin = lengthFramed(kind.toLatin1()) + lengthFramed(version.toLatin1()) + lengthFramed(lock);
    for (const QByteArray& f : firmware)
        bin += lengthFramed(f);
    return bin.toHex().toUpper();
}

// --- SHA-1 image

inline QByteArray le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

inline quint32 readLe32(const QByteArray& b, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

// A SHA-1 image of this product word and version with `payloadBytes` bytes
// of firmware.
inline QByteArray sha1Image(quint32 product, const QString& version, int payloadBytes = 2000)
{
    const quint32 key = 0x5AC3E10Fu;
    const QByteArray text = version.toLatin1();
    QByteArray records;
    records.append(char(1)).append(char(text.size() & 0xFF)).append(char(text.size() >> 8)).append(text);
    QByteArray body(40, '\0'); // offsets 20..59
    body.replace(16, 4, le32(key));
    body.replace(32, 4, le32(quint32(records.size() + 4) ^ key));
    body.replace(36, 4, le32(product ^ key));
    for (int i = 0; i < records.size(); ++i)
        records[i] = char(quint8(records[i]) ^ quint8(key >> (8 * (i % 4))));
    QByteArray payload(payloadBytes, '\0');
    for (int i = 0; i < payloadBytes; ++i)
        payload[i] = char((i * 7 + 3) & 0xFF);
    body += records + payload;
    return QCryptographicHash::hash(body, QCryptographicHash::Sha1) + body;
}

inline bool sha1DigestRight(const QByteArray& image)
{
    return image.size() >= 60 && QCryptographicHash::hash(image.mid(20), QCryptographicHash::Sha1) == image.left(20);
}

// The version text of a SHA-1 image; false when the image is not whole or
// holds none.
inline bool sha1Version(const QByteArray& image, QString* version)
{
    if (!sha1DigestRight(image))
        return false;
    const quint32 key = readLe32(image, 36);
    const qint64 length = qint64(readLe32(image, 52) ^ key) - 4;
    if (length < 0 || 60 + length > image.size())
        return false;
    QByteArray block = image.mid(60, int(length));
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(quint8(block[i]) ^ quint8(key >> (8 * (i % 4))));
    bool found = false;
    for (int at = 0; at + 3 <= block.size();) {
        const int type = quint8(block.at(at));
        const int size = quint8(block.at(at + 1)) | (quint8(block.at(at + 2)) << 8);
        if (at + 3 + size > block.size())
            break;
        if (type == 1) {
            *version = QString::fromLatin1(block.mid(at + 3, size));
            found = true;
        }
        at += 3 + size;
    }
    return found;
}

// The product word of a SHA-1 image.
inline quint32 sha1Product(const QByteArray& image)
{
    return image.size() >= 60 ? readLe32(image, 56) ^ readLe32(image, 36) : 0;
}

// --- CAN devices

// A device's version word as the device reports it: three numbers packed
// (4, 8 and 20 bits) for the centralized module families, major * 10 + minor
// for the others.
inline bool packsThreeNumbers(quint16 type)
{
    return type == 0x30 || type == 0x60 || type == 0x70 || type == 0x80 || type == 0x90;
}
inline quint32 versionWord(quint16 type, const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    const quint32 a = parts.value(0).toUInt(), b = parts.value(1).toUInt(), c = parts.value(2).toUInt();
    if (packsThreeNumbers(type))
        return (a << 28) | ((b & 0xFF) << 20) | (c & 0xFFFFF);
    return a * 10 + b;
}

// One Intel HEX record line: ":" LL AAAA TT data CC.
inline QByteArray hexRecord(quint16 address, quint8 type, const QByteArray& data)
{
    QByteArray r;
    r.append(char(data.size())).append(char(address >> 8)).append(char(address & 0xFF)).append(char(type));
    r += data;
    quint8 sum = 0;
    for (char c : r)
        sum = quint8(sum + quint8(c));
    r.append(char(quint8(0x100 - sum)));
    return ":" + r.toHex().toUpper();
}

// A CAN record image file for this product code and version word (in the
// device's encoding; the header shows it as the file's version): data
// records, the version record, the end-of-file record; CR LF line ends.
inline QByteArray recordFile(quint16 product, quint32 version, int dataRecords = 8)
{
    QByteArray out = QStringLiteral("$%1$%2$").arg(product, 0, 16).arg(version & 0xFF, 0, 16).toLatin1() + "\r\n";
    for (int i = 0; i < dataRecords; ++i) {
        QByteArray data(16, '\0');
        for (int k = 0; k < 16; ++k)
            data[k] = char((i * 16 + k) & 0xFF);
        out += hexRecord(quint16(0x1000 + 16 * i), 0, data) + "\r\n";
    }
    out += hexRecord(kVersionAddress, 0, le32(version)) + "\r\n";
    out += hexRecord(0, 1, QByteArray()) + "\r\n";
    return out;
}

// The version word a device finds in the records it stored (each record's
// bytes: length, address, type, data, checksum); false without one.
inline bool recordsVersion(const QList<QByteArray>& records, quint32* version)
{
    for (const QByteArray& r : records)
        if (r.size() == 9 && quint8(r.at(0)) == 4 && quint8(r.at(3)) == 0
            && ((quint8(r.at(1)) << 8) | quint8(r.at(2))) == kVersionAddress) {
            *version = readLe32(r, 4);
            return true;
        }
    return false;
}

} // namespace FirmwareImagesSim
