// The step operations, the control unit's configuration mode and the
// discovery, driven tick by tick against a link without a port.
#include "FakeCanLink.h"
#include "canConfig.h"

#include <QLoggingCategory>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// Builds one link sentence as the fake link receives it: "CN1", the identifier as eight hex
// digits, 1 or 0 for an extended frame, a 0, the byte count and the data in hex, all upper case.
// For example, line(0x122, QByteArray::fromHex("00"), false) gives "CN1,00000122,0,0,1,00".
QString line(quint32 id, const QByteArray& data, bool extended = true)
{
    return QStringLiteral("CN1,%1,%2,0,%3,%4")
        .arg(id, 8, 16, QLatin1Char('0'))
        .arg(extended ? 1 : 0)
        .arg(data.size())
        .arg(QString::fromLatin1(data.toHex().toUpper()))
        .toUpper();
}
// Replies to the route steps arrive on 0x1FFFFEE6 unless told otherwise; the replies rows show
// that 0x1FFFE5E6 is taken as well and 0x1FFFFEE7 is ignored.
QString routeReply(const QByteArray& data, quint32 id = 0x1FFFFEE6)
{
    return line(id, data);
}
// Lays the value out little-endian, lowest byte first: le32(0x00020500) gives the bytes 00 05 02
// 00.
QByteArray le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}
// Six bytes: the type as two little-endian bytes, then the serial through le32. Appended to "11EE"
// it makes the eight-byte discovery answer.
QByteArray address(quint16 type, quint32 serial)
{
    QByteArray b;
    b.append(char(type & 0xFF)).append(char(type >> 8));
    return b + le32(serial);
}

// Member order matters: the link is created first, then handed to cc, which owns it through the
// unique_ptr, and the spy is set up last because it needs cc. The raw link pointer stays usable
// only while cc lives.
struct Rig
{
    FakeCanLink* link = new FakeCanLink;
    canConfig cc{std::unique_ptr<CanLinkServices>(link)};
    QSignalSpy status{&cc, &canConfig::sigCanDeviceOperationStatus};
};

using Step = quint8 (*)(canConfig&);
} // namespace

// Drives canConfig by calling its step methods and slotCanProcess by hand, one call per tick, so
// every wait and time-out can be counted exactly. Replies are injected with processSentence.
class TstCanSteps : public QObject
{
    Q_OBJECT
private slots:
    void init() { QLoggingCategory::setFilterRules(QStringLiteral("bms.can.debug=false")); }
    void timeouts_data();
    void timeouts();
    void replies_data();
    void replies();
    void lateReplyIsDroppedAtTheNextSend();
    void framesDroppedWhileUnlinked();
    void enterNeedsTheMarker();
    void enterAfterTwoAcknowledgements();
    void cellCount();
    void cellCountError();
    void enumeration();
    void filterWords_data();
    void filterWords();
    void plainModeFallback();
    void discoveryOfManyDevices();
    void refusedModeSaysSo_data();
    void refusedModeSaysSo();
    void commitRefusesWrappingIdentifiers_data();
    void commitRefusesWrappingIdentifiers();
    void ticksWaitForModeChanges();
    void sortingRetryIsAskedEachTime();
    void progressDialog();
};

// How each route step waits: when it resends and when it gives up.
void TstCanSteps::timeouts_data()
{
    QTest::addColumn<int>("op");
    // A step returns 1 when it sends, 0 while it waits, 2 when the step is done and 3 or 4 when it
    // fails. The give-up code differs by step, as the final column shows.
    QTest::addColumn<int>("firstWait");  // waiting calls that return 0 before the resend / give-up
    QTest::addColumn<int>("secondWait"); // after a resend; -1 none
    QTest::addColumn<int>("final");
    QTest::addColumn<QString>("request");
    // Only "leave" and "read version" resend once before giving up. For "leave" the sequence is
    // send, 33 waits, resend, 100 waits, then 4.
    QTest::newRow("leave") << 0 << 33 << 100 << 4 << "1FFFFEE5,1,0,8,02FD010002010000";
    QTest::newRow("read base id") << 1 << 17 << -1 << 3 << "1FFFFEE5,1,0,8,03FC010002010000";
    // The identifier goes out little-endian: 0x1514 becomes 14 05, followed by two zero bytes.
    QTest::newRow("set base id, 11-bit") << 2 << 17 << -1 << 3 << "1FFFFEE5,1,0,6,04FB14050000";
    // With the extended flag the top bit is set: 0x100008 is sent as 08 00 10 80, that is
    // 0x80100008.
    QTest::newRow("set secondary id, 29-bit") << 3 << 17 << -1 << 3 << "1FFFFEE5,1,0,6,05FA08001080";
    QTest::newRow("set speed") << 4 << 17 << -1 << 4 << "1FFFFEE5,1,0,3,06F903";
    QTest::newRow("read version") << 5 << 17 << 17 << 3 << "1FFFFEE5,1,0,8,09F6010002010000";
    QTest::newRow("set parameter") << 6 << 33 << -1 << 4 << "1FFFFEE5,1,0,8,0BF43412EFBEADDE";
}

