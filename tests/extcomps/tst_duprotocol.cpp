// The display unit's packet framing, CRC-32, reassembly and image header.

#include "DisplayImage.h"
#include "DisplayPacket.h"
#include "DisplayUnitSim.h"
#include "Proto.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <openssl/evp.h>

namespace {
// Turns spaced hex text such as "55 08 86" into bytes; the spaces are removed first so the tables
// below can group bytes the way a frame is read.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Encrypts with AES-128-CBC with padding turned off, so the input must be a whole number of
// 16-byte blocks and the output has the same length. `out` gets one spare block so Update and
// Final have room, and it is then cut to the n + tail bytes actually written (32 in, 32 out).
QByteArray encrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv)
{
    QByteArray out(plain.size() + 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const uchar*>(key.constData()),
                       reinterpret_cast<const uchar*>(iv.constData()));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<uchar*>(out.data()), &n, reinterpret_cast<const uchar*>(plain.constData()),
                      plain.size());
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<uchar*>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.truncate(n + tail);
    return out;
}

// Builds an encrypted image header. The text is padded with zero bytes, or cut, to exactly 32
// bytes, then encrypted with the unit's own key and IV, which is the form readDisplayImageHeader
// decrypts.
QByteArray header(const QByteArray& text)
{
    return encrypt(text.leftJustified(32, '\0', true), kDisplayImageKey, kDisplayImageIv);
}
} // namespace

class TestDuProtocol : public QObject
{
    Q_OBJECT
private slots:
    void framesOnTheWire_data();
    void framesOnTheWire();
    void overlongPayloadIsNotFramed();
    void crcMatchesTheUnitsOwnRoutine();
    void reassembly_data();
    void reassembly();
    void takePacketOnEmptyQueue();
    void aesKnownAnswer();
    void imageHeader_data();
    void imageHeader();
    void shortOrForeignFileIsInvalid();
    void emulatorsImageIsTaken();
    void imageBody_data();
    void imageBody();
};

void TestDuProtocol::framesOnTheWire_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    // Frame layout: start 0x55, length byte, command, payload, zero padding to a multiple of 4, a
    // 4-byte CRC, end 0xC3. The length byte counts command, payload, padding and CRC. For identify
    // that is 1 + 0 + 3 + 4 = 8.
    QTest::newRow("identify") << 0x86 << QByteArray() << hex("55 08 86 00 00 00 B4 8E 70 27 C3");
    QTest::newRow("read parameter 2") << 0xA0 << hex("00 00 00 00 02 00 00 00")
                                      << hex("55 10 A0 00 00 00 00 02 00 00 00 00 00 00 CD 6E A7 83 C3");
    QTest::newRow("erase 0x0800C000") << 0x80 << hex("00 C0 00 08")
                                      << hex("55 0C 80 00 C0 00 08 00 00 00 FB C0 47 D1 C3");
}

void TestDuProtocol::framesOnTheWire()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    // Compared as spaced hex so that a failure prints the bytes that differ.
    QCOMPARE(frameDisplayPacket(Packet{quint8(command), payload}).toHex(' '), frame.toHex(' '));
    // The unit's side frames the same bytes.
    QCOMPARE(DisplayUnitSim::frame(quint8(command), payload).toHex(' '), frame.toHex(' '));
}

void TestDuProtocol::overlongPayloadIsNotFramed()
{
    // 3 bytes need no padding, 4 get three; the length byte caps the payload.
    QCOMPARE(frameDisplayPacket(Packet{0x82, QByteArray(3, 'x')}).size(), 4 + 7);
    // 1 command byte + 4 payload bytes = 5, padded to 8. Adding the 7 framing bytes (start,
    // length, CRC, end) gives 15.
    QCOMPARE(frameDisplayPacket(Packet{0x82, QByteArray(4, 'x')}).size(), 8 + 7);
    // 247 + 1 = 248, a multiple of 4. The length byte would be 248 + 4 = 252, and the frame is 255
    // bytes.
    QCOMPARE(frameDisplayPacket(Packet{0x82, QByteArray(247, 'x')}).size(), 248 + 7);
    // 248 + 1 = 249 pads to 252, and 252 + 4 = 256 no longer fits the length byte, so no frame is
    // built.
    QVERIFY(frameDisplayPacket(Packet{0x82, QByteArray(248, 'x')}).isEmpty());
    Proto proto(nullptr);
    // A payload this long is refused before anything is sent, even with no port behind the Proto.
    QVERIFY(!proto.sendPacket(Packet{0x82, QByteArray(300, 'x')}));
}

