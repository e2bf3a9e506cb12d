// The control unit's link keeps XON/XOFF: the unit may pause the program's
// output. An XOFF that no XON follows (line noise while the unit resets, a
// cable plugged in) must not leave the program mute: the output is resumed
// within the same link session and the program polls again. A real pause is
// waited out without a relink, and what waits when a session ends never goes
// into the next one. Whatever holds the output, the main thread never waits
// for it, and the probe answer "#" neither lands inside a sentence nor holds
// the reading. A sentence's pause before it goes out holds that sentence
// alone, never another thread's sentence handed over behind it.
#include "Crc8.h"
#include "LinkRig.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

constexpr char kXoff = 0x13;
constexpr char kXon = 0x11;
constexpr int kTimeoutMs = 30000;

const QString kStallLine = QStringLiteral("Output on port %1 stayed stopped for 3 s: resumed it and dropped the unsent bytes");

// Random bytes holding one XOFF and never an XON.
QByteArray noiseWithXoff()
{
    QRandomGenerator rng(33);
    QByteArray out;
    for (int i = 0; i < 64; ++i) {
        char c = char(rng.bounded(256));
        if (c == kXon || c == kXoff)
            c = 'x';
        out.append(c);
    }
    out[40] = kXoff;
    return out;
}

int repliesTo(const QStringList& lines, const QString& prefix)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

// A transport whose every sentence is written in two parts, with the second
// held back until released: a sentence the unit's XOFF stopped halfway.
class HalfWayTransport : public FeedTransport
{
public:
    ~HalfWayTransport() override { stopOutput(); }
    qint64 write(const char* data, qint64 count) override
    {
        if (count > 1) {
            append(data, count / 2);
            halfWritten = true;
            while (!released)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            data += count / 2;
            count -= count / 2;
        }
        append(data, count);
        return count;
    }
    QByteArray wire() const
    {
        QMutexLocker lock(&mutex_);
        return wire_;
    }
    std::atomic<bool> halfWritten{false};
    std::atomic<bool> released{false};

protected:
    bool writeMayWait() const override { return true; }

private:
    void append(const char* data, qint64 count)
    {
        QMutexLocker lock(&mutex_);
        wire_.append(data, int(count));
    }
    mutable QMutex mutex_;
    QByteArray wire_;
};

// Writes in memory from the output thread, one entry a write.
class RecordingTransport : public FeedTransport
{
public:
    ~RecordingTransport() override { stopOutput(); }
    qint64 write(const char* data, qint64 count) override
    {
        QMutexLocker lock(&mutex_);
        writes_.append(QByteArray(data, int(count)));
        return count;
    }
    QList<QByteArray> writes() const
    {
        QMutexLocker lock(&mutex_);
        return writes_;
    }

protected:
    bool writeMayWait() const override { return true; }

private:
    mutable QMutex mutex_;
    QList<QByteArray> writes_;
};

// The link up and the unit polled every 250 ms, as the Status page does;
// true once it has answered.
bool startPolled(LinkRig& rig, QTimer& poller)
{
    if (!rig.start(true) || !QTest::qWaitFor([&] { return rig.pump.linkStarts() == 1; }, kTimeoutMs))
        return false;
    QObject::connect(&poller, &QTimer::timeout, &poller, [&rig] { rig.handler.sendSentence("PW1,", "?"); });
    poller.start(250);
    return QTest::qWaitFor([&] { return repliesTo(rig.pump.lines, "PW1,") > 0; }, kTimeoutMs);
}

// Raises the stall bound for one test: the held output is not given up.
struct StallBound
{
    explicit StallBound(int ms) { Communicator::setWriteStallMs(ms); }
    ~StallBound() { Communicator::setWriteStallMs(saved); }
    const int saved = Communicator::writeStallMs();
};

} // namespace