// Maps a row's op index to one route step with fixed arguments, so each row's request column can
// name the exact line sent.
static quint8 runOp(canConfig& cc, int op)
{
    switch (op) {
    case 0: return cc.routeLeaveConfigMode(1, 0x102);
    case 1: return cc.routeReadBaseId(1, 0x102);
    case 2: return cc.routeSetBaseId(0x1514, false);
    case 3: return cc.routeSetSecondaryId(0x100008, true);
    case 4: return cc.routeSetCanSpeed(3);
    case 5: return cc.routeReadSoftwareVersion(1, 0x102);
    default: return cc.routeSetParameter(0x1234, 0xDEADBEEF);
    }
}

void TstCanSteps::timeouts()
{
    QFETCH(int, op);
    QFETCH(int, firstWait);
    QFETCH(int, secondWait);
    QFETCH(int, final);
    QFETCH(QString, request);
    Rig r;
    // The first call sends exactly one line, the sentence prefix followed by the row's request.
    QCOMPARE(runOp(r.cc, op), quint8(1));
    QCOMPARE(r.link->sent, QStringList{"CN1," + request});
    for (int i = 0; i < firstWait; ++i)
        QCOMPARE(runOp(r.cc, op), quint8(0));
    if (secondWait >= 0) {
        QCOMPARE(runOp(r.cc, op), quint8(1)); // resent
        QCOMPARE(r.link->sent.size(), 2);
        // The resend repeats the first request unchanged.
        QCOMPARE(r.link->sent.last(), r.link->sent.first());
        for (int i = 0; i < secondWait; ++i)
            QCOMPARE(runOp(r.cc, op), quint8(0));
    }
    // After the last wait the step returns the row's failure code. It then resets, so the call
    // after that starts a new request.
    QCOMPARE(runOp(r.cc, op), quint8(final));
    // Idle again: the next call sends afresh.
    QCOMPARE(runOp(r.cc, op), quint8(1));
}

void TstCanSteps::replies_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<quint32>("replyId");
    QTest::addColumn<int>("result");
    // Each reply opens with the command byte and its complement (0x02, 0xFD). The third byte
    // decides the result: 00 gives done (2), and anything else gives failure (3).
    QTest::newRow("leave ok") << 0 << QByteArray::fromHex("02FD0000") << 0x1FFFFEE6u << 2;
    QTest::newRow("leave refused") << 0 << QByteArray::fromHex("02FD0100") << 0x1FFFFEE6u << 3;
    QTest::newRow("leave ok from E5E6") << 0 << QByteArray::fromHex("02FD0000") << 0x1FFFE5E6u << 2;
    QTest::newRow("base id") << 1 << QByteArray::fromHex("03FC000008001080") << 0x1FFFFEE6u << 2;
    QTest::newRow("set base id taken") << 2 << QByteArray::fromHex("04FB0000") << 0x1FFFFEE6u << 2;
    // A refused identifier is a failure, not a success.
    QTest::newRow("set base id refused") << 2 << QByteArray::fromHex("04FB0100") << 0x1FFFFEE6u << 3;
    QTest::newRow("set secondary id refused") << 3 << QByteArray::fromHex("05FA0200") << 0x1FFFFEE6u << 3;
    QTest::newRow("speed ok") << 4 << QByteArray::fromHex("06F90000") << 0x1FFFFEE6u << 2;
    QTest::newRow("speed refused") << 4 << QByteArray::fromHex("06F90100") << 0x1FFFFEE6u << 3;
    QTest::newRow("version") << 5 << QByteArray::fromHex("09F6040302010000") << 0x1FFFFEE6u << 2;
    QTest::newRow("parameter refused") << 6 << QByteArray::fromHex("0BF40500") << 0x1FFFFEE6u << 3;
    // 0xFC is not the complement of 0x02, so the reply is ignored and the step keeps waiting (0).
    QTest::newRow("bad complement ignored") << 0 << QByteArray::fromHex("02FC0000") << 0x1FFFFEE6u << 0;
    QTest::newRow("other command ignored") << 0 << QByteArray::fromHex("03FC0000") << 0x1FFFFEE6u << 0;
    QTest::newRow("foreign id ignored") << 0 << QByteArray::fromHex("02FD0000") << 0x1FFFFEE7u << 0;
}

