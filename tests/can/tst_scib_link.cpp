// SCiB discovery end to end: the real transport and protocol handler, the
// control-unit emulator with SCiB modules behind it, ticks from the
// transport and lines through a stand-in pump, as the main window joins them.
#include "CanJobsLink.h"
#include "CanLinkServices.h"
#include "ScibModuleSim.h"
#include "SimLink.h"
#include "ToshibaSCiBModuleConfig.h"

#include <QSignalSpy>
#include <QTest>

class TestScibLink : public QObject
{
    Q_OBJECT
private slots:
    void discoveryFindsModules();
};

void TestScibLink::discoveryFindsModules()
{
    SimLink link;
    ScibModuleSim modules;
    // Expected results follow from the setup. Module 3 answers on the alternate id with 9 cells,
    // and module 7's first answer (12 cells) wins over its second. Silent module 5 is absent, and
    // module 12's seven data bytes give 12 cells.
    ScibModuleSim::Module nine;
    nine.cells = 9;
    ScibModuleSim::Module alt = nine;
    alt.altReplyId = true;
    ScibModuleSim::Module chatty; // 12 cells, then a second, different answer
    chatty.extraReplies = 1;
    ScibModuleSim::Module silent;
    silent.silent = true;
    ScibModuleSim::Module shortAnswer = nine;
    shortAnswer.dataBytes = 7;
    modules.setModule(7, chatty);
    modules.setModule(3, alt);
    modules.setModule(32, nine);
    modules.setModule(5, silent);
    modules.setModule(12, shortAnswer);
    modules.install(link.sim);

    // The link reaches the protocol handler through the first lambda at each use, and the second
    // lambda returns 0 for any argument.
    ToshibaSCiBModuleConfig cfg(std::make_unique<HandlerCanLink>([&link] { return &link.handler; },
                                                                  [](int) { return quint32(0); }));
    QObject context;
    joinScibModulesToTransport(&cfg, link.comm);
    // The queued pump drains every pending line and passes lines on only while discovery runs, so
    // later traffic is read and dropped.
    QObject::connect(link.comm, &CommunicatorBase::sigReceivedSentence, &context, [&link, &cfg] {
        QString line;
        while (link.handler.getSentence(line)) {
            if (cfg.isBusy())
                cfg.processSentence(line);
        }
    }, Qt::QueuedConnection);
    QSignalSpy status(&cfg, &ToshibaSCiBModuleConfig::sigToshibSCiBModuleOperationStatus);
    QVERIFY(link.start());
    QVERIFY(link.waitLinked());

    QVERIFY(cfg.startDiscovery());
    QVERIFY(link.sim.configMode());
    // The long timeout allows for polling all 32 modules at the emulator's real pace.
    QTRY_VERIFY_WITH_TIMEOUT(!cfg.isBusy(), 90000);
    QCOMPARE(status.size(), 2);
    QCOMPARE(status.last(), QVariantList({1, 0}));
    // The emulator leaves the configuration mode after discovery reports its end, so this waits
    // separately.
    QTRY_VERIFY_WITH_TIMEOUT(!link.sim.configMode(), 10000);

    const QList<QPair<uint32_t, int>> expected = {{3, 9}, {7, 12}, {12, 12}, {32, 9}};
    QCOMPARE(cfg.discoveredCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        uint32_t id = 0;
        uint8_t cells = 0;
        QVERIFY(cfg.discoveredModule(&id, &cells, i));
        QCOMPARE(id, expected.at(i).first);
        QCOMPARE(int(cells), expected.at(i).second);
    }
    for (int n = 1; n <= 32; ++n)
        QCOMPARE(modules.pollCount(n), 1);
    modules.uninstall();
}

QTEST_MAIN(TestScibLink)
#include "tst_scib_link.moc"
