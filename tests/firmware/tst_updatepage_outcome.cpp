// How a control-unit update ends on the Update page, in the main window
// linked to the emulated unit, from the page's buttons: the outcome (success
// or failure, with its reason) stays on the page through the link changes
// that follow, the unit either runs its application or waits in its
// bootloader for the retry, and the page holds still while an update runs.
// A CAN device's update ends when the unit restarts under it or the link goes.
// One process per function.
#include "UpdatePageBench.h"
#include "UserEdits.h"

#include "StatisticsPage.h"

#include "ConfigModeOwner.h"
#include "KepoBootloader.h"
#include "SdoServerSim.h"
#include "Y5CanFwUpdater.h"
#include "Y5CanProtocolHandler.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>

namespace {
const QString kNotResponding = QStringLiteral("Update failed! Device not responding.");
const QString kRestored = QStringLiteral("Loading configuration complete.");
const QString kNotStarted = QStringLiteral("Update failed! The Control Unit did not start the new firmware and is "
                                           "in its bootloader. Start the update again.");
// What a failure after the start's factory reset adds, for the bench's unit.
const QString kResetNote = QStringLiteral(" The Control Unit SN 123456 was reset to its factory defaults before the "
                                          "update. Its configuration saved before the reset is kept on this "
                                          "computer and is written back after its next update.");

QByteArray unitFile(const QString& version, const QList<QByteArray>& firmware)
{
    return FirmwareImagesSim::legacyFile("BMS2", version, 0, firmware);
}

// A unit at 2.8.0, logged in at level 2, its configuration read, the image
// of 2.8.1 opened: "Start update" is on.
bool startWithImage(UpdatePageBench& b, const QList<QByteArray>& firmware, const QString& version = "2.8.1")
{
    b.version = "2.8.0";
    b.loginLevel = 2;
    // The restore after the update logs in again.
    b.rig.prompter.password = EmulatedUnit::password(2);
    if (!b.start(true))
        return false;
    b.openUnitFile(b.writeFile("unit.hex", unitFile(version, firmware)));
    return b.messages.isEmpty()
           && QTest::qWaitFor([&b] { return b.page->startUpdateButton->isEnabled(); }, b.kWaitMs);
}

// A unit at 2.6.3, logged in at level 2, its configuration read, the image
// of 2.7.0 opened: an update started now crosses 2.7, so the unit's factory
// defaults go first.
bool startWithCrossingImage(UpdatePageBench& b)
{
    b.version = "2.6.3";
    b.loginLevel = 2;
    b.rig.prompter.password = EmulatedUnit::password(2);
    if (!b.start(true))
        return false;
    b.openUnitFile(b.writeFile("unit.hex", unitFile("2.7.0", {QByteArray(10, 'A')})));
    if (!QTest::qWaitFor([&b] { return b.page->startUpdateButton->isEnabled(); }, b.kWaitMs))
        return false;
    b.page->factoryResetWaitSteps = 30;
    return true;
}

// The same, its bootloader never answering the first frame: an update
// started now waits (after the factory defaults), then fails.
bool startWithImageThatWaits(UpdatePageBench& b)
{
    b.rig.unit.bootloader().setSilentFrom(0);
    return startWithCrossingImage(b);
}

// Once its bootloader takes the image, the unit starts the new firmware only
// after a long silence: watched from "Start update" on by the timer given,
// which stops itself.
void keepUnitAwayAfterTheImage(UpdatePageBench& b, QObject& watch, QTimer& poll)
{
    ControlUnitSim& unit = b.rig.sim;
    BootloaderSim& boot = b.rig.unit.bootloader();
    QObject::connect(&poll, &QTimer::timeout, &watch, [&unit, &boot, &poll] {
        if (boot.receivedFrameCount() > 0) {
            unit.setRebootMs(600000);
            poll.stop();
        }
    });
    poll.start(1);
}
} // namespace

class TestUpdatePageOutcome : public QObject
{
    Q_OBJECT
private slots:
    void failureStaysAndRetryWorks() { failThenRetry(false); }
    void failureOverALostPortStays() { failThenRetry(true); }
    void factoryResetWaitHoldsThePage();
    void unsavedConfigurationStopsTheStart();
    void failureAfterFactoryResetSaysSo_data();
    void failureAfterFactoryResetSaysSo();
    void configurationActionsWaitForTheUpdate();
    void lostLoginReplyCanBeStopped();
    void unstartedImageKeepsTheCopyForItsUnit();
    void refusedImageBringsTheOldFirmwareBack_data();
    void refusedImageBringsTheOldFirmwareBack();
    void waitForTheUnitCanBeLeft();
    void portChosenEndsTheWait();
    void damagedStatisticIsNamedAndCanBeLeftBehind();
    void windowTakesInputWhileTheStatisticsGoBack();
    void canUpdateEndsWithItsLink_data();
    void canUpdateEndsWithItsLink();
    void silentDeviceOnABusyBusFails();
    void unitLeftInConfigModeIsSaid_data();
    void unitLeftInConfigModeIsSaid();

private:
    void failThenRetry(bool portVanishes);
};

