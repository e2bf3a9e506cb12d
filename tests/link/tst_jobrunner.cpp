// Every job that writes to the unit runs through the job runner: a job of
// each shape (values the unit echoes; values inside its configuration mode;
// lines it does not answer, inside the mode) is cut at each point (before
// the mode request, after it, among the values, before the leave) by each
// kind of cut (the cable pulled, moved to another unit with no break, or
// after a break of 200 ms or 1 s, the unit starting again), and run against a
// unit that answers 1.5 s late. A job of values into a unit the link keeps
// for it (the restore after an update, which asks who answers itself) is cut
// among its values the same ways. The two units' records are the witness:
// nothing reaches the other unit across a break, no more than a round of
// questions with no break; the unit is out of its configuration mode once it
// answers again; the one box says what the records hold.
#include "Communicator.h"
#include "EmulatedUnit.h"
#include "JobRunner.h"
#include "PortRelay.h"
#include "RigWait.h"
#include "SimLink.h"
#include "Y5ProtocolHandler.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

constexpr int kTimeoutMs = 40000;
constexpr int kValues = 12;
const QString kFirst = QStringLiteral("0001E240");  // 123456
const QString kSecond = QStringLiteral("0001E241"); // 123457

enum class Shape
{
    Values,     // values the unit echoes, no mode
    ModeValues, // the same inside the configuration mode
    ModeSends,  // lines the unit does not answer, inside the mode
    KeptValues, // values into a unit the link keeps for the job; one it does not take is passed over
};
enum class Cut
{
    BeforeMode, // the cable moves or is pulled just before the job starts
    AfterMode,  // ...once the mode request has reached the unit
    Middle,     // ...once half the values have
    BeforeLeave // ...once the last value has
};
enum class Kind
{
    Pull,
    NoBreak,
    Break200,
    Break1000,
    Restart,
    Slow, // no cut: the unit answers 1.5 s late
};

Job jobOf(Shape shape, int values)
{
    Job job;
    job.name = QStringLiteral("the test job");
    job.keptText = QStringLiteral("Kept for the BMS SN %1.");
    const bool mode = shape == Shape::ModeValues || shape == Shape::ModeSends;
    job.unitKept = shape == Shape::KeptValues;
    job.goesOnUnconfirmed = shape == Shape::KeptValues;
    if (mode)
        job.steps << JobStep::enterMode();
    for (int i = 0; i < values; ++i) {
        if (shape == Shape::ModeSends)
            job.steps << JobStep::send(QStringLiteral("SR1,"),
                                       QStringLiteral("%1,0000000%2,00,00000000").arg(i, 2, 16, QChar('0')).arg(i % 10),
                                       QStringLiteral("statistic %1").arg(i));
        else
            job.steps << JobStep::write(quint16(0x2540 + 2 * i), quint32(3000 + i), QStringLiteral("value %1").arg(i));
    }
    if (mode)
        job.steps << JobStep::leaveMode();
    return job;
}

// The lines of the job a unit received.
QStringList jobLines(const ControlUnitSim& unit)
{
    return unit.goodSentences().filter(QRegularExpression("^(CF2,25[4-5][0-9A-F],[0-9A-F]{4}$|SR1,|CM1,)"));
}

QStringList valueLines(const ControlUnitSim& unit)
{
    return unit.goodSentences().filter(QRegularExpression("^(CF2,25[4-5][0-9A-F],[0-9A-F]{4}$|SR1,)"));
}

// The line the cut waits for: the mode request, or the value half way or
// last.
QByteArray cutPrefix(Shape shape, Cut cut)
{
    const int index = cut == Cut::Middle ? kValues / 2 - 1 : kValues - 1;
    switch (cut) {
    case Cut::BeforeMode:
        return QByteArray();
    case Cut::AfterMode:
        return "CM1,1";
    case Cut::Middle:
    case Cut::BeforeLeave:
        return shape == Shape::ModeSends ? QStringLiteral("SR1,%1,").arg(index, 2, 16, QChar('0')).toLatin1()
                                         : QStringLiteral("CF2,%1,").arg(0x2540 + 2 * index, 4, 16, QChar('0')).toUpper().toLatin1();
    }
    return QByteArray();
}

