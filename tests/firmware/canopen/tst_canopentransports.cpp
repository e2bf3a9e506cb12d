/*
 * Exercises the two transports that carry CAN frames over a serial link. CANopenOverSerial wraps
 * each frame in a record that starts with 0x02, ends with 0x03 and is checked by CRC-16/XMODEM.
 * CANopenOverSentences writes and parses comma-separated "CN1" text lines. The codec tests compare
 * encodings with fixed bytes and strings. The transfer tests run real SDO downloads and uploads,
 * the serial ones against an emulated bootloader port with a polling thread, the sentence ones
 * through a BoardLink whose simulated control unit answers. The sentence transport receives in the
 * thread that created it, so its blocking calls run in a worker while the test thread keeps its
 * event loop running.
 */
#include "BoardLink.h"
#include "CANopenInterface.h"
#include "Communicator.h"
#include "FirmwareImagesSim.h"

#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace {
// Builds n deterministic bytes, (i*13+5) mod 256, starting 05, 12, 1F, so a transferred image can
// be compared byte for byte.
QByteArray pattern(int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char((i * 13 + 5) & 0xFF));
    return b;
}

// Copies the listed bytes into data in order. The length defaults to the number of bytes listed,
// but an explicit length, even one above 8, is stored as given so the senders' length checks can
// be tested.
CanFrame frame(quint32 id, std::initializer_list<quint8> bytes, int length = -1)
{
    CanFrame f;
    f.identifier = id;
    int i = 0;
    for (quint8 b : bytes)
        f.data[i++] = b;
    f.length = quint8(length < 0 ? i : length);
    return f;
}

// The serial transport on the port of the "BMS3" unit's bootloader, with
// the update thread's receive loop (poll) running beside the transfers.
struct SerialRig : EmulatedBootloaderPort
{
    // References into the emulated unit: server is used to read requests and stored data and to
    // drop responses, and boot is used to damage or pad the records it sends.
    SdoServer& server = unit.canopenBootloader();
    SdoBootHook& boot = unit.canopenBoot();
    std::unique_ptr<CANopenOverSerial> transport;
    std::atomic<bool> polling{true};
    std::thread poller;

    // The transport is built only after the port has started. The poller then calls poll() until
    // the destructor clears polling, so responses are taken in while download or upload block in
    // the test thread.
    bool start()
    {
        if (!EmulatedBootloaderPort::start())
            return false;
        transport = std::make_unique<CANopenOverSerial>(&comm, 1, nullptr);
        poller = std::thread([this] {
            while (polling)
                transport->poll();
        });
        return true;
    }
    // Order matters here. The poller is joined before the transport is destroyed, so poll() never
    // runs on a freed object. Both are gone before the base port is torn down, because the base
    // destructor runs after this body.
    ~SerialRig()
    {
        polling = false;
        if (poller.joinable())
            poller.join();
        transport.reset();
    }
};

// Runs a blocking call in a worker thread while this thread keeps its event
// loop going (the sentence transport receives in the creating thread).
template <typename F>
bool runWorker(F f, int timeoutMs = 30000)
{
    // The test thread waits in 10 ms qWait steps, which process its events, until the worker
    // finishes or timeoutMs passes. The join afterwards keeps the captured references valid until
    // f has returned.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        f();
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < timeoutMs)
        QTest::qWait(10);
    worker.join();
    return done;
}
} // namespace

class TstCanopenTransports : public QObject
{
    Q_OBJECT
private slots:
    void crc16CheckValue();
    void recordCodec_data();
    void recordCodec();
    void recordWindowFindsOnlyGoodRecords();
    void sentenceText_data();
    void sentenceText();
    void sentenceParsing_data();
    void sentenceParsing();
    void serialTransfersOverPty();
    void serialSurvivesBadRecordsAndLostFrames();
    void sentenceTransfersThroughControlUnit();
    void sentenceWaiterTakesRouteFrames();
};

// The first check is the known CRC-16/XMODEM check value for the ASCII digits 1 to 9. The second
// shows that an empty input yields the initial value 0.
void TstCanopenTransports::crc16CheckValue()
{
    const QByteArray check("123456789");
    QCOMPARE(crc16Xmodem(reinterpret_cast<const quint8*>(check.constData()), 9), quint16(0x31C3));
    QCOMPARE(crc16Xmodem(nullptr, 0), quint16(0));
}

void TstCanopenTransports::recordCodec_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("record");
    // Record layout, traced from the first row: 02, then 01 (the low 8 bits of 0x601), then 46
    // (length 8 shifted left 3 gives 0x40, ORed with the id's high bits 6), then the 8 data bytes,
    // then the CRC 42 74 low byte first, then 03.
    QTest::newRow("clear request to node 1")
        << quint32(0x601) << QByteArray::fromHex("2F511F0103000000")
        << QByteArray::fromHex("0201462F511F0103000000427403");
    QTest::newRow("its response") << quint32(0x581) << QByteArray::fromHex("60511F0100000000")
                                  << QByteArray::fromHex("02814560511F0100000000FC0903");
}

