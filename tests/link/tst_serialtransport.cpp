// The real serial transport on a real pty, against the control-unit emulator.
#include "Communicator.h"
#include "DonglePort.h"
#include "FeedTransport.h"
#include "HeldPorts.h"
#include "SimLink.h"
#include "Y5ProtocolHandler.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Emulator, transport in its own thread, handler, and the captured log.
struct Rig : SimLink
{
    LogCapture log;
    // The transport logs until it stops: stop it while the capture lives.
    ~Rig() { stop(); }
};

} // namespace

class TestSerialTransport : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { qunsetenv(kDonglePortVariable); }
    void foundThroughThePortListAndLinked();
    void chosenPortIsTriedOncePerAttempt_data();
    void chosenPortIsTriedOncePerAttempt();
    void entryWithoutPortOpensNothing();
    void portOfAnotherPartIsNeverOpened_data();
    void portOfAnotherPartIsNeverOpened();
    void concurrentSendersNeverInterleave();
    void sentencesOutrunningTheUnitArriveWhole();
    void probeIsAnsweredWithRawHash();
    void corruptedLineIsRejectedNotQueued();
    void vanishedUnitIsRetriedEverySecond();
    void closeFromAnotherThreadIsLeftToTheLoop();
    void canJobsKeepTheirTurnsWhileBytesStream();
};

void TestSerialTransport::foundThroughThePortListAndLinked()
{
    Rig rig;
    rig.sim.setVersion("BMS2", "0001E240", "2.1.4.2");
    QVERIFY(rig.start());
    QVERIFY(rig.entry.endsWith(" - USB Serial Port"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, 20000);
    QVERIFY(rig.sim.waitForSentence("VR1,?", 1000));
    QCOMPARE(rig.handler.deviceKind(), QString("BMS2"));
    QCOMPARE(rig.handler.deviceSerial(), QString("0001E240"));
    QCOMPARE(rig.handler.deviceVersion(), QString("2.1.4.2"));
    QVERIFY(!rig.handler.isBootMode());
    QTRY_VERIFY(rig.log.count("Connected to BMS on port " + rig.portPath) == 1);
    QVERIFY(rig.log.lines().contains("Connected to BMS2 SN:0001E240 version:2.1.4.2 on " + rig.portPath));
    QVERIFY(rig.log.lines().contains("Port opened " + rig.portPath));
    // The transport keeps the bare name of the port in use.
    QCOMPARE(rig.comm->portName(), rig.portPath);
}

void TestSerialTransport::chosenPortIsTriedOncePerAttempt_data()
{
    QTest::addColumn<int>("listing");
    QTest::newRow("listed through the variable") << int(Rig::Listed);
    QTest::newRow("not listed by the system") << int(Rig::Unlisted);
    QTest::newRow("auto-connection") << int(Rig::AutoConnect);
}

void TestSerialTransport::chosenPortIsTriedOncePerAttempt()
{
    QFETCH(int, listing);
    Rig rig;
    QVERIFY(rig.start(Rig::Listing(listing)));
    // The link is up a moment before its line is logged.
    QTRY_COMPARE_WITH_TIMEOUT(rig.log.count("Connected to BMS on port " + rig.portPath), 1, 20000);
    QCOMPARE(rig.log.count("Trying to connect on port " + rig.portPath), 1);
}

void TestSerialTransport::entryWithoutPortOpensNothing()
{
    LogCapture log;
    Communicator comm;
    Y5ProtocolHandler handler(&comm);
    comm.setProtocolHandler(&handler);
    QSignalSpy states(&comm, &CommunicatorBase::sigStatusChanged);
    for (const QString& entry : {QString(), QString(" - USB Serial Port")}) {
        comm.selectPort(entry);
        states.clear();
        QVERIFY(!comm.connectToBms());
        QCOMPARE(states.size(), 1);
        QCOMPARE(states.at(0).at(0).toInt(), 0);
    }
    QVERIFY(log.lines().filter("Trying to connect").isEmpty());
}

void TestSerialTransport::portOfAnotherPartIsNeverOpened_data()
{
    QTest::addColumn<bool>("dongle");
    QTest::newRow("the BLE dongle") << true;
    QTest::newRow("held by the display unit") << false;
}

// Chosen by hand all the same: nothing is written to it until it is free.
void TestSerialTransport::portOfAnotherPartIsNeverOpened()
{
    QFETCH(bool, dongle);
    Rig rig;
    const QString path = rig.dir.filePath("ttyBMS0");
    HeldPort displayUnit(PortHolder::DisplayUnit);
    if (dongle)
        qputenv(kDonglePortVariable, path.toLocal8Bit());
    else
        displayUnit.hold(path);
    QVERIFY(rig.start(Rig::Unlisted));
    const QString refusal = dongle ? "Cannot open port " + path + ": it is the Bluetooth dongle"
                                   : "Cannot open port " + path + " Held by the display unit 16";
    // Refused again at the next attempt.
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.count(refusal) >= 2, 20000);
    QVERIFY(rig.sim.received().isEmpty());
    QVERIFY(!rig.comm->linked);

    qunsetenv(kDonglePortVariable);
    displayUnit.release();
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, 20000);
}

