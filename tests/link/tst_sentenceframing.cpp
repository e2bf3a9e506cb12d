// Framing, CRC-8, sending, the log masking, the debug levels and the frame codec.
#include "Crc8.h"
#include "DebugLevels.h"
#include "FeedTransport.h"
#include "Y5ProtocolHandler.h"

#include <QTest>

#include <memory>
#include <thread>

class TestSentenceFraming : public QObject
{
    Q_OBJECT
private slots:
    void crc_data();
    void crc();
    void sendSentence_data();
    void sendSentence();
    void unsentSentenceIsSaid_data();
    void unsentSentenceIsSaid();
    void quietSentencesAreNotLogged_data();
    void quietSentencesAreNotLogged();
    void nonLatin1IsSummedAsWritten();
    void canUpdateBusyPauseIsItsOwn_data();
    void canUpdateBusyPauseIsItsOwn();
    void passwordsNeverReachTheLog_data();
    void passwordsNeverReachTheLog();
    void debugLevels();
    void frameCodec();
    void logFrameStaysInsideThePayload();
};

// Known CRC-8 values for crc() to check. "123456789" is the usual check string. The three sentence
// rows give the same digits that sendSentence_data puts on the wire, so a sentence's check digits
// are this sum over everything up to and including the comma before them.
void TestSentenceFraming::crc_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("crc");
    QTest::newRow("check value") << QByteArray("123456789") << 0xA1;
    // No bytes leave the sum at its starting value, which this row pins at zero.
    QTest::newRow("empty") << QByteArray() << 0x00;
    QTest::newRow("VR1,?,") << QByteArray("VR1,?,") << 0xD7;
    QTest::newRow("RS1,,") << QByteArray("RS1,,") << 0x3F;
    QTest::newRow("CM1,1,") << QByteArray("CM1,1,") << 0xA8;
}

void TestSentenceFraming::crc()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, crc);
    // crc8Maxim takes a byte pointer and a 16-bit length, so the array is reinterpreted and its
    // size narrowed; every row is far below that limit.
    QCOMPARE(int(crc8Maxim(reinterpret_cast<const uint8_t*>(bytes.constData()), uint16_t(bytes.size()))), crc);
}

// The framer only joins name and params, then adds a comma, two uppercase hex digits and a
// carriage return. So "RS2" with ",?" frames exactly like "VR1," with "?", and empty params still
// leave two commas, as in "RS1,,3F".
void TestSentenceFraming::sendSentence_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("query") << "VR1," << "?" << QByteArray("VR1,?,D7\r");
    QTest::newRow("no parameters") << "RS1," << "" << QByteArray("RS1,,3F\r");
    QTest::newRow("one parameter") << "CM1," << "1" << QByteArray("CM1,1,A8\r");
    QTest::newRow("factory defaults") << "FD1," << "" << QByteArray("FD1,,E2\r");
    QTest::newRow("poller's bare name") << "RS2" << ",?" << QByteArray("RS2,?,4E\r");
    QTest::newRow("parameter read") << "CF2,0010," << "?" << QByteArray("CF2,0010,?,15\r");
}

void TestSentenceFraming::sendSentence()
{
    QFETCH(QString, name);
    QFETCH(QString, params);
    QFETCH(QByteArray, wire);
    // frameSentence is checked alone first, then the handler's send must write the very same
    // bytes, so the two framings cannot drift apart.
    QCOMPARE(frameSentence(name, params), wire);

    LogCapture log;
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    h.sendSentence(name, params, 0);
    QCOMPARE(t.written, wire);
    // "CM1" belongs to the sentences that are never logged.
    const QStringList logged = wire.startsWith("CM1") ? QStringList{} : QStringList{"<-" + QString::fromLatin1(wire.chopped(1))};
    QCOMPARE(log.lines(), logged);
}