// The failure comes while the unit waits in its bootloader (it falls
// silent, or its port goes away and comes back); the link drops and comes
// back to it there. The outcome stays, and "Start update" again (in boot mode
// now) writes the image and brings the application back with the
// configuration kept at the first start.
void TestUpdatePageOutcome::failThenRetry(bool portVanishes)
{
    UpdatePageBench b;
    BootloaderSim& boot = b.rig.unit.bootloader();
    boot.setSilentFrom(1);
    const QList<QByteArray> firmware = FirmwareImagesSim::legacyFirmware("2.8.1", 3, 40);
    QVERIFY(startWithImage(b, firmware));
    UpdatePage* page = b.page;

    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boot.receivedFrameCount() >= 2, b.kWaitMs);
    if (portVanishes)
        b.rig.sim.vanish();
    QTRY_COMPARE_WITH_TIMEOUT(page->statusText->text(), kNotResponding, b.kWaitMs);
    if (portVanishes)
        QVERIFY(b.rig.sim.reappear());
    QTRY_VERIFY_WITH_TIMEOUT(b.rig.linked() && b.rig.window->protocolHandler()->isBootMode()
                                 && page->startUpdateButton->isEnabled(),
                             b.kWaitMs);
    QCOMPARE(b.rig.sim.mode(), ControlUnitSim::Mode::Bootloader);
    QCOMPARE(page->statusText->text(), kNotResponding);
    QVERIFY(page->statusText->isVisible());
    QVERIFY(page->progressBar->isVisible());
    QVERIFY(!page->updateRunning);

    // The retry: in boot mode nothing is saved first, yet neither button
    // may start a second update or change the image meanwhile.
    boot.setSilentFrom(-1);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QVERIFY(page->updateRunning);
    QVERIFY(!page->startUpdateButton->isEnabled());
    QVERIFY(!page->openFirmwareButton->isEnabled());
    // The bootloader starts the image it took whole, the second time.
    QTRY_COMPARE_WITH_TIMEOUT(boot.restarts(), 1, b.kWaitMs);
    QByteArray image;
    for (const QByteArray& frame : firmware)
        image += FirmwareImagesSim::lengthFramed(frame);
    QVERIFY(boot.takenImage().endsWith(image));
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive && b.rig.sim.mode() == ControlUnitSim::Mode::Firmware
                                 && b.rig.linked() && !b.rig.window->protocolHandler()->isBootMode()
                                 && page->startUpdateButton->isEnabled(),
                             b.kWaitMs);
    QCOMPARE(page->statusText->text(), kRestored);
    QCOMPARE(page->progressBar->value(), 100);
    QVERIFY(page->openFirmwareButton->isEnabled());
    QCOMPARE(b.rig.sim.versionReply(), QString("VR1,BMS2,0001E240,2.8.1"));
}

// Crossing 2.7 restores factory defaults and waits before the login: the
// update has begun, so the window may not close and the image may not change.
void TestUpdatePageOutcome::factoryResetWaitHoldsThePage()
{
    UpdatePageBench b;
    QVERIFY(startWithImageThatWaits(b));
    UpdatePage* page = b.page;
    bool seen = false, openEnabled = true, startEnabled = true, holdsWindow = false;
    QTimer::singleShot(0, page, [&] {
        seen = true;
        openEnabled = page->openFirmwareButton->isEnabled();
        startEnabled = page->startUpdateButton->isEnabled();
        holdsWindow = page->updateRunning;
    });
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QVERIFY(b.rig.sim.waitForSentence("FD1", b.kWaitMs));
    QVERIFY(seen);
    QVERIFY(!openEnabled);
    QVERIFY(!startEnabled);
    QVERIFY(holdsWindow);
    // The update fails, and says so.
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateRunning, b.kWaitMs);
    QCOMPARE(page->statusText->text(), kNotResponding + kResetNote);
    QVERIFY(page->statusText->isVisible());
}

// The configuration cannot be saved (its store's folder cannot be made):
// the update is not started, and the unit's factory defaults, which would
// erase the configuration, never go. The statistics go to the same store:
// the user goes on without them.
void TestUpdatePageOutcome::unsavedConfigurationStopsTheStart()
{
    UpdatePageBench b;
    QVERIFY(startWithCrossingImage(b));
    b.yes = true;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, plain.fileName());
    const int mark = b.mark();
    QTest::mouseClick(b.page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!b.page->updateActive, b.kWaitMs);
    QCOMPARE(b.questions.size(), 1);
    QCOMPARE(b.page->statusText->text(), QStringLiteral("Update failed! Could not save configuration."));
    QVERIFY(b.receivedSince(mark, "FD1").isEmpty());
    QCOMPARE(b.rig.unit.bootloader().receivedFrameCount(), 0);
}

void TestUpdatePageOutcome::failureAfterFactoryResetSaysSo_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("why");
    QTest::newRow("stopWaiting") << "the unit is gone after its factory reset; Stop waiting"
                                 << "Update failed! The update could not be started.";
    QTest::newRow("noBootloader") << "the unit's reset does not enter its bootloader" << kNotResponding;
    QTest::newRow("framesRefused") << "the bootloader refuses the first frame four times"
                                   << "Update failed! Bad file.";
}

