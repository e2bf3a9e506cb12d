// The Update page in the main window linked to a "BMS3" unit (bms-sim's
// --variant bms3): its update, from "Start update", has written the image
// only once the unit has restarted.
#include "UpdatePageBench.h"

#include <QCryptographicHash>

#include <atomic>

class TestUpdatePageLink : public QObject
{
    Q_OBJECT
private slots:
    void y55CompleteOnlyAfterTheRestart();
    void imageOutsideTwoEndsOnItsVersion();
    void readBackCutGoesOnWhenTheUnitAnswers();
};

// A "BMS3" unit takes its image through its CANopen bootloader: the last
// block's acknowledgement is followed by the flash status and the restart,
// and only after the restart may the page say that the image is written and
// the window be closed (the update is complete once the unit runs it).
void TestUpdatePageLink::y55CompleteOnlyAfterTheRestart()
{
    EmulatedUnit::Options options;
    options.variant = "bms3";
    UpdatePageBench b(options);
    SdoServer& server = b.rig.unit.canopenBootloader();
    b.loginLevel = 2;
    b.rig.prompter.password = EmulatedUnit::password(2);
    QVERIFY(b.start(true));
    UpdatePage* page = b.page;
    // The firmware carries the flow-control bytes 0x11 and 0x13.
    QByteArray file = FirmwareImagesSim::sha1Image(0x120, "2.1.5.0", 3500);
    file.replace(file.size() - 500, 2, "\x11\x13");
    file.replace(0, 20, QCryptographicHash::hash(file.mid(20), QCryptographicHash::Sha1));
    b.openUnitFile(b.writeFile("bms3.bin", file));
    QCOMPARE(b.messages, QStringList{});
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    // Witness: how many program starts the unit had seen when "100 %" left
    // for the page (taken in the thread that sends it).
    std::atomic<int> startsAtComplete{-1};
    QObject context;
    QObject::connect(
        b.rig.window->communicator(), &CommunicatorBase::sigFirmwareUpdateProgress, &context,
        [&](int value, int kind, const QString&) {
            int none = -1;
            if (kind == 1 && value == 100)
                startsAtComplete.compare_exchange_strong(none, server.programStarts());
        },
        Qt::DirectConnection);

    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QVERIFY(page->updateRunning);
    bool early = false;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const bool written = !page->updateRunning;
                                 if (server.programStarts() == 0 && written)
                                     early = true;
                                 return written;
                             }()),
                             b.kWaitMs);
    // Not over yet: the unit is to run the image and take its configuration back.
    QVERIFY(page->updateActive);
    QVERIFY2(!early, "done before the unit was restarted");
    QCOMPARE(startsAtComplete.load(), 1);
    QCOMPARE(server.programData(), file);
    QCOMPARE(b.rig.unit.canopenBoot().restarts(), 1);
    QCOMPARE(page->progressBar->value(), 100);
    QVERIFY(!page->updateRunning);
    QCOMPARE(b.rig.sim.versionReply(), QString("VR1,BMS3,0001E240,2.1.5.0"));
}

namespace {
// Logged in at level 2 with the configuration read, the user updates the
// unit to an image of that version. Returns once the image is written; the
// reset that ends the restore passes through the bootloader, which need not
// wait the update's long while.
void writeImage(UpdatePageBench& b, const char* version)
{
    b.loginLevel = 2;
    b.rig.prompter.password = EmulatedUnit::password(2);
    QVERIFY(b.start(true));
    UpdatePage* page = b.page;
    b.openUnitFile(b.writeFile("bms3.bin", FirmwareImagesSim::sha1Image(0x120, version, 3500)));
    QCOMPARE(b.messages, QStringList{});
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QVERIFY(page->updateActive);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateRunning, b.kWaitMs);
    b.rig.sim.setBootloaderWaitMs(2000);
}
} // namespace

// A "BMS3" image whose version does not start with "2": the unit back with
// it is the one updated, running the firmware the user chose. No question
// about obsolete firmware comes up in the update, and it ends on the
// configuration read back, not on a failure.
void TestUpdatePageLink::imageOutsideTwoEndsOnItsVersion()
{
    EmulatedUnit::Options options;
    options.variant = "bms3";
    UpdatePageBench b(options);
    writeImage(b, "3.0.1.0");
    if (QTest::currentTestFailed())
        return;
    UpdatePage* page = b.page;
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, b.kWaitMs);
    QCOMPARE(page->statusText->text(), QString("Loading configuration complete."));
    QCOMPARE(b.rig.sim.versionReply(), QString("VR1,BMS3,0001E240,3.0.1.0"));
    for (const UserQuestion& q : b.rig.dialogs.questions)
        QVERIFY2(q.kind != UserQuestion::ObsoleteFirmware, qPrintable(q.text));
    QCOMPARE(b.rig.window->protocolHandler()->deviceVersion(), QString("3.0.1.0"));
}

// The read-back after the restore is cut by the cable: when the updated unit
// answers again, its configuration is read without a question and the update
// ends on it, not on "not read back".
void TestUpdatePageLink::readBackCutGoesOnWhenTheUnitAnswers()
{
    EmulatedUnit::Options options;
    options.variant = "bms3";
    UpdatePageBench b(options);
    writeImage(b, "2.1.5.0");
    if (QTest::currentTestFailed())
        return;
    UpdatePage* page = b.page;
    QTRY_VERIFY_WITH_TIMEOUT(b.rig.page->parametersLoading && page->updateActive, b.kWaitMs);
    QVERIFY(b.rig.unplug());
    QVERIFY(b.rig.sim.reappear());
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, b.kWaitMs);
    QCOMPARE(page->statusText->text(), QString("Loading configuration complete."));
    QVERIFY(b.rig.page->configurationLoaded);
    QVERIFY(!(b.rig.page->loadQuestion() && b.rig.page->loadQuestion()->isVisible()));
}

QTEST_MAIN(TestUpdatePageLink)
#include "tst_updatepage_link.moc"
