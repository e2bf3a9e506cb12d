// The Update page over the real link to the emulated unit: a "BMS3" unit's
// update, from "Start update", is complete only once the unit has restarted.
// (The page's other paths are driven in the main window: tst_updatepage,
// tst_updatepage_window_close.)
#include "UpdatePageLinkRig.h"
#include "Y5FwUpdater.h"

#include <QLabel>
#include <QProgressBar>

class TestUpdatePageLink : public QObject
{
    Q_OBJECT
private slots:
    void y55CompleteOnlyAfterTheRestart();
};

// A "BMS3" unit takes its image through its CANopen bootloader: the last
// block's acknowledgement is followed by the flash status and the restart,
// and only after the restart may the page say "Update complete." and the
// window be closed.
void TestUpdatePageLink::y55CompleteOnlyAfterTheRestart()
{
    Rig rig;
    SdoServer& server = rig.link.unit.canopenBootloader();
    SdoBootHook& boot = rig.link.unit.canopenBoot();
    rig.link.sim.setVersion("BMS3", "0001E240", "2.8.0");
    rig.link.sim.setRebootMs(100);
    rig.link.handler.setFirmwareUpdaterFactory(Y5FwUpdater::factory());
    TestImages::Sha1Image image;
    image.records = TestImages::versionRecord("2.8.1");
    image.payload = QByteArray(3000, '\x11') + QByteArray(500, '\x13');
    const QByteArray file = image.build();
    QVERIFY(rig.startWithImage(file));
    // Witness: how many program starts the unit had seen when "100 %" left
    // for the page (taken in the thread that sends it).
    std::atomic<int> startsAtComplete{-1};
    QObject::connect(
        rig.link.comm, &CommunicatorBase::sigFirmwareUpdateProgress, &rig.context,
        [&](int value, int kind, const QString&) {
            int none = -1;
            if (kind == 1 && value == 100)
                startsAtComplete.compare_exchange_strong(none, server.programStarts());
        },
        Qt::DirectConnection);

    QTest::mouseClick(rig.page->startUpdateButton, Qt::LeftButton);
    QVERIFY(rig.page->updateRunning);
    bool early = false;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const bool complete = rig.page->statusText->text() == "Update complete.";
                                 if (server.programStarts() == 0 && (complete || !rig.page->updateRunning))
                                     early = true;
                                 return complete;
                             }()),
                             60000);
    QVERIFY2(!early, "done before the unit was restarted");
    QCOMPARE(startsAtComplete.load(), 1);
    QCOMPARE(server.programData(), file);
    QCOMPARE(boot.restarts(), 1);
    QCOMPARE(rig.page->progressBar->value(), 100);
    QVERIFY(!rig.page->updateRunning);
}

QTEST_MAIN(TestUpdatePageLink)
#include "tst_updatepage_link.moc"