void TestSerialTransport::concurrentSendersNeverInterleave()
{
    Rig rig;
    QVERIFY(rig.start());
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, 20000);
    constexpr int kThreads = 3, kEach = 1000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&rig, t] {
            for (int i = 0; i < kEach; ++i)
                rig.handler.sendSentence("TS1,", QStringLiteral("%1,%2,payload-%3").arg(t).arg(i).arg(i * 7919), 0);
        });
    for (auto& s : senders)
        s.join();
    const auto countTs1 = [](const QList<ControlUnitSim::Received>& rec) {
        int n = 0;
        for (const auto& r : rec)
            n += r.raw.startsWith("TS1") ? 1 : 0;
        return n;
    };
    QVERIFY(rig.sim.waitUntil([&](const QList<ControlUnitSim::Received>& rec) { return countTs1(rec) >= kThreads * kEach; },
                              30000));
    QSet<QString> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            expected.insert(QStringLiteral("TS1,%1,%2,payload-%3").arg(t).arg(i).arg(i * 7919));
    QSet<QString> got;
    for (const auto& r : rig.sim.received()) {
        if (!r.raw.startsWith("TS1"))
            continue;
        QVERIFY2(r.good, r.raw.constData());
        got.insert(r.sentence);
    }
    QCOMPARE(got, expected);
}

// The unit takes nothing in a while, as a line that fills its buffer: the
// port then takes part of a sentence, or none. Each sentence still reaches
// the unit once, whole and in order, once it takes bytes again.
void TestSerialTransport::sentencesOutrunningTheUnitArriveWhole()
{
    Rig rig;
    QVERIFY(rig.start());
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, 20000);
    const int stallMs = Communicator::writeStallMs();
    const auto restore = qScopeGuard([stallMs] { Communicator::setWriteStallMs(stallMs); });
    Communicator::setWriteStallMs(60000);
    rig.sim.setReadingStopped(true);
    // Sent until the port takes no more and the rest waits, whatever the
    // pseudo-terminal holds (some 20 kB here); the line that found the
    // port full was taken in part, or not at all.
    QStringList sent;
    const auto send = [&] {
        sent << QStringLiteral("TS1,%1,xxxxx").arg(sent.size());
        rig.handler.sendSentence("TS1,", sent.last().mid(4), 0);
    };
    while (rig.comm->pendingSentenceCount() == 0 && sent.size() < 100000)
        send();
    for (int i = 0; i < 50; ++i)
        send();
    QVERIFY(rig.comm->pendingSentenceCount() > 0);
    rig.sim.setReadingStopped(false);
    const auto received = [&rig] {
        QStringList lines;
        for (const auto& r : rig.sim.received())
            if (r.raw.startsWith("TS1"))
                lines << (r.good ? r.sentence : QString::fromLatin1(r.raw));
        return lines;
    };
    QTRY_VERIFY_WITH_TIMEOUT(received().size() >= sent.size(), 30000);
    QCOMPARE(received(), sent);
}