void TestDuProtocol::crcMatchesTheUnitsOwnRoutine()
{
    // With zero words, the result is the CRC's starting value, unchanged.
    QCOMPARE(crc32Words(nullptr, 0), 0xFFFFFFFFu);
    auto* rng = QRandomGenerator::global();
    for (int round = 0; round < 200; ++round) {
        // The block is 4 to 252 bytes and always whole 32-bit words, because crc32Words takes a
        // count of words (size / 4).
        QByteArray block(4 * int(rng->bounded(1, 64)), '\0');
        for (char& c : block)
            c = char(rng->bounded(256));
        QCOMPARE(crc32Words(reinterpret_cast<const uchar*>(block.constData()), block.size() / 4),
                 DisplayUnitSim::unitCrc(block));
    }
}

void TestDuProtocol::reassembly_data()
{
    const QByteArray identify = DisplayUnitSim::frame(0x86, QByteArray());
    const QByteArray serial = DisplayUnitSim::frame(0x84, hex("04 78 56 34 12"));
    QByteArray badEnd = serial;
    // Only the end byte is spoiled; start, length and CRC stay valid.
    badEnd[badEnd.size() - 1] = 0x00;

    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<int>("dropped");
    QList<QByteArray> bytewise;
    for (char c : serial)
        bytewise << QByteArray(1, c);
    QTest::newRow("one byte at a time") << bytewise << QList<int>{0x84} << 0;
    QTest::newRow("two frames in one arrival") << QList<QByteArray>{serial + identify} << QList<int>{0x84, 0x86} << 0;
    // The stray bytes, including an end byte 0xC3, come before any start byte. They are skipped
    // without counting as a dropped frame.
    QTest::newRow("noise before the start byte") << QList<QByteArray>{hex("00 13 C3 FF") + identify}
                                                 << QList<int>{0x86} << 0;
    // The frame behind a bad one is delivered at once: nothing else may come
    // while the unit waits for an answer.
    QTest::newRow("wrong end byte, then a frame") << QList<QByteArray>{badEnd + identify} << QList<int>{0x86} << 1;
    QTest::newRow("wrong CRC is dropped") << QList<QByteArray>{hex("55 08 86 00 00 00 00 00 00 00 C3")}
                                          << QList<int>{} << 1;
    QTest::newRow("wrong CRC, then a frame")
        << QList<QByteArray>{DisplayUnitSim::frame(0x80, "1", true), identify} << QList<int>{0x86} << 1;
    // A length of zero is rejected at once and counted. The search for a start byte resumes, so
    // the identify frame right behind it is still found.
    QTest::newRow("zero length byte") << QList<QByteArray>{hex("55 00") + identify} << QList<int>{0x86} << 1;
    // The trailing lone 0x55 opens a frame that never completes. It is neither delivered nor
    // counted as dropped.
    QTest::newRow("start byte inside a split frame")
        << QList<QByteArray>{serial.left(5), serial.mid(5), hex("55")} << QList<int>{0x84} << 0;
}

void TestDuProtocol::reassembly()
{
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QList<int>, commands);
    QFETCH(int, dropped);
    Proto proto(nullptr);
    QList<int> seen;
    // Each packetParsed takes one packet from the queue. `seen` therefore holds the commands in
    // the order they were delivered.
    connect(&proto, &Proto::packetParsed, &proto, [&] { seen << proto.takePacket().command; });
    for (const QByteArray& a : arrivals)
        proto.receiveRawData(a);
    QCOMPARE(seen, commands);
    QCOMPARE(proto.droppedFrames(), dropped);
}

void TestDuProtocol::takePacketOnEmptyQueue()
{
    Proto proto(nullptr);
    proto.receiveRawData(DisplayUnitSim::frame(0x84, hex("04 78 56 34 12")));
    const Packet p = proto.takePacket();
    QCOMPARE(int(p.command), 0x84);
    // Data and padding, never the check sum.
    QCOMPARE(p.payload.toHex(' '), QByteArray("04 78 56 34 12 00 00"));
    const Packet none = proto.takePacket();
    // Taking from an empty queue gives a packet with command 0 and an empty payload instead of
    // failing.
    QCOMPARE(int(none.command), 0);
    QVERIFY(none.payload.isEmpty());
}

void TestDuProtocol::aesKnownAnswer()
{
    // FIPS-197 C.1 (one block in CBC with a zero IV is the plain cipher).
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray cipher = hex("69c4e0d86a7b0430d8cdb78070b4c55a");
    uchar out[16];
    QVERIFY(aesCbcDecryptBuffer(out, reinterpret_cast<const uchar*>(cipher.constData()), 16,
                                reinterpret_cast<const uchar*>(key.constData()),
                                reinterpret_cast<const uchar*>(QByteArray(16, '\0').constData())));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 16).toHex(), QByteArray("00112233445566778899aabbccddeeff"));
    // 15 bytes is not a whole AES block, so the call returns false. It is refused before any of
    // the buffers passed in is used.
    QVERIFY(!aesCbcDecryptBuffer(out, out, 15, out, out));
}