EmulatedUnit::Options unitOptions(const QString& serial)
{
    EmulatedUnit::Options o;
    o.serial = serial;
    return o;
}

// Two emulated units behind one cable, the real transport and the
// handler's keep-alive on the cable's port, and the runner told every line
// as the window's pump tells it.
struct Bench
{
    QTemporaryDir dir;
    EmulatedUnit first{unitOptions(kFirst)};
    EmulatedUnit second{unitOptions(kSecond)};
    PortRelay cable;
    Communicator* comm = new Communicator;
    Y5ProtocolHandler handler{comm};
    QThread commThread;
    QThread keepAlive;
    JobRunner runner;
    QObject pumpContext;

    bool start(bool kept)
    {
        if (!first.start(dir.filePath("unitA")) || !second.start(dir.filePath("unitB"))
            || !cable.start({first.cu().portPath(), second.cu().portPath()}, dir.filePath("ttyUSB0")))
            return false;
        cable.plugInto(0);
        runner.setHandler([this] { return &handler; });
        QObject::connect(
            comm, &CommunicatorBase::sigReceivedSentence, &pumpContext,
            [this] {
                QString line;
                while (handler.getSentence(line))
                    runner.takeLine(line);
            },
            Qt::QueuedConnection);
        QString entry;
        if (!SimLink::startTransport(comm, handler, commThread, cable.portPath(), SimLink::Listed, &entry))
            return false;
        keepAlive.setObjectName("Y5 Handler Thread");
        QObject::connect(&keepAlive, &QThread::started, [this] { handler.run(); });
        keepAlive.start();
        if (!linkedToFirst())
            return false;
        // The update's restore holds the link: it watches no other unit.
        if (kept) {
            handler.armRestore(kFirst.toUInt(nullptr, 16));
            comm->restoreHold = true;
        }
        return true;
    }
    // A job of values started with the unit's replies held: true once the
    // first value is out, its echo held.
    bool startValuesFirstEchoHeld(bool& ended, JobLedger& ledger)
    {
        if (!start(false))
            return false;
        first.cu().clearReceived();
        first.cu().setRepliesHeld(true);
        if (!runner.start(jobOf(Shape::Values, kValues), [&ended, &ledger](const JobLedger& l) {
                ledger = l;
                ended = true;
            }))
            return false;
        return testkit::waitFor(
            "the first value out", [this] { return runner.ledger().marks.value(0) == JobLedger::Mark::Sent; },
            kTimeoutMs, [this] { return testkit::lastReceived(first.cu()); });
    }
    // The link up, on the first unit.
    bool linkedToFirst()
    {
        return testkit::waitFor({{"the link up", [this] { return handler.isConnected(); }},
                                 {"the first unit linked", [this] { return handler.deviceSerial() == kFirst; }}},
                                testkit::kRigWaitMs, [this] { return testkit::lastReceived(first.cu()); });
    }
    ~Bench()
    {
        handler.requestStop();
        comm->requestStop();
        keepAlive.quit();
        keepAlive.wait(10000);
        SimLink::stopTransport(comm, commThread);
        delete comm;
    }
    void cutNow(Kind kind)
    {
        switch (kind) {
        case Kind::Pull: cable.plugInto(-1); break;
        case Kind::NoBreak: cable.moveTo(1, 0); break;
        case Kind::Break200: cable.moveTo(1, 200); break;
        case Kind::Break1000: cable.moveTo(1, 1000); break;
        case Kind::Restart: first.cu().restart(); break;
        case Kind::Slow: break;
        }
    }
    void cutAfter(Kind kind, const QByteArray& prefix)
    {
        switch (kind) {
        case Kind::Pull: cable.leaveAfter(prefix, 1, -1, 0); break;
        case Kind::NoBreak: cable.leaveAfter(prefix, 1, 1, 0); break;
        case Kind::Break200: cable.leaveAfter(prefix, 1, 1, 200); break;
        case Kind::Break1000: cable.leaveAfter(prefix, 1, 1, 1000); break;
        case Kind::Restart: first.cu().restartOnNext(QString::fromLatin1(prefix)); break;
        case Kind::Slow: break;
        }
    }
};

