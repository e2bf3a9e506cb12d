// The link as the main window keeps it: after "No" to the obsolete-firmware
// question the link stays stopped, and the window says so and how to go on,
// until the user chooses a port or ticks auto-connection again; auto-connection
// leaves the BLE dongle and ports held by other links alone, the tab
// shortcuts of the Status and Statistics pages work from the keyboard, an
// undocked Master/Slave tab stays undocked over a reconnection, and another
// unit's version line at the first answer links nothing to it.
#include "BleDongleEmulator.h"
#include "DonglePort.h"
#include "LogWriter.h"
#include "SerialPort.h"
#include "SignalWindowTab.h"
#include "StatisticsPage.h"
#include "StatusPage.h"
#include "WindowLink.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace windowlink;

namespace {

// Answers "No" to the obsolete-firmware question and "Cancel" to "Quit"; the
// user then plugs in a unit with a supported firmware.
struct DecliningDialogs : ScriptedDialogs
{
    std::function<void()> onQuestion;
    bool askYesNo(const UserQuestion& q) override
    {
        if (onQuestion)
            onQuestion();
        return ScriptedDialogs::askYesNo(q);
    }
};

void clickRow(QListWidget* list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

void mouseOnTabBar(QTabBar* bar, QEvent::Type type, const QPoint& pos)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, pos, bar->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  held, Qt::NoModifier);
    QApplication::sendEvent(bar, &e);
}

} // namespace

class TestLinkWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void obsoleteFirmwareDeclinedStaysStoppedUntilResumed_data();
    void obsoleteFirmwareDeclinedStaysStoppedUntilResumed();
    void everyVersionFormLinksOrAsks_data();
    void everyVersionFormLinksOrAsks();
    void everyOtherVersionFormIsAsked_data();
    void everyOtherVersionFormIsAsked();
    void autoConnectionLeavesDongleAndHeldPortsAlone();
    void keyPressesSwitchTabs();
    void undockedMasterSlaveTabStaysUndockedOverReconnection();
    void anotherUnitsLineBeforeTheFirstAnswer();
    void sentenceTypedBeforeTheUnitIsKnownIsNotSent();
    void portChosenDuringAnAttemptIsTheOneLinked();

private:
    QTemporaryDir dir_;
    ControlUnitSim sim_;
    QString port_;
};

void TestLinkWindow::initTestCase()
{
    port_ = dir_.filePath("ttyBMS0");
    QVERIFY(sim_.start(port_));
}

void TestLinkWindow::init()
{
    prepareApplication(dir_.path());
    listPorts({port_});
    setSystemPortLister({});
    sim_.setVersion("BMS2", "0001E240", "2.1.4.2");
}

void TestLinkWindow::obsoleteFirmwareDeclinedStaysStoppedUntilResumed_data()
{
    QTest::addColumn<bool>("autoConnection");
    QTest::newRow("port chosen") << false;
    QTest::newRow("auto-connection") << true;
}

void TestLinkWindow::obsoleteFirmwareDeclinedStaysStoppedUntilResumed()
{
    QFETCH(bool, autoConnection);
    prepareApplication(dir_.path(), autoConnection);
    sim_.setVersion("BMS2", "0001E240", "1.9.0");
    DecliningDialogs dialogs;
    dialogs.yesNoAnswer = false;
    dialogs.quitAnswer = false;
    dialogs.onQuestion = [this] { sim_.setVersion("BMS2", "0001E240", "2.1.4.2"); };
    BMS_GUI w;
    w.setDialogs(&dialogs);
    QCOMPARE(w.portCombo()->isHidden(), autoConnection);
    if (!autoConnection)
        QVERIFY(choosePort(w, port_));

    QTRY_COMPARE_WITH_TIMEOUT(dialogs.questions.size(), 1, kLinkTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.quitQuestions, 1, kLinkTimeoutMs);
    // "No", then "Cancel" at "Quit": the link stays stopped. Nothing reaches
    // the unit, though it would now be taken.
    QTRY_VERIFY_WITH_TIMEOUT(w.communicator()->isStopRequested(), kLinkTimeoutMs);
    // The window says so, and how to go on: the port row shows, the box no
    // longer claims a search (the stored choice stays for the next start).
    const QString stopped = port_ + ": not connected, the BMS firmware is obsolete" + appSuffix();
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), stopped, kLinkTimeoutMs);
    QVERIFY(w.portCombo()->isVisible() && w.refreshButton()->isVisible());
    QVERIFY(!w.autoConnectBox()->isChecked());
    QVERIFY2(w.portProblemLabel()->isVisible()
                 && w.portProblemLabel()->text().contains(
                     "To connect again, choose the port or tick \"Auto-connect to BMS\"."),
             qPrintable(w.portProblemLabel()->text()));
    QCOMPARE(QSettings().value("AutoConnection").toBool(), autoConnection);
    const qint64 from = sim_.elapsedMs();
    const auto sentSince = [&] {
        for (const ControlUnitSim::Received& r : sim_.received())
            if (r.ms > from + 200) // what the stopping transport still had
                return true;
        return false;
    };
    QVERIFY(!QTest::qWaitFor(sentSince, 3000));
    QCOMPARE(w.windowTitle(), stopped);

    QComboBox* combo = w.portCombo();
    if (autoConnection) {
        // The box ticked again: the search goes on.
        QTest::mouseClick(w.autoConnectBox(), Qt::LeftButton);
        QVERIFY(w.autoConnectBox()->isChecked());
    } else {
        // The user chooses the port again in the port row (the entry
        // shown): a new transport searches it.
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(combo->view()->isVisible());
        QTest::keyClick(combo->view(), Qt::Key_Return);
    }
    // It links with no second question, and the note goes.
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), titleLinkedTo(port_, "123456", "2.1.4.2"), kLinkTimeoutMs);
    if (!autoConnection)
        QCOMPARE(portNameFromEntry(combo->currentText()), port_);
    QCOMPARE(dialogs.questions.size(), 1);
    QVERIFY(!w.portProblemLabel()->isVisible());
}