void TestSentenceFraming::unsentSentenceIsSaid_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("params");
    QTest::addColumn<bool>("fromGui");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("said"); // to the window; empty: nothing
    QTest::addColumn<bool>("job");     // asked for by a job (its mode request)
    // Queries, the poller's RS2 and CAN job frames are logged but never said. Said text drops the
    // check digits, and a masked password also drops them in the log. The empty logout keeps them
    // in the log, since there is nothing to mask.
    QTest::newRow("query") << "VR1," << "?" << true << "Not sent: VR1,?,D7" << "" << false;
    QTest::newRow("poller's query") << "RS2" << ",?" << true << "Not sent: RS2,?,4E" << "" << false;
    QTest::newRow("a quiet one asked for") << "CM1," << "1" << true << "Not sent: CM1,1,A8" << "CM1,1" << false;
    // A job's own request of the mode is the job's to say: the window does
    // not name it after the button that asks the same.
    QTest::newRow("a job's mode request") << "CM1," << "1" << true << "Not sent: CM1,1,A8" << "" << true;
    QTest::newRow("login") << "PW1," << "secret" << true << "Not sent: PW1,****" << "PW1,****" << false;
    QTest::newRow("logout") << "PW1," << "" << true << "Not sent: PW1,,B2" << "PW1," << false;
    // The expected line is built from frameSentence and trimmed of its carriage return, so the
    // check digits need not be written by hand.
    QTest::newRow("CAN job frame") << "CN1," << "0123,1,0,2,0102" << true
                                   << "Not sent: " + QString::fromLatin1(frameSentence("CN1,", "0123,1,0,2,0102")).trimmed()
                                   << "" << false;
    QTest::newRow("from a worker") << "CM1," << "1" << false << "Not sent: CM1,1,A8" << "" << false;
}

// A sentence that did not reach the port is never logged as sent, and is
// always logged; one the user asked for (from the GUI thread, not a query
// nor a CAN job's own) is also said, its password masked.
void TestSentenceFraming::unsentSentenceIsSaid()
{
    QFETCH(QString, name);
    QFETCH(QString, params);
    QFETCH(bool, fromGui);
    QFETCH(QString, logged);
    QFETCH(QString, said);
    QFETCH(bool, job);
    LogCapture log;
    // A bare Communicator with no port makes every write fail, so each row takes the not-sent
    // path.
    Communicator closed; // no port open: the write fails
    Y5ProtocolHandler h(&closed);
    QStringList heard;
    // A direct connection runs the lambda in the emitting thread at once, including the
    // worker-thread row, so heard is filled before the comparisons below.
    connect(&h, &Y5ProtocolHandler::sigUserSentenceNotSent, this, [&](QString s) { heard << s; },
            Qt::DirectConnection);
    // sendConfigMode(true) sends the same "CM1,1" the other rows pass by name, but as the job's
    // own request it must not be said.
    if (job)
        h.sendConfigMode(params == "1");
    else if (fromGui)
        QVERIFY(!h.sendSentence(name, params, 0));
    else
        std::thread([&] { h.sendSentence(name, params, 0); }).join();
    QCOMPARE(log.lines(), QStringList{logged});
    QCOMPARE(heard, said.isEmpty() ? QStringList{} : QStringList{said});
}

void TestSentenceFraming::quietSentencesAreNotLogged_data()
{
    QTest::addColumn<QString>("name");
    // Each name here is sent normally but never logged, whatever its parameters.
    for (const char* n : {"CM1,", "CM3,", "SR1,", "SR2,", "SS2,"})
        QTest::newRow(n) << n;
}

void TestSentenceFraming::quietSentencesAreNotLogged()
{
    QFETCH(QString, name);
    LogCapture log;
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    h.sendSentence(name, "?", 0);
    // Checking that the bytes went out shows the empty log comes from filtering, not from a failed
    // write.
    QVERIFY(t.written.startsWith(name.toLatin1()));
    QVERIFY(log.lines().isEmpty());
}

void TestSentenceFraming::nonLatin1IsSummedAsWritten()
{
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    // The parameter holds one character that Latin-1 has and one it lacks.
    h.sendSentence("TX1,", QString::fromUtf8("caf\u00e9 \u20ac"), 0);
    QVERIFY(t.written.endsWith('\r'));
    int len = t.written.size() - 1;
    // The length given stops before the carriage return, so the sum is checked over the sentence
    // and its digits only.
    QVERIFY(Y5ProtocolHandler::checkSentenceCrc(t.written.constData(), len));
    // The sentence goes out as Latin-1. The accented letter becomes byte 0xE9, the character
    // Latin-1 lacks becomes '?', and the check digits cover these bytes as written.
    QCOMPARE(QByteArray(t.written.constData(), len), QByteArray("TX1,caf\xe9 ?"));
}

