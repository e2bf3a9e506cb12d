// The link session: identification, boot mode, the firmware question, the
// feature bitmap and the keep-alive, through the real serial transport and
// the control-unit emulator (and, for pure logic, a transport without port).
#include "Crc8.h"
#include "LinkRig.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

Q_DECLARE_METATYPE(QList<quint32>)

namespace {
QList<quint32> words(const Y5ProtocolHandler& h)
{
    const QVector<quint32> v = h.featureBitmap();
    return QList<quint32>(v.begin(), v.end());
}

// A handler linked to the unit "VR1,BMS2,0001E240,2.1.4.2" over a transport
// without port, its clock at now.
struct LinkedHandler
{
    explicit LinkedHandler(qint64& now)
    {
        Y5Timing timing;
        timing.identifyReplyWaitMs = 0;
        timing.featurePassWaitMs = 0;
        h.setTiming(timing);
        h.setClock([&now] { return now; });
        t.setProtocolHandler(&h);
        QObject::connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                         Qt::DirectConnection);
        QObject::connect(&t, &CommunicatorBase::sigStatusChanged, &t, [this](int s) { states << s; },
                         Qt::DirectConnection);
        t.feedAfterNextWrite(frameSentence("VR1,", "BMS2,0001E240,2.1.4.2"));
        bool ledOrCan = false;
        linked = h.identifyDevice("/dev/ttyUSB0", ledOrCan) && h.startSession(false, "/dev/ttyUSB0");
        h.clearSentenceQueue();
        states.clear();
    }
    FeedTransport t;
    Y5ProtocolHandler h{&t};
    QList<int> states;
    bool linked = false;
};

// Puts lines into the handler's queue as if read from the port.
void queueLines(FeedTransport& t, const QStringList& lines)
{
    for (const QString& l : lines) {
        const int comma = l.indexOf(',');
        t.feed(frameSentence(l.left(comma + 1), l.mid(comma + 1)));
    }
}
// The unit's features answer to the program's question, standing once
// nothing said otherwise within the question's limit.
void answerFeatures(LinkedHandler& l, qint64& now, const QString& reply)
{
    l.h.sendSentence("FP1,", "?");
    queueLines(l.t, {reply});
    now += UnitQuestions::kAnswerLimitMs + 1;
    l.h.checkKeepAlive();
}
// The unit's answer to the n-th query from now (1: the next).
void answerLines(FeedTransport& t, const QStringList& lines, int n = 1)
{
    for (const QString& l : lines) {
        const int comma = l.indexOf(',');
        t.feedAfterWrite(n, frameSentence(l.left(comma + 1), l.mid(comma + 1)));
    }
}
} // namespace

class TestLinkSession : public QObject
{
    Q_OBJECT
private slots:
    void linksIdentifiesAndReadsFeatures();
    void handshake_data();
    void handshake();
    void lateAnswerToThePreviousTry();
    void featureReply_data();
    void featureReply();
    void featureReplyOncePerSessionAndGrowing();
    void featureReplyWhileLinkedMessageAfterLocks();
    void keepAliveSteps();
    void keepAliveRealTimeCadenceAndReconnect();
    void readErrorClearsSession();
    void bootUnitLinksWithoutKeepAlive();
    void identityIsAsked();
    void sessionFollowsTheUnit_data();
    void sessionFollowsTheUnit();
    void onlyAnswersChangeBeliefs_data();
    void onlyAnswersChangeBeliefs();
    void writesWaitForTheUnitsName_data();
    void writesWaitForTheUnitsName();
    void nothingReachesARestartingUnit();
    void obsoleteFirmware_data();
    void obsoleteFirmware();
    void bootModeCheckHearsTheLinkedUnit_data();
    void bootModeCheckHearsTheLinkedUnit();
};

void TestLinkSession::linksIdentifiesAndReadsFeatures()
{
    LinkRig rig;
    rig.sim.setFeatureBitmap(0x40, {0xFFFFFFFF, 0x0000FFFF, 0, 1});
    QStringList versions; // in this thread; the signal comes from the transport's
    QObject context;      // goes before versions, with any call still queued
    connect(&rig.handler, &Y5ProtocolHandler::sigReceivedVersionString, &context,
            [&](const QString& v) { versions << v; }, Qt::QueuedConnection);
    QVERIFY(rig.start());
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 1, 20000);
    QCOMPARE(rig.handler.versionLine(), QString("VR1,BMS2,0001E240,2.1.4.2"));
    QCOMPARE(rig.handler.deviceKind(), QString("BMS2"));
    // On a busy machine the answer may come after the handshake's last pass:
    // it is still believed as it comes.
    QTRY_VERIFY(rig.handler.isFeatureBitmapValid());
    QCOMPARE(words(rig.handler), (QList<quint32>{0xFFFFFFFF, 0x0000FFFF, 0, 1}));
    quint32 w = 0;
    QVERIFY(rig.handler.featureBitmapWord(1, &w));
    QCOMPARE(w, 0x0000FFFFu);
    QVERIFY(!rig.handler.featureBitmapWord(4, &w));
    QTRY_VERIFY(!versions.isEmpty());
    QCOMPARE(versions.first(), QString("VR1,BMS2,0001E240,2.1.4.2"));
    // The order on the wire: handshake query, feature request, session
    // start query, each asked again while its answer is slow. The last may
    // still be on its way to the unit.
    QTRY_VERIFY(rig.sim.goodSentences().lastIndexOf("VR1,?") > rig.sim.goodSentences().indexOf("FP1,?"));
    const QStringList sent = rig.sim.goodSentences();
    const int features = sent.indexOf("FP1,?");
    QVERIFY(features > 0);
    QCOMPARE(sent.mid(0, features), QStringList(QVector<QString>(features, "VR1,?").toList()));
    // ...its request asked again while its answer is slow.
    int next = features + 1;
    while (sent.value(next) == "FP1,?")
        ++next;
    QCOMPARE(sent.value(next), QString("VR1,?"));
    QCOMPARE(rig.pump.states.last(), 1);
}