void TstCanSteps::replies()
{
    QFETCH(int, op);
    QFETCH(QByteArray, reply);
    QFETCH(quint32, replyId);
    QFETCH(int, result);
    Rig r;
    // The busy property is set as a job would set it. The reply then goes in through
    // processSentence before the next call, with no tick in between.
    r.cc.setProperty("busy", true);
    QCOMPARE(runOp(r.cc, op), quint8(1));
    r.cc.processSentence(line(replyId, reply));
    QCOMPARE(runOp(r.cc, op), quint8(result));
    // The base identifier is read little-endian from bytes 4 to 7: 08 00 10 80 gives 0x80100008.
    if (op == 1 && result == 2)
        QCOMPARE(r.cc.readBaseIdValue(), 0x80100008u);
    // The version bytes 04 03 02 01 read as 0x01020304.
    if (op == 5)
        QCOMPARE(r.cc.readSoftwareVersionValue(), 0x01020304u);
}

// The step gives up after 17 waits. The reply that arrives afterwards must not complete the next
// request: that call sends (1) and then waits (0) rather than returning 2.
void TstCanSteps::lateReplyIsDroppedAtTheNextSend()
{
    Rig r;
    QCOMPARE(r.cc.routeReadBaseId(1, 2), quint8(1));
    for (int i = 0; i < 17; ++i)
        QCOMPARE(r.cc.routeReadBaseId(1, 2), quint8(0));
    QCOMPARE(r.cc.routeReadBaseId(1, 2), quint8(3));
    r.cc.processSentence(routeReply(QByteArray::fromHex("03FC000011000000")));
    QCOMPARE(r.cc.routeReadBaseId(1, 2), quint8(1));
    QCOMPARE(r.cc.routeReadBaseId(1, 2), quint8(0));
}

void TstCanSteps::framesDroppedWhileUnlinked()
{
    Rig r;
    // With the link down the step still reports a send (1), but no line reaches the link.
    r.link->linked = false;
    QCOMPARE(r.cc.routeReadBaseId(1, 2), quint8(1));
    QVERIFY(r.link->sent.isEmpty());
}

// Acknowledged twice, but the version query never gives the marker: 20
// attempts, each with both enter requests and the version query.
void TstCanSteps::enterNeedsTheMarker()
{
    Rig r;
    // Every enter request (0x01) is acknowledged at once. The version query (0x09) is answered
    // with 0x00020500, which is never the value that completes the enter.
    r.link->responder = [&](const CanTunnelFrame& f) {
        if (f.data[0] == 0x01)
            r.cc.processSentence(routeReply(QByteArray::fromHex("01FE0000")));
        if (f.data[0] == 0x09)
            r.cc.processSentence(routeReply(QByteArray::fromHex("09F6") + le32(0x00020500)));
    };
    quint8 result = 0;
    int calls = 0;
    // The call limit keeps the loop from hanging if the step never settles.
    while (result < 2 && calls < 10000) {
        result = r.cc.routeEnterConfigMode(1, 0x102);
        ++calls;
    }
    QCOMPARE(result, quint8(3));
    int enters = 0, versions = 0;
    for (const QString& s : qAsConst(r.link->sent)) {
        enters += s.contains(QLatin1String(",01FE"));
        versions += s.contains(QLatin1String(",09F6"));
    }
    // 20 attempts, each with two enter requests and one version query, give 40 and 20.
    QCOMPARE(enters, 40);
    QCOMPARE(versions, 20);
}