// An update crossing 2.7 fails after the unit's factory defaults went out:
// the page says why, that the unit was reset, and that its configuration
// saved before is kept for its next update. It is: the unit back, its
// configuration (the defaults now) read and the update started again, the
// copy still holds the user's values.
void TestUpdatePageOutcome::failureAfterFactoryResetSaysSo()
{
    QFETCH(QString, failure);
    QFETCH(QString, why);
    UpdatePageBench b;
    ControlUnitSim& unit = b.rig.sim;
    const quint16 id = 0x1901;
    unit.changeParam(id, 650); // the user's value, away from the factory one
    const QString copy = "SN 123456/CF2,1901";
    const bool gone = failure.startsWith("the unit is gone");
    if (failure.startsWith("the unit's reset"))
        unit.setBootloaderEntry(false);
    if (failure.startsWith("the bootloader refuses"))
        b.rig.unit.bootloader().refuseFrame(0, 4);
    QVERIFY(startWithCrossingImage(b));
    UpdatePage* page = b.page;
    page->unitWaitShowMs = 300;
    QObject watch;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &watch, [&] {
        if (unit.factoryResets() > 0 && unit.isPresent())
            unit.vanish();
        // The wait after the reset; on a loaded machine the one before it
        // (who answers) may show the button too.
        if (page->stopWaitButton->isVisible() && unit.factoryResets() > 0)
            QTest::mouseClick(page->stopWaitButton, Qt::LeftButton);
    });
    if (gone)
        poll.start(10);
    const int mark = b.mark();
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, b.kWaitMs);
    poll.stop();
    QCOMPARE(page->statusText->text(), why + kResetNote);
    QVERIFY(page->statusText->isVisible());
    QCOMPARE(b.receivedSince(mark, "FD1").size(), 1);
    QCOMPARE(unit.param(id), ControlUnitSim::factoryConfiguration().value(id));
    QCOMPARE(QSettings().value(copy).toUInt(), 650u);
    if (!gone)
        return;

    // Back, its configuration read (the defaults) and the update started
    // again; its reset does not enter the bootloader this time.
    QVERIFY(unit.reappear());
    QVERIFY(b.settle(true));
    QVERIFY(b.logIn());
    unit.setBootloaderEntry(false);
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, b.kWaitMs);
    QCOMPARE(page->statusText->text(), kNotResponding + kResetNote);
    QCOMPARE(b.receivedSince(mark, "FD1").size(), 2);
    QCOMPARE(QSettings().value(copy).toUInt(), 650u);
}

// While the unit's firmware is written, "Reset BMS" and "Defaults..." on the
// Configuration page send nothing, and the window says so rather than drop
// them unseen; the update goes on.
void TestUpdatePageOutcome::configurationActionsWaitForTheUpdate()
{
    UpdatePageBench b;
    QVERIFY(startWithImageThatWaits(b));
    UpdatePage* page = b.page;
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    Y5ProtocolHandler* handler = b.rig.window->protocolHandler();
    QTRY_VERIFY_WITH_TIMEOUT(handler->updateRunning, b.kWaitMs);

    ConfigPage* config = b.rig.page;
    QVERIFY(testkit::clickRow(b.rig.window->pageList(), b.rig.window->pageStack()->indexOf(config)));
    const int from = b.mark();
    b.rig.prompter.messages.clear();
    b.rig.prompter.answers = {QMessageBox::Yes, QMessageBox::Yes};
    for (QPushButton* button : {config->resetButton, config->defaultsButton})
        QVERIFY(testkit::press(button));
    QCOMPARE(b.rig.prompter.messages.filter("is being updated: nothing was sent").size(), 2);
    QVERIFY(b.rig.prompter.questions.isEmpty());
    QVERIFY(handler->updateRunning);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateRunning, b.kWaitMs);
    QCOMPARE(b.receivedSince(from, "RS1"), QStringList());
    QCOMPARE(b.receivedSince(from, "FD1"), QStringList());
}

// A lost "PW1" reply holds the restore's login after an update for minutes.
// The page says that it waits for the unit, and "Stop waiting" ends the
// wait: the restore begins again and goes on once the unit answers.
void TestUpdatePageOutcome::lostLoginReplyCanBeStopped()
{
    // Counted by the unit's thread until the unit goes with the bench.
    std::atomic<int> dropped{0};
    UpdatePageBench b;
    QVERIFY(startWithImage(b, FirmwareImagesSim::legacyFirmware("2.8.1")));
    UpdatePage* page = b.page;
    page->unitWaitShowMs = 500;
    // Once the new firmware runs, the unit loses its first answer to the
    // login query.
    QObject watch;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &watch, [&] {
        if (b.rig.unit.bootloader().restarts() == 0)
            return;
        poll.stop();
        b.rig.sim.setHandler("PW1", [&dropped](ControlUnitSim& sim, const ControlUnitSim::Sentence& s) {
            if (s.text == "PW1,?" && dropped++ == 0)
                return;
            sim.reply("PW1,2");
        });
    });
    poll.start(5);
    const int mark = b.mark();
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    // On a busy machine the updated unit may come back late enough for the
    // page to offer to stop waiting for it first: the login's wait is the one
    // that says so.
    const QString waiting("Waiting for the Control Unit to answer...");
    QTRY_VERIFY2_WITH_TIMEOUT(page->stopWaitButton->isVisible() && page->statusText->text() == waiting,
                              qPrintable(page->statusText->text()), b.kWaitMs);
    QVERIFY(page->statusText->isVisible());
    QCOMPARE(b.receivedSince(mark, "FD1"), QStringList{});

    QTest::mouseClick(page->stopWaitButton, Qt::LeftButton);
    QVERIFY(page->stopWaitButton->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(b.receivedSince(mark, "FD1").size(), 1, b.kWaitMs);
    QVERIFY(dropped.load() >= 2);
    QTRY_COMPARE_WITH_TIMEOUT(page->statusText->text(), kRestored, b.kWaitMs);
}