const char* shapeName(Shape s)
{
    switch (s) {
    case Shape::Values: return "values";
    case Shape::ModeValues: return "modeValues";
    case Shape::ModeSends: return "modeSends";
    case Shape::KeptValues: return "keptValues";
    }
    return "";
}
const char* cutName(Cut c)
{
    return c == Cut::BeforeMode ? "beforeMode" : c == Cut::AfterMode ? "afterMode" : c == Cut::Middle ? "middle"
                                                                                                        : "beforeLeave";
}
const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Pull: return "pull";
    case Kind::NoBreak: return "noBreak";
    case Kind::Break200: return "break200";
    case Kind::Break1000: return "break1000";
    case Kind::Restart: return "restart";
    case Kind::Slow: return "slow";
    }
    return "";
}

// A number the box gives after the words before it.
int numberAfter(const QString& text, const QString& before)
{
    const QRegularExpressionMatch m = QRegularExpression(QRegularExpression::escape(before) + "(\\d+)").match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(Cut)
Q_DECLARE_METATYPE(Kind)

class TestJobRunner : public QObject
{
    Q_OBJECT
private slots:
    void cutJob_data();
    void cutJob();
    void noJobStartsBeforeTheLastEndIsTold();
    void nextValueGoesAsTheEchoArrives();
    void echoHeardBeforeAPullCounts();
};

void TestJobRunner::cutJob_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<Cut>("cut");
    QTest::addColumn<Kind>("kind");
    for (Shape shape : {Shape::Values, Shape::ModeValues, Shape::ModeSends, Shape::KeptValues}) {
        for (Cut cut : {Cut::BeforeMode, Cut::AfterMode, Cut::Middle, Cut::BeforeLeave}) {
            if ((shape == Shape::Values || shape == Shape::KeptValues) && (cut == Cut::AfterMode))
                continue; // no mode to cut after
            for (Kind kind : {Kind::Pull, Kind::NoBreak, Kind::Break200, Kind::Break1000, Kind::Restart})
                QTest::addRow("%s-%s-%s", shapeName(shape), cutName(cut), kindName(kind)) << shape << cut << kind;
        }
        QTest::addRow("%s-slow", shapeName(shape)) << shape << Cut::Middle << Kind::Slow;
    }
}

