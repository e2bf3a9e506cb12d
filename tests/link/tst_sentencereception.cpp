// Reception: bytes in reads -> lines -> check -> queue, through the real
// receive path of the transport and the handler.
#include "Crc8.h"
#include "FeedTransport.h"
#include "Y5ProtocolHandler.h"

#include <QSignalSpy>
#include <QTest>

class TestSentenceReception : public QObject
{
    Q_OBJECT
private slots:
    void reception_data();
    void reception();
    void halfLineWaitsForTheNextRead();
    void signalsOnlyWhileLinked();
    void goodLineRestartsKeepAlive();
    void queueOperations();
};

// The sum over "VR1,?" is correct, but the digits follow with no comma, so the line must be
// rejected despite its valid sum.
static QByteArray wrongCommaLine()
{
    // Correct sum over everything before the digits, but no "," there.
    const QByteArray body("VR1,?");
    const uint8_t sum = crc8Maxim(reinterpret_cast<const uint8_t*>(body.constData()), uint16_t(body.size()));
    // Two uppercase hex digits, zero-padded, as a sender would write them.
    return body + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper();
}

void TestSentenceReception::reception_data()
{
    // The reads go to the transport in turn. queued is the text of each sentence without its comma
    // and check digits, and written is what the handler sends back.
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("rejected"); // logged as x>...<x, in order
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("two and a half lines, then the rest")
        << QByteArrayList{"VR1,?,D7\rRS1,,3F\rCF2,0010,", "1E,3E\r"} << QStringList{"VR1,?", "RS1,", "CF2,0010,1E"}
        << QStringList{} << QByteArray();
    QTest::newRow("CR LF in one read") << QByteArrayList{"VR1,?,D7\r\nRS1,,3F\r\n"} << QStringList{"VR1,?", "RS1,"}
                                       << QStringList{} << QByteArray();
    // A line feed opening the next read, after a carriage return, makes an empty line, rejected as
    // "x><x".
    QTest::newRow("CR LF across reads") << QByteArrayList{"VR1,?,D7\r", "\nRS1,,3F\r"}
                                        << QStringList{"VR1,?", "RS1,"} << QStringList{"x><x"} << QByteArray();
    // Check digits are accepted in lower case.
    QTest::newRow("lower-case check digits") << QByteArrayList{"VR1,?,d7\r"} << QStringList{"VR1,?"}
                                             << QStringList{} << QByteArray();
    QTest::newRow("LF alone ends a line") << QByteArrayList{"CF2,0010,?,15\n"} << QStringList{"CF2,0010,?"}
                                          << QStringList{} << QByteArray();
    QTest::newRow("missing comma") << QByteArrayList{wrongCommaLine() + "\r"} << QStringList{}
                                   << QStringList{"x>" + QString::fromLatin1(wrongCommaLine()) + "<x"} << QByteArray();
    QTest::newRow("wrong sum") << QByteArrayList{"VR1,?,D8\rRS1,,3F\r"} << QStringList{"RS1,"}
                               << QStringList{"x>VR1,?,D8<x"} << QByteArray();
    QTest::newRow("not hexadecimal") << QByteArrayList{"VR1,?,G7\r"} << QStringList{} << QStringList{"x>VR1,?,G7<x"}
                                     << QByteArray();
    QTest::newRow("too short") << QByteArrayList{"D7\r"} << QStringList{} << QStringList{"x>D7<x"} << QByteArray();
    // The "#?" probe is rejected as a sentence, but the handler writes "#" back in answer.
    QTest::newRow("probe") << QByteArrayList{"#?\r"} << QStringList{} << QStringList{"x>#?<x"} << QByteArray("#");
    QTest::newRow("probe between sentences") << QByteArrayList{"RS1,,3F\r#?\rVR1,?,D7\r"}
                                             << QStringList{"RS1,", "VR1,?"} << QStringList{"x>#?<x"}
                                             << QByteArray("#");
    // A run of 1023 bytes with no line end is dropped silently, and the next line arrives whole.
    QTest::newRow("1023 bytes without a line end are dropped")
        << QByteArrayList{QByteArray(1023, 'A'), "VR1,?,D7\r"} << QStringList{"VR1,?"} << QStringList{}
        << QByteArray();
    // The same 1023 bytes split over two reads are still dropped.
    QTest::newRow("long run in small reads is dropped, then a fresh line")
        << QByteArrayList{QByteArray(600, 'B'), QByteArray(423, 'B'), "RS1,,3F\r"} << QStringList{"RS1,"}
        << QStringList{} << QByteArray();
    // The unit reset while sending a line: its banner follows the half line
    // with no line end between; the banner is taken, the half line lost.
    QTest::newRow("a half line, then the start banner")
        << QByteArrayList{"ST1,1,2", frameSentence("DB1,", "Kepo BMS firmware started")}
        << QStringList{"DB1,Kepo BMS firmware started"} << QStringList{"x>ST1,1,2<x"} << QByteArray();
    // A sum that fits no name inside the line: rejected whole.
    QTest::newRow("wrong sum, a name inside") << QByteArrayList{"ST1,0AB1,42,00\r"} << QStringList{}
                                              << QStringList{"x>ST1,0AB1,42,00<x"} << QByteArray();
    // Byte 0xE9 is read as Latin-1, giving the accented letter.
    QTest::newRow("Latin-1 text") << QByteArrayList{"TX1,caf\xe9,64\r"} << QStringList{QString::fromUtf8("TX1,caf\u00e9")}
                                  << QStringList{} << QByteArray();
}