void TestSentenceFraming::canUpdateBusyPauseIsItsOwn_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("delay");
    // A busy updater keeps to its own brief pause (bench_pacing times it):
    // one that let the caller's ten minutes through would hang the test.
    QTest::newRow("busy, delay 0") << true << 0;
    // 600000 ms is ten minutes, far beyond the test's timeout.
    QTest::newRow("busy, delay 10 min") << true << 600000;
    QTest::newRow("idle, delay 200") << false << 200;
}

void TestSentenceFraming::canUpdateBusyPauseIsItsOwn()
{
    QFETCH(bool, busy);
    QFETCH(int, delay);
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    // The probe stands in for the handler's own check whether a CAN update is running; it captures
    // the row's flag by value.
    h.setCanUpdateBusyProbe([busy] { return busy; });
    // The call must return promptly even in the ten-minute row, and the bytes written are the same
    // whatever the pause.
    QVERIFY(h.sendSentence("VR1,", "?", unsigned(delay)));
    QCOMPARE(t.written, QByteArray("VR1,?,D7\r"));
}

void TestSentenceFraming::passwordsNeverReachTheLog_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");
    // logMessage masks the PW1 or PW2 password inside any wrapper ("<-", "x>...<x", "Not sent: "),
    // cutting the check digits after it along with the carriage return.
    QTest::newRow("sent") << "<-PW1,secret,3A\r" << "<-PW1,****";
    QTest::newRow("received") << "PW1,secret" << "PW1,****";
    QTest::newRow("rejected") << "x>PW1,secret,00<x" << "x>PW1,****<x";
    QTest::newRow("password change sent") << "<-PW2,newsecret,5C\r" << "<-PW2,****";
    QTest::newRow("password change rejected") << "x>PW2,newsecret,00<x" << "x>PW2,****<x";
    QTest::newRow("not sent") << "Not sent: PW1,secret,3A\r" << "Not sent: PW1,****";
    // Only passwords: the query, the logout and the unit's answers stay.
    QTest::newRow("level query sent") << "<-PW1,?,4F\r" << "<-PW1,?,4F";
    QTest::newRow("logout sent") << "<-PW1,,B2\r" << "<-PW1,,B2";
    QTest::newRow("password removal sent") << "<-PW2,,1D\r" << "<-PW2,,1D";
    QTest::newRow("level received") << "PW1,2" << "PW1,2";
    QTest::newRow("change refused received") << "PW2,0" << "PW2,0";
    QTest::newRow("level rejected") << "x>PW1,1,00<x" << "x>PW1,1,00<x";
    QTest::newRow("other sentence") << "<-PW3,?,11" << "<-PW3,?,11";
    // Even with nothing to mask, the trailing carriage return is dropped.
    QTest::newRow("carriage return dropped") << "<-VR1,?,D7\r" << "<-VR1,?,D7";
}

void TestSentenceFraming::passwordsNeverReachTheLog()
{
    QFETCH(QString, message);
    QFETCH(QString, logged);
    LogCapture log;
    logMessage(message, 0);
    QCOMPARE(log.lines(), QStringList{logged});

    // The whole road: a password sent by the handler.
    if (message.startsWith("<-PW1")) {
        log.clear();
        FeedTransport t;
        Y5ProtocolHandler h(&t);
        h.sendSentence("PW1,", "hunter2", 0);
        // The wire still carries the real password; only the log line is masked.
        QVERIFY(t.written.startsWith("PW1,hunter2,"));
        QCOMPARE(log.lines(), QStringList{"<-PW1,****"});
    }
}

void TestSentenceFraming::debugLevels()
{
    // The asserts pin the defaults: DBG_COMM_PORT on up to level 3, category 3 off, category 1
    // below level 5, and a negative category never on.
    initDebugLevels();
    QVERIFY(isDebugLevelEnabled(DBG_COMM_PORT, 3));
    QVERIFY(!isDebugLevelEnabled(DBG_COMM_PORT, 4));
    QVERIFY(!isDebugLevelEnabled(3, 1));
    QVERIFY(!isDebugLevelEnabled(1, 5));
    QVERIFY(!isDebugLevelEnabled(-1, 0));
    // A level of 9 is not applied, so category 1 keeps the level that still passes at 3.
    setDebugLevel(1, 9); // ignored
    QVERIFY(isDebugLevelEnabled(1, 3));
    // Level zero switches the whole category off.
    setDebugLevel(1, 0);
    QVERIFY(!isDebugCategoryOn(1));
    // Restores the defaults so later tests do not inherit category 1 switched off.
    initDebugLevels();
    QVERIFY(debugTimestampMs() >= 0);
}