void TestLinkSession::handshake_data()
{
    QTest::addColumn<QStringList>("before");  // on the line before the query
    QTest::addColumn<QStringList>("queued");  // the answer to it
    QTest::addColumn<QStringList>("confirm"); // the answer to one more query
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("versionLine");
    QTest::addColumn<bool>("ledOrCan");
    QTest::addColumn<bool>("boot");
    QTest::addColumn<int>("queries"); // version queries sent

    const QString initial = "VR1,BMS1,FFFFFFFF,2.5.0";
    const QString unit = "VR1,BMS2,0001E240,2.1.4.2";
    const QString other = "VR1,BMS2,0000B002,2.1.4.2";
    QTest::newRow("status line before the version reply")
        << QStringList{} << QStringList{"ST1,1,2,3,4", unit} << QStringList{} << true << unit << false << false << 1;
    QTest::newRow("a status line alone is never the version line")
        << QStringList{} << QStringList{"ST1,1,2,3,4"} << QStringList{} << false << initial << false << false << 1;
    QTest::newRow("three fields are not a version reply")
        << QStringList{} << QStringList{"VR1,BMS2,0001E240"} << QStringList{} << false << initial << false << false
        << 1;
    QTest::newRow("LED build") << QStringList{} << QStringList{"VR1,BMS2,0001E240,LED_TEST"} << QStringList{}
                               << true << "VR1,BMS2,0001E240,LED_TEST" << true << false << 1;
    QTest::newRow("CAN build") << QStringList{} << QStringList{"VR1,BMS3,00000001,CAN_RETRANSMITTER"}
                               << QStringList{} << true << "VR1,BMS3,00000001,CAN_RETRANSMITTER" << true << false
                               << 1;
    QTest::newRow("bootloader") << QStringList{} << QStringList{"VR1,BMS2,0001E240,boot1.0.3"} << QStringList{}
                                << true << "VR1,BMS2,0001E240,boot1.0.3" << false << true << 1;
    // Only the reply to its own query: what the port held before it, and
    // line noise that only looks like a version reply, are not the unit's
    // answer.
    QTest::newRow("a reply from before the query")
        << QStringList{other} << QStringList{} << QStringList{} << false << initial << false << false << 1;
    QTest::newRow("before the query, then the reply")
        << QStringList{other} << QStringList{unit} << QStringList{} << true << unit << false << false << 1;
    QTest::newRow("noise, then the reply")
        << QStringList{} << QStringList{"VR1,BMS2,0001E240", "VR1,BMS2", "VR1", unit} << QStringList{} << true << unit
        << false << false << 1;
    // Four fields are an answer, whatever they hold: one that names no
    // serial beside the unit's is asked about once more.
    QTest::newRow("a reply with no serial, the unit said again")
        << QStringList{} << QStringList{"VR1,BMS2,,", unit} << QStringList{unit} << true << unit << false << false
        << 2;
    // The unit's serial with two versions: the answer to one more query
    // says which it runs.
    QTest::newRow("two versions, the unit said again")
        << QStringList{} << QStringList{"VR1,BMS2,0001E240,1.x", unit} << QStringList{unit} << true << unit << false
        << false << 2;
    // Two units in the answer, one of them line noise: the unit is the one
    // the answer to one more query names again.
    QTest::newRow("another unit's line first, the unit said again")
        << QStringList{} << QStringList{other, unit} << QStringList{unit} << true << unit << false << false << 2;
    QTest::newRow("another unit's line last, the unit said again")
        << QStringList{} << QStringList{unit, other} << QStringList{"VR1,BMS2,0000C003,2.1.4.2", unit} << true
        << unit << false << false << 2;
    QTest::newRow("two units, the next query unanswered")
        << QStringList{} << QStringList{other, unit} << QStringList{} << false << initial << false << false << 2;
    QTest::newRow("two units, the next answer names neither")
        << QStringList{} << QStringList{other, unit} << QStringList{"VR1,BMS2,0000C003,2.1.4.2"} << false
        << initial << false << false << 2;
    // An old firmware's version said once, not again when asked: nothing is
    // asked of the user, the handshake fails.
    QTest::newRow("an old version once")
        << QStringList{} << QStringList{"VR1,BMS2,0001E240,1.9.3"} << QStringList{} << false << initial << false
        << false << 2;
}