void TstCanSteps::enterAfterTwoAcknowledgements()
{
    Rig r;
    // The first call only arms the step and sends nothing.
    QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(0)); // nothing sent yet
    QVERIFY(r.link->sent.isEmpty());
    QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(1));
    r.cc.processSentence(routeReply(QByteArray::fromHex("01FE0000")));
    QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(0));
    // The first acknowledgement leads to the second enter request after one waiting call.
    QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(1));
    // Without the second acknowledgement the attempt fails after 17 ticks
    // and starts over with a fresh enter request.
    for (int i = 0; i < 18; ++i)
        QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(0));
    QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(1));
    // Three lines so far: the two enter requests of the first attempt and the fresh one that
    // starts the second.
    QCOMPARE(r.link->sent.size(), 3);
    r.cc.processSentence(routeReply(QByteArray::fromHex("01FE0000")));
    QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(0));
    QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(1));
    r.cc.processSentence(routeReply(QByteArray::fromHex("01FE0000")));
    QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(0));
    QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(0)); // version query sent
    QVERIFY(r.link->sent.last().contains(QLatin1String(",09F6")));
    // 00 FF 00 FF is the version answer that completes the enter. The sorting test sends the same
    // bytes as le32(0xFF00FF00) while the unit is in its mode.
    r.cc.processSentence(routeReply(QByteArray::fromHex("09F600FF00FF")));
    QCOMPARE(r.cc.routeEnterConfigMode(1, 0x102), quint8(2));
}

void TstCanSteps::cellCount()
{
    Rig r;
    // The extended module 0x80100008 is addressed as 00100008 with the extended flag set. The
    // first request carries the sequence 07 followed by 01 D8 03.
    QCOMPARE(r.cc.queryCellCount(0x80100008, 7, true), quint8(1));
    QCOMPARE(r.link->sent.last(), QStringLiteral("CN1,00100008,1,0,4,0701D803"));
    QVERIFY(r.cc.isBusy());
    // For the next 16 calls the step keeps returning 1 without sending anything.
    for (int i = 0; i < 16; ++i)
        QCOMPARE(r.cc.queryCellCount(0x80100008, 7, true), quint8(1));
    QCOMPARE(r.link->sent.size(), 1);
    // A reply to the first request does not count.
    r.cc.processSentence(line(0x100009, QByteArray::fromHex("070C")));
    QCOMPARE(r.cc.queryCellCount(0x80100008, 7, true), quint8(1));
    // The second request is the sequence followed by FF. From here on the step waits (0).
    QCOMPARE(r.link->sent.last(), QStringLiteral("CN1,00100008,1,0,2,07FF"));
    QCOMPARE(r.cc.queryCellCount(0x80100008, 7, true), quint8(0));
    r.cc.processSentence(line(0x100009, QByteArray::fromHex("060C"))); // other sequence
    r.cc.processSentence(line(0x10000B, QByteArray::fromHex("070C"))); // other id
    QCOMPARE(r.cc.queryCellCount(0x80100008, 7, true), quint8(0));
    // The sequence and identifier now match, so the step is done and the count byte 0x0E gives 14
    // cells. The job is no longer busy.
    r.cc.processSentence(line(0x100009, QByteArray::fromHex("070E")));
    QCOMPARE(r.cc.queryCellCount(0x80100008, 7, true), quint8(2));
    QCOMPARE(int(r.cc.cellCount()), 14);
    QVERIFY(!r.cc.isBusy());
}

void TstCanSteps::cellCountError()
{
    Rig r;
    // 18 calls bring the step to its second request, 04 FF.
    for (int i = 0; i < 18; ++i)
        r.cc.queryCellCount(0x120, 4, false);
    QCOMPARE(r.link->sent.last(), QStringLiteral("CN1,00000120,0,0,2,04FF"));
    // A frame from the identifier plus two counts as an error whatever it holds: the step fails
    // and the count stays 0.
    r.cc.processSentence(line(0x122, QByteArray::fromHex("00"), false)); // any error frame
    QCOMPARE(r.cc.queryCellCount(0x120, 4, false), quint8(3));
    QCOMPARE(int(r.cc.cellCount()), 0);
    // Silence: 49 waiting calls, then the time-out.
    for (int i = 0; i < 18; ++i)
        r.cc.queryCellCount(0x120, 5, false);
    // With sequence 5 and no reply, the step waits 49 times and then times out with 3.
    for (int i = 0; i < 49; ++i)
        QCOMPARE(r.cc.queryCellCount(0x120, 5, false), quint8(0));
    QCOMPARE(r.cc.queryCellCount(0x120, 5, false), quint8(3));
}

