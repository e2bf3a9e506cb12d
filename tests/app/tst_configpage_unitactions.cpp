// The configuration page's actions in the main window against the
// control-unit emulator, started from their buttons as a user starts them:
// what rights "Defaults..." and "Reset BMS" need, the window kept usable while
// the configuration is read, a configuration file that changes the CAN speed,
// and the external temperature calibration window. One window for the whole
// test: each test links its own unit.
#include "ConfigUnitRig.h"

#include "BootloaderSim.h"
#include "ConfigParam.h"
#include "FirmwareImagesSim.h"
#include "GeneralTab.h"
#include "HeldBox.h"
#include "StatusPage.h"
#include "TemperatureCalibrationWindow.h"
#include "UpdatePage.h"
#include "UpdatePageBoxes.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStackedWidget>
#include <QThread>

#include <memory>
#include <utility>

namespace {
constexpr int kCanSpeed = 0x0C02;
}

class TestConfigPageUnitActions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void init()
    {
        rig.prompter.answers.clear();
        rig.prompter.asked.clear();
        rig.prompter.password.clear();
    }
    void cleanupTestCase() { rig.closeWindow(); }
    void deviceActionsNeedALoadAndALogin();
    void defaultsReachTheUnitEveryTime();
    void windowStaysUsableWhileReading();
    void fileWithAnotherCanSpeedStartsTheSpeedChange();
    void externalTemperatureCalibration();

private:
    // Shows the configuration page, as a click on its entry in the side list.
    void showConfigurationPage() { rig.window->pageList()->setCurrentRow(2); }
    ConfigUnitRig rig;
};

void TestConfigPageUnitActions::deviceActionsNeedALoadAndALogin()
{
    QVERIFY(rig.linkUnit("00000101", 0, batteryPackValues()));
    showConfigurationPage();
    QPushButton* defaults = rig.page->defaultsButton;
    QPushButton* reset = rig.page->resetButton;
    // Linked, nothing loaded yet: both stay disabled, a click does nothing.
    QVERIFY(rig.waitLoadQuestion());
    QVERIFY(!defaults->isEnabled());
    QVERIFY(!reset->isEnabled());
    rig.prompter.answers = {QMessageBox::Yes, QMessageBox::Yes};
    rig.sim.clearReceived();
    QTest::mouseClick(reset, Qt::LeftButton);
    QTest::mouseClick(defaults, Qt::LeftButton);
    QVERIFY(rig.prompter.asked.isEmpty());

    // Loaded at access level 0: still disabled.
    rig.answerLoadQuestion(QMessageBox::Yes);
    QVERIFY(rig.waitLoaded());
    QCOMPARE(rig.page->accessLevel, 0);
    // The unit's distance unit names the Status page's distances from the load on.
    QStringList units;
    for (const QLabel* label : rig.window->statusPage()->findChildren<QLabel*>())
        units << label->text();
    QVERIFY2(units.contains("km/h") && units.contains("Wh/km"), qPrintable(units.join('|')));
    QVERIFY(!defaults->isEnabled());
    QVERIFY(!reset->isEnabled());
    // A CGM's own commit re-addresses the module: only at a level that edits.
    QPushButton* moduleCommit = rig.page->moduleRecords[0].commitButton;
    QVERIFY(!moduleCommit->isEnabled());

    // Logged in: the reset asks and reaches the unit.
    rig.prompter.password = "1111";
    QTest::mouseClick(rig.page->loginButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.page->accessLevel, 1, 5000);
    QVERIFY(defaults->isEnabled());
    QVERIFY(reset->isEnabled());
    QVERIFY(!moduleCommit->isEnabled());
    rig.prompter.password = EmulatedUnit::password(2);
    QTest::mouseClick(rig.page->loginButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.page->accessLevel, 2, 5000);
    QVERIFY(moduleCommit->isEnabled());
    rig.prompter.asked.clear();
    rig.prompter.answers = {QMessageBox::Yes};
    QTest::mouseClick(reset, Qt::LeftButton);
    QCOMPARE(rig.prompter.asked, QStringList{"Do you really want to reset the BMS?"});
    QVERIFY(rig.sim.waitForSentence("RS1,", 5000));
    QVERIFY(rig.received("FD1").isEmpty());
    // The unit's bootloader waits a moment for an update, then its firmware
    // starts again and the page asks the level anew.
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.mode(), ControlUnitSim::Mode::Firmware, 40000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.page->loginButton->isEnabled(), 40000);
    QVERIFY(rig.linked());
    QVERIFY(!moduleCommit->isEnabled());
}

