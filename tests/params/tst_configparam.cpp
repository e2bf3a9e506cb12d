// The configuration parameter's value rules and the "CF2" reply wait that the
// configuration page and the loader share.

#include "ConfigParam.h"
#include "ParamReplyWait.h"

#include <chrono>

#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <thread>

class TestConfigParam : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void mergeUnderMask_data();
    void mergeUnderMask();
    void limits_data();
    void limits();
    void replyLine_data();
    void replyLine();
    void replyWait_data();
    void replyWait();
    void replyFromAnotherThreadEndsTheWait();
    void stopEndsTheWait();
    void waitInTheReplyHandlersThread();
    void pollWithoutBlocking_data();
    void pollWithoutBlocking();
};

void TestConfigParam::defaults()
{
    ConfigParam p;
    QCOMPARE(p.bitMask, 0xFFFFFFFFu);
    QCOMPARE(p.rawMinimum, 0u);
    QCOMPARE(p.rawMaximum, 0xFFFFFFFFu);
    QCOMPARE(p.featureId, -1);
    QCOMPARE(p.editState, 0);
    QCOMPARE(p.paramId(), -1);
    ConfigParamSlot slot;
    slot.id = 0x1608;
    p.slot = &slot;
    QCOMPARE(p.paramId(), 0x1608);
}

void TestConfigParam::mergeUnderMask_data()
{
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("record");
    QTest::addColumn<uint>("editor");
    QTest::addColumn<uint>("merged");
    QTest::newRow("all bits") << 0xFFFFFFFFu << 0x12345678u << 0xCAFEu << 0xCAFEu;
    // The editor's value is already placed in bits 8..15 by its scale.
    QTest::newRow("bits 8..15") << 0xFF00u << 0x12345678u << 0xAB00u << 0x1234AB78u;
    QTest::newRow("bits 8..15, editor bits outside ignored") << 0xFF00u << 0x12345678u << 0xFFFFAB12u
                                                             << 0x1234AB78u;
    QTest::newRow("bits 8..15, not shifted") << 0xFF00u << 0x12345678u << 0xABu << 0x12340078u;
    QTest::newRow("one flag set") << 0x0800u << 0x00000001u << 0x0800u << 0x00000801u;
    QTest::newRow("one flag cleared") << 0x0800u << 0xFFFFFFFFu << 0u << 0xFFFFF7FFu;
}

void TestConfigParam::mergeUnderMask()
{
    QFETCH(uint, mask);
    QFETCH(uint, record);
    QFETCH(uint, editor);
    QFETCH(uint, merged);
    ConfigParam p;
    p.bitMask = mask;
    QCOMPARE(p.mergedValue(record, editor), merged);
}

void TestConfigParam::limits_data()
{
    QTest::addColumn<uint>("raw");
    QTest::addColumn<uint>("shown");
    QTest::addColumn<double>("edited");
    QTest::addColumn<double>("committed");
    // Raw limits 10..200, edit limits -5.5..40.
    QTest::newRow("inside") << 100u << 100u << 12.25 << 12.25;
    QTest::newRow("at the limits") << 10u << 10u << 40.0 << 40.0;
    QTest::newRow("below") << 3u << 10u << -6.0 << -5.5;
    QTest::newRow("above") << 0xFFFFFFFFu << 200u << 1e9 << 40.0;
    QTest::newRow("not a number") << 0u << 10u << std::nan("") << -5.5;
}

void TestConfigParam::limits()
{
    QFETCH(uint, raw);
    QFETCH(uint, shown);
    QFETCH(double, edited);
    QFETCH(double, committed);
    ConfigParam p;
    p.rawMinimum = 10;
    p.rawMaximum = 200;
    p.minimum = -5.5;
    p.maximum = 40.0;
    QCOMPARE(p.shownRaw(raw), shown);
    QCOMPARE(p.committedValue(edited), committed);
}