void TestDuProtocol::imageHeader_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("date");
    QTest::newRow("1.2.3 of 2019-12-31") << QByteArray("010203000007E30C1F") << true << "1.2.3" << "2019-12-31";
    QTest::newRow("99 stays 99") << QByteArray("990099000007D00101") << true << "99.0.99" << "2000-01-01";
    // Each version byte must read as two decimal digits. 0x99 is shown as 99, but 0x0A is no
    // decimal pair and makes the header invalid.
    QTest::newRow("0A is no decimal") << QByteArray("010A03000007E30C1F") << false << "" << "";
    // The rows on both sides of this one place the lower bound on the year: 1999 is refused and
    // 2000 is taken.
    QTest::newRow("year 1999") << QByteArray("010203000007CF0C1F") << false << "" << "";
    QTest::newRow("year 2000") << QByteArray("010203000007D00C1F") << true << "1.2.3" << "2000-12-31";
    QTest::newRow("month 13") << QByteArray("010203000007E30D1F") << false << "" << "";
    QTest::newRow("day 32") << QByteArray("010203000007E30C20") << false << "" << "";
    QTest::newRow("text ends early") << QByteArray("0102") << false << "" << "";
    // An empty text becomes 32 zero bytes before encryption.
    QTest::newRow("all zero") << QByteArray() << false << "" << "";
}

void TestDuProtocol::imageHeader()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QString, version);
    QFETCH(QString, date);
    // A 64-byte body follows the header, so only the header decides validity and the three fields.
    const DisplayImageHeader h = readDisplayImageHeader(header(text) + QByteArray(64, 'b'));
    QCOMPARE(h.valid, valid);
    QCOMPARE(h.version, version);
    QCOMPARE(h.releaseDate, date);
}

void TestDuProtocol::shortOrForeignFileIsInvalid()
{
    // Cut to 31 bytes, one short of a whole header.
    QVERIFY(!readDisplayImageHeader(header("010203000007E30C1F").left(31)).valid);
    // A file not encrypted with the unit's key decrypts to noise.
    QVERIFY(!readDisplayImageHeader(QByteArray("010203000007E30C1F").leftJustified(48, '\0')).valid);
}

// The image bms_du_sim writes for the demo's upgrade.
void TestDuProtocol::emulatorsImageIsTaken()
{
    const QByteArray image = DisplayUnitSim::releaseImage(DisplayUnitSim::versionValue("2.10.7"), QDate(2026, 12, 13));
    const DisplayImageHeader h = readDisplayImageHeader(image);
    QVERIFY(h.valid);
    QCOMPARE(h.version, QString("2.10.7"));
    QCOMPARE(h.releaseDate, QString("2026-12-13"));
    // The emulator's image must pass both the header check and the body check, as a file the user
    // picks would.
    QVERIFY(isDisplayImageBodyUsable(displayImageBody(image)));
}

void TestDuProtocol::imageBody_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<bool>("usable");
    // The body is the file without its 32-byte header, zero-padded to the next multiple of 16: 100
    // becomes 112.
    QTest::newRow("100 bytes padded to 112") << 32 + 100 << 112 << true;
    QTest::newRow("96 bytes stay") << 32 + 96 << 96 << true;
    // A header with no body, or a file shorter than a header, gives an empty body, which is never
    // usable.
    QTest::newRow("header only") << 32 << 0 << false;
    QTest::newRow("shorter than a header") << 20 << 0 << false;
    QTest::newRow("fills the flash") << 32 + kMaxImageBody << kMaxImageBody << true;
    // One byte over the limit is still padded by the same rule, but the padded body is refused as
    // too large for the flash.
    QTest::newRow("beyond the erased flash") << 32 + kMaxImageBody + 1 << kMaxImageBody + 16 << false;
}

void TestDuProtocol::imageBody()
{
    QFETCH(int, fileSize);
    QFETCH(int, bodySize);
    QFETCH(bool, usable);
    // Filled with 0x5a so the copied body can be told apart from the zero padding after it.
    QByteArray file(fileSize, '\x5a');
    const QByteArray body = displayImageBody(file);
    QCOMPARE(body.size(), bodySize);
    if (bodySize > 0) {
        QCOMPARE(body.left(fileSize - 32), file.mid(32));
        // Everything past the copied part of the file must be zero padding.
        QCOMPARE(body.mid(fileSize - 32), QByteArray(bodySize - (fileSize - 32), '\0'));
    }
    QCOMPARE(isDisplayImageBodyUsable(body), usable);
}

QTEST_GUILESS_MAIN(TestDuProtocol)
#include "tst_duprotocol.moc"