void TstCanopenTransports::recordCodec()
{
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, record);
    CanFrame f;
    f.identifier = id;
    f.length = quint8(data.size());
    std::memcpy(f.data, data.constData(), size_t(data.size()));
    QCOMPARE(CANopenOverSerial::encodeRecord(f).toHex(), record.toHex());
    // The emulator's own CRC routine agrees.
    SdoServer::Frame sf;
    sf.id = id;
    sf.length = f.length;
    std::memcpy(sf.data, f.data, 8);
    QCOMPARE(SdoBootHook::record(sf).toHex(), record.toHex());
    CanFrame back;
    QVERIFY(CANopenOverSerial::decodeRecord(reinterpret_cast<const quint8*>(record.constData()), &back));
    QCOMPARE(back.identifier, id);
    QCOMPARE(int(back.length), 8);
    // A length above 8 makes no record.
    f.length = 9;
    QVERIFY(CANopenOverSerial::encodeRecord(f).isEmpty());
}

void TstCanopenTransports::recordWindowFindsOnlyGoodRecords()
{
    // The transport has no communicator. Bytes are pushed in directly with feedByte from a second
    // thread while waitForFrame blocks here.
    CANopenOverSerial transport(nullptr, 1, nullptr);
    const QByteArray good = CANopenOverSerial::encodeRecord(frame(0x5F8, {0x43, 0x57, 0x1F, 1, 2, 0, 0, 0}));
    QByteArray flipped = good;
    // Index 5 is data byte 2, after the 0x02 and the two header bytes. Flipping one bit there
    // keeps the record's shape but breaks its CRC.
    flipped[5] = char(flipped[5] ^ 0x04);
    auto feed = [&](const QByteArray& b) {
        for (char c : b)
            transport.feedByte(quint8(c));
    };
    CanFrame got;
    std::thread sender([&] {
        // The delay lets waitForFrame start waiting before any byte arrives.
        QThread::msleep(100);
        feed(flipped);                            // CRC fails: ignored
        feed(QByteArray::fromHex("0203FF0302")); // garbage, STX and ETX among it
        feed(good);
    });
    transport.waitForFrame(&got);
    sender.join();
    // Only the intact record comes through: id 0x5F8, with data byte 4 holding the 2 from the
    // frame.
    QCOMPARE(got.identifier, quint32(0x5F8));
    QCOMPARE(int(got.data[4]), 2);

    // A record whose length field says more than 8 is not a frame.
    QByteArray tooLong = good;
    // Length 9 goes into the upper five bits of byte 2, and the id's high bits 5 stay below it.
    // The CRC over bytes 1 to 10 is then recomputed and stored low byte first at 11 and 12. That
    // way the length check, not the CRC, is what rejects the record.
    tooLong[2] = char((9 << 3) | 5);
    const quint16 crc = crc16Xmodem(reinterpret_cast<const quint8*>(tooLong.constData()) + 1, 10);
    tooLong[11] = char(crc & 0xFF);
    tooLong[12] = char(crc >> 8);
    CanFrame none;
    QVERIFY(!CANopenOverSerial::decodeRecord(reinterpret_cast<const quint8*>(tooLong.constData()), &none));
}

void TstCanopenTransports::sentenceText_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("text");
    // Fields as the rows show: the id as 8 hex digits, the extended flag, a 0, the length, then
    // that many data bytes in hex. 0x1678 sent as standard is cut to 11 bits, giving 0x678, while
    // an extended id is kept whole.
    QTest::newRow("SDO request to node 120") << quint32(0x678) << true << 8
                                             << "00000678,1,0,8,2F511F0103000000";
    QTest::newRow("standard id masked") << quint32(0x1678) << false << 2 << "00000678,0,0,2,2F51";
    QTest::newRow("extended id unmasked") << quint32(0xFFFFFFFF) << true << 0 << "FFFFFFFF,1,0,0,";
    // An empty string is what a length above 8 produces.
    QTest::newRow("length 9 sends nothing") << quint32(0x678) << true << 9 << "";
}

void TstCanopenTransports::sentenceText()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(int, length);
    QFETCH(QString, text);
    CanFrame f = frame(id, {0x2F, 0x51, 0x1F, 0x01, 0x03, 0, 0, 0}, length);
    QCOMPARE(CANopenOverSentences::sentenceParameters(f, extended), text);
}