// An image the unit's bootloader takes whole but cannot start: the page ends
// on that failure, with "Start update" offered, and the configuration saved
// at its start waits for the unit's next update on the page. Another unit
// answering after the retry's image ends the wait for the updated unit and
// gets nothing written; the updated unit, back again, is an ordinary link
// that writes nothing back either. The next update starts from the load,
// the login and "Start update"; its image cannot be started, and once the
// unit is switched off and on the page no longer says it is in its
// bootloader.
void TestUpdatePageOutcome::unstartedImageKeepsTheCopyForItsUnit()
{
    UpdatePageBench b;
    ControlUnitSim& unit = b.rig.sim;
    BootloaderSim& boot = b.rig.unit.bootloader();
    boot.setUnstartableImages(1);
    // The user's values, away from the factory ones, as the unit's answers
    // and as it is sent them back.
    const QMap<quint16, quint32> used{{0x1901, 650}, {0x1100, 4321}};
    const QStringList usedWrites{"CF2,1901,028A", "CF2,1100,10E1"};
    for (auto it = used.cbegin(); it != used.cend(); ++it)
        unit.changeParam(it.key(), it.value());
    QVERIFY(startWithImage(b, FirmwareImagesSim::legacyFirmware("2.8.1", 3, 40)));
    UpdatePage* page = b.page;
    const QString copy = "SN 123456"; // the unit's serial number 0001E240
    // What changed the unit's configuration since a mark: factory defaults
    // and parameter writes.
    auto changesSince = [&b](int mark) {
        QStringList changes = b.receivedSince(mark, "FD1");
        for (const QString& s : b.receivedSince(mark, "CF2,"))
            if (!s.endsWith(",?"))
                changes << s;
        return changes.join(QLatin1Char('|'));
    };
    auto endsUnstarted = [&] {
        return QTest::qWaitFor([&] { return !page->updateActive && page->startUpdateButton->isEnabled(); },
                               b.kWaitMs)
               && page->statusText->text() == kNotStarted && unit.mode() == ControlUnitSim::Mode::Bootloader
               && b.rig.window->protocolHandler()->isBootMode() && QSettings().childGroups().contains(copy);
    };

    int mark = b.mark();
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QVERIFY(endsUnstarted());
    QCOMPARE(boot.unstartedImages(), 1);
    QCOMPARE(changesSince(mark), QString());

    // The retry, from the bootloader, writes a good image. The unit stays
    // silent after it, and another unit answers on the port. Its long line
    // wraps: the page asks no more width for it.
    const int pageWish = page->sizeHint().width();
    unit.setRebootMs(600000);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QVERIFY(page->updateActive);
    QTRY_COMPARE_WITH_TIMEOUT(boot.restarts(), 1, b.kWaitMs);
    mark = b.mark();
    unit.setVersion("BMS2", "00BEEF01", "2.8.1");
    unit.setRebootMs(300);
    unit.setMode(ControlUnitSim::Mode::Rebooting);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, b.kWaitMs);
    const QString other = page->statusText->text();
    QVERIFY2(other.startsWith("The Control Unit SN 12513025 answers, not the updated Control Unit SN 123456")
                 && other.contains("did not finish") && other.contains("kept on this computer"),
             qPrintable(other));
    QVERIFY(page->startUpdateButton->isEnabled());
    QVERIFY(page->openFirmwareButton->isEnabled());
    QVERIFY(!page->updateRunning);
    QCOMPARE(page->sizeHint().width(), pageWish);
    QVERIFY(b.flushed());
    QCOMPARE(changesSince(mark), QString());

    // The updated unit is back: an ordinary link, nothing written; its copy
    // stays for its next update.
    QVERIFY(b.rig.unplug());
    unit.setVersion("BMS2", "0001E240", "2.8.1");
    QVERIFY(unit.reappear());
    QVERIFY(b.rig.loadConfiguration());
    QVERIFY(b.flushed());
    QCOMPARE(changesSince(mark), QString());
    for (auto it = used.cbegin(); it != used.cend(); ++it)
        QCOMPARE(unit.param(it.key()), it.value());
    QVERIFY(QSettings().childGroups().contains(copy));
    QVERIFY(!page->updateActive);

    // The next update in this sitting: the login, then "Start update"; its
    // image cannot be started either.
    boot.setUnstartableImages(1);
    QVERIFY(b.logIn());
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QCOMPARE(b.messages, QStringList{});
    QCOMPARE(b.notices, QStringList{});
    QVERIFY(endsUnstarted());
    QCOMPARE(boot.unstartedImages(), 2);

    // Switched off and on, the unit runs the firmware it had: an ordinary
    // link, which writes nothing back, and the page says where the unit is now.
    mark = b.mark();
    unit.setMode(ControlUnitSim::Mode::Rebooting);
    QVERIFY(b.rig.waitLoadQuestion());
    QVERIFY(b.flushed());
    QCOMPARE(changesSince(mark), QString());
    QVERIFY(QSettings().childGroups().contains(copy));
    QTRY_COMPARE_WITH_TIMEOUT(page->statusText->text(),
                              QString("Update failed! The Control Unit did not start the new firmware. It was "
                                      "restarted and runs its firmware 2.8.1."),
                              b.kWaitMs);
    QVERIFY(page->statusText->isVisible());
}

