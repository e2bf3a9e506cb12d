// A control-unit update over Bluetooth, as ./scripts/run --emulator offers
// it: the window linked over the unit's cable and its configuration loaded,
// then "Enable Bluetooth" and a connection, with its passkey, to the unit's
// module that the dongle emulator sees; "Start update" on the Update page.
// The page ends only after the configuration was read back from the updated
// unit, as over the cable.
#include "UpdatePageBench.h"

#include "BleDongleEmulator.h"
#include "BluetoothModule.h"
#include "ButtonImageGallery.h"
#include "DonglePort.h"
#include "ExternalComponentsPage.h"
#include "LabelToggleSwitch.h"
#include "TableView.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QScopeGuard>

#include <atomic>

namespace {
// The box that asks for the module's passkey, while it is shown.
QDialog* passkeyDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->findChild<QPushButton*>("passkeyOk"))
            return dialog;
    }
    return nullptr;
}
} // namespace

class TestBluetoothUpdate : public QObject
{
    Q_OBJECT
private slots:
    void updateEndsAfterTheReadBack();
};

void TestBluetoothUpdate::updateEndsAfterTheReadBack()
{
    UpdatePageBench b;
    b.version = "2.8.0";
    b.loginLevel = 2;
    b.rig.prompter.password = EmulatedUnit::password(2);
    ConfigUnitRig& rig = b.rig;
    QVERIFY(rig.startEmulator());
    BleDongleEmulator dongle;
    dongle.bridgeWhileConnected(rig.port);
    const QString donglePath = rig.dir.filePath("ttyBLED112");
    QVERIFY(dongle.start(donglePath));
    qputenv(kDonglePortVariable, donglePath.toLocal8Bit());
    b.present();
    QVERIFY(rig.openWindow());
    // The window goes before the dongle, also when a check fails.
    auto closeFirst = qScopeGuard([&] {
        rig.closeWindow();
        qunsetenv(kDonglePortVariable);
    });
    QVERIFY(b.settle(true));

    // External components, Bluetooth module, "Enable Bluetooth", the unit's
    // module connected by a double click and its passkey.
    BMS_GUI& w = *rig.window;
    QListWidget* pages = w.pageList();
    QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(4)).center());
    auto* module = w.extComponentsPage()->findChild<BluetoothModule*>();
    QVERIFY(module);
    const auto items = w.extComponentsPage()->findChildren<ClickableLabel*>();
    QCOMPARE(items.size(), 2);
    QTest::mouseClick(items.at(1), Qt::LeftButton);
    QTRY_VERIFY(module->isVisible());
    auto* enable = module->findChild<LabelToggleSwitch*>();
    QVERIFY(enable);
    QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
    auto* view = module->findChild<TableView*>();
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > 0, b.kWaitMs);
    const QPoint row = view->visualRect(view->model()->index(0, 1)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
    QTRY_VERIFY_WITH_TIMEOUT(passkeyDialog(), b.kWaitMs);
    QDialog* dialog = passkeyDialog();
    QTest::keyClicks(dialog->findChild<QLineEdit*>(), "123456");
    QTest::mouseClick(dialog->findChild<QPushButton*>("passkeyOk"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.windowTitle().startsWith(donglePath) && rig.linked(), b.kWaitMs);
    QVERIFY(dongle.isBridged());
    if (rig.waitLoadQuestion(2000))
        rig.answerLoadQuestion(QMessageBox::Yes);
    QVERIFY(rig.waitLoaded());

    // The Update page, the image of 2.8.1, "Start update".
    pages->setCurrentRow(3);
    UpdatePage* page = b.page;
    QTRY_VERIFY(page->isVisible());
    b.openUnitFile(b.writeFile("unit.hex", FirmwareImagesSim::legacyFile("BMS2", "2.8.1", 0,
                                                                       FirmwareImagesSim::legacyFirmware("2.8.1"))));
    QCOMPARE(b.messages, QStringList{});
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), b.kWaitMs);
    // Witness: how many sentences the unit had received when the page
    // ended the update.
    std::atomic<int> atEnd{-1};
    QObject watch;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &watch, [&] {
        if (atEnd < 0 && page->updateActive == false && b.rig.unit.bootloader().restarts() > 0)
            atEnd = b.mark();
    });
    const int mark = b.mark();
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QVERIFY(page->updateActive);
    poll.start(1);
    // The timer may not have run between the end and this look.
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, 3 * b.kWaitMs);
    poll.stop();
    if (atEnd < 0)
        atEnd = b.mark();
    QCOMPARE(page->statusText->text(), QString("Loading configuration complete."));
    QCOMPARE(rig.sim.versionReply(), QString("VR1,BMS2,0001E240,2.8.1"));
    QVERIFY2(w.windowTitle().contains("ver.:2.8.1"), qPrintable(w.windowTitle()));
    QVERIFY(w.windowTitle().startsWith(donglePath));

    // Before the page ended, the values went back, the unit was reset, and
    // its configuration was read from the restarted unit.
    const QList<ControlUnitSim::Received> rec = rig.sim.received();
    QVERIFY(atEnd > mark);
    int lastReset = -1;
    for (int i = mark; i < atEnd; ++i)
        if (rec[i].good && rec[i].sentence.startsWith("RS1"))
            lastReset = i;
    int writes = 0, reads = 0;
    for (int i = mark; i < atEnd; ++i) {
        const QString& s = rec[i].sentence;
        if (rec[i].good && s.startsWith("CF2,"))
            (i < lastReset ? writes : reads) += (i < lastReset) != s.endsWith(",?") ? 1 : 0;
    }
    QVERIFY2(writes >= 100 && reads >= 100, qPrintable(QString("%1 written, %2 read").arg(writes).arg(reads)));
}

QTEST_MAIN(TestBluetoothUpdate)
#include "tst_bluetoothupdate.moc"