void TestSentenceReception::reception()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QStringList, queued);
    QFETCH(QStringList, rejected);
    QFETCH(QByteArray, written);

    LogCapture log;
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    // A direct connection processes each feed before feed returns, so the queue is complete once
    // the loop ends.
    QObject::connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                     Qt::DirectConnection);
    for (const QByteArray& r : reads)
        t.feed(r);

    QStringList got;
    QString s;
    // getSentence drains the queue in arrival order and returns false once it is empty.
    while (h.getSentence(s))
        got << s;
    QCOMPARE(got, queued);
    QStringList gotRejected;
    for (const QString& l : log.lines())
        if (l.startsWith("x>"))
            gotRejected << l;
    QCOMPARE(gotRejected, rejected);
    // Every good line is logged as accepted, in order.
    QStringList accepted;
    for (const QString& l : log.lines())
        if (!l.startsWith("x>"))
            accepted << l;
    // Accepted lines are logged in the same text and order as they are queued.
    QCOMPARE(accepted, queued);
    QCOMPARE(t.written, written);
}

void TestSentenceReception::halfLineWaitsForTheNextRead()
{
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    QObject::connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                     Qt::DirectConnection);
    // After two whole lines, the six bytes of the unfinished one stay in the transport's buffer
    // until the next read completes it.
    t.feed("VR1,?,D7\rRS1,,3F\rCF2,00");
    QCOMPARE(h.queuedSentenceCount(), 2);
    QCOMPARE(t.nBytesInDataBuffer_, 6);
    QCOMPARE(QByteArray(t.receiveBuffer(), 6), QByteArray("CF2,00"));
    t.feed("10,?,15\r");
    QCOMPARE(h.queuedSentenceCount(), 3);
    QCOMPARE(t.nBytesInDataBuffer_, 0);
}

void TestSentenceReception::signalsOnlyWhileLinked()
{
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    QObject::connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                     Qt::DirectConnection);
    QStringList order;
    QObject::connect(&h, &Y5ProtocolHandler::sigReceivedVersionString, [&](const QString& v) { order << v; });
    QObject::connect(&t, &CommunicatorBase::sigReceivedSentence, [&] { order << "sentence"; });

    // Each the answer to a version query of the program's.
    h.sendVersionRequest();
    // Before the link is up the answer is queued, but no signal is emitted.
    t.feed("VR1,BMS2,0001E240,2.1.4.2,98\r");
    QCOMPARE(h.queuedSentenceCount(), 1);
    QVERIFY(order.isEmpty());

    t.linked = true;
    h.sendVersionRequest();
    t.feed("VR1,BMS2,0001E240,2.1.4.2,98\rRS1,,3F\r");
    // Once linked, the version string comes first, then one sigReceivedSentence per line, the VR1
    // line included.
    QCOMPARE(order, (QStringList{"VR1,BMS2,0001E240,2.1.4.2", "sentence", "sentence"}));
    QCOMPARE(h.queuedSentenceCount(), 3);
}

void TestSentenceReception::goodLineRestartsKeepAlive()
{
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    QObject::connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                     Qt::DirectConnection);
    // -1 means no good line has been seen yet.
    QCOMPARE(h.keepAliveSilenceMs(), -1);
    t.feed("VR1,?,D8\r"); // rejected: the clock is not touched
    QCOMPARE(h.keepAliveSilenceMs(), -1);
    // The clock starts at the good line.
    t.feed("VR1,?,D7\r");
    QVERIFY(h.keepAliveSilenceMs() >= 0);
    // The budget allowed before the link counts as silent is 2000 ms.
    QCOMPARE(h.keepAliveBudget(), 2000);
}

void TestSentenceReception::queueOperations()
{
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    QObject::connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                     Qt::DirectConnection);
    QString s = "untouched";
    // On an empty queue getSentence returns false and leaves its argument as it was.
    QVERIFY(!h.getSentence(s));
    QCOMPARE(s, QString("untouched"));
    t.feed("VR1,?,D7\rRS1,,3F\rCM1,1,A8\r");
    // takeSentence returns the oldest sentence directly.
    QCOMPARE(h.takeSentence(), QString("VR1,?"));
    QVERIFY(h.getSentence(s));
    QCOMPARE(s, QString("RS1,"));
    // Clearing discards "CM1,1", still queued.
    h.clearSentenceQueue();
    QVERIFY(!h.getSentence(s));
}

QTEST_GUILESS_MAIN(TestSentenceReception)
#include "tst_sentencereception.moc"
