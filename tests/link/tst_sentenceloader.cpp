/*
 * Tests SentenceLoader, which queries each name it is given with "?" and ends each pass with
 * "RS2,?". Rig feeds it hooks: a name list, a send recorder kept under a mutex, and atomic flags
 * for configuration mode and firmware update. It runs the loader in its own QThread: started calls
 * pollAllSentences_, and done quits the thread. Tests change the flags, or call setPollingEnabled
 * and setActive from inside the send callback, so the change lands at an exact point in a pass.
 * The last test goes through SimLink and checks what the simulated unit received.
 */
#include "SentenceLoader.h"
#include "SimLink.h"

#include <QTest>
#include <QThread>

#include <mutex>

namespace {

// A poller with recorded sends and scriptable busy flags, in its own thread.
struct Rig
{
    QStringList names;
    // Guards sent, which the loader's thread writes and the test thread reads.
    std::mutex m;
    QStringList sent;
    std::atomic<bool> configMode{false};
    std::atomic<bool> firmware{false};
    std::atomic<int> sends{0};
    // Runs in the loader's thread right after the send is recorded, so a test can change the
    // loader's state between two exact sends.
    std::function<void(int)> onSend; // called with the count after each send
    SentenceLoader* loader = nullptr;
    QThread thread;
    std::atomic<bool> ended{false};

    explicit Rig(QStringList n, SentenceLoader::Timing timing = fast())
        : names(std::move(n))
    {
        SentenceLoader::Hooks hooks;
        hooks.sentenceNames = [this] { return names; };
        hooks.send = [this](const QString& name, const QString& params, unsigned) {
            {
                std::lock_guard<std::mutex> lock(m);
                sent << name + params;
            }
            int c = ++sends;
            if (onSend)
                onSend(c);
        };
        hooks.configModeActive = [this] { return configMode.load(); };
        hooks.firmwareUpdating = [this] { return firmware.load(); };
        loader = new SentenceLoader(hooks);
        loader->setTiming(timing);
        // The loader must be in the thread before start, so the queued call from started runs
        // there.
        loader->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, loader, &SentenceLoader::pollAllSentences_);
        // A direct connection quits the thread from the loader's thread as soon as done is
        // emitted.
        QObject::connect(loader, &SentenceLoader::done, &thread, &QThread::quit, Qt::DirectConnection);
        // Without a context object this lambda runs in the emitting thread, so ended is set before
        // the thread's wait returns.
        QObject::connect(loader, &SentenceLoader::done, [this] { ended = true; });
    }
    static SentenceLoader::Timing fast() { return {5, 100, 0, 1, 5, 30}; }
    void start(bool polling)
    {
        // With polling off the loader makes one pass and then emits done.
        loader->setPollingEnabled(polling);
        loader->setActive(true);
        thread.start();
    }
    bool waitEnd(int ms = 5000) { return thread.wait(ms); }
    QStringList sentList()
    {
        std::lock_guard<std::mutex> lock(m);
        return sent;
    }
    ~Rig()
    {
        // The loader ends once inactive; a busy machine may take its time.
        loader->setActive(false);
        // Waits with no limit; it relies on setActive(false) making the loader end.
        thread.wait();
        delete loader;
    }
};

} // namespace

class TstSentenceLoader : public QObject
{
    Q_OBJECT

private slots:
    void onePassQueriesEveryNameButDb1ThenRs2()
    {
        Rig rig({"BB2", "DB1", "LG1", "SS1", "ST1"});
        rig.start(false);
        QVERIFY(rig.waitEnd());
        QVERIFY(rig.ended);
        // DB1 is skipped and RS2 comes last, after every other name in list order.
        QCOMPARE(rig.sentList(), QStringList({"BB2,?", "LG1,?", "SS1,?", "ST1,?", "RS2,?"}));
    }

    void emptyMapSendsOnlyRs2()
    {
        Rig rig({});
        rig.start(false);
        QVERIFY(rig.waitEnd());
        // Even with no names the pass still ends with RS2.
        QCOMPARE(rig.sentList(), QStringList({"RS2,?"}));
    }

    void pollingRepeatsUntilSwitchedOff()
    {
        Rig rig({"ST1", "BC1"});
        rig.onSend = [&](int c) {
            // Two passes of three sends make six, so the seventh send is the first of the third
            // pass.
            if (c == 7) // in the third pass
                rig.loader->setPollingEnabled(false);
        };
        rig.start(true);
        QVERIFY(rig.waitEnd());
        // Switched off during a pass: the poller ends before the next name.
        QCOMPARE(rig.sentList(), QStringList({"ST1,?", "BC1,?", "RS2,?", "ST1,?", "BC1,?", "RS2,?", "ST1,?"}));
    }