void TestSentenceFraming::frameCodec()
{
    FrameRecord rec;
    rec.type = 0x2A;
    rec.flag6 = 1;
    rec.low3 = 5;
    rec.high3 = 6;
    rec.value = 0x01020304;
    int total = 0;
    uint8_t sum = 0;
    uint8_t out[10];
    // encodeFrame writes the frame, its total size and its checksum byte; with no payload the
    // frame is 10 bytes.
    QVERIFY(encodeFrame(&rec, out, &total, &sum));
    QCOMPARE(total, 10);
    uint8_t all = 0;
    // The checksum is the last byte and makes the sum over the whole frame zero, which is how a
    // reader can check it.
    addToChecksum(out, 10, &all);
    QCOMPARE(int(all), 0);
    QCOMPARE(int(out[9]), int(sum));

    FrameRecord back;
    // Decoding the header gives back every field set; flag7 and length, never set, read as zero.
    QVERIFY(decodeFrameHeader(out, &back));
    QCOMPARE(back.type, 0x2A);
    QCOMPARE(back.flag6, 1);
    QCOMPARE(back.flag7, 0);
    QCOMPARE(back.low3, 5);
    QCOMPARE(back.high3, 6);
    QCOMPARE(back.value, 0x01020304u);
    QCOMPARE(int(back.length), 0);

    const uint8_t payload[3] = {1, 2, 0xFD};
    rec.length = 3;
    rec.payload = payload;
    uint8_t out13[13];
    // A 3-byte payload grows the frame by exactly three, to 13, and the whole still sums to zero.
    QVERIFY(encodeFrame(&rec, out13, &total, &sum));
    QCOMPARE(total, 13);
    all = 0;
    addToChecksum(out13, 13, &all);
    QCOMPARE(int(all), 0);
    // A null record is refused rather than encoded.
    QVERIFY(!encodeFrame(nullptr, out13, &total, &sum));

    FrameRecord untouched;
    untouched.value = 77;
    // Changing the first byte to 0xA4 makes decoding fail, and the record keeps its earlier value.
    out[0] = 0xA4;
    QVERIFY(!decodeFrameHeader(out, &untouched));
    QCOMPARE(untouched.value, 77u);
    // isFrameStart answers 0 for 0xA5 and -1 for 0x00.
    QCOMPARE(isFrameStart(0xA5), 0);
    QCOMPARE(isFrameStart(0x00), -1);
    // A length of 1025 fails the check.
    rec.length = 1025;
    QVERIFY(!isFrameLengthValid(rec));
}

void TestSentenceFraming::logFrameStaysInsideThePayload()
{
    // A short payload on the heap: reading past it is an ASan report.
    std::unique_ptr<uint8_t[]> payload(new uint8_t[5]{0xDE, 0xAD, 0xBE, 0xEF, 0x01});
    // The payload is exactly five bytes on the heap, so a formatter that reads beyond rec.length
    // is caught under ASan even if its text happens to match.
    FrameRecord rec;
    rec.type = 7;
    rec.value = 9;
    rec.length = 5;
    rec.payload = payload.get();
    QCOMPARE(formatFrame("P", rec), QString("P: : 9 - 7 [5]  DEADBEEF  -- -- -- -- -- -- -- --"));
    rec.type = 2;
    std::unique_ptr<uint8_t[]> text(new uint8_t[2]{'h', 'i'});
    rec.payload = text.get();
    rec.length = 2;
    // For type 2 the payload is printed as text.
    QCOMPARE(formatFrame("P", rec), QString("P: 9 - 2 [2] hi"));
    rec.type = 3;
    // With the same payload, type 3 prints "..." instead of the bytes.
    QCOMPARE(formatFrame("P", rec), QString("P: 9 - 3 [2] ..."));
    LogCapture log;
    logFrame("P", rec);
    // logFrame writes exactly one log line for the record.
    QCOMPARE(log.lines().size(), 1);
}

QTEST_GUILESS_MAIN(TestSentenceFraming)
#include "tst_sentenceframing.moc"