// The unit's bootloader takes the image whole, refuses it and starts the
// firmware the unit ran before: the update fails, naming both versions, and
// the configuration saved at its start is not written back (no factory
// reset, no value).
void TestUpdatePageOutcome::refusedImageBringsTheOldFirmwareBack_data()
{
    QTest::addColumn<QString>("version"); // the image's
    QTest::addColumn<QString>("outcome");
    QTest::newRow("numbered") << "2.8.1"
                              << "Update failed! The Control Unit did not take the new firmware 2.8.1: it runs its "
                                 "firmware 2.8.0. Start the update again.";
    // Such an image names no version, but the unit answers with the one it
    // ran before.
    QTest::newRow("unnumbered")
        << "build_7"
        << "Update failed! The Control Unit did not take the firmware file build_7: it runs the firmware 2.8.0 it ran "
           "before the update. Start the update again.";
}

void TestUpdatePageOutcome::refusedImageBringsTheOldFirmwareBack()
{
    QFETCH(QString, version);
    QFETCH(QString, outcome);
    UpdatePageBench b;
    BootloaderSim& boot = b.rig.unit.bootloader();
    boot.setRefusedImages(1);
    QVERIFY(startWithImage(b, FirmwareImagesSim::legacyFirmware(version, 3, 40), version));
    UpdatePage* page = b.page;
    const int mark = b.mark();
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, b.kWaitMs);
    // (An image whose version does not read counts as one before 2.7: the
    // unit was set to its factory defaults first, which the page adds.)
    QVERIFY2(page->statusText->text().startsWith(outcome), qPrintable(page->statusText->text()));
    QVERIFY(page->progressBar->value() < 100);
    if (version == "build_7")
        return;
    QCOMPARE(page->statusText->text(), outcome);
    QVERIFY(page->statusText->isVisible());
    QCOMPARE(boot.refusedImages(), 1);
    QCOMPARE(b.rig.sim.versionReply(), QString("VR1,BMS2,0001E240,2.8.0"));
    QVERIFY(b.flushed());
    QCOMPARE(b.receivedSince(mark, "FD1"), QStringList{});
    for (const QString& s : b.receivedSince(mark, "CF2,"))
        QVERIFY2(s.endsWith(",?"), qPrintable(s));
    QVERIFY(page->startUpdateButton->isEnabled());
    QVERIFY(page->openFirmwareButton->isEnabled());
    QVERIFY(!page->updateRunning);
    // The copy stays for the unit's next update.
    QVERIFY(QSettings().childGroups().contains("SN 123456"));
}

// After the image went in the unit does not come back: the page offers to
// stop waiting for it, and "Stop waiting" ends the update with a word, the
// buttons back. The unit coming back later is an ordinary link: nothing of
// the update is written into it.
void TestUpdatePageOutcome::waitForTheUnitCanBeLeft()
{
    UpdatePageBench b;
    QVERIFY(startWithImage(b, FirmwareImagesSim::legacyFirmware("2.8.1", 30, 40)));
    UpdatePage* page = b.page;
    page->unitWaitShowMs = 300;
    ControlUnitSim& unit = b.rig.sim;
    BootloaderSim& boot = b.rig.unit.bootloader();
    QObject watch;
    QTimer poll;
    keepUnitAwayAfterTheImage(b, watch, poll);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boot.restarts(), 1, b.kWaitMs);
    QVERIFY(!poll.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(page->stopWaitButton->isVisible(), b.kWaitMs);
    QVERIFY(page->updateActive);
    QVERIFY(!page->startUpdateButton->isEnabled());
    QTest::mouseClick(page->stopWaitButton, Qt::LeftButton);
    QVERIFY(!page->updateActive);
    QVERIFY(page->stopWaitButton->isHidden());
    const QString left = page->statusText->text();
    QVERIFY2(left.startsWith("Stopped waiting for the Control Unit. The update of the Control Unit SN 123456 did not "
                             "finish")
                 && left.contains("kept on this computer"),
             qPrintable(left));
    QVERIFY(page->openFirmwareButton->isEnabled());

    // Back later: an ordinary link, with its load question; nothing written.
    const int mark = b.mark();
    unit.setRebootMs(300);
    unit.setMode(ControlUnitSim::Mode::Rebooting);
    QVERIFY(b.rig.waitLoadQuestion());
    QVERIFY(b.flushed());
    QCOMPARE(b.receivedSince(mark, "FD1"), QStringList{});
    for (const QString& s : b.receivedSince(mark, "CF2,"))
        QVERIFY2(s.endsWith(",?"), qPrintable(s));
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    QCOMPARE(page->statusText->text(), left);
}

// While the page waits for the updated unit, the user picks the port in the
// port row: the wait ends with that link, and the page says so.
void TestUpdatePageOutcome::portChosenEndsTheWait()
{
    UpdatePageBench b;
    QVERIFY(startWithImage(b, FirmwareImagesSim::legacyFirmware("2.8.1", 30, 40)));
    UpdatePage* page = b.page;
    BootloaderSim& boot = b.rig.unit.bootloader();
    QObject watch;
    QTimer poll;
    keepUnitAwayAfterTheImage(b, watch, poll);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boot.restarts(), 1, b.kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!b.rig.linked() && b.rig.window->windowTitle().startsWith("Trying to connect"),
                             b.kWaitMs);
    QVERIFY(page->updateActive);

    // The port list opened with a click, its port taken with Return.
    QComboBox* ports = b.rig.window->portCombo();
    QTest::mouseClick(ports, Qt::LeftButton);
    QTRY_VERIFY(QApplication::activePopupWidget());
    QTest::keyClick(ports->view(), Qt::Key_Return);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QVERIFY(!page->updateActive);
    QVERIFY2(page->statusText->text().startsWith("Another port was chosen. The update of the Control Unit SN 123456 "
                                                  "did not finish"),
             qPrintable(page->statusText->text()));
    QVERIFY(page->openFirmwareButton->isEnabled());
    QVERIFY(!page->updateRunning);
}