void TestLinkWindow::everyVersionFormLinksOrAsks_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("links");
    QTest::addColumn<QString>("shown"); // in the title, when it links
    QTest::newRow("2 with a tag") << "2.1.4.2b" << true << "2.1.4.2b";
    QTest::newRow("LED test build") << "LED_TEST" << true << "LED_TEST";
    QTest::newRow("a byte above ASCII") << QString::fromLatin1("2.1.4.2 \xE9") << true
                                        << QString::fromLatin1("2.1.4.2 \xE9");
    // What does not print is shown as its code.
    QTest::newRow("a byte that does not print") << QString::fromLatin1("2.1.4.2\x7F") << true << "2.1.4.2\\x7F";
    QTest::newRow("capital V") << "V2.1.4" << false << "";
}

// A unit that answers is linked or asked about, whatever its version says:
// none is left behind "Trying to connect".
void TestLinkWindow::everyVersionFormLinksOrAsks()
{
    QFETCH(QString, version);
    QFETCH(bool, links);
    QFETCH(QString, shown);
    sim_.setVersion("BMS2", "0001E240", version);
    DecliningDialogs dialogs;
    BMS_GUI w;
    w.setDialogs(&dialogs);
    QVERIFY(choosePort(w, port_));
    if (links) {
        QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), titleLinkedTo(port_, "123456", shown), kLinkTimeoutMs);
        QVERIFY(dialogs.questions.isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.questions.size(), 1, kLinkTimeoutMs);
    QCOMPARE(dialogs.questions.first().kind, UserQuestion::ObsoleteFirmware);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), port_ + ": not connected, the BMS firmware is obsolete" + appSuffix(),
                              kLinkTimeoutMs);
}

void TestLinkWindow::everyOtherVersionFormIsAsked_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("links");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letters") << "abc" << false << "";
    QTest::newRow("tag first") << "beta-2.1.6" << false << "";
    QTest::newRow("words") << "version LED_TEST" << false << "";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("a leading space") << " 2.1.4.2" << false << "";
}

// The same, one process for each half of the forms.
void TestLinkWindow::everyOtherVersionFormIsAsked()
{
    everyVersionFormLinksOrAsks();
}

void TestLinkWindow::autoConnectionLeavesDongleAndHeldPortsAlone()
{
    // A dongle the system lists by its USB ids, one named in
    // BMS_BLE_DONGLE_PORT, and a unit whose port another link holds: all
    // listed before the free unit.
    BleDongleEmulator byIds;
    BleDongleEmulator byVariable;
    const QString byIdsPath = dir_.filePath("ttyACM7");
    const QString byVariablePath = dir_.filePath("ttyBLED112");
    QVERIFY(byIds.start(byIdsPath));
    QVERIFY(byVariable.start(byVariablePath));
    qputenv(kDonglePortVariable, byVariablePath.toLocal8Bit());
    PortEntry listed;
    listed.name = byIdsPath;
    listed.systemLocation = byIdsPath;
    listed.description = "USB Serial Device";
    listed.hasIds = true;
    listed.vendorId = kDongleVendorId;
    listed.productId = kDongleProductId;
    setSystemPortLister([listed] { return QList<PortEntry>{listed}; });

    ControlUnitSim heldUnit;
    heldUnit.setVersion("BMS2", "00000007", "2.1.4.2");
    const QString heldPath = dir_.filePath("ttyHELD");
    QVERIFY(heldUnit.start(heldPath));
    SerialPort otherLink(PortHolder::DisplayUnit);
    otherLink.setPortName(heldPath);
    QVERIFY(otherLink.open());
    listPorts({byVariablePath, heldPath, port_});

    prepareApplication(dir_.path(), true);
    {
        BMS_GUI w;
        QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), titleLinkedTo(port_, "123456", "2.1.4.2"), kLinkTimeoutMs);
        QCOMPARE(byIds.bytesReceived(), 0);
        QCOMPARE(byVariable.bytesReceived(), 0);
        QVERIFY(heldUnit.received().isEmpty());
    }
    otherLink.close();
    qunsetenv(kDonglePortVariable);
}