void TstCanSteps::enumeration()
{
    Rig r;
    // The enumeration also takes two sends: first sequence, 0F, 01, then sequence, FF.
    QCOMPARE(r.cc.enumerateCgm(0x120, 9, false), quint8(1));
    QCOMPARE(r.cc.enumerateCgm(0x120, 9, false), quint8(1));
    QCOMPARE(r.link->sent, (QStringList{"CN1,00000120,0,0,3,090F01", "CN1,00000120,0,0,2,09FF"}));
    // The last byte 01 means running and keeps the step waiting. 02 means done.
    r.cc.processSentence(line(0x121, QByteArray::fromHex("09010001"), false)); // running
    QCOMPARE(r.cc.enumerateCgm(0x120, 9, false), quint8(0));
    // The second byte 05 marks a different reply, so the done byte is ignored.
    r.cc.processSentence(line(0x121, QByteArray::fromHex("09050002"), false)); // not an enumeration reply
    QCOMPARE(r.cc.enumerateCgm(0x120, 9, false), quint8(0));
    r.cc.processSentence(line(0x121, QByteArray::fromHex("09010002"), false));
    QCOMPARE(r.cc.enumerateCgm(0x120, 9, false), quint8(2));
    // Never done: 299 ticks of silence, then the time-out.
    r.cc.enumerateCgm(0x120, 10, false);
    r.cc.enumerateCgm(0x120, 10, false);
    // The enumeration allows 299 silent ticks before it times out, far more than the cell count
    // allows.
    for (int i = 0; i < 299; ++i)
        QCOMPARE(r.cc.enumerateCgm(0x120, 10, false), quint8(0));
    QCOMPARE(r.cc.enumerateCgm(0x120, 10, false), quint8(3));
    QVERIFY(!r.cc.isBusy());
}

void TstCanSteps::filterWords_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QList<quint32>>("words");
    // The five words the controller passes to setCanConfigMode, built from the target and the link
    // parameters that filterWords supplies. With target -1 on an extended bus the fourth word is
    // 0x1FFFFFFF.
    QTest::newRow("-1, extended") << -1 << true
                                  << QList<quint32>{0x9FFF0000, 0x02340000, 0x00150000, 0x1FFFFFFF, 0x1FFFFFFF};
    // Target -1 on an 11-bit bus gives five zero words.
    QTest::newRow("-1, 11-bit") << -1 << false << QList<quint32>{0, 0, 0, 0, 0};
    // An extended target keeps its own value, top bit included, as the fourth word, even though
    // the bus parameter says 11-bit.
    QTest::newRow("extended module") << int(0x80100008) << false
                                     << QList<quint32>{0x9FFF0000, 0x02340000, 0x00150000, 0x80100008, 0x1FFFFFFF};
    // An 11-bit target takes the second word, and the next three words are the following
    // identifiers. The extended bus setting does not change this.
    QTest::newRow("11-bit module 0x123") << 0x123 << true << QList<quint32>{0x1FF, 0x123, 0x124, 0x125, 0x126};
}

void TstCanSteps::filterWords()
{
    QFETCH(int, target);
    QFETCH(bool, extended);
    QFETCH(QList<quint32>, words);
    Rig r;
    // Parameter 0x1600 decides the bus kind: 0x0800 for an extended bus, 0 for an 11-bit bus.
    // 0x0D03 and 0x0D00 feed the second and third words of the -1 rows.
    r.link->params = {{0x1600, extended ? 0x0800u : 0x0u}, {0x0D03, 0xE234}, {0x0D00, 0x0015}};
    QVERIFY(r.cc.enterConfigMode(target));
    // Exactly one CAN-mode request is made, and the plain mode is not tried when it succeeds.
    QCOMPARE(r.link->canModes.size(), 1);
    const auto& w = r.link->canModes.first();
    QCOMPARE((QList<quint32>{w[0], w[1], w[2], w[3], w[4]}), words);
    QVERIFY(r.link->plainModes.isEmpty());
}

void TstCanSteps::plainModeFallback()
{
    Rig r;
    // Without a valid bitmap the CAN mode is skipped and the plain mode is entered straight away.
    r.link->bitmapValid = false;
    QVERIFY(r.cc.enterConfigMode(-1));
    QVERIFY(r.link->canModes.isEmpty());
    QCOMPARE(r.link->plainModes, QList<bool>{true});
    r.link->bitmapValid = true;
    r.link->canModeWorks = false;
    r.link->plainModeWorks = false;
    // When both modes refuse, the CAN mode is tried once, then the plain mode, and the call
    // reports failure.
    QVERIFY(!r.cc.enterConfigMode(-1));
    QCOMPARE(r.link->canModes.size(), 1);
    QCOMPARE(r.link->plainModes, (QList<bool>{true, true}));
}