    void switchingPollingOnDuringASinglePassKeepsPolling()
    {
        Rig rig({"ST1"});
        rig.onSend = [&](int c) {
            // Polling switched on after the first send keeps the loader going past one pass, until
            // setActive(false) at the fifth send stops it.
            if (c == 1)
                rig.loader->setPollingEnabled(true);
            if (c == 5)
                rig.loader->setActive(false);
        };
        rig.start(false);
        QVERIFY(rig.waitEnd());
        QVERIFY(rig.sentList().size() >= 4);
    }

    void firmwareUpdateEndsThePassAtTheNextName()
    {
        Rig rig({"A11", "B11", "C11"});
        // The flag set after the first send is seen before the second name, so the pass ends
        // there.
        rig.onSend = [&](int) { rig.firmware = true; };
        rig.start(true);
        QVERIFY(rig.waitEnd());
        QCOMPARE(rig.sentList(), QStringList({"A11,?"}));
    }

    void configurationModeHoldsQueries()
    {
        {
            // One-pass poller: ends after one wait, nothing sent.
            Rig rig({"ST1"});
            rig.configMode = true;
            rig.start(false);
            QVERIFY(rig.waitEnd());
            QVERIFY(rig.sentList().isEmpty());
        }
        {
            // Polling: waits in steps until the mode ends, then polls.
            Rig rig({"ST1"});
            rig.configMode = true;
            rig.start(true);
            // For 350 ms of configuration mode nothing is sent; once the mode ends, QTRY_VERIFY
            // retries until the query arrives or its timeout runs out.
            QTest::qWait(350);
            QVERIFY(rig.sentList().isEmpty());
            rig.configMode = false;
            QTRY_VERIFY(rig.sentList().contains("ST1,?"));
        }
    }

    void stopEndsEveryWaitPromptly()
    {
        // Waits far longer than the test may take: only the stop can end them.
        SentenceLoader::Timing slow;
        // Ten-minute waits, so only setActive(false) can end them within the 20-second limit
        // below.
        slow.busyWaitMs = 600000;
        slow.passGapMs = 600000;
        Rig rig({"ST1"}, slow);
        rig.configMode = true;
        rig.start(true);
        QTest::qWait(300);
        rig.loader->setActive(false);
        QVERIFY(rig.waitEnd(20000));
    }

    // Through the real transport: each query is handed to the link once,
    // in order (their spacing is bench_pacing's to time), "RS2,?,4E" last,
    // never "DB1".
    void realPassThroughTheLink()
    {
        SimLink link;
        QVERIFY(link.start());
        QVERIFY(link.waitLinked());
        // Clears what the link sent while coming up, so only the loader's traffic is counted; the
        // filter below also drops any VR1 lines.
        link.sim.clearReceived();

        SentenceLoader::Hooks hooks;
        hooks.sentenceNames = [] { return QStringList({"ST1", "DB1", "BC1", "CV1", "BV1"}); };
        QStringList handedOver;
        hooks.send = [&](const QString& n, const QString& p, unsigned d) {
            handedOver << n + p;
            link.handler.sendSentence(n, p, d);
        };
        SentenceLoader loader(hooks);
        loader.setActive(true);
        QThread thread;
        loader.moveToThread(&thread);
        connect(&thread, &QThread::started, &loader, &SentenceLoader::pollAllSentences_);
        connect(&loader, &SentenceLoader::done, &thread, &QThread::quit, Qt::DirectConnection);
        thread.start();
        QVERIFY(thread.wait(20000));

        // Waits until RS2, the last of the pass, has reached the simulated unit.
        QVERIFY(link.sim.waitForSentence("RS2", 2000));
        QList<ControlUnitSim::Received> polls;
        for (const auto& r : link.sim.received())
            if (r.good && !r.sentence.startsWith("VR1"))
                polls << r;
        QStringList texts;
        for (const auto& r : polls)
            texts << r.sentence;
        QCOMPARE(texts, QStringList({"ST1,?", "BC1,?", "CV1,?", "BV1,?", "RS2,?"}));
        // raw keeps the check digits but no line end.
        QCOMPARE(polls.last().raw, QByteArray("RS2,?,4E"));
        // Each name was handed to the link exactly once, in the order the unit received them.
        QCOMPARE(handedOver, texts);
    }
};

QTEST_GUILESS_MAIN(TstSentenceLoader)
#include "tst_sentenceloader.moc"