void TestConfigParam::replyLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("value");
    QTest::newRow("read reply") << "CF2,0010,1E" << true << 0x10 << "1E";
    QTest::newRow("lower case") << "CF2,1a0f,00ff00ff" << true << 0x1A0F << "00ff00ff";
    QTest::newRow("short id") << "CF2,10,5" << true << 0x10 << "5";
    QTest::newRow("our own query") << "CF2,0010,?" << false << 0 << "";
    QTest::newRow("empty value") << "CF2,0123," << true << 0x123 << "";
    QTest::newRow("no value field") << "CF2,0010" << false << 0 << "";
    QTest::newRow("id too long") << "CF2,10010,1" << false << 0 << "";
    QTest::newRow("value too long") << "CF2,0010,123456789" << false << 0 << "";
    QTest::newRow("extra field") << "CF2,0010,1E,5" << false << 0 << "";
    QTest::newRow("other sentence") << "CF1,0010,1E" << false << 0 << "";
    QTest::newRow("prefixed value") << "CF2,0010,0x1E" << false << 0 << "";
    QTest::newRow("blank in value") << "CF2,0010, 1E" << false << 0 << "";
    QTest::newRow("signed id") << "CF2,-010,1E" << false << 0 << "";
}

void TestConfigParam::replyLine()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(int, id);
    QFETCH(QString, value);
    int gotId = 0;
    QString gotValue;
    QCOMPARE(parseParamReplyLine(line, &gotId, &gotValue), ok);
    if (ok) {
        QCOMPARE(gotId, id);
        QCOMPARE(gotValue, value);
    }
}

void TestConfigParam::replyWait_data()
{
    QTest::addColumn<int>("awaited");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("replyId");
    QTest::addColumn<QString>("replyValue");
    QTest::addColumn<bool>("ends");
    QTest::newRow("the awaited id") << 0x11 << "" << 0x11 << "7" << true;
    // A late reply for the parameter read before must not count as this one.
    QTest::newRow("the previous id") << 0x11 << "" << 0x10 << "7" << false;
    QTest::newRow("expected value") << 0x11 << "1E" << 0x11 << "001e" << true;
    QTest::newRow("other value") << 0x11 << "1E" << 0x11 << "1F" << false;
    QTest::newRow("empty value for a read") << 0x123 << "" << 0x123 << "" << true;
    QTest::newRow("empty value for a write") << 0x123 << "1E" << 0x123 << "" << false;
    QTest::newRow("empty value of the previous id") << 0x123 << "" << 0x122 << "" << false;
    QTest::newRow("nothing awaited") << -1 << "" << 0x11 << "7" << false;
}

void TestConfigParam::replyWait()
{
    QFETCH(int, awaited);
    QFETCH(QString, expected);
    QFETCH(int, replyId);
    QFETCH(QString, replyValue);
    QFETCH(bool, ends);
    ParamReplyWait wait;
    std::atomic<bool> stop{false};
    if (awaited >= 0)
        wait.expect(awaited, expected);
    // The reply may come before the waiter starts waiting.
    QCOMPARE(wait.noteReply(replyId, replyValue), ends);
    QCOMPARE(wait.wait(stop), ends);
    if (ends) {
        QVERIFY(!wait.isWaiting());
        // Once over, a repeated reply does not end a later wait.
        QVERIFY(!wait.noteReply(replyId, replyValue));
        QVERIFY(!wait.wait(stop, 20));
    }
}

void TestConfigParam::replyFromAnotherThreadEndsTheWait()
{
    ParamReplyWait wait;
    std::atomic<bool> stop{false};
    wait.expect(0x0100);
    // The other id's reply does not end the wait: the awaited one, noted
    // after it, does.
    std::atomic<bool> otherEnded{true};
    std::atomic<bool> awaitedNoted{false};
    std::thread gui([&] {
        otherEnded = wait.noteReply(0x00FF, "1");
        awaitedNoted = true;
        wait.noteReply(0x0100, "10");
    });
    const bool got = wait.wait(stop, 60000);
    const bool afterTheAwaited = awaitedNoted;
    gui.join();
    QVERIFY(got);
    QVERIFY(!otherEnded);
    QVERIFY(afterTheAwaited);
}