// "Defaults..." sends "FD1," and resets the link at once: the sentence goes
// out before the port is closed, every time, and the unit restores its
// factory values (a lost "FD1," would leave the user's values on the unit
// while the window reloads as if they were gone). Twice: the second press
// goes out through the link the first one reset; each needs a whole load.
void TestConfigPageUnitActions::defaultsReachTheUnitEveryTime()
{
    QVERIFY(rig.linkUnit("00000105", 1, batteryPackValues()));
    showConfigurationPage();
    const int resets = rig.sim.factoryResets();
    rig.sim.clearReceived();
    for (int press = 1; press <= 2; ++press) {
        QVERIFY(rig.loadConfiguration());
        if (rig.page->accessLevel == 0) {
            rig.prompter.password = "1111";
            QTest::mouseClick(rig.page->loginButton, Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.page->defaultsButton->isEnabled(), ConfigUnitRig::kLinkTimeoutMs);
        rig.sim.changeParam(0x0100, 20); // the user's value, for the defaults to undo
        // The second time once the unit's last word on who it is has gone
        // stale: the sentence waits for the unit's answer, and the reset of
        // the link that follows it must not lose it.
        if (press == 2)
            QTRY_VERIFY_WITH_TIMEOUT(!rig.window->protocolHandler()->isIdentityFresh(), ConfigUnitRig::kLinkTimeoutMs);
        rig.prompter.answers = {QMessageBox::Yes};
        QTest::mouseClick(rig.page->defaultsButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.received("FD1,").size(), press, ConfigUnitRig::kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.factoryResets(), resets + press, ConfigUnitRig::kLinkTimeoutMs);
        QCOMPARE(rig.sim.param(0x0100), batteryPackValues().value(0x0100));
    }
}

// The progress dialog has no parent window: its modality blocks nothing, so
// the user can go to another page while the parameters arrive. A window that
// handles the replies slower than the unit answers (a busy machine) gets back
// to the user as the progress moves, not once the progress dialog's updates
// have run the whole reading. A busy spell of the window (longer than a
// reply's wait) costs no query: the reading goes on as the replies reach the
// program, not as the window gets to them.
void TestConfigPageUnitActions::windowStaysUsableWhileReading()
{
    QVERIFY(rig.linkUnit("00000102", 1, batteryPackValues()));
    showConfigurationPage();
    QVERIFY(rig.waitLoadQuestion());
    rig.sim.clearReceived();
    const int questions = rig.dialogs.questions.size();
    // The wire at its own pace both ways: however busy the machine, the
    // reading takes seconds.
    rig.sim.setPacing(true);
    const auto unpaced = qScopeGuard([this] { rig.sim.setPacing(false); });
    rig.answerLoadQuestion(QMessageBox::Yes);
    QTRY_VERIFY_WITH_TIMEOUT(rig.page->progressDialog() && rig.page->progressDialog()->isVisible(),
                             ConfigUnitRig::kLinkTimeoutMs);
    const QString progress = rig.page->progressDialog()->findChild<QProgressBar*>()->text();
    QVERIFY2(QRegularExpression("^\\d+% Completed$").match(progress).hasMatch(), qPrintable(progress));

    // From here the window handles the next sentence after a pause and the
    // rest 20 ms late each: it falls behind the unit. Shared with the slot: a
    // sentence's event already posted when the test ends still reaches it.
    struct SlowWindow {
        bool on = true;
        int pauseMs = 300;
        int lateMs = 20;
        bool pausedWhileReading = false;
    };
    const auto slow = std::make_shared<SlowWindow>();
    ConfigPage* page = rig.page;
    const QMetaObject::Connection slowWindow = QObject::connect(
        rig.window->communicator(), &CommunicatorBase::sigReceivedSentence, page, [slow, page] {
            if (!slow->on)
                return;
            if (slow->pauseMs == 0) {
                QThread::msleep(slow->lateMs);
                return;
            }
            slow->pausedWhileReading = page->parametersLoading;
            QThread::msleep(std::exchange(slow->pauseMs, 0));
        }, Qt::QueuedConnection);
    const auto fastWindow = qScopeGuard([&slowWindow, slow] {
        slow->on = false;
        QObject::disconnect(slowWindow);
    });
    // The test gets each step of the progress while the reading goes on.
    // Asked of the page each time: a reading that stopped deletes its dialog.
    for (const int percent : {1, 10}) {
        QTRY_VERIFY_WITH_TIMEOUT(!rig.page->parametersLoading || (rig.page->progressDialog()
                                                                  && rig.page->progressDialog()->value() >= percent),
                                 ConfigUnitRig::kLinkTimeoutMs);
        QVERIFY2(rig.page->parametersLoading, qPrintable(QString("the reading ended before %1 % was seen").arg(percent)));
    }
    slow->lateMs = 0;

    QListWidget* list = rig.window->pageList();
    const QPoint statusEntry =
        list->viewport()->mapTo(rig.window.get(), list->visualItemRect(list->item(0)).center());
    QTest::mouseClick(rig.window->windowHandle(), Qt::LeftButton, Qt::NoModifier, statusEntry);
    QCOMPARE(rig.window->pageStack()->currentIndex(), 0);
    slow->pauseMs = ConfigUnitRig::kReplyWaitMs * 3 / 2;
    QVERIFY(rig.waitLoaded());
    QVERIFY(slow->pausedWhileReading);
    QCOMPARE(rig.dialogs.questions.size(), questions);
    const QStringList queries = rig.received("CF2,").filter(QRegularExpression(",\\?$"));
    QVERIFY(!queries.isEmpty());
    QCOMPARE(QSet<QString>(queries.begin(), queries.end()).size(), queries.size());
}

// The rules see the CAN speed change whether it comes from an edit or from a
// file: loading a file with another speed raises the speed change's
// question (here cancelled, which puts the unit back on its speed).
void TestConfigPageUnitActions::fileWithAnotherCanSpeedStartsTheSpeedChange()
{
    QMap<quint16, quint32> values = batteryPackValues();
    values[kCanSpeed] = 3;
    QVERIFY(rig.linkUnit("00000103", 1, values));
    showConfigurationPage();
    QVERIFY(rig.loadConfiguration());
    QCOMPARE(rig.page->paramValue(kCanSpeed), 3u);
    QStringList boxes;
    rig.page->setModalBoxRunner([&boxes](QMessageBox* box) {
        testkit::holdLikeABox();
        boxes << box->informativeText();
        box->setResult(QMessageBox::Cancel);
    });

    // "Save..." (nothing optional), then the file edited to another speed.
    const QString file = rig.dir.filePath("unit.bcf");
    rig.prompter.fileName = file;
    QTest::mouseClick(rig.page->saveButton, Qt::LeftButton);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString text = QString::fromLatin1(f.readAll());
    f.close();
    QVERIFY2(text.contains("CF2,0C02,03\r\n"), qPrintable(text));
    text.replace("CF2,0C02,03\r\n", "CF2,0C02,01\r\n");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toLatin1());
    f.close();

    rig.sim.clearReceived();
    QTest::mouseClick(rig.page->loadButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.page->isFileLoadRunning(), ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith("This action requires entering configuration mode."), qPrintable(boxes.first()));
    // The file's speed went to the unit, and the cancelled change took it back.
    QCOMPARE(rig.received("CF2,0C02,"), (QStringList{"CF2,0C02,01", "CF2,0C02,03"}));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.param(kCanSpeed), 3u, ConfigUnitRig::kLinkTimeoutMs);
    rig.page->setModalBoxRunner(nullptr);
}