// A damaged statistic keeps the statistics from being saved before the
// update: the question names it and the ways forward. No leaves the unit
// untouched with the same words on the page; Yes updates the unit without
// its statistics, its configuration kept.
void TestUpdatePageOutcome::damagedStatisticIsNamedAndCanBeLeftBehind()
{
    UpdatePageBench b;
    b.rig.unit.statistics().setDamagedStatistic(26); // "SS1,1A,..."
    QVERIFY(startWithImage(b, FirmwareImagesSim::legacyFirmware("2.8.1", 3, 40)));
    UpdatePage* page = b.page;
    const int mark = b.mark();
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.questions.size(), 1, b.kWaitMs);
    const QString question = b.questions.at(0);
    QVERIFY2(question.contains("SS1,1A,0,ZZ") && question.contains("Clear Statistics")
                 && question.contains("Update without saving the statistics?"),
             qPrintable(question));
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, b.kWaitMs);
    const QString refused = page->statusText->text();
    QVERIFY2(refused.startsWith("Update not started: the statistics could not be saved.")
                 && refused.contains("SS1,1A,0,ZZ") && refused.contains("Clear Statistics")
                 && refused.contains("without saving the statistics"),
             qPrintable(refused));
    QVERIFY(page->startUpdateButton->isEnabled());
    QVERIFY(b.flushed());
    QCOMPARE(b.receivedSince(mark, "FD1"), QStringList{});
    QCOMPARE(b.receivedSince(mark, "RS1"), QStringList{});
    QCOMPARE(b.rig.unit.bootloader().receivedFrameCount(), 0);

    // Yes: the update goes on without the statistics.
    b.yes = true;
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.questions.size(), 2, b.kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, b.kWaitMs);
    QCOMPARE(page->statusText->text(), kRestored);
    QCOMPARE(b.rig.unit.bootloader().restarts(), 1);
    QCOMPARE(b.rig.sim.versionReply(), QString("VR1,BMS2,0001E240,2.8.1"));
}

// The statistics saved before the update go back into the unit after its
// configuration, beside the window: the user's own turn comes while the
// import runs (a window that waited inside it would give the user no turn
// until it ended), a click on another page shows it, and the update ends as
// before.
void TestUpdatePageOutcome::windowTakesInputWhileTheStatisticsGoBack()
{
    UpdatePageBench b;
    QVERIFY(startWithImage(b, FirmwareImagesSim::legacyFirmware("2.8.1", 3, 40)));
    UpdatePage* page = b.page;
    const StatisticsPage* statistics = b.rig.window->statisticsPage();
    QObject watch;
    QTimer poll;
    bool copyCut = false;
    QObject::connect(&poll, &QTimer::timeout, &watch, [&] {
        // The copy kept across the update, cut to a few values once the image
        // goes: the write-back before the import is not the subject here.
        if (!copyCut && b.rig.unit.bootloader().receivedFrameCount() > 0) {
            copyCut = true;
            QSettings settings;
            settings.beginGroup("SN 123456");
            const QStringList keys = settings.childKeys().filter(QRegularExpression("^CF2,"));
            for (int i = 20; i < keys.size(); ++i)
                settings.remove(keys.at(i));
        }
    });
    poll.start(1);
    const int mark = b.mark();
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(statistics->isImportRunning(), b.kWaitMs);
    poll.stop();
    QVERIFY(copyCut);
    // The user goes to the first page meanwhile.
    QListWidget* pages = b.rig.window->pageList();
    QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(0)).center());
    QCOMPARE(pages->currentRow(), 0);
    QVERIFY(!page->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive && !statistics->isImportRunning(), b.kWaitMs);
    QCOMPARE(page->statusText->text(), kRestored);
    // The import read the updated unit's statistics.
    QVERIFY(!b.receivedSince(mark, "SS1,?").isEmpty());
}

// A CAN device's update ends with the unit run and the link session it
// started in: the unit starts again (the route update waiting for the answer
// to a record; the CANopen download as its first route frame reaches the
// unit), or the port is lost (the route update waiting for a record's
// answer; the CANopen download writing the image). The update stops there
// and says why, nothing more of it reaches the unit (no frame), not even
// once the port is back, and the window takes a restart as it takes any
// other (logged out, out of the configuration mode). The unit the lost port
// left in the mode is told to leave it once it answers again.
void TestUpdatePageOutcome::canUpdateEndsWithItsLink_data()
{
    QTest::addColumn<bool>("canopen");
    QTest::addColumn<bool>("portLost"); // else the unit restarts
    QTest::newRow("routeRestart") << false << false;
    QTest::newRow("routePortLost") << false << true;
    QTest::newRow("canopenRestart") << true << false;
    QTest::newRow("canopenPortLost") << true << true;
}