void TestLinkSession::handshake()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, queued);
    QFETCH(QStringList, confirm);
    QFETCH(bool, result);
    QFETCH(QString, versionLine);
    QFETCH(bool, ledOrCan);
    QFETCH(bool, boot);
    QFETCH(int, queries);
    LogCapture log;
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    t.setProtocolHandler(&h);
    connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived, Qt::DirectConnection);
    queueLines(t, before);
    answerLines(t, queued);
    answerLines(t, confirm, 2);
    t.autoConnection = true;
    QSignalSpy refresh(&h, &Y5ProtocolHandler::sigRefreshPortList);
    QSignalSpy versions(&h, &Y5ProtocolHandler::sigReceivedVersionString);
    bool isLedOrCan = false;
    QCOMPARE(h.identifyDevice("/dev/ttyUSB0", isLedOrCan), result);
    // With auto-connection the window refills its port list after an identification.
    QCOMPARE(refresh.size(), result ? 1 : 0);
    QCOMPARE(h.versionLine(), versionLine);
    QCOMPARE(versions.size(), result ? 1 : 0);
    QCOMPARE(isLedOrCan, ledOrCan);
    QCOMPARE(h.isBootMode(), boot);
    // The feature request follows every good handshake, in boot mode too.
    QCOMPARE(t.written.contains("FP1,?"), result);
    // Asked once more only when in doubt.
    QCOMPARE(t.written.count("VR1,?"), queries);
}

// A slow unit's answer to one try's query comes during the next try on the
// same port: it counts as the unit's when this try's answers agree with it
// (or one more query's does). After the port is opened anew it is not taken.
void TestLinkSession::lateAnswerToThePreviousTry()
{
    const QString unit = "VR1,BMS2,0001E240,2.1.4.2";
    struct Case
    {
        const char* name;
        QString late;
        QStringList answer;  // to this try's query
        QStringList confirm; // to one more query
        bool reopened;
        bool result;
    };
    const QList<Case> cases = {
        {"and this try's answer", unit, {unit}, {}, false, true},
        {"alone, said again when asked", unit, {}, {unit}, false, true},
        {"alone, not said again", unit, {}, {}, false, false},
        {"another unit's, then this try's answer", "VR1,BMS2,0000B002,2.1.4.2", {unit}, {unit}, false, true},
        {"the port opened anew", unit, {}, {unit}, true, false},
    };
    for (const Case& c : cases) {
        FeedTransport t;
        Y5ProtocolHandler h(&t);
        t.setProtocolHandler(&h);
        connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                Qt::DirectConnection);
        bool isLedOrCan = false;
        QVERIFY(!h.identifyDevice("/dev/ttyUSB0", isLedOrCan));
        queueLines(t, {c.late});
        if (c.reopened)
            h.clearSentenceQueue();
        answerLines(t, c.answer);
        answerLines(t, c.confirm, 2);
        QVERIFY2(h.identifyDevice("/dev/ttyUSB0", isLedOrCan) == c.result, c.name);
        if (c.result)
            QVERIFY2(h.versionLine() == unit, c.name);
    }
}

void TestLinkSession::featureReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<quint32>>("words");
    QTest::addColumn<int>("messages");

    QTest::newRow("count 0xAB, seven fields") << "FP1,AB,FFFFFFFF,0,0,0,1" << true
                                              << QList<quint32>{0xFFFFFFFF, 0, 0, 0, 1} << 1;
    QTest::newRow("eight-character first field is a word") << "FP1,FFFFFFFF,1,2,3,4" << true
                                                           << QList<quint32>{0xFFFFFFFF, 1, 2, 3, 4} << 0;
    QTest::newRow("five fields") << "FP1,12,1,2,3" << false << QList<quint32>{} << 0;
    QTest::newRow("count 0xAA is still known") << "FP1,AA,1,2,3,4" << true << QList<quint32>{1, 2, 3, 4} << 0;
    QTest::newRow("a word that does not read is 0") << "FP1,0A,1,zz,3,4" << true << QList<quint32>{1, 0, 3, 4} << 0;
}

void TestLinkSession::featureReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, valid);
    QFETCH(QList<quint32>, words);
    QFETCH(int, messages);
    qint64 now = 100000;
    LinkedHandler l(now);
    QVERIFY(l.linked);
    Y5ProtocolHandler& h = l.h;
    QSignalSpy info(&h, &Y5ProtocolHandler::sigCreateInfoMessageBox);
    answerFeatures(l, now, reply);
    QCOMPARE(h.isFeatureBitmapValid(), valid);
    QCOMPARE(::words(h), words);
    QCOMPARE(h.featureBitmapWordCount(), words.size());
    QCOMPARE(info.size(), messages);
    if (messages) {
        const QString text = info.first().first().toString();
        QVERIFY(text.startsWith("The connected version of BMS firmware is not<br>fully supported"));
        QVERIFY(text.contains("example.com"));
        QVERIFY(text.endsWith(" website for a<br>newer Dadevoz Arezi version."));
    }
}

void TestLinkSession::featureReplyOncePerSessionAndGrowing()
{
    qint64 now = 100000;
    LinkedHandler l(now);
    QVERIFY(l.linked);
    Y5ProtocolHandler& h = l.h;
    QSignalSpy info(&h, &Y5ProtocolHandler::sigCreateInfoMessageBox);
    answerFeatures(l, now, "FP1,AB,1,2,3,4");
    answerFeatures(l, now, "FP1,AB,1,2,3,4");
    QCOMPARE(info.size(), 1);
    // A later, longer reply grows the bitmap instead of writing past it.
    answerFeatures(l, now, "FP1,AB,1,2,3,4,5,6,7,8,9,A,B,C");
    QCOMPARE(words(h), (QList<quint32>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC}));
    QCOMPARE(info.size(), 1);
    // A link reset ends the session: no bitmap, and the message may come once more.
    l.t.resetConnection();
    QVERIFY(!h.isFeatureBitmapValid());
    QCOMPARE(h.featureBitmapWordCount(), 0);
    l.t.linked = true;
    answerFeatures(l, now, "FP1,AB,1,2,3,4");
    QCOMPARE(info.size(), 2);
}

