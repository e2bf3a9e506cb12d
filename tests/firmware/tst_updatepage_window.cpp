// The Update page in the main window against the control-unit emulator: a CAN
// device download started from its button keeps the window open until it
// ends, and the window going stops it before the link and its handler go.
#include "ConfigUnitRig.h"

#include "HeldBox.h"
#include "KepoBootloader.h"
#include "FirmwareImagesSim.h"
#include "SdoServerSim.h"
#include "UpdatePage.h"
#include "myTabWidget.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

class TestUpdatePageWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void cleanupTestCase() { rig.closeWindow(); }
    void canDownloadKeepsTheWindowOpen();

private:
    ConfigUnitRig rig;
};

void TestUpdatePageWindow::canDownloadKeepsTheWindowOpen()
{
    // The emulated bus's CANopen device: its download waits in its first transfer.
    CanBusSim& bus = rig.unit.bus().bus();
    const CanBusSim::Device board = bus.device(rig.unit.bus().temperatureBoard());
    SdoServer& server = *board.sdo;
    server.setSilent(true);
    QVERIFY(rig.linkUnit("0001E240", 2, batteryPackValues()));
    // The configuration plays no part here.
    QVERIFY(rig.waitLoadQuestion());
    rig.answerLoadQuestion(QMessageBox::No);

    UpdatePage* page = rig.window->updatePage();
    QStringList messages;
    page->showMessage = [&messages](QWidget*, const QString& text) {
        testkit::holdLikeABox();
        messages << text;
    };
    page->confirmConfigurationMode = [] {
        testkit::holdLikeABox();
        return true;
    };
    QFile file(rig.dir.filePath("can.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(FirmwareImagesSim::sha1Image(board.type, "1.5.0", 600));
    file.close();
    page->chooseFile = [&file](QWidget*, const QString&) {
        testkit::holdLikeABox();
        return file.fileName();
    };
    // The Update page, then its "CAN Devices" tab, as the user opens them.
    rig.window->pageList()->setCurrentRow(3);
    QTabBar* tabs = page->tabWidget->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    // "Discover devices" lists the bus's devices; a click picks the module.
    QTRY_VERIFY_WITH_TIMEOUT(page->discoverButton->isEnabled(), 20000);
    QTest::mouseClick(page->discoverButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        page->discoverButton->isEnabled() && page->deviceTree->topLevelItemCount() == bus.deviceCount(), 60000);
    const QList<QTreeWidgetItem*> rows =
        page->deviceTree->findItems(QString::number(board.serial), Qt::MatchExactly, 1);
    QCOMPARE(rows.size(), 1);
    // On a small screen the list gives up rows first: scrolled to the module.
    page->deviceTree->scrollToItem(rows.first());
    QTest::mouseClick(page->deviceTree->viewport(), Qt::LeftButton, {},
                      page->deviceTree->visualItemRect(rows.first()).center());
    // Opening an image needs the unit's login.
    QTRY_VERIFY_WITH_TIMEOUT(page->openCanFirmwareButton->isEnabled(), 20000);
    QTest::mouseClick(page->openCanFirmwareButton, Qt::LeftButton);
    QVERIFY(messages.isEmpty());
    QVERIFY(page->updateFirmwareButton->isEnabled());

    QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 20000);

    // Closing is refused with a word while the download runs.
    rig.dialogs.quitAnswer = true;
    QVERIFY(!rig.window->close());
    QVERIFY(rig.window->isVisible());
    QCOMPARE(rig.dialogs.quitQuestions, 0);
    QCOMPARE(rig.dialogs.informations.size(), 1);
    QVERIFY2(rig.dialogs.informations.at(0).contains("firmware of a CAN device is being updated"),
             qPrintable(rig.dialogs.informations.at(0)));
    QVERIFY(canModuleBootloaderRunning());

    // The window going ends the download first (no use of a freed handler).
    rig.closeWindow();
    QVERIFY(!canModuleBootloaderRunning());
}

QTEST_MAIN(TestUpdatePageWindow)
#include "tst_updatepage_window.moc"