void TestSerialTransport::probeIsAnsweredWithRawHash()
{
    Rig rig;
    QVERIFY(rig.start());
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, 20000);
    rig.sim.sendProbe();
    QVERIFY(rig.sim.waitUntil([](const QList<ControlUnitSim::Received>& rec) {
        for (const auto& r : rec)
            if (r.probeAnswer)
                return true;
        return false;
    }, 3000));
    QCOMPARE(rig.sim.probeAnswerCount(), 1);
    QTRY_VERIFY(rig.log.lines().contains("x>#?<x"));
}

void TestSerialTransport::corruptedLineIsRejectedNotQueued()
{
    Rig rig;
    QVERIFY(rig.start());
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, 20000);
    rig.sim.setSplitReplies(40); // each reply in two writes
    rig.sim.corruptNextReplies(1);
    rig.sim.reply("ST1,42");
    rig.sim.reply("ST1,43");
    const QString bad = "x>" + QString::fromLatin1(ControlUnitSim::frame("ST1,42", true).chopped(1)) + "<x";
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.lines().contains("ST1,43"), 20000);
    QVERIFY(rig.log.lines().contains(bad));
    QStringList queued;
    QString s;
    while (rig.handler.getSentence(s))
        queued << s;
    QVERIFY(queued.contains("ST1,43"));
    for (const QString& q : queued)
        QVERIFY2(!q.startsWith("ST1,42"), qPrintable(q));
}

void TestSerialTransport::vanishedUnitIsRetriedEverySecond()
{
    Rig rig;
    QVERIFY(rig.start());
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, 20000);
    rig.sim.vanish();
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("Lost connection to BMS due to error receiving data") == 1, 20000);
    QVERIFY(!rig.comm->linked);

    // Attempts follow while the unit is away, each failing to open the port
    // (their cadence is bench_pacing's).
    const QString attempt = "Trying to connect on port " + rig.portPath;
    const int before = rig.log.count(attempt);
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.count(attempt) - before >= 4, 20000);
    QVERIFY(rig.log.lines().filter("Cannot open port " + rig.portPath).size() >= 3);
    QCOMPARE(rig.log.count("Lost connection to BMS due to error receiving data"), 1);

    rig.sim.clearReceived();
    QVERIFY(rig.sim.reappear());
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, 20000);
    QVERIFY(rig.sim.waitForSentence("VR1,?", 20000));
    // The link is up a moment before its line is logged.
    QTRY_COMPARE_WITH_TIMEOUT(rig.log.count("Connected to BMS on port " + rig.portPath), 2, 20000);
}

void TestSerialTransport::closeFromAnotherThreadIsLeftToTheLoop()
{
    Rig rig;
    QVERIFY(rig.start());
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, 20000);
    // Senders keep writing while another thread asks for the port to close.
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending)
            rig.handler.sendSentence("TS1,", "x", 1);
    });
    rig.comm->close();
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("Lost connection to BMS due to error receiving data") == 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.count("Connected to BMS on port " + rig.portPath) == 2, 20000);
    sending = false;
    sender.join();
}

// Received bytes wake the loop at once: every line of a steady stream
// reaches the handler, and the CAN jobs still get their turns meanwhile
// (how often is bench_pacing's to show).
void TestSerialTransport::canJobsKeepTheirTurnsWhileBytesStream()
{
    Rig rig;
    std::atomic<int> turns{0};
    connect(rig.comm, &CommunicatorBase::sigCanProcess, this, [&] { ++turns; }, Qt::DirectConnection);
    QVERIFY(rig.start());
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, 20000);
    const int before = rig.handler.queuedSentenceCount();
    const int turnsBefore = turns;
    for (int i = 0; i < 100; ++i) {
        rig.sim.reply("ST1,1");
        QThread::msleep(2); // a steady stream of lines
    }
    // The unit may answer an identity query meanwhile: at least the 100.
    QTRY_VERIFY_WITH_TIMEOUT(rig.handler.queuedSentenceCount() >= before + 100, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(turns > turnsBefore + 2, 20000);
    rig.stop();
}

QTEST_GUILESS_MAIN(TestSerialTransport)
#include "tst_serialtransport.moc"