// 130 current sensors answer the discovery: more than a signed byte counts.
// Each 11 EE request is answered by every unacknowledged device; only the
// first answer is taken, acknowledged and followed by the next request.
void TstCanSteps::discoveryOfManyDevices()
{
    Rig r;
    struct Dev
    {
        quint32 serial;
        quint32 base;
        bool acked = false;
    };
    QList<Dev> devices;
    for (int i = 0; i < 130; ++i)
        devices.append({quint32(0x1000 + (i * 37) % 130), quint32(0x200 + (i * 53) % 130)});
    QStringList inbox;
    // The reply to each request is collected in the inbox and handed over at the start of the next
    // tick, so no reply re-enters canConfig while it is sending.
    r.link->responder = [&](const CanTunnelFrame& f) {
        const quint8* d = f.data.data();
        // The addressed serial is read little-endian from bytes 4 to 7 of the request.
        const quint32 serial = quint32(d[4]) | quint32(d[5]) << 8 | quint32(d[6]) << 16 | quint32(d[7]) << 24;
        for (Dev& dev : devices) {
            switch (d[0]) {
            // 0x10 clears every acknowledgement, 0x12 acknowledges only the device whose serial
            // matches, and 0x11 is answered by every device not yet acknowledged.
            case 0x10: dev.acked = false; break;
            case 0x11:
                if (!dev.acked)
                    inbox << routeReply(QByteArray::fromHex("11EE") + address(2, dev.serial));
                break;
            case 0x12: dev.acked |= serial == dev.serial; break;
            case 0x03:
                if (serial == dev.serial)
                    inbox << routeReply(QByteArray::fromHex("03FC0000") + le32(dev.base));
                break;
            case 0x09:
                if (serial == dev.serial)
                    inbox << routeReply(QByteArray::fromHex("09F6") + le32(dev.serial * 2));
                break;
            default: break;
            }
        }
    };
    r.cc.startDiscovery(false);
    QCOMPARE(r.status.size(), 1);
    // The status arguments are the outcome and the operation: 0 means started, and operation 0 is
    // the discovery.
    QCOMPARE(r.status.first(), (QVariantList{0, 0}));
    // The tick limit bounds the loop in case the discovery never ends.
    for (int tick = 0; tick < 20000 && r.cc.isBusy(); ++tick) {
        const QStringList lines = inbox;
        inbox.clear();
        for (const QString& l : lines)
            r.cc.processSentence(l);
        r.cc.slotCanProcess();
    }
    QVERIFY(!r.cc.isBusy());
    // Outcome 1 is finished. All 130 devices are listed, which is more than a signed byte can
    // count.
    QCOMPARE(r.status.last(), (QVariantList{1, 0}));
    QCOMPARE(r.cc.discoverListSize(), 130);
    quint32 lastBase = 0;
    for (int i = 0; i < 130; ++i) {
        quint16 type = 0;
        quint32 serial = 0, version = 0, base = 0;
        // cells starts at 0xFF so the check proves the entry overwrites it with 0.
        quint8 cells = 0xFF;
        QVERIFY(r.cc.discoverListEntry(quint8(i), type, serial, version, base, cells));
        QCOMPARE(type, quint16(2));
        QCOMPARE(version, serial * 2);
        QCOMPARE(int(cells), 0);
        // Entries come back ordered by base identifier, lowest first.
        QVERIFY(base >= lastBase);
        lastBase = base;
    }
    quint16 t;
    quint32 s, v, b;
    quint8 c;
    // Index 130 is one past the end and is refused.
    QVERIFY(!r.cc.discoverListEntry(130, t, s, v, b, c));
    // Leaving ends with a plain-mode request carrying false.
    QCOMPARE(r.link->plainModes.last(), false); // left the configuration mode
}

// The unit refuses every configuration mode: no job starts, and the
// waiting page hears that it failed.
void TstCanSteps::refusedModeSaysSo_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("discovery") << 0;
    QTest::newRow("commit") << 1;
    QTest::newRow("single module") << 2;
}

void TstCanSteps::refusedModeSaysSo()
{
    QFETCH(int, operation);
    Rig r;
    // With both modes refused no job starts. The single status reports outcome 2 together with the
    // operation index: 0 discovery, 1 commit, 2 single module.
    r.link->canModeWorks = false;
    r.link->plainModeWorks = false;
    if (operation == 0) {
        r.cc.startDiscovery(true);
    } else if (operation == 1) {
        r.cc.addCommitDevice(1, 5);
        r.cc.startCommit(0x10, false, 1);
    } else {
        r.cc.startSingleModuleCommit(0, 1, 5, 12, 0x10, false, 1);
    }
    QVERIFY(!r.cc.isBusy());
    QCOMPARE(r.status.size(), 1);
    QCOMPARE(r.status.first(), (QVariantList{2, operation}));
    // Nothing is sent and the progress dialog stays hidden.
    QVERIFY(r.link->sent.isEmpty());
    QVERIFY(!r.cc.progressDialog()->isVisible());
}