void TstCanopenTransports::sentenceParsing_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("data");
    // A line must be "CN1" plus five fields. Data shorter than 8 bytes is padded with zeros in the
    // frame, as the length-6 route reply and the no-data row show.
    QTest::newRow("SDO response") << "CN1,000005F8,0,0,8,60511F0100000000" << true << quint32(0x5F8)
                                  << QByteArray::fromHex("60511F0100000000");
    QTest::newRow("route reply") << "CN1,1FFFFEE6,1,0,6,09F600FF00FF" << true << quint32(0x1FFFFEE6)
                                 << QByteArray::fromHex("09F600FF00FF0000");
    QTest::newRow("no data") << "CN1,00000514,0,0,0," << true << quint32(0x514) << QByteArray(8, '\0');
    QTest::newRow("five fields") << "CN1,000005F8,0,0,8" << false << quint32(0) << QByteArray();
    QTest::newRow("other sentence") << "CF2,0010,05,0,0,0" << false << quint32(0) << QByteArray();
    QTest::newRow("bad id") << "CN1,XYZ,0,0,1,00" << false << quint32(0) << QByteArray();
    // Rejected rows are: the wrong field count or prefix, a non-hex id, a length above 8, an odd
    // number of hex digits, more bytes than the length, and non-hex digits.
    QTest::newRow("length 9") << "CN1,000005F8,0,0,9,60511F0100000000" << false << quint32(0) << QByteArray();
    QTest::newRow("odd digits") << "CN1,000005F8,0,0,2,605" << false << quint32(0) << QByteArray();
    QTest::newRow("too much data") << "CN1,000005F8,0,0,8,60511F010000000000" << false << quint32(0)
                                   << QByteArray();
    QTest::newRow("bad hex") << "CN1,000005F8,0,0,1,G0" << false << quint32(0) << QByteArray();
}

void TstCanopenTransports::sentenceParsing()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(quint32, id);
    QFETCH(QByteArray, data);
    CanFrame f;
    QCOMPARE(CANopenOverSentences::parseSentence(line, &f), ok);
    if (ok) {
        QCOMPARE(f.identifier, id);
        // All 8 data bytes are compared, so the zero padding past the length is checked too.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.data), 8).toHex(), data.toHex());
    }
}

void TstCanopenTransports::serialTransfersOverPty()
{
    SerialRig rig;
    QVERIFY(rig.start());
    const QByteArray image = FirmwareImagesSim::sha1Image(0x120, "2.8.1", 3000);
    // Three full transfers run over the emulated port: one byte to 0x1F51:1, the image to 0x1F50:1
    // (whose stored bytes must match exactly), and an upload of 0x1F57:1.
    QCOMPARE(rig.transport->download(0x1F51, 1, QByteArray(1, 3), 7000), int(CO::Done));
    QCOMPARE(rig.transport->download(0x1F50, 1, image, 2000), int(CO::Done));
    QCOMPARE(rig.server.programData(), image);
    int status = -1;
    QCOMPARE(rig.transport->upload(0x1F57, 1, 3000, &status).toHex(), QByteArray("00000000"));
    QCOMPARE(status, int(CO::Done));
    // The first request went out as its record.
    const SdoServer::Frame first = rig.server.requests().first();
    QCOMPARE(first.id, quint32(0x601));
    QCOMPARE(first.bytes().toHex(), QByteArray("2f511f0103000000"));
    // A frame longer than 8 bytes goes nowhere.
    const int before = rig.server.requests().size();
    rig.transport->sendFrame(frame(0x601, {0x40, 0x57, 0x1F, 1}, 9), false);
    rig.transport->sendFrame(frame(0x601, {0x40, 0x57, 0x1F, 1, 0, 0, 0, 0}), false);
    QVERIFY(rig.server.waitForRequests(before + 1, 5000));
    QTest::qWait(100);
    QCOMPARE(rig.server.requests().size(), before + 1);
}

void TstCanopenTransports::serialSurvivesBadRecordsAndLostFrames()
{
    SerialRig rig;
    QVERIFY(rig.start());
    // A four-byte value for the upload below to read back.
    rig.server.setObject(0x2000, 0, QByteArray::fromHex("11131102"));
    // Stray bytes before a record do not hide it.
    rig.boot.garbageBeforeNext(3);
    int status = -1;
    QCOMPARE(rig.transport->upload(0x2000, 0, 3000, &status).toHex(), QByteArray("11131102"));
    QCOMPARE(status, int(CO::Done));
    // A response with a wrong CRC is ignored: the transfer times out.
    rig.boot.corruptNextCrcs(1);
    // The 500 ms timeouts keep the failing cases short. Each fault is injected with a count of 1,
    // so the final download with 3000 ms succeeds.
    rig.transport->upload(0x2000, 0, 500, &status);
    QCOMPARE(status, int(CO::TimedOut));
    // So does one that is lost.
    rig.server.dropNextResponses(1);
    QCOMPARE(rig.transport->download(0x1F51, 1, QByteArray(1, 3), 500), int(CO::TimedOut));
    // And the link works again after both.
    QCOMPARE(rig.transport->download(0x1F51, 1, QByteArray(1, 3), 3000), int(CO::Done));
}