class TestOutputStop : public QObject
{
    Q_OBJECT
private slots:
    void xoffWithoutXonDoesNotMuteTheLink_data();
    void xoffWithoutXonDoesNotMuteTheLink();
    void cutSentenceLeavesTheNextWhole();
    void pauseWithinASecondIsWaitedOut();
    void sentenceWaitingAtSessionEndIsNotSentToTheNext();
    void mainThreadHandsOverWithoutALoop();
    void probeAnswerNeverLandsInsideASentence();
    void probeWhileOutputHeldHoldsNoReading();
    void holdKeepsLaterSentencesBack();
    void pauseDelaysItsSentenceAlone_data();
    void pauseDelaysItsSentenceAlone();
};

void TestOutputStop::xoffWithoutXonDoesNotMuteTheLink_data()
{
    QTest::addColumn<QByteArray>("noise");
    QTest::newRow("a lone XOFF") << QByteArray(1, kXoff);
    QTest::newRow("a burst of random bytes") << noiseWithXoff();
}

void TestOutputStop::xoffWithoutXonDoesNotMuteTheLink()
{
    QFETCH(QByteArray, noise);
    LinkRig rig;
    QTimer poller;
    QVERIFY(startPolled(rig, poller));

    // The noise amid the traffic, followed by a good line: once that line is
    // taken, the XOFF before it has stopped the output.
    rig.sim.sendRaw(noise + '\r' + ControlUnitSim::frame("ZZ1,noise"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.pump.lines.contains("ZZ1,noise"), kTimeoutMs);

    // The stop is said, the poll it held is reported as not sent, and after
    // it the polls reach the unit and are answered.
    QTRY_COMPARE_WITH_TIMEOUT(rig.log.count(kStallLine.arg(rig.portPath)), 1, kTimeoutMs);
    // The stop is logged inside the write; the sentence it held is said as
    // not sent once the write returns, a moment later.
    const QString notSent = "Not sent: " + QString::fromLatin1(ControlUnitSim::frame("PW1,?")).trimmed();
    QTRY_VERIFY2_WITH_TIMEOUT(rig.log.lines().contains(notSent), qPrintable(rig.log.lines().join('\n')), kTimeoutMs);
    rig.sim.clearReceived();
    rig.pump.lines.clear();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sim.waitForSentence("PW1,?", 0), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(repliesTo(rig.pump.lines, "PW1,") > 0 && rig.comm->linked, kTimeoutMs);
    poller.stop();
    // Resumed within the session: no relink was needed.
    QCOMPARE(rig.pump.linkStarts(), 1);
}

// The XOFF came inside a sentence and no XON followed: the sentence's head
// reached the unit without its line end, its rest went with the stall. The
// unit refuses the head alone, and the sentences after the stall reach it
// whole.
void TestOutputStop::cutSentenceLeavesTheNextWhole()
{
    LinkRig rig;
    QTimer poller;
    QVERIFY(startPolled(rig, poller));

    const QByteArray head = "PW1,?";
    rig.sim.cutNextLine(QString::fromLatin1(head), head.size(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.log.count(kStallLine.arg(rig.portPath)), 1, kTimeoutMs);
    const auto goodAfterHead = [&] {
        bool cut = false;
        for (const ControlUnitSim::Received& r : rig.sim.received()) {
            cut = cut || (!r.good && r.raw.startsWith(head));
            if (cut && r.good)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(goodAfterHead(), kTimeoutMs);
    poller.stop();
    for (const ControlUnitSim::Received& r : rig.sim.received())
        QVERIFY2(r.good || r.raw == head, r.raw.constData());
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked, kTimeoutMs);
    QCOMPARE(rig.pump.linkStarts(), 1);
}

void TestOutputStop::pauseWithinASecondIsWaitedOut()
{
    LinkRig rig;
    QVERIFY(rig.start(true));
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 1, kTimeoutMs);
    rig.sim.sendRaw(QByteArray(1, kXoff) + ControlUnitSim::frame("ZZ1,pause"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.pump.lines.contains("ZZ1,pause"), kTimeoutMs);

    // A poll while the output is paused waits for the unit.
    rig.sim.clearReceived();
    auto poll = std::async(std::launch::async, [&] { return rig.handler.sendSentence("PW1,", "?"); });
    QTest::qWait(500);
    QVERIFY2(rig.sim.received().isEmpty(), "the output was not paused");
    const qint64 xonAt = rig.sim.elapsedMs();
    rig.sim.sendRaw(QByteArray(1, kXon));

    QVERIFY(poll.get());
    QVERIFY(rig.sim.waitForSentence("PW1,?", kTimeoutMs));
    for (const ControlUnitSim::Received& r : rig.sim.received())
        if (r.sentence == "PW1,?")
            QVERIFY(r.ms >= xonAt);
    QTRY_VERIFY_WITH_TIMEOUT(repliesTo(rig.pump.lines, "PW1,") > 0, kTimeoutMs);
    // Nothing was dropped and the session went on.
    QCOMPARE(rig.log.count(kStallLine.arg(rig.portPath)), 0);
    QCOMPARE(rig.pump.linkStarts(), 1);
    QVERIFY(rig.comm->linked);
}

// A sentence still held by the unit's XOFF when the port goes away (the
// adapter pulled) is reported as not sent, and the next session on the same
// port does not get it.
void TestOutputStop::sentenceWaitingAtSessionEndIsNotSentToTheNext()
{
    LinkRig rig;
    QVERIFY(rig.start());
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 1, kTimeoutMs);
    rig.sim.sendRaw(QByteArray(1, kXoff) + ControlUnitSim::frame("ZZ1,pause"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.pump.lines.contains("ZZ1,pause"), kTimeoutMs);
    // The unit would hold it far longer than it pauses.
    const int stallMs = Communicator::writeStallMs();
    Communicator::setWriteStallMs(600000);
    rig.sim.clearReceived();
    // Handed over from the main thread: the call does not wait for the port.
    QVERIFY(rig.handler.sendSentence("TST1,", "1"));
    QCOMPARE(rig.comm->pendingSentenceCount(), 1);

    rig.sim.vanish();
    const QString notSent = "Not sent: " + QString::fromLatin1(ControlUnitSim::frame("TST1,1")).trimmed();
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.lines().contains(notSent), kTimeoutMs);
    // Said as it is given up, and counted out just after.
    QTRY_COMPARE_WITH_TIMEOUT(rig.comm->pendingSentenceCount(), 0, kTimeoutMs);
    QVERIFY(rig.sim.reappear());
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 2, kTimeoutMs);
    Communicator::setWriteStallMs(stallMs);
    // A sentence of the new session goes out; the old one never did.
    QVERIFY(rig.handler.sendSentence("PW1,", "?"));
    QVERIFY(rig.sim.waitForSentence("PW1,?", kTimeoutMs));
    QVERIFY(!rig.sim.goodSentences().contains("TST1,1"));
}

// No run loop (the transport not started yet, or a port opened by hand):
// a sentence from the main thread is still handed over, not written while
// the unit holds the output.
void TestOutputStop::mainThreadHandsOverWithoutALoop()
{
    QTemporaryDir dir;
    ControlUnitSim sim;
    QVERIFY(sim.start(dir.filePath("ttyBMS0")));
    Communicator comm;
    comm.setPortName(sim.portPath());
    QVERIFY(comm.open());
    comm.configurePort();
    // The line after the XOFF shows it took effect.
    sim.sendRaw(QByteArray(1, kXoff) + ControlUnitSim::frame("ZZ1,held"));
    QByteArray read;
    QTRY_VERIFY_WITH_TIMEOUT((read += comm.readAll()).contains("ZZ1,held"), kTimeoutMs);
    // Far longer than this test waits: a caller that wrote itself would be
    // held here all that time and then told it failed.
    StallBound bound(60000);
    sim.clearReceived();

    QVERIFY(comm.writeSentence(QString::fromLatin1(frameSentence("TST1,", "1"))));
    QCOMPARE(comm.pendingSentenceCount(), 1);
    QVERIFY(sim.received().isEmpty());
    sim.sendRaw(QByteArray(1, kXon));
    QVERIFY(sim.waitForSentence("TST1,1", kTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(comm.pendingSentenceCount(), 0, kTimeoutMs);
}

// The unit probes while a sentence is halfway out: the answer waits for the
// sentence's end, and the reading that met the probe does not wait for it.
void TestOutputStop::probeAnswerNeverLandsInsideASentence()
{
    HalfWayTransport t;
    Y5ProtocolHandler h(&t);
    QObject::connect(&t, &CommunicatorBase::sigDataReceived, &h, &Y5ProtocolHandler::slotDataReceived,
                     Qt::DirectConnection);
    // Whatever fails, the output lets go of the handler before it goes.
    const auto drain = qScopeGuard([&t] {
        t.released = true;
        while (t.pendingSentenceCount() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QVERIFY(h.sendSentence("TST1,", "held halfway"));
    QTRY_VERIFY_WITH_TIMEOUT(t.halfWritten, kTimeoutMs);

    t.feed("#?\r");
    QVERIFY2(!t.wire().contains('#'), t.wire().constData());
    t.released = true;
    QTRY_COMPARE_WITH_TIMEOUT(t.pendingSentenceCount(), 0, kTimeoutMs);
    QCOMPARE(t.wire(), frameSentence("TST1,", "held halfway") + '#');
}

// Through the real port: a probe while the unit holds the output is answered
// once it lets go, never inside the held sentence, and the lines after the probe are
// taken meanwhile.
void TestOutputStop::probeWhileOutputHeldHoldsNoReading()
{
    LinkRig rig;
    QVERIFY(rig.start());
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 1, kTimeoutMs);
    rig.sim.sendRaw(QByteArray(1, kXoff) + ControlUnitSim::frame("ZZ1,pause"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.pump.lines.contains("ZZ1,pause"), kTimeoutMs);
    StallBound bound(600000);
    rig.sim.clearReceived();
    // A query: no write waits for the unit's name, the probe's restart
    // notwithstanding.
    QVERIFY(rig.handler.sendSentence("TST1,", "?"));

    rig.sim.sendProbe();
    rig.sim.sendRaw(ControlUnitSim::frame("ZZ1,after the probe"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.pump.lines.contains("ZZ1,after the probe"), kTimeoutMs);
    QVERIFY(rig.sim.received().isEmpty());

    rig.sim.sendRaw(QByteArray(1, kXon));
    // The answer may go ahead of the sentence when that had not begun (a
    // slow machine), and the link's own queries may follow: what counts is
    // that both arrive and every sentence whole.
    const auto has = [](const QList<ControlUnitSim::Received>& rec, bool probe) {
        return std::any_of(rec.begin(), rec.end(), [probe](const ControlUnitSim::Received& r) {
            return probe ? r.probeAnswer : r.sentence == QLatin1String("TST1,?");
        });
    };
    const bool both = rig.sim.waitUntil(
        [&](const QList<ControlUnitSim::Received>& rec) { return has(rec, true) && has(rec, false); }, kTimeoutMs);
    QStringList seen;
    for (const ControlUnitSim::Received& r : rig.sim.received()) {
        seen << (r.probeAnswer ? QStringLiteral("#") : r.sentence);
        QVERIFY2(r.probeAnswer || r.good, qPrintable(r.sentence));
    }
    QVERIFY2(both, qPrintable(seen.join(QLatin1Char(' '))));
    QCOMPARE(rig.pump.linkStarts(), 1);
}

// A hold (the unit changing its mode) keeps what follows off the wire until
// it is over (bench_pacing times it); then it goes, whole and in order.
void TestOutputStop::holdKeepsLaterSentencesBack()
{
    RecordingTransport t;
    QVERIFY(t.writeSentence("CM1,1,A8\r", 20));
    t.holdOutput(200);
    QVERIFY(t.writeSentence("PW1,?,00\r", 20));
    QTRY_COMPARE_WITH_TIMEOUT(t.pendingSentenceCount(), 0, kTimeoutMs);

    QCOMPARE(t.writes(), (QList<QByteArray>{"CM1,1,A8\r", "PW1,?,00\r"}));
}

// A sentence with a pause (a status poll's, a button's) handed over before
// one without: the second goes out when it is handed over, ahead of the
// first, which waits out its pause (bench_pacing times it). What one thread
// sends keeps its order.
void TestOutputStop::pauseDelaysItsSentenceAlone_data()
{
    QTest::addColumn<bool>("firstFromMain");
    QTest::addColumn<bool>("secondFromMain");
    QTest::addColumn<bool>("secondGoesFirst");
    QTest::newRow("a poll's pause, a read-out query behind it") << false << false << true;
    QTest::newRow("a poll's pause, the user's sentence behind it") << false << true << true;
    QTest::newRow("the user's sentence's pause, a query behind it") << true << false << true;
    QTest::newRow("two of the user's sentences") << true << true << false;
}

void TestOutputStop::pauseDelaysItsSentenceAlone()
{
    QFETCH(bool, firstFromMain);
    QFETCH(bool, secondFromMain);
    QFETCH(bool, secondGoesFirst);
    // Long beside any scheduling delay of a busy machine: the second is
    // handed over well within it.
    constexpr unsigned kPauseMs = 1500;
    LinkRig rig;
    QVERIFY(rig.start());
    QTRY_COMPARE_WITH_TIMEOUT(rig.pump.linkStarts(), 1, kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.comm->pendingSentenceCount(), 0, kTimeoutMs);
    rig.sim.clearReceived();

    // A thread of its own waits for its sentence to be written, as the
    // poller and the parameter loader do; the main thread only hands over.
    std::vector<std::thread> senders;
    const auto send = [&](bool fromMain, const QString& name, const QString& parameters, unsigned pauseMs) {
        if (fromMain) {
            QVERIFY(rig.handler.sendSentence(name, parameters, pauseMs));
            return;
        }
        std::atomic<bool> handedOver{false};
        senders.emplace_back([&rig, &handedOver, name, parameters, pauseMs] {
            // Counted as handed over just before: the call returns only once
            // the sentence is written.
            handedOver = true;
            rig.handler.sendSentence(name, parameters, pauseMs);
        });
        QTRY_VERIFY(handedOver && rig.comm->pendingSentenceCount() > 0);
    };
    const auto joinSenders = qScopeGuard([&senders] {
        for (std::thread& t : senders)
            t.join();
    });
    send(firstFromMain, "BB1", ",?", kPauseMs);
    const int pendingAfterFirst = rig.comm->pendingSentenceCount();
    send(secondFromMain, "CF2,0010,", "?", 0);
    QVERIFY(pendingAfterFirst >= 1);
    QVERIFY(rig.sim.waitForSentence("BB1,?", kTimeoutMs));
    QVERIFY(rig.sim.waitForSentence("CF2,0010,?", kTimeoutMs));

    // The order the unit took them in.
    QStringList order;
    for (const ControlUnitSim::Received& r : rig.sim.received())
        if (r.good && (r.sentence == "BB1,?" || r.sentence == "CF2,0010,?"))
            order << r.sentence;
    QCOMPARE(order, secondGoesFirst ? (QStringList{"CF2,0010,?", "BB1,?"}) : (QStringList{"BB1,?", "CF2,0010,?"}));
}

QTEST_GUILESS_MAIN(TestOutputStop)
#include "tst_outputstop.moc"