// Features more than this program knows are told once the answer stands:
// nothing said otherwise within its question's limit, or two replies agree
// on it after a stray said otherwise. The window shows the message through a
// blocking connection: the receive path does not hold its locks meanwhile.
void TestLinkSession::featureReplyWhileLinkedMessageAfterLocks()
{
    for (const bool stray : {false, true}) {
        FeedTransport t;
        Y5ProtocolHandler h(&t);
        connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                Qt::DirectConnection);
        qint64 now = 100000;
        h.setClock([&now] { return now; });
        bool queueFree = false;
        int messages = 0;
        connect(&h, &Y5ProtocolHandler::sigCreateInfoMessageBox, this, [&] {
            ++messages;
            queueFree = t.portMutex().try_lock();
            if (queueFree)
                t.portMutex().unlock();
            QString s;
            queueFree = queueFree && (h.getSentence(s) || true);
        }, Qt::DirectConnection);
        // Unasked, it is not taken.
        queueLines(t, {"FP1,AB,1,2,3,4"});
        QVERIFY(!h.isFeatureBitmapValid());
        t.linked = true;
        h.sendSentence("FP1,", "?");
        if (stray) {
            queueLines(t, {"FP1,10,1,1,1,1"});
            now += 2500;
            queueLines(t, {"FP1,AB,1,2,3,4"});
            // Asked again: the unit's answer agrees with its first.
            QCOMPARE(t.written.count("FP1,?"), 2);
            queueLines(t, {"FP1,AB,1,2,3,4"});
            QCOMPARE(messages, 1);
        } else {
            queueLines(t, {"FP1,AB,1,2,3,4"});
            QCOMPARE(messages, 0);
            now += UnitQuestions::kAnswerLimitMs + 1;
            h.checkKeepAlive();
            QCOMPARE(messages, 1);
        }
        QVERIFY(h.isFeatureBitmapValid());
        QCOMPARE(words(h), (QList<quint32>{1, 2, 3, 4}));
        QVERIFY(queueFree);
    }
}

void TestLinkSession::keepAliveSteps()
{
    // Budget 2000 after a good line, +2000 per query, lost after 8000 ms.
    FeedTransport t;
    Y5ProtocolHandler h(&t);
    Y5Timing quick; // its handshakes answered at once
    quick.identifyReplyWaitMs = 0;
    quick.featurePassWaitMs = 0;
    h.setTiming(quick);
    connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived, Qt::DirectConnection);
    qint64 now = 100000;
    h.setClock([&now] { return now; });
    t.linked = true;
    queueLines(t, {"ST1,1"});
    struct Step
    {
        qint64 at;
        bool keep;
        bool query;
    };
    auto run = [&](const QList<Step>& steps, qint64 base) {
        for (const Step& s : steps) {
            now = base + s.at;
            t.written.clear();
            const bool keep = h.checkKeepAlive();
            if (keep != s.keep || t.written.contains("VR1,?") != s.query)
                return QString("at %1 ms: keep %2 query %3").arg(s.at).arg(keep).arg(!t.written.isEmpty());
        }
        return QString();
    };
    QCOMPARE(run({{1999, true, false}, {2000, true, false}, {2001, true, true}, {2300, true, false},
                  {4001, true, true}, {6001, true, true}, {7999, true, false}, {8000, true, false}, {8001, false, false}},
                 100000),
             QString());
    // A good line at any point resets the budget.
    now = 200000;
    queueLines(t, {"ST1,1"});
    QCOMPARE(run({{2500, true, true}, {3000, true, false}}, 200000), QString());
    queueLines(t, {"ST1,2"}); // at 203000
    QCOMPARE(h.keepAliveBudget(), 2000);
    QCOMPARE(run({{1900, true, false}, {2100, true, true}, {8100, false, false}}, 203000), QString());

    // No check while the unit runs its bootloader, while an update or a
    // restore runs, or without a link.
    for (int i = 0; i < 4; ++i) {
        // Identified as its bootloader first, then as its firmware.
        if (i < 2) {
            t.feedAfterNextWrite(frameSentence("VR1,", i == 0 ? "BMS2,0001E240,boot1.0.3" : "BMS2,0001E240,2.1.4.2"));
            bool ledOrCan = false;
            t.linked = false; // a handshake runs before a session
            QVERIFY(h.identifyDevice("/dev/ttyUSB0", ledOrCan));
            QCOMPARE(h.isBootMode(), i == 0);
        }
        h.updateRunning = i == 1;
        h.restoring = i == 2;
        t.linked = i != 3;
        QCOMPARE(run({{20000, true, false}}, 203000), QString());
    }
}