void TestConfigParam::stopEndsTheWait()
{
    ParamReplyWait wait;
    std::atomic<bool> stop{false};
    wait.expect(0x0100);
    // A wait whose own time-out lies far beyond the test's ends with the
    // stop, and says no reply came.
    std::thread gui([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop = true;
    });
    const bool got = wait.wait(stop, 24 * 3600 * 1000);
    gui.join();
    QVERIFY(!got);
    QVERIFY(stop);
}

void TestConfigParam::waitInTheReplyHandlersThread()
{
    // A wait in the GUI thread (a write from the configuration file) lets the
    // reply handling, which runs in that same thread, deliver the echo.
    ParamReplyWait wait;
    std::atomic<bool> stop{false};
    wait.expect(0x0010, "1E");
    // Not ended by the first, different echo: only by the second.
    bool secondNoted = false;
    QTimer::singleShot(10, [&] { QVERIFY(!wait.noteReply(0x0010, "1F")); });
    QTimer::singleShot(30, [&] { secondNoted = wait.noteReply(0x0010, "1E"); });
    QVERIFY(wait.wait(stop, 60000));
    QVERIFY(secondNoted);
}

void TestConfigParam::pollWithoutBlocking_data()
{
    QTest::addColumn<QString>("lineAtTakeIn"); // what reading the port brings in; empty: nothing
    QTest::addColumn<bool>("untilArrived");
    QTest::addColumn<bool>("confirmed");
    // The echo reached the port before the time ran out, but the busy
    // receiving thread had not read it: it counts.
    QTest::newRow("echo read at the end") << "CF2,0010,1E" << true << true;
    QTest::newRow("other value read at the end") << "CF2,0010,1F" << true << false;
    QTest::newRow("nothing came") << QString() << true << false;
    // Waiting for the page's handling, an arrival alone is not the end.
    QTest::newRow("echo arrived, handling awaited") << "CF2,0010,1E" << false << true;
}

void TestConfigParam::pollWithoutBlocking()
{
    // A waiter paced by a timer asks and returns at once: the wait is judged
    // only once what has reached the port was read.
    QFETCH(QString, lineAtTakeIn);
    QFETCH(bool, untilArrived);
    QFETCH(bool, confirmed);
    using Poll = ParamReplyWait::Poll;
    const ParamReplyWait::Until until = untilArrived ? ParamReplyWait::Until::Arrived : ParamReplyWait::Until::Handled;
    ParamReplyWait wait;
    int takenIn = 0;
    wait.setTakeIn([&] {
        // The port holds the line once.
        if (takenIn++ == 0 && !lineAtTakeIn.isEmpty())
            wait.noteArrival(lineAtTakeIn);
    });
    wait.expect(0x0010, "1E");
    const auto sent = std::chrono::steady_clock::now();
    QCOMPARE(wait.poll(sent, 60000, until), Poll::Pending);
    QCOMPARE(takenIn, 0);
    // The time has run out (lines taken in may move it a little).
    const auto longAgo = sent - std::chrono::milliseconds(500);
    const auto settle = [&] {
        Poll p = Poll::Pending;
        for (int i = 0; i < 5 && p == Poll::Pending; ++i)
            p = wait.poll(longAgo, 100, until);
        return p;
    };
    Poll outcome = settle();
    QVERIFY(takenIn >= 1);
    if (!untilArrived) {
        // Arrived: the page's handling is given its time, and ends the wait.
        QCOMPARE(outcome, Poll::Pending);
        QVERIFY(wait.noteReply(0x0010, "1E"));
        outcome = settle();
    }
    QCOMPARE(outcome, confirmed ? Poll::Received : Poll::Unanswered);
    // Over: its echo counts for no later wait.
    if (confirmed)
        QVERIFY(!wait.noteReply(0x0010, "1E"));
}

QTEST_GUILESS_MAIN(TestConfigParam)
#include "tst_configparam.moc"