void TestJobRunner::cutJob()
{
    QFETCH(Shape, shape);
    QFETCH(Cut, cut);
    QFETCH(Kind, kind);
    Bench b;
    QVERIFY(b.start(shape == Shape::KeptValues));
    if (kind == Kind::Slow)
        b.first.cu().setReplyDelay(1500);
    b.first.cu().clearReceived();
    b.second.cu().clearReceived();
    if (cut == Cut::BeforeMode)
        b.cutNow(kind);
    else
        b.cutAfter(kind, cutPrefix(shape, cut));

    // A unit that answers late takes seconds a value: a few are enough.
    constexpr int kSlowValues = 3;
    const Job job = jobOf(shape, kind == Kind::Slow ? kSlowValues : kValues);
    bool ended = false;
    JobLedger ledger;
    QVERIFY(b.runner.start(job, [&](const JobLedger& l) {
        ledger = l;
        ended = true;
    }));
    QVERIFY(testkit::waitFor("the job's end", [&] { return ended; }, kTimeoutMs,
                             [&b] { return testkit::lastReceived(b.first.cu()); }));
    const QString box = ledger.text();
    if (qEnvironmentVariableIsSet("JOB_DEBUG"))
        qInfo().noquote() << box << "\nFIRST:" << b.first.cu().goodSentences().join(' ') << "\nSECOND:"
                          << b.second.cu().goodSentences().join(' ');
    const QStringList firstGot = valueLines(b.first.cu());
    const QStringList secondGot = jobLines(b.second.cu());
    const bool moved = kind == Kind::NoBreak || kind == Kind::Break200 || kind == Kind::Break1000;

    if (kind == Kind::Slow) {
        QVERIFY2(ledger.isDone(), qPrintable(box));
        // Each at least once (a value asked about again may go twice).
        QCOMPARE(QSet<QString>(firstGot.cbegin(), firstGot.cend()).size(), kSlowValues);
        // A late echo confirms its value: none is passed over as not taken.
        if (shape == Shape::KeptValues)
            QCOMPARE(ledger.count(JobLedger::Mark::Confirmed, JobStep::Kind::Write), kSlowValues);
        QVERIFY(!b.first.cu().configMode());
        return;
    }
    // A cut before the last value went may still let the job end whole
    // when the cut came after it; every other row ends early, in one box.
    // A kept unit that starts again is still the one the job is for.
    const bool wholeBeforeCut = (cut == Cut::BeforeLeave && (shape == Shape::Values || shape == Shape::KeptValues))
                                || (shape == Shape::KeptValues && kind == Kind::Restart);
    if (!wholeBeforeCut || !ledger.isDone()) {
        QVERIFY2(!ledger.isDone(), "the cut job passed for done");
        QVERIFY(!box.isEmpty());
        QVERIFY2(box.startsWith("The test job stopped: ") || box.startsWith("The test job was not started"),
                 qPrintable(box));
    }

    // What reached the other unit: nothing across a break, no more than a
    // round of questions with no break; and what the box says of it is true.
    if (kind == Kind::Break200 || kind == Kind::Break1000)
        QVERIFY2(secondGot.isEmpty(), qPrintable(secondGot.join(' ') + "\n" + box));
    if (kind == Kind::NoBreak) {
        const int bound = shape == Shape::ModeSends    ? 1
                          : shape == Shape::KeptValues ? JobRunner::kKeptWritesPerQuestion + 1
                                                       : Y5ProtocolHandler::ConfirmedRun::kWritesPerQuestion + 1;
        QVERIFY2(valueLines(b.second.cu()).size() <= bound, qPrintable(secondGot.join(' ')));
    }
    if (box.contains("Nothing of it reached the BMS SN 123457"))
        QVERIFY2(secondGot.isEmpty(), qPrintable(secondGot.join(' ') + "\n" + box));
    const int mayHave =
        numberAfter(box, "The BMS SN 123457 may have taken what was sent after the BMS SN 123456 last said who it is: ");
    if (mayHave >= 0)
        QVERIFY2(valueLines(b.second.cu()).size() <= mayHave, qPrintable(secondGot.join(' ') + "\n" + box));
    if (!secondGot.isEmpty())
        QVERIFY2(box.contains("The BMS SN 123457 may have taken"), qPrintable(secondGot.join(' ') + "\n" + box));
    if (moved && !ledger.isDone()) {
        QCOMPARE(int(ledger.end), int(JobLedger::End::OtherUnit));
        QVERIFY2(box.contains("another BMS, SN 123457"), qPrintable(box));
    }
    if (kind == Kind::Pull)
        QVERIFY2(box.contains("the link to the BMS SN 123456 was lost"), qPrintable(box));
    if (kind == Kind::Restart && !ledger.isDone())
        QVERIFY2(box.contains("started again"), qPrintable(box));

    // The box's count of values is the first unit's record, give or take
    // the one value on the wire when the cut came.
    if (shape != Shape::ModeSends && !ledger.isDone()) {
        const int confirmed = numberAfter(box, "The BMS SN 123456 confirmed ");
        if (confirmed >= 0) {
            QVERIFY2(confirmed <= firstGot.size(), qPrintable(box + "\n" + firstGot.join(' ')));
            if (!moved || kind != Kind::NoBreak)
                QVERIFY2(firstGot.size() <= confirmed + 1, qPrintable(box + "\n" + firstGot.join(' ')));
        }
    }
    if (shape == Shape::ModeSends && !ledger.isDone()) {
        // One handed over as the job ended may have gone out unseen.
        const int got = firstGot.size() + valueLines(b.second.cu()).size();
        const int said = box.contains("None of its values was sent.") ? 0 : numberAfter(box, "\n\n");
        const bool onePerhaps = box.contains("and one more may have been");
        QVERIFY2(said == got || (onePerhaps && said + 1 == got), qPrintable(box + "\n" + firstGot.join(' ')));
    }

    // Once it answers again, the first unit is out of its configuration
    // mode, and the other unit never entered it.
    if (kind != Kind::Restart) {
        b.cable.plugInto(0);
        QVERIFY(b.linkedToFirst());
    }
    QVERIFY(testkit::waitFor("the first unit out of its configuration mode", [&b] { return !b.first.cu().configMode(); },
                             testkit::kRigWaitMs, [&b] { return testkit::lastReceived(b.first.cu()); }));
    QVERIFY(!b.second.cu().configMode());
}