void TestLinkSession::keepAliveRealTimeCadenceAndReconnect()
{
    LinkRig rig;
    QVERIFY(rig.start(true));
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 1, 20000);
    QTRY_VERIFY(rig.handler.isFeatureBitmapValid());
    // The queries of the session's start answered: none of them is still on
    // its way when the unit falls silent.
    QTRY_VERIFY(rig.sim.goodSentences().count("VR1,?") >= 2 && rig.handler.keepAliveSilenceMs() > 300);
    rig.sim.setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("Lost connection to BMS due to keep-alive expiry") == 1, 20000);
    // The unit was asked who it is three times after its last good line
    // before the link was given up (their cadence is bench_pacing's). The
    // program counts from its last good line, which may have come a little
    // before or after the emulator fell silent. The emulator's clock is read
    // first, so the estimate is never later than the line.
    const qint64 simNow = rig.sim.elapsedMs();
    const qint64 lastGood = simNow - rig.handler.keepAliveSilenceMs();
    int queries = 0;
    for (const auto& r : rig.sim.received())
        if (r.good && r.sentence == "VR1,?" && r.ms > lastGood)
            ++queries;
    QVERIFY2(queries >= 3, qPrintable(QString::number(queries)));
    // The loss ended the session; the transport's own loop closed the port.
    QTRY_VERIFY(rig.pump.states.endsWith(0));
    QVERIFY(!rig.comm->linked);
    QVERIFY(!rig.handler.isFeatureBitmapValid());
    QCOMPARE(rig.handler.featureBitmapWordCount(), 0);

    rig.sim.setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 2, 20000);
    QCOMPARE(rig.log.count("Port opened " + rig.portPath) >= 2, true);
}

void TestLinkSession::readErrorClearsSession()
{
    LinkRig rig;
    rig.sim.setFeatureBitmap(0x40, {1, 2, 3, 4});
    QVERIFY(rig.start());
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 1, 20000);
    QVERIFY(rig.handler.isFeatureBitmapValid());
    rig.sim.vanish();
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("Lost connection to BMS due to error receiving data") == 1, 20000);
    // The loss is logged before the transport's loop drops the session.
    QTRY_VERIFY(!rig.handler.isFeatureBitmapValid());
    QCOMPARE(rig.handler.featureBitmapWordCount(), 0);
    // Another unit on the same adapter, with other features.
    rig.sim.setVersion("BMS3", "00000007", "2.3.0");
    rig.sim.setFeatureBitmap(-1, {0xA, 0xB, 0xC, 0xD, 0xE});
    QVERIFY(rig.sim.reappear());
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 2, 20000);
    QCOMPARE(rig.handler.deviceSerial(), QString("00000007"));
    QCOMPARE(words(rig.handler), (QList<quint32>{0xA, 0xB, 0xC, 0xD, 0xE}));
}

void TestLinkSession::bootUnitLinksWithoutKeepAlive()
{
    LinkRig rig;
    qint64 now = 0;
    rig.handler.setClock([&now] { return now; });
    rig.sim.setMode(ControlUnitSim::Mode::Bootloader);
    QVERIFY(rig.start());
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 1, 20000);
    QVERIFY(rig.handler.isBootMode());
    QCOMPARE(rig.handler.deviceVersion(), QString("boot1.0.3"));
    // The feature request is made in boot mode too; the bootloader does not
    // answer it, so it is sent four times.
    QCOMPARE(rig.sentCount("FP1,?"), 4);
    QVERIFY(!rig.handler.isFeatureBitmapValid());
    rig.sim.clearReceived();
    now += 60000;
    QVERIFY(rig.handler.checkKeepAlive());
    QVERIFY(rig.comm->linked);
    QTest::qWait(100);
    QCOMPARE(rig.sentCount("VR1,?"), 0);
}

// When the link asks the unit who it is: after a silence nobody asked
// about, after the firmware's banner, and now and then while lines keep
// coming; never while its own queries do the asking, nor for a probe.
void TestLinkSession::identityIsAsked()
{
    struct Step
    {
        qint64 at;
        const char* line; // received just before the keep-alive step; "" none
        bool query;       // that step asks "VR1,?"
    };
    struct Case
    {
        const char* name;
        QList<Step> steps;
    };
    const QList<Case> cases = {
        {"a line after a silence", {{0, "ST1,1", false}, {1600, "ST1,2", true}, {1700, "", false}}},
        {"a line after a pause as between lines each second", {{0, "ST1,1", false}, {1100, "ST1,2", false}}},
        {"a version reply after a silence", {{0, "ST1,1", false}, {1600, "VR1,BMS2,0001E240,2.1.4.2", false}}},
        {"the keep-alive asked meanwhile",
         {{0, "ST1,1", false}, {2100, "", true}, {2300, "VR1,BMS2,0001E240,2.1.4.2", false}, {3900, "ST1,2", true}}},
        {"the firmware's banner", {{0, "ST1,1", false}, {100, "DB1,Kepo BMS firmware started", true}}},
        // A version reply that names another unit, or another version, is
        // asked about at once; the unit's own is not.
        {"another unit answers the question",
         {{0, "ST1,1", false}, {2100, "", true}, {2200, "VR1,BMS2,0000B002,2.1.4.2", true}, {2300, "", false}}},
        {"another version answers the question",
         {{0, "ST1,1", false}, {2100, "", true}, {2200, "VR1,BMS2,0001E240,", true}, {2300, "", false}}},
        {"another unit, unasked", {{0, "ST1,1", false}, {100, "VR1,BMS2,0000B002,2.1.4.2", true}}},
        {"the unit itself, unasked", {{0, "ST1,1", false}, {100, "VR1,BMS2,0001E240,2.1.4.2", false}}},
        // Answered, and nothing else: a running firmware may send it too.
        {"the bootloader's probe", {{0, "ST1,1", false}, {100, "#?", false}, {400, "", false}, {1000, "", false}}},
        {"lines keep coming",
         {{0, "ST1,1", false}, {1000, "ST1,1", false}, {2000, "ST1,1", false}, {3000, "ST1,1", false},
          {4000, "ST1,1", false}, {4900, "ST1,1", false}, {5000, "", true}, {5900, "ST1,1", false},
          {6800, "ST1,1", false}, {7700, "ST1,1", false}, {8600, "ST1,1", false}, {9500, "ST1,1", false},
          {10000, "", true}}},
    };
    for (const Case& c : cases) {
        qint64 now = 500000;
        LinkedHandler link(now);
        QVERIFY(link.linked);
        for (const Step& step : c.steps) {
            now = 500000 + step.at;
            const QByteArray line(step.line);
            if (line == "#?")
                link.t.feed("#?\r");
            else if (!line.isEmpty())
                link.t.feed(frameSentence(line.left(line.indexOf(',') + 1), line.mid(line.indexOf(',') + 1)));
            link.t.written.clear();
            QVERIFY(link.h.checkKeepAlive());
            QVERIFY2(link.t.written.contains("VR1,?") == step.query,
                     qPrintable(QString("%1, at %2 ms").arg(c.name).arg(step.at)));
        }
    }
}