void TestUpdatePageOutcome::canUpdateEndsWithItsLink()
{
    QFETCH(bool, canopen);
    QFETCH(bool, portLost);
    UpdatePageBench b;
    b.loginLevel = 2;
    const quint32 serial = canopen ? EmulatedBus::kBoardSerial : EmulatedBus::kGen1Serial;
    const int device = b.busIndex(serial);
    SdoServer* server = b.bus().device(device).sdo.get();
    QVERIFY(!canopen || server);
    // The route device never answers a record, and its answer is awaited
    // long after the restart or the loss comes. (The device is asked into
    // its configuration mode at a quicker pace.)
    if (!canopen)
        b.bus().updateDevice(device, [](CanBusSim::Device& d) { d.ignoreRecords = 1000; });
    QVERIFY(b.start(true));
    Y5CanTiming timing;
    timing.enterWaitMs = 40;
    timing.enterGapMs = 10;
    timing.shortRecordGraceMs = 10 * b.kWaitMs;
    b.rig.window->canFwUpdater()->protocolHandler()->setTiming(timing);
    UpdatePage* page = b.page;
    ConfigPage* config = b.rig.page;
    Communicator* link = b.rig.window->communicator();
    QTRY_COMPARE_WITH_TIMEOUT(config->logoutButton->text(), QString("Logout of access level 2"), b.kWaitMs);

    QVERIFY(b.discover());
    QVERIFY(b.clickDevice(serial));
    // The board's image takes long to write, one frame a sentence.
    QVERIFY(b.openCanFile(canopen ? b.writeFile("HXTM641-1.5.0.bin",
                                                FirmwareImagesSim::sha1Image(EmulatedBus::kBoardType, "1.5.0", 20000))
                                  : b.writeFile("MWB140-2.6.hex",
                                                FirmwareImagesSim::recordFile(EmulatedBus::kGen1Type, 26))));
    QVERIFY(page->updateFirmwareButton->isEnabled());
    const int pressed = b.mark();
    if (canopen && !portLost)
        b.rig.sim.restartOnNext("CN1,1FFFFEE5");
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    if (!canopen) {
        // The first record went whole to the device, in the unit's configuration mode.
        QTRY_VERIFY_WITH_TIMEOUT(b.bus().device(device).ignoreRecords < 1000, b.kWaitMs);
    } else if (portLost) {
        // The image written some way, in the unit's configuration mode.
        QTRY_VERIFY_WITH_TIMEOUT(server->requests().size() >= 40
                                     && page->canStatusText->text() == "Writing firmware...",
                                 b.kWaitMs);
    }
    QVERIFY(page->updateRunning);

    // From here on nothing of the update may reach the unit.
    int after = b.mark();
    if (portLost) {
        QVERIFY(link->isConfigModeActive());
        QVERIFY(b.rig.unplug());
        after = b.mark();
    } else if (canopen) {
        // The route frame the restart crossed (its check) was the last.
        QTRY_VERIFY_WITH_TIMEOUT(!b.receivedSince(pressed, "CN1,1FFFFEE5").isEmpty(), b.kWaitMs);
        const QList<ControlUnitSim::Received> rec = b.rig.sim.received();
        after = pressed;
        while (!rec.at(after).sentence.startsWith("CN1,1FFFFEE5"))
            ++after;
        QVERIFY2(rec.at(after).sentence.contains(",09F6"), qPrintable(rec.at(after).sentence));
        ++after;
    } else {
        QVERIFY(link->isConfigModeActive());
        b.rig.sim.restart();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateRunning, b.kWaitMs);
    // A device whose image was begun (a record written, the old firmware
    // cleared) is said to wait in its bootloader.
    const bool begun = !canopen || portLost;
    const QString waits = QString("\n%1 SN %2 waits in its bootloader: it works again only once a whole firmware "
                                  "download to it completes (Update page, CAN Devices).")
                              .arg(canopen ? "HXTM641" : "MWB140")
                              .arg(serial);
    QTRY_COMPARE_WITH_TIMEOUT(page->canStatusText->text(),
                              QString(portLost ? "The link to the BMS changed. Update failed"
                                               : "The BMS restarted. Update failed")
                                  + (begun ? waits : QString()),
                              b.kWaitMs);
    const int requests = server ? server->requests().size() : 0;
    if (portLost) {
        QVERIFY(!page->discoverButton->isEnabled());
        QVERIFY(b.rig.sim.reappear());
        QTRY_VERIFY_WITH_TIMEOUT(b.rig.linked(), b.kWaitMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(config->logoutButton->text(), QString("Logout..."), b.kWaitMs);
    }
    QVERIFY(!link->isConfigModeActive());
    QVERIFY(b.flushed());
    // No route frame or SDO request of the update (the window's own frames
    // go on). The unit the lost port left in its configuration mode is
    // taken out of it as it answers again; a restarted one left it by itself.
    QCOMPARE(b.receivedSince(after, "CN1,1FFFFEE5"), QStringList{});
    QCOMPARE(b.receivedSince(after, "CN1,00000678"), QStringList{});
    QCOMPARE(b.receivedSince(after, "CM"), portLost ? QStringList{"CM1,0"} : QStringList{});
    QVERIFY(!b.rig.sim.configMode());
    const CanBusSim::Device d = b.bus().device(device);
    if (canopen) {
        QCOMPARE(server->requests().size(), requests);
        // The untouched device was not pushed into its bootloader.
        if (!portLost) {
            QVERIFY(!d.inBootloader);
            QCOMPARE(requests, 0);
        }
    } else {
        QCOMPARE(d.ignoreRecords, 999);
    }
}

// A CAN device in its bootloader that answers no CANopen request, while a
// current sensor sends its results on the bus all along (through the unit's
// filter): the download ends on its time-out and says why, the tab is given
// back, and the image was never written nor the old firmware cleared.
void TestUpdatePageOutcome::silentDeviceOnABusyBusFails()
{
    UpdatePageBench b;
    b.loginLevel = 2;
    const int device = b.busIndex(EmulatedBus::kBoardSerial);
    SdoServer* server = b.bus().device(device).sdo.get();
    QVERIFY(server);
    server->setSilent(true);
    b.bus().setCyclicFrame(0x521, false, QByteArray::fromHex("0000000012345678"), 250);
    QVERIFY(b.start());
    UpdatePage* page = b.page;
    QVERIFY(b.discover());
    QVERIFY(b.clickDevice(EmulatedBus::kBoardSerial));
    QVERIFY(b.openCanFile(
        b.writeFile("HXTM641-1.5.0.bin", FirmwareImagesSim::sha1Image(EmulatedBus::kBoardType, "1.5.0", 600))));
    QVERIFY(page->updateFirmwareButton->isEnabled());

    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QVERIFY(page->updateRunning);
    QTRY_VERIFY_WITH_TIMEOUT(!server->requests().isEmpty(), b.kWaitMs);
    // The sensor's frames reach the tool while the device is waited for.
    const int passed = b.bus().passedBytes();
    QTRY_VERIFY_WITH_TIMEOUT(b.bus().passedBytes() > passed + 100, b.kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateRunning, 30000);
    QCOMPARE(page->canStatusText->text(), QString("Device does not respond to CANopen packets"));
    QTRY_VERIFY_WITH_TIMEOUT(page->discoverButton->isEnabled() && page->openCanFirmwareButton->isEnabled(),
                             b.kWaitMs);
    QVERIFY(!canModuleBootloaderRunning());
    // Only the probe went to the device, and aborts: of a download it might
    // still be inside, and of the probe given up.
    for (const SdoServer::Frame& r : server->requests())
        QVERIFY2(r.data[0] == 0x80 || quint16(r.data[1] | r.data[2] << 8) == 0x1017, r.bytes().toHex().constData());
    QCOMPARE(server->programClears(), 0);
}

// The device takes its new firmware, but the unit then does not confirm
// leaving its configuration mode (its normal operation stays stopped): the
// outcome is followed by a word on that, the tab is given back.
void TestUpdatePageOutcome::unitLeftInConfigModeIsSaid_data()
{
    QTest::addColumn<bool>("canopen");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("route") << false << "Application CRC OK, device is working. Update was successful";
    QTest::newRow("canopen") << true << "Firmware upload finished";
}

void TestUpdatePageOutcome::unitLeftInConfigModeIsSaid()
{
    QFETCH(bool, canopen);
    QFETCH(QString, outcome);
    UpdatePageBench b;
    b.loginLevel = 2;
    const quint32 serial = canopen ? EmulatedBus::kBoardSerial : EmulatedBus::kGen1Serial;
    const int device = b.busIndex(serial);
    QVERIFY(b.start());
    Y5CanTiming timing;
    timing.enterWaitMs = 40;
    timing.enterGapMs = 10;
    b.rig.window->canFwUpdater()->protocolHandler()->setTiming(timing);
    UpdatePage* page = b.page;
    QVERIFY(b.discover());
    QVERIFY(b.clickDevice(serial));
    QVERIFY(b.openCanFile(canopen ? b.writeFile("HXTM641-1.5.0.bin",
                                                FirmwareImagesSim::sha1Image(EmulatedBus::kBoardType, "1.5.0", 600))
                                  : b.writeFile("MWB140-2.6.hex",
                                                FirmwareImagesSim::recordFile(EmulatedBus::kGen1Type, 26))));
    QVERIFY(page->updateFirmwareButton->isEnabled());

    b.rig.sim.setConfigModeLeaveConfirmed(false);
    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QVERIFY(testkit::waitWhileMoving([&] { return b.bus().device(device).updates == 1; },
                                     [page] { return page->canProgressBar->value(); }, b.kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(page->canStatusText->text(), outcome + "\n" + ConfigModeOwner::notLeftText(),
                              b.kWaitMs);
    QVERIFY(!page->updateRunning);
    QVERIFY(page->discoverButton->isEnabled());
    QVERIFY(b.rig.sim.configMode());

    // The unit answers again and is taken out of the mode: the status line
    // says what the window's box says, and no longer that it may be in it.
    b.rig.sim.setConfigModeLeaveConfirmed(true);
    QVERIFY(b.relink());
    QTRY_VERIFY_WITH_TIMEOUT(!b.rig.sim.configMode(), b.kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(b.rig.dialogs.informations.size(), 1, b.kWaitMs);
    const QString takenBack = b.rig.dialogs.informations.first();
    QVERIFY2(takenBack.contains("was taken out of the configuration mode that a CAN device firmware update left it"),
             qPrintable(takenBack));
    QTRY_COMPARE_WITH_TIMEOUT(page->canStatusText->text(), outcome + "\n" + takenBack, b.kWaitMs);
}

QTEST_MAIN(TestUpdatePageOutcome)
#include "tst_updatepage_outcome.moc"
