// Closing the window: refused with a word while the unit's firmware is being
// written, kept running when the user cancels, and on Ok ended even while a
// parameter loader hangs in a send.
#include "UpdatePageBench.h"

#include "BmsGui.h"
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "ConfigParamLoader.h"
#include "ExternalComponentsPage.h"
#include "ParamReplyWait.h"
#include "ScriptedDialogs.h"
#include "StartupRules.h"
#include "UpdatePage.h"

#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

class TestMainWindowClose : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedWhileTheFirmwareIsWritten();
    void cancelKeepsEverythingRunning();
    void refusedWhileTheDisplayUnitIsUpgraded();
    // Last: it ends the application's event loop.
    void okEndsTheProgramWithAHungLoader();

private:
    static void pressCtrlQ(BMS_GUI& w);
    QTemporaryDir dir_;
};

void TestMainWindowClose::initTestCase()
{
    QCoreApplication::setOrganizationName(kOrganisationName);
    QCoreApplication::setApplicationName(kApplicationName);
    QSettings().setValue("LogFileDir", dir_.path());
}

void TestMainWindowClose::pressCtrlQ(BMS_GUI& w)
{
    QApplication::setActiveWindow(&w);
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
}

// A control-unit update started from the Update page, held by a bootloader
// that never answers its first frame: the window's close and Ctrl+Q are both
// refused with a word, and nothing asks to quit.
void TestMainWindowClose::refusedWhileTheFirmwareIsWritten()
{
    const auto restore = qScopeGuard([this] {
        qunsetenv(kExtraPortsVariable);
        QSettings().setValue("LogFileDir", dir_.path());
    });
    UpdatePageBench b;
    b.loginLevel = 2;
    BootloaderSim& boot = b.rig.unit.bootloader();
    boot.setSilentFrom(0);
    QVERIFY(b.start(true));
    BMS_GUI& w = *b.rig.window;
    ScriptedDialogs& dialogs = b.rig.dialogs;
    dialogs.quitAnswer = true;
    w.addQuitAction();
    UpdatePage* page = b.page;
    b.openUnitFile(b.writeFile("unit.hex", FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0,
                                                                         FirmwareImagesSim::legacyFirmware("2.1.5.0"))));
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(boot.receivedFrameCount() >= 1,
                              qPrintable(page->statusText->text() + " | " + b.messages.join('|')), b.kWaitMs);

    QVERIFY(!w.close());
    pressCtrlQ(w);
    QVERIFY(w.isVisible());
    QVERIFY(!w.isClosing());
    QCOMPARE(dialogs.quitQuestions, 0);
    QCOMPARE(dialogs.informations.size(), 2);
    for (const QString& text : dialogs.informations)
        QVERIFY2(text.contains("firmware of the Control Unit is being updated"), qPrintable(text));
    QTRY_COMPARE_WITH_TIMEOUT(page->statusText->text(), QString("Update failed! Device not responding."), b.kWaitMs);
}

void TestMainWindowClose::cancelKeepsEverythingRunning()
{
    ScriptedDialogs dialogs;
    BMS_GUI w;
    w.setDialogs(&dialogs);
    w.addQuitAction();
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 5000);
    pressCtrlQ(w);
    QCOMPARE(dialogs.quitQuestions, 1);
    QVERIFY(w.isVisible());
    QVERIFY(!w.isClosing());
    // The link keeps reporting: "Trying to connect" with advancing dots.
    QSignalSpy titles(&w, &QWidget::windowTitleChanged);
    QTRY_VERIFY_WITH_TIMEOUT(titles.size() >= 2, 5000);
}

// An upgrade of the display unit stopped now would leave it in its boot
// loader: the window's close is refused, naming it, and asks to quit once
// the upgrade has ended. (The display unit window's own tests drive the
// upgrade; here it only says whether one runs.)
void TestMainWindowClose::refusedWhileTheDisplayUnitIsUpgraded()
{
    bool upgrading = true;
    ExternalComponentsPage::setDisplayUnitFactory([&upgrading] {
        auto* window = new QWidget;
        DisplayUnitHooks hooks;
        hooks.window = window;
        hooks.upgrading = [&upgrading] { return upgrading; };
        return hooks;
    });
    const auto restore = qScopeGuard([] { ExternalComponentsPage::setDisplayUnitFactory(nullptr); });
    ScriptedDialogs dialogs;
    BMS_GUI w;
    w.setDialogs(&dialogs);
    QVERIFY(w.extComponentsPage());
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 5000);

    QVERIFY(!w.close());
    QCOMPARE(dialogs.informations, QStringList{"The firmware upgrade of the display unit is running.<br>Dadevoz "
                                               "Arezi can be closed when it has finished."});
    QCOMPARE(dialogs.quitQuestions, 0);
    QVERIFY(w.isVisible() && !w.isClosing());

    upgrading = false;
    QVERIFY(!w.close());
    QCOMPARE(dialogs.quitQuestions, 1);
    QCOMPARE(dialogs.informations.size(), 1);
}

void TestMainWindowClose::okEndsTheProgramWithAHungLoader()
{
    ScriptedDialogs dialogs;
    dialogs.quitAnswer = true;
    auto* w = new BMS_GUI;
    w->setDialogs(&dialogs);
    w->addQuitAction();
    QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 5000);

    // A loader whose send never returns until the test lets it.
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> sending{false};
    ParamReplyWait replyWait;
    ConfigParamLoader::Hooks hooks;
    hooks.replyWait = &replyWait;
    hooks.sendParamRequest = [&](int) {
        sending = true;
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return release; });
    };
    auto* loader = new ConfigParamLoader(hooks);
    loader->queueParams({w->configPage()->addConfigParam(0x0010, 0)});
    QPointer<ConfigParamLoader> watch = loader;
    w->configPage()->paramLoader = loader;
    w->configPage()->loaderThread = ConfigParamLoader::start(loader, w->configPage());
    QTRY_VERIFY(sending);

    QTimer::singleShot(0, w, [w] { pressCtrlQ(*w); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    // The watchdog ends the loop with 7 only if closing hangs on the loader.
    watchdog.start(20000);
    const int rc = QCoreApplication::exec();
    delete w;
    QCOMPARE(rc, 0);
    QCOMPARE(dialogs.quitQuestions, 1);
    QVERIFY(watch); // still hung, never terminated

    // Once its send returns, the loader ends and is cleaned up.
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    QTRY_VERIFY(!watch);
}

QTEST_MAIN(TestMainWindowClose)
#include "tst_mainwindow_close.moc"