void TestLinkSession::sessionFollowsTheUnit_data()
{
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("inBootloader");
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QString>("logged");
    QTest::newRow("the same unit") << QStringList{"VR1,BMS2,0001E240,2.1.4.2"} << true << false << QList<int>{}
                                   << "";
    // Another unit's reply ends the session once the answer to the query it
    // brings says the same: one such line may be noise.
    QTest::newRow("another serial number")
        << QStringList{"VR1,BMS2,0000B002,2.1.4.2", "VR1,BMS2,0000B002,2.1.4.2"} << false << false << QList<int>{0}
        << "Another BMS answers on port /dev/ttyUSB0: SN:0000B002 version:2.1.4.2 (linked: SN:0001E240)";
    QTest::newRow("another serial number once")
        << QStringList{"VR1,BMS2,0000B002,2.1.4.2", "VR1,BMS2,0001E240,2.1.4.2"} << true << false << QList<int>{}
        << "";
    QTest::newRow("two other serial numbers")
        << QStringList{"VR1,BMS2,0000B002,2.1.4.2", "VR1,BMS2,0000C003,2.1.4.2"} << true << false << QList<int>{}
        << "";
    QTest::newRow("no serial, a version that does not read")
        << QStringList{"VR1,BMS2,,", "VR1,BMS2,,2.1.4.2", "VR1,BMS2,0001E240,1.x"} << true << false << QList<int>{}
        << "";
    QTest::newRow("the same serial number written otherwise")
        << QStringList{"VR1,BMS2,1E240,2.1.4.2"} << true << false << QList<int>{} << "";
    QTest::newRow("its bootloader") << QStringList{"VR1,BMS2,0001E240,boot1.0.3"} << true << true << QList<int>{1}
                                    << "";
    QTest::newRow("its bootloader, then its firmware")
        << QStringList{"VR1,BMS2,0001E240,boot1.0.3", "VR1,BMS2,0001E240,2.1.4.2"} << true << false
        << QList<int>{1, 1} << "";
    QTest::newRow("other firmware after its bootloader")
        << QStringList{"VR1,BMS2,0001E240,boot1.0.3", "VR1,BMS2,0001E240,2.1.5.0", "VR1,BMS2,0001E240,2.1.5.0"}
        << false << false << QList<int>{1, 0}
        << "The BMS on port /dev/ttyUSB0 answers with version 2.1.5.0 (linked: 2.1.4.2)";
}

// A version reply names the unit that answers: another one, said again in
// the answer to the query it brings, ends the session (the transport
// identifies it anew) and nothing of its replies reaches the queue; the
// unit's own bootloader is shown, not a new session.
void TestLinkSession::sessionFollowsTheUnit()
{
    QFETCH(QStringList, replies);
    QFETCH(bool, linked);
    QFETCH(bool, inBootloader);
    QFETCH(QList<int>, states);
    QFETCH(QString, logged);
    LogCapture log;
    qint64 now = 0;
    LinkedHandler link(now);
    QVERIFY(link.linked);
    // Each reply answers a version query, then a step of the keep-alive
    // loop (which asks when due).
    for (const QString& r : replies) {
        link.h.sendVersionRequest();
        link.t.feed(frameSentence("VR1,", r.mid(4)));
        link.h.checkKeepAlive();
    }
    QCOMPARE(bool(link.t.linked), linked);
    QCOMPARE(link.h.isInBootloader(), inBootloader);
    QVERIFY(!link.h.isBootMode());
    QCOMPARE(link.states, states);
    if (!linked) {
        QCOMPARE(link.h.queuedSentenceCount(), 0);
        QVERIFY2(log.lines().contains(logged), qPrintable(log.lines().join('\n')));
    }
    QCOMPARE(link.h.deviceSerial(), QString("0001E240"));

    // During an update the unit and its bootloader are the updater's.
    if (replies.size() == 1 && !linked) {
        LinkedHandler updating(now);
        updating.h.updateRunning = true;
        updating.h.sendVersionRequest();
        updating.t.feed(frameSentence("VR1,", replies.first().mid(4)));
        QVERIFY(updating.t.linked);
    }
}

void TestLinkSession::onlyAnswersChangeBeliefs_data()
{
    QTest::addColumn<QString>("question"); // the program's, as sent
    QTest::addColumn<QString>("line");     // of the unit, first unasked
    QTest::newRow("features") << "FP1,?" << "FP1,AB,1,2,3,4";
    QTest::newRow("configuration mode") << "CM1,1" << "CM1,01";
    QTest::newRow("CAN configuration mode") << "CM2,?" << "CM2,01,1234";
    QTest::newRow("access level") << "PW1,?" << "PW1,2";
    QTest::newRow("another unit's version") << "VR1,?" << "VR1,BMS2,0000B002,2.1.4.2";
}