void TstCanopenTransports::sentenceTransfersThroughControlUnit()
{
    BoardLink link;
    // The simulated device is put into its bootloader before the link starts.
    link.change([](CanBusSim::Device& d) { d.inBootloader = true; });
    SdoServer& server = link.server;
    QVERIFY(link.start());
    QVERIFY(link.waitLinked());
    // Node 120 gives the request id 0x600 + 0x78 = 0x678, as seen in the sentences checked below.
    CANopenOverSentences transport(link.comm, 120, nullptr);
    // The transport's own slot takes the queued lines and with them the
    // configuration-mode reply.
    QVERIFY(link.handler.setConfigModeIfConnected(true));

    const QByteArray image = pattern(400);
    int result = -1;
    // The download blocks, so it runs in a worker while this thread delivers the control unit's
    // replies to the transport.
    QVERIFY(runWorker([&] { result = transport.download(0x1F50, 1, image, 2000); }));
    QCOMPARE(result, int(CO::Done));
    QCOMPARE(server.programData(), image);

    int status = -1;
    QByteArray value;
    server.setObject(0x1F57, 1, QByteArray::fromHex("8200"));
    QVERIFY(runWorker([&] { value = transport.upload(0x1F57, 1, 3000, &status); }));
    QCOMPARE(status, int(CO::Done));
    QCOMPARE(value.toHex(), QByteArray("8200"));

    // Requests go out as "CN1" sentences with the extended flag.
    QVERIFY(link.sim.goodSentences().contains(QStringLiteral("CN1,00000678,1,0,8,C2501F0190010000")));
    QVERIFY(link.sim.goodSentences().contains(QStringLiteral("CN1,00000678,1,0,8,40571F0100000000")));
    // A length of 9 sends nothing.
    const int sentBefore = link.sim.goodSentences().size();
    // Sent with the extended flag. After 200 ms the count of sentences must be unchanged.
    transport.sendFrame(frame(0x678, {1, 2, 3}, 9), true);
    QTest::qWait(200);
    QCOMPARE(link.sim.goodSentences().size(), sentBefore);
}

void TstCanopenTransports::sentenceWaiterTakesRouteFrames()
{
    BoardLink link;
    QVERIFY(link.start());
    QVERIFY(link.waitLinked());
    CANopenOverSentences transport(link.comm, 120, nullptr);
    // The bootloader's filtered mode: only route replies come through.
    QVERIFY(link.handler.setCanConfigMode(true, 0x9FFFFF00, 0x00000500, 0x1FFFFEE6, 0x1FFFE5E6, 0x1FFFFFFF));

    // An extended frame with no waiter armed is dropped: once it has been
    // queued and taken from the queue again, no later waiter can have it.
    std::atomic<bool> arrived{false};
    // The observer only shows that the reply line reached the handler. Together with an empty
    // sentence queue, it shows the frame was received and consumed before any waiter existed.
    link.handler.setLineObserver([&arrived](const QString& line) {
        if (line.startsWith(QLatin1String("CN1,1FFFFEE6")))
            arrived = true;
    });
    link.sim.reply("CN1,1FFFFEE6,1,0,6,09F600FF00FF");
    QTRY_VERIFY_WITH_TIMEOUT(arrived && link.handler.queuedSentenceCount() == 0, 20000);
    link.handler.setLineObserver(nullptr);
    CanFrame missed;
    // The test expects identifier 0 here, meaning the earlier reply was not kept for this waiter.
    QVERIFY(runWorker([&] { transport.waitForFrame(&missed); }));
    QCOMPARE(missed.identifier, quint32(0));

    // ...and reaches an armed one: the route check of the device.
    CanFrame got;
    // The board (type 0x30, serial 50001) runs 1.4.0: 0x10400000.
    const CanFrame check = frame(0x1FFFFEE5, {0x09, 0xF6, 0x30, 0x00, 0x51, 0xC3, 0x00, 0x00});
    // Unlike the unsolicited reply above, the answer to this check reaches the caller.
    QVERIFY(runWorker([&] { transport.sendAndWaitForFrame(check, true, &got); }));
    QCOMPARE(got.identifier, quint32(0x1FFFFEE6));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(got.data), 6).toHex(), QByteArray("09f600004010"));
    QVERIFY(link.sim.goodSentences().contains(QStringLiteral("CN1,1FFFFEE5,1,0,8,09F6300051C30000")));
}

QTEST_MAIN(TstCanopenTransports)
#include "tst_canopentransports.moc"