// "Calibrate External Temperature ..." opens the calibration window; its
// "TC2" sentences reach the unit, for a module the unit's cell count admits.
void TestConfigPageUnitActions::externalTemperatureCalibration()
{
    QVERIFY(rig.linkUnit("00000104", 2, batteryPackValues())); // 16 cells, level 2 of two
    showConfigurationPage();
    QVERIFY(rig.loadConfiguration());
    // The calibration edits the unit: level 2 of its two (a restart after
    // the previous test's speed change may have logged it out).
    if (rig.page->accessLevel != 2) {
        rig.prompter.password = EmulatedUnit::password(2);
        QTest::mouseClick(rig.page->loginButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.page->accessLevel, 2, ConfigUnitRig::kLinkTimeoutMs);
    }
    rig.page->tabWidget->setCurrentIndex(1); // "General"
    QPushButton* open = rig.page->general->calibrateExternalButton;
    QVERIFY(open->isVisible());
    QVERIFY(open->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    TemperatureCalibrationWindow* w = rig.page->temperatureCalibrationWindow();
    QVERIFY(w->isVisible());

    rig.sim.clearReceived();
    QLineEdit* module = w->moduleIdEdit();
    QTest::keyClicks(module, "17"); // more than the unit's cells
    QTest::mouseClick(w->button("Calibrate"), Qt::LeftButton);
    QVERIFY(module->styleSheet().endsWith("QLineEdit {border: 1px solid red;}"));
    module->clear();
    QTest::keyClicks(module, "5");
    // A Δ typed over another keeps the sign typed first.
    QTest::keyClicks(w->deltaEdit(), "\b5");
    QCOMPARE(w->deltaSlider()->value(), 5);
    QTest::keyClick(w->deltaEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w->deltaEdit(), "-3");
    QCOMPARE(w->deltaEdit()->text(), QString("-3"));
    QCOMPARE(w->deltaSlider()->value(), -3);
    QTest::mouseClick(w->button("Calibrate"), Qt::LeftButton);
    QVERIFY(module->styleSheet().endsWith("QLineEdit {border: 1px solid lightgray;}"));
    QTest::mouseClick(w->selectAllBox(), Qt::LeftButton);
    QVERIFY(!module->isEnabled());
    QTest::mouseClick(w->button("Calibrate"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.received("TC2").size(), 2, ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(rig.received("TC2"), (QStringList{"TC2,0005,00,00,FD", "TC2,0000,00,00,FD"}));

    // While the unit's firmware is written nothing goes out, and the window
    // says so rather than show the id as sent. The update is started on the
    // Update page from a firmware file; the unit's bootloader never answers
    // its first frame, so it runs until it gives up.
    // A module id refused for its range marks the field until one is sent.
    QTest::mouseClick(w->selectAllBox(), Qt::LeftButton);
    QVERIFY(module->isEnabled());
    QTest::keyClick(module, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(module, "17");
    QTest::mouseClick(w->button("Calibrate"), Qt::LeftButton);
    QVERIFY(module->styleSheet().endsWith("QLineEdit {border: 1px solid red;}"));
    QTest::keyClick(module, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(module, "5");
    BootloaderSim& boot = rig.unit.bootloader();
    boot.setSilentFrom(0);
    UpdatePage* update = rig.window->updatePage();
    const QString image = rig.dir.filePath("unit.hex");
    QFile imageFile(image);
    QVERIFY(imageFile.open(QIODevice::WriteOnly));
    imageFile.write(FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0, FirmwareImagesSim::legacyFirmware("2.1.5.0")));
    imageFile.close();
    testkit::UpdatePageBoxes updateBoxes(update, image, false);
    rig.window->pageList()->setCurrentRow(3);
    QTRY_VERIFY(update->isVisible());
    QTest::mouseClick(update->openFirmwareButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(update->startUpdateButton->isEnabled(), ConfigUnitRig::kLinkTimeoutMs);
    QTest::mouseClick(update->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(boot.receivedFrameCount() >= 1,
                              qPrintable(update->statusText->text() + " | " + updateBoxes.texts.join('|')),
                              ConfigUnitRig::kLinkTimeoutMs);
    rig.sim.clearReceived();
    rig.prompter.messages.clear();
    QTest::mouseClick(w->button("Calibrate"), Qt::LeftButton);
    QCOMPARE(rig.prompter.messages.size(), 1);
    QVERIFY2(rig.prompter.messages.at(0).startsWith("The firmware of the BMS is being updated: nothing was sent."),
             qPrintable(rig.prompter.messages.at(0)));
    QVERIFY(module->styleSheet().endsWith("QLineEdit {border: 1px solid red;}"));
    QTRY_COMPARE_WITH_TIMEOUT(update->statusText->text(), QString("Update failed! Device not responding."),
                              ConfigUnitRig::kLinkTimeoutMs);
    QCOMPARE(updateBoxes.texts, QStringList{});
    QCOMPARE(rig.received("TC2"), QStringList{});
    w->close();
}

QTEST_MAIN(TestConfigPageUnitActions)
#include "tst_configpage_unitactions.moc"