// A line that would change what the program believes about the unit (its
// features, configuration mode, access level, who it is) is taken only as
// the answer to the program's own question of that kind: unasked, it is
// logged and reaches nothing that believes it; another unit's version makes
// the program ask. Asked, the same line is the unit's answer.
void TestLinkSession::onlyAnswersChangeBeliefs()
{
    QFETCH(QString, question);
    QFETCH(QString, line);
    LogCapture log;
    qint64 now = 100000;
    LinkedHandler link(now);
    QVERIFY(link.linked);
    const auto feed = [&] { link.t.feed(frameSentence(line.left(4), line.mid(4))); };
    const auto takeQueued = [&] {
        QString s;
        int n = 0;
        while (link.h.getSentence(s))
            ++n;
        return n;
    };

    feed();
    QCOMPARE(takeQueued(), 0);
    QVERIFY2(log.lines().contains("Not asked for, so not taken: " + line), qPrintable(log.lines().join('\n')));
    QVERIFY(!link.h.isFeatureBitmapValid());
    QVERIFY(!link.t.isConfigModeActive());
    QVERIFY(link.t.linked);
    QCOMPARE(link.h.deviceSerial(), QString("0001E240"));
    link.t.written.clear();
    link.h.checkKeepAlive();
    QCOMPARE(link.t.written.contains("VR1,?"), question == "VR1,?");
    if (question == "VR1,?")
        return; // its answers: sessionFollowsTheUnit

    link.h.sendSentence(question.left(4), question.mid(4));
    // A request that changes the unit waits for the unit to say who it is.
    link.t.feed(frameSentence("VR1,", "BMS2,0001E240,2.1.4.2"));
    takeQueued();
    QVERIFY(link.t.written.contains(question.toLatin1()));
    feed();
    QCOMPARE(takeQueued(), 1);
    QCOMPARE(link.h.isFeatureBitmapValid(), question == "FP1,?");
    QCOMPARE(link.t.isConfigModeActive(), question.startsWith("CM"));
    // One answer per question: the same line again is unasked.
    feed();
    QCOMPARE(takeQueued(), 0);
}

void TestLinkSession::writesWaitForTheUnitsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parameters");
    QTest::newRow("a value") << "CF2,0010," << "1E";
    QTest::newRow("a CAN frame") << "CN1," << "00000400,0,0,6,14070A04E803";
    QTest::newRow("a CAN mode request") << "CM2," << "0,1234";
    QTest::newRow("a configuration mode request") << "CM1," << "1";
    QTest::newRow("a reset") << "RS1," << "";
}

// Whatever the program writes waits for the unit to say who it is since it
// was asked for: the version query goes first, the linked unit's answer
// lets the write out, another unit's (said twice) ends the session and the
// write never goes. A query passes at once.
void TestLinkSession::writesWaitForTheUnitsName()
{
    QFETCH(QString, name);
    QFETCH(QString, parameters);
    const QByteArray write = frameSentence(name, parameters);
    for (const bool sameUnit : {true, false}) {
        qint64 now = 100000;
        LinkedHandler link(now);
        QVERIFY(link.linked);
        link.t.written.clear();
        QVERIFY(link.h.sendSentence(name, parameters));
        QCOMPARE(link.t.written, frameSentence("VR1,", "?"));
        QVERIFY(link.h.sendSentence("BB1,", "?")); // queued behind it
        QVERIFY(!link.t.written.contains(write));
        const QString answer = sameUnit ? "BMS2,0001E240,2.1.4.2" : "BMS2,0000B002,2.1.4.2";
        link.t.feed(frameSentence("VR1,", answer));
        if (sameUnit) {
            // (What follows a reset waits until the unit is back.)
            const QByteArray after = name == "RS1," ? QByteArray() : frameSentence("BB1,", "?");
            QCOMPARE(link.t.written, frameSentence("VR1,", "?") + write + after);
            continue;
        }
        now += 400;
        link.h.checkKeepAlive(); // asks again
        link.t.feed(frameSentence("VR1,", answer));
        QVERIFY(!link.t.linked);
        QVERIFY2(!link.t.written.contains(write), link.t.written.constData());
    }
}

// After a reset the gate is closed: a write waits, a poll of another thread
// is not sent, and both only the firmware's answer after its start banner
// ends (its bootloader's answer does not).
void TestLinkSession::nothingReachesARestartingUnit()
{
    LogCapture log;
    qint64 now = 100000;
    LinkedHandler link(now);
    QVERIFY(link.linked);
    link.t.written.clear();
    link.h.sendSentence("RS1,", "");
    link.t.feed(frameSentence("VR1,", "BMS2,0001E240,2.1.4.2"));
    QVERIFY(link.t.written.endsWith(frameSentence("RS1,", "")));
    link.t.written.clear();
    link.h.sendSentence("CF2,0010,", "1E");
    std::thread poller([&link] { link.h.sendSentence("BB1,", "?"); });
    poller.join();
    QCOMPARE(link.t.written, QByteArray());
    QVERIFY(!log.lines().filter("Not sent: BB1,?").isEmpty());
    link.t.feed("#?\r");
    now += 400;
    link.h.checkKeepAlive();
    link.t.feed(frameSentence("VR1,", "BMS2,0001E240,boot1.0.3"));
    QVERIFY(!link.t.written.contains("CF2,0010,1E"));
    link.t.feed(frameSentence("DB1,", "Kepo BMS firmware started"));
    now += 400;
    link.h.checkKeepAlive();
    QVERIFY(link.t.written.endsWith(frameSentence("VR1,", "?")));
    link.t.feed(frameSentence("VR1,", "BMS2,0001E240,2.1.4.2"));
    QVERIFY2(link.t.written.endsWith(frameSentence("CF2,0010,", "1E")), link.t.written.constData());
    QVERIFY(link.t.linked);
}