void TestLinkWindow::keyPressesSwitchTabs()
{
    BMS_GUI w;
    QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), kLinkTimeoutMs);
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto* status = w.statusPage()->findChild<myTabWidget*>();
    auto* statistics = w.statisticsPage()->findChild<myTabWidget*>();
    QVERIFY(status && statistics);

    for (int tab : {2, 4, 0, 3}) {
        QTest::keyClick(&w, Qt::Key(Qt::Key_0 + tab), Qt::ControlModifier);
        QCOMPARE(status->currentIndex(), tab);
    }

    // On the Statistics page its own shortcuts act; the hidden Status page's sleep.
    clickRow(w.pageList(), 1);
    QCOMPARE(w.pageStack()->currentWidget(), static_cast<QWidget*>(w.statisticsPage()));
    QTest::keyClick(&w, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(statistics->currentIndex(), 1);
    QCOMPARE(status->currentIndex(), 3);
    QTest::keyClick(&w, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(statistics->currentIndex(), 0);
    QCOMPARE(status->currentIndex(), 3);
}

void TestLinkWindow::undockedMasterSlaveTabStaysUndockedOverReconnection()
{
    BMS_GUI w;
    QVERIFY(choosePort(w, port_));
    const QString linked = titleLinkedTo(port_, "123456", "2.1.4.2");
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), linked, kLinkTimeoutMs);
    auto* tabs = w.statusPage()->findChild<myTabWidget*>();
    QVERIFY(tabs);
    auto msIndex = [tabs] {
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "Master/Slave")
                return i;
        return -1;
    };
    // A BMS2 unit has the Master/Slave tab.
    QTRY_VERIFY(msIndex() >= 0);
    QWidget* masterSlave = tabs->widget(msIndex());
    const int tabsDocked = tabs->count();

    // Dragged out of the tab bar into a window of its own.
    QTabBar* bar = tabs->tabBar();
    const QPoint start = bar->tabRect(msIndex()).center();
    mouseOnTabBar(bar, QEvent::MouseButtonPress, start);
    mouseOnTabBar(bar, QEvent::MouseMove, start + QPoint(0, 40));
    mouseOnTabBar(bar, QEvent::MouseButtonRelease, start + QPoint(0, 40));
    QVERIFY(masterSlave->isWindow());
    QCOMPARE(tabs->count(), tabsDocked - 1);

    // The unit goes and comes back: its version reply must not pull the
    // window back into the tab bar. Counted after the page has had each one.
    int versionLines = 0;
    QObject context;
    connect(w.protocolHandler(), &Y5ProtocolHandler::sigReceivedVersionString, &context, [&] { ++versionLines; },
            Qt::QueuedConnection);
    sim_.vanish();
    QTRY_VERIFY_WITH_TIMEOUT(isTrying(w), kLinkTimeoutMs);
    versionLines = 0;
    QVERIFY(sim_.reappear());
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), linked, kLinkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(versionLines > 0, kLinkTimeoutMs);
    QVERIFY(masterSlave->isWindow());
    QCOMPARE(tabs->indexOf(masterSlave), -1);
    QCOMPARE(tabs->count(), tabsDocked - 1);

    // Closing its window docks it back, once.
    masterSlave->close();
    QVERIFY(!masterSlave->isWindow());
    QCOMPARE(tabs->count(), tabsDocked);
    QCOMPARE(tabs->tabText(tabs->indexOf(masterSlave)), QString("Master/Slave"));
}