// A job that ends at once (no unit linked) holds the runner until its end
// is told: a second job started in between would have its own end lost.
void TestJobRunner::noJobStartsBeforeTheLastEndIsTold()
{
    JobRunner runner;
    int ends = 0;
    QVERIFY(runner.start(jobOf(Shape::Values, 1), [&](const JobLedger& l) {
        QCOMPARE(int(l.end), int(JobLedger::End::NotLinked));
        ++ends;
    }));
    QVERIFY(runner.isRunning());
    QVERIFY(!runner.start(jobOf(Shape::Values, 1), [&](const JobLedger&) { ends += 10; }));
    QTRY_COMPARE(ends, 1);
    QVERIFY(!runner.isRunning());
}

// The next value goes as the unit's echo of the one before reaches the
// program, not after the window's next turn: a busy window does not slow a
// long run of values down.
void TestJobRunner::nextValueGoesAsTheEchoArrives()
{
    Bench b;
    bool ended = false;
    JobLedger ledger;
    // The first value is out, its echo held by the unit.
    QVERIFY(b.startValuesFirstEchoHeld(ended, ledger));
    // The window takes no turn from here until the second value is in.
    b.first.cu().setRepliesHeld(false);
    QElapsedTimer waited;
    waited.start();
    while (valueLines(b.first.cu()).size() < 2 && waited.elapsed() < kTimeoutMs)
        QThread::msleep(2);
    QVERIFY2(valueLines(b.first.cu()).size() >= 2, qPrintable(valueLines(b.first.cu()).join(' ')));

    QVERIFY(testkit::waitFor("the job's end", [&] { return ended; }, kTimeoutMs,
                             [&b] { return testkit::lastReceived(b.first.cu()); }));
    QVERIFY2(ledger.isDone(), qPrintable(ledger.text()));
    QCOMPARE(ledger.count(JobLedger::Mark::Confirmed, JobStep::Kind::Write), kValues);
    const QStringList got = valueLines(b.first.cu());
    QCOMPARE(QSet<QString>(got.cbegin(), got.cend()).size(), kValues);
}

// The window starved while the unit echoed a value and the next went on
// that echo; the cable then pulled: the end counts what the unit echoed
// and what went, though the window never took the echo in.
void TestJobRunner::echoHeardBeforeAPullCounts()
{
    Bench b;
    bool ended = false;
    JobLedger ledger;
    // The first value is out, its echo held by the unit.
    QVERIFY(b.startValuesFirstEchoHeld(ended, ledger));
    const quint64 session = b.handler.linkSession();
    // The cable goes as the second value reaches the unit: its echo never comes back.
    b.cable.leaveAfter("CF2,2542,", 1);
    // The window takes no turn from here until the link's end is known.
    b.first.cu().setRepliesHeld(false);
    QElapsedTimer waited;
    waited.start();
    while (b.handler.linkSession() == session && waited.elapsed() < kTimeoutMs)
        QThread::msleep(5);
    QVERIFY2(b.handler.linkSession() != session, qPrintable(valueLines(b.first.cu()).join(' ')));

    QVERIFY(testkit::waitFor("the job's end", [&] { return ended; }, kTimeoutMs,
                             [&b] { return testkit::lastReceived(b.first.cu()); }));
    QCOMPARE(int(ledger.end), int(JobLedger::End::LinkLost));
    QCOMPARE(valueLines(b.first.cu()).size(), 2);
    QVERIFY2(ledger.marks.value(0) == JobLedger::Mark::Confirmed, qPrintable(ledger.text()));
    QVERIFY2(ledger.marks.value(1) == JobLedger::Mark::Sent, qPrintable(ledger.text()));
}

QTEST_MAIN(TestJobRunner)
#include "tst_jobrunner.moc"