void TestLinkSession::obsoleteFirmware_data()
{
    QTest::addColumn<int>("reply");
    QTest::newRow("yes: into the bootloader") << int(ScriptedAsker::Yes);
    QTest::newRow("no: the transport stops") << int(ScriptedAsker::No);
    QTest::newRow("never answered: the stop ends the wait") << int(ScriptedAsker::Never);
}

void TestLinkSession::obsoleteFirmware()
{
    QFETCH(int, reply);
    LinkRig rig;
    rig.asker.setReply(ScriptedAsker::Reply(reply));
    rig.sim.setVersion("BMS2", "0001E240", "1.9.3");
    std::atomic<int> question{0};
    connect(&rig.handler, &Y5ProtocolHandler::sigObsoleteFirmwareVersion, this, [&] { ++question; },
            Qt::DirectConnection);
    QVERIFY(rig.start());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.asker.asked().isEmpty(), 20000);
    QCOMPARE(rig.asker.asked().first(), obsoleteFirmwareQuestionText());
    QVERIFY(rig.asker.asked().first().contains("no longer supported,and needs"));
    QCOMPARE(question.load(), 1);

    switch (reply) {
    case ScriptedAsker::Yes:
        // "RS1", "#?" answered with "#", and the next handshake finds the bootloader.
        QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 1, 20000);
        QVERIFY(rig.handler.isBootMode());
        QCOMPARE(rig.handler.deviceVersion(), QString("boot1.0.3"));
        QVERIFY(rig.sentCount("RS1,") >= 1);
        QVERIFY(rig.sim.probeAnswerCount() >= 1);
        QCOMPARE(rig.asker.asked().size(), 1);
        QVERIFY(rig.handler.obsoleteAccepted);
        break;
    case ScriptedAsker::No:
        QTRY_VERIFY_WITH_TIMEOUT(rig.commThread.isFinished(), 20000);
        QVERIFY(rig.comm->isStopRequested());
        QCOMPARE(rig.sentCount("RS1,"), 0);
        QVERIFY(rig.pump.linkStarts() == 0);
        break;
    case ScriptedAsker::Never:
        QTest::qWait(200);
        QVERIFY(rig.commThread.isRunning());
        rig.comm->requestStop();
        QTRY_VERIFY_WITH_TIMEOUT(rig.commThread.isFinished(), 20000);
        QVERIFY(!rig.handler.obsoleteAnswered);
        break;
    }
}

void TestLinkSession::bootModeCheckHearsTheLinkedUnit_data()
{
    QTest::addColumn<QStringList>("answers"); // to the check's writes, one each
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("queries");
    QTest::addColumn<bool>("reset");
    QTest::newRow("its bootloader") << QStringList{"VR1,BMS2,0001E240,boot1.0.3"} << true << 1 << false;
    QTest::newRow("its serial number written otherwise")
        << QStringList{"VR1,BMS2,1E240,boot1.0.3"} << true << 1 << false;
    QTest::newRow("its firmware: reset into the bootloader")
        << QStringList{"VR1,BMS2,0001E240,2.1.4.2"} << false << 4 << true;
    QTest::newRow("another unit's bootloader") << QStringList{"VR1,BMS2,0000B002,boot1.0.3"} << false << 4 << false;
    QTest::newRow("another unit's bootloader, then its own")
        << QStringList{"VR1,BMS2,0000B002,boot1.0.3", "VR1,BMS2,0001E240,boot1.0.3"} << true << 2 << false;
    QTest::newRow("another unit's firmware") << QStringList{"VR1,BMS2,0000B002,2.1.4.2"} << false << 4 << false;
}

// The boot-mode check at an update's start takes only the linked unit's
// version reply: a stray line of another unit neither counts as the unit in
// its bootloader nor makes the check reset the unit.
void TestLinkSession::bootModeCheckHearsTheLinkedUnit()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, result);
    QFETCH(int, queries);
    QFETCH(bool, reset);
    qint64 now = 0;
    LinkedHandler link(now);
    QVERIFY(link.linked);
    // The answers come with the writes: no wait is needed for them.
    Y5Timing timing = link.h.timing();
    timing.bootPassWaitMs = 1;
    timing.probeResetWaitMs = 1;
    timing.probeAnswerWaitMs = 1;
    link.h.setTiming(timing);
    link.h.updateStarting = true;
    link.t.written.clear();
    for (int i = 0; i < answers.size(); ++i)
        answerLines(link.t, {answers.at(i)}, i + 1);
    QCOMPARE(link.h.detectBootMode(), result);
    QCOMPARE(link.t.written.count("VR1,?"), queries);
    QCOMPARE(link.t.written.contains("RS1,"), reset);
}

QTEST_GUILESS_MAIN(TestLinkSession)
#include "tst_linksession.moc"