void TstCanSteps::commitRefusesWrappingIdentifiers_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<int>("devices");
    QTest::addColumn<bool>("starts");
    // 11-bit: base + 8 + 4 * devices - 1 must stay within 0x7FF.
    QTest::newRow("11-bit fits") << 0x7D0 << false << 10 << true;
    QTest::newRow("11-bit wraps") << 0x7D0 << false << 11 << false;
    QTest::newRow("29-bit fits") << 0x1FFF << true << 100 << true;
    // On the extended bus 0x1FFF is the highest base the commit accepts; 0x2000 is refused even
    // with a single device.
    QTest::newRow("29-bit base too wide") << 0x2000 << true << 1 << false;
}

void TstCanSteps::commitRefusesWrappingIdentifiers()
{
    QFETCH(int, base);
    QFETCH(bool, extended);
    QFETCH(int, devices);
    QFETCH(bool, starts);
    Rig r;
    r.cc.clearCommitLists();
    for (int i = 0; i < devices; ++i)
        r.cc.addCommitDevice(1, quint32(i));
    r.cc.startCommit(quint16(base), extended, 2);
    QCOMPARE(r.cc.isBusy(), starts);
    QCOMPARE(r.status.first(), (QVariantList{starts ? 0 : 2, 1}));
    // A started commit changes the unit's mode exactly once; a refused one changes none.
    QCOMPARE(r.link->canModes.size() + r.link->plainModes.size(), starts ? 1 : 0);
    // A running commit keeps its lists.
    r.cc.clearCommitLists();
    r.cc.addUnassignedDevice(1, 99);
    QCOMPARE(r.cc.commitDeviceCount(), starts ? devices : 0);
    QCOMPARE(r.cc.unassignedDeviceCount(), starts ? 0 : 1);
}

// The mode changes process events, ticks among them: a job must not move
// on (and send, or change the mode again) before the change is confirmed.
void TstCanSteps::ticksWaitForModeChanges()
{
    int nestedTicks = 0;
    // Runs five ticks inside setCanConfigMode, as the event processing during a mode change would.
    struct NestedLink : FakeCanLink
    {
        std::function<void()> duringWait;
        bool setCanConfigMode(bool enter, const std::array<quint32, 5>& w) override
        {
            if (duringWait)
                duringWait();
            return FakeCanLink::setCanConfigMode(enter, w);
        }
    };
    auto* link = new NestedLink;
    canConfig cc{std::unique_ptr<CanLinkServices>(link)};
    cc.startDiscovery(false);
    QVERIFY(cc.isBusy());
    // The hook is set only after startDiscovery, so the discovery's own mode change runs without
    // nested ticks.
    link->duringWait = [&] {
        for (int i = 0; i < 5; ++i, ++nestedTicks)
            cc.slotCanProcess();
    };
    QVERIFY(cc.enterConfigMode(-1));
    QCOMPARE(nestedTicks, 5);
    // None of the five nested ticks sent anything while the mode change was still unconfirmed.
    QVERIFY(link->sent.isEmpty());
    // Outside the wait the job runs.
    cc.slotCanProcess();
    cc.slotCanProcess();
    QCOMPARE(link->sent.size(), 3); // 10 EF three times
}