// Line noise that reads as another unit's version reply comes just before
// the unit's answer to the first query: the window links to the unit, never
// names the other one, and opens no log file for it.
void TestLinkWindow::anotherUnitsLineBeforeTheFirstAnswer()
{
    QSettings().setValue("WriteLog", true);
    auto answers = std::make_shared<std::atomic<int>>(0);
    sim_.setHandler("VR1", [answers](ControlUnitSim& sim, const ControlUnitSim::Sentence& s) {
        if (s.fields.value(0) != QLatin1String("?"))
            return;
        if ((*answers)++ == 0)
            sim.reply("VR1,BMS2,0000B002,2.1.4.2");
        sim.reply(sim.versionReply());
    });
    const auto restore = qScopeGuard([this] {
        QSettings().remove("WriteLog");
        sim_.setHandler("VR1", [](ControlUnitSim& sim, const ControlUnitSim::Sentence& s) {
            if (s.fields.value(0) == QLatin1String("?"))
                sim.reply(sim.versionReply());
        });
    });
    QStringList titles;
    QList<int> states;
    {
        BMS_GUI w;
        connect(&w, &QWidget::windowTitleChanged, &w, [&titles](const QString& t) { titles << t; });
        connect(w.communicator(), &CommunicatorBase::sigStatusChanged, &w, [&states](int s) { states << s; });
        QVERIFY(choosePort(w, port_));
        const QString linked = titleLinkedTo(port_, "123456", "2.1.4.2");
        QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), linked, kLinkTimeoutMs);
        // The unit's later answers find it linked to the unit they name.
        QTRY_VERIFY_WITH_TIMEOUT(*answers >= 3, kLinkTimeoutMs);
        QCOMPARE(w.windowTitle(), linked);
        // One link, never ended: the pages were not told of another unit.
        QCOMPARE(states.count(1), 1);
        QCOMPARE(states.last(), 1);
    }
    QVERIFY2(titles.filter("SN:45058").isEmpty(), qPrintable(titles.join('\n')));
    QVERIFY(!QFile::exists(QDir(dir_.path()).filePath(LogWriter::fileName(0xB002, QDate::currentDate(), 0))));
    QVERIFY(QFile::exists(QDir(dir_.path()).filePath(LogWriter::fileName(0x1E240, QDate::currentDate(), 0))));
}

// A sentence written while the program still asks the unit on the port who
// it is (as a user's click lands just as a link ends) goes to no unit: the window says it was not sent,
// and the unit, once it answers and is linked, never hears it.
void TestLinkWindow::sentenceTypedBeforeTheUnitIsKnownIsNotSent()
{
    sim_.setSilent(true);
    const auto speak = qScopeGuard([this] { sim_.setSilent(false); });
    ScriptedDialogs dialogs;
    BMS_GUI w;
    w.setDialogs(&dialogs);
    const qint64 from = sim_.elapsedMs();
    QVERIFY(choosePort(w, port_));
    const auto asked = [&] {
        for (const ControlUnitSim::Received& r : sim_.received())
            if (r.ms >= from && r.sentence.startsWith("VR1,"))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked(), kLinkTimeoutMs);

    // The developer's console, which the window does not place, is the one
    // thing a user can write with while no unit is linked.
    StatusPage* status = w.statusPage();
    SignalWindowTab* console = status->createDebugTab(status);
    console->setWindowFlags(Qt::Window);
    console->show();
    QVERIFY(QTest::qWaitForWindowExposed(console));
    QLineEdit* line = status->sentenceLineEdit();
    line->setFocus();
    QTest::keyClicks(line, "FD1,");
    QTest::keyClick(line, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.warnings.size(), 1, kLinkTimeoutMs);
    QVERIFY2(dialogs.warnings.at(0).text.contains("did not reach the BMS"), qPrintable(dialogs.warnings.at(0).text));

    sim_.setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(w.windowTitle().contains("SN:123456"), kLinkTimeoutMs);
    for (const ControlUnitSim::Received& r : sim_.received())
        QVERIFY2(!(r.ms >= from && r.sentence.startsWith("FD1,")), qPrintable(r.sentence));
}

// Another port chosen while the unit on the first one has not yet answered:
// the link comes up on the port chosen last, and the first unit's late answer
// links nothing.
void TestLinkWindow::portChosenDuringAnAttemptIsTheOneLinked()
{
    const QString firstPort = dir_.filePath("ttyBMS1");
    ControlUnitSim first;
    QVERIFY(first.start(firstPort));
    first.setVersion("BMS2", "0001E241", "2.1.4.2");
    first.setSilent(true);
    listPorts({firstPort, port_});
    QStringList titles;
    ScriptedDialogs dialogs;
    BMS_GUI w;
    w.setDialogs(&dialogs);
    connect(&w, &QWidget::windowTitleChanged, &w, [&titles](const QString& t) { titles << t; });
    QVERIFY(choosePort(w, firstPort));
    const auto asked = [&first] {
        const QList<QString> heard = first.goodSentences();
        return std::any_of(heard.begin(), heard.end(), [](const QString& l) { return l.startsWith("VR1,"); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked(), kLinkTimeoutMs);

    // The user picks the other port; the first unit then speaks up.
    QVERIFY(choosePort(w, port_));
    first.setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), titleLinkedTo(port_, "123456", "2.1.4.2"), kLinkTimeoutMs);
    QCOMPARE(portNameFromEntry(w.portCombo()->currentText()), port_);
    QVERIFY2(titles.filter("SN:123457").isEmpty(), qPrintable(titles.join('\n')));
}

QTEST_MAIN(TestLinkWindow)
#include "tst_link_window.moc"