// A gen2 module that never reports its sorting done: every time-out asks
// again, and the job waits for each answer.
void TstCanSteps::sortingRetryIsAskedEachTime()
{
    // Registers the uint8_t type so the QSignalSpy on sigCanDeviceSortingRequest can store its
    // arguments.
    qRegisterMetaType<uint8_t>("uint8_t");
    Rig r;
    QStringList inbox;
    bool inMode = false;
    int sortRequests = 0;
    int armed = 0; // 1 cell count, 0x11 enumeration, 0x12 sorting
    r.link->responder = [&](const CanTunnelFrame& f) {
        const quint8* d = f.data.data();
        if (f.id == 0x1FFFFEE5) {
            const quint8 code = d[0];
            QByteArray reply;
            // Route requests are answered with their code and its complement. The enter request
            // (0x01) puts the unit in its mode and the leave request (0x02) takes it out.
            reply.append(char(code)).append(char(0xFF - code));
            if (code == 0x01)
                inMode = true;
            if (code == 0x02)
                inMode = false;
            // The version answer is the completing value only while the unit is in its mode; every
            // other answer gets two zero bytes.
            reply += code == 0x09 ? le32(inMode ? 0xFF00FF00 : 1) : QByteArray(2, 0);
            inbox << routeReply(reply);
            return;
        }
        // The module, moved to 0x208 (11-bit).
        if (f.id != 0x208)
            return;
        // Byte 0 is the sequence and byte 1 the command. 0x01 arms a cell count, and 0x0F arms
        // 0x10 plus byte 2, so 0x11 is the enumeration and 0x12 the sorting.
        const QByteArray seq(1, char(d[0]));
        if (d[1] == 0x01) {
            armed = 1;
        } else if (d[1] == 0x0F) {
            armed = 0x10 + d[2];
        } else if (d[1] == 0xFF) {
            if (armed == 1)
                inbox << line(0x209, seq + QByteArray::fromHex("0E"), false);
            else if (armed == 0x11)
                inbox << line(0x209, seq + QByteArray::fromHex("010002"), false);
            else if (armed == 0x12)
                ++sortRequests; // never done
        }
    };
    QSignalSpy questions(&r.cc, &canConfig::sigCanDeviceSortingRequest);
    auto run = [&](int ticks) {
        // Ticks stop early once the job is no longer busy.
        for (int i = 0; i < ticks && r.cc.isBusy(); ++i) {
            const QStringList lines = inbox;
            inbox.clear();
            for (const QString& l : lines)
                r.cc.processSentence(l);
            r.cc.slotCanProcess();
        }
    };
    r.cc.clearCommitLists();
    r.cc.addCommitDevice(9, 0x91);
    r.cc.startCommit(0x200, false, 1);
    run(2000);
    // The first sorting time-out asks once, and its first argument is 0.
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.at(0).at(0).toInt(), 0);
    // An answer of 1 sends one more sorting request and leads to a new question, numbered 1.
    r.cc.setSortingAnswer(0, 1);
    run(2000);
    QCOMPARE(sortRequests, 1);
    QCOMPARE(questions.size(), 2);
    QCOMPARE(questions.at(1).at(0).toInt(), 1);
    r.cc.setSortingAnswer(1, 1);
    run(2000);
    QCOMPARE(sortRequests, 2);
    QCOMPARE(questions.size(), 3);
    // The earlier "retry" does not answer this question.
    run(500);
    QVERIFY(r.cc.isBusy());
    QCOMPARE(sortRequests, 2);
    // An answer of 0 ends the job: the commit fails, with outcome 2 for operation 1, and the
    // sorting is recorded as unfinished.
    r.cc.setSortingAnswer(1, 0);
    run(50);
    QVERIFY(!r.cc.isBusy());
    // Given up: the cells are not sorted, and the commit says it failed.
    QCOMPARE(r.status.last(), (QVariantList{2, 1}));
    QVERIFY(r.cc.sortingUnfinished());
}

void TstCanSteps::progressDialog()
{
    Rig r;
    // The dialog belongs to canConfig and starts hidden.
    QProgressDialog* d = r.cc.progressDialog();
    QVERIFY(!d->isVisible());
    r.cc.showDiscoveryProgress();
    QVERIFY(d->isVisible());
    QCOMPARE(d->labelText(), QStringLiteral("CAN device discovery... Looking for devices"));
    // The arguments are the value, a suffix appended to the label and the device name placed in
    // it.
    r.cc.updateProgress(40, QStringLiteral(" step"), QStringLiteral("CGM 1"));
    QCOMPARE(d->labelText(), QStringLiteral("Sending configuration to CGM 1... step"));
    QCOMPARE(d->value(), 40);
    // "Hide" hides the dialog for the rest of the job, which goes on.
    QPushButton* hide = d->findChild<QPushButton*>();
    QVERIFY(hide);
    QCOMPARE(hide->text(), QStringLiteral("Hide"));
    hide->click();
    QVERIFY(!d->isVisible());
    // Progress updates after "Hide" leave the dialog hidden.
    r.cc.updateProgress(60, QString(), QStringLiteral("CGM 1"));
    QVERIFY(!d->isVisible());
    // Starting to show a new job's progress makes the dialog visible again.
    r.cc.showCommitProgress(QStringLiteral("Single CGM"));
    QVERIFY(d->isVisible());
    QCOMPARE(d->labelText(), QStringLiteral("Sending configuration to Single CGM..."));
    r.cc.hideProgress();
    QVERIFY(!d->isVisible());
}

QTEST_MAIN(TstCanSteps)
#include "tst_cansteps.moc"
