// The emulated unit over Bluetooth, as ./scripts/run --emulator offers it: the
// window linked over the unit's cable, then "Enable Bluetooth" and a
// connection, with its passkey, to the module the dongle emulator sees,
// which is the same unit's Bluetooth module. The window links to that unit over the module and
// its status poll reaches the unit and comes back; with Bluetooth off the
// cable is the window's link again.
#include "ConfigUnitRig.h"

#include "BleDongleEmulator.h"
#include "BluetoothModule.h"
#include "ButtonImageGallery.h"
#include "DonglePort.h"
#include "ExternalComponentsPage.h"
#include "LabelToggleSwitch.h"
#include "Pty.h"
#include "TableView.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>

namespace {
constexpr int kWaitMs = 40000;

QString linkedTitle(const QString& port)
{
    return port + QStringLiteral(": BMS SN:123456 ver.:2.1.4.2 - KEPO BMS Dadevoz Arezi");
}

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

// Status queries ("ST1,?") the unit received after the first `from` records.
int statusQueriesSince(const ControlUnitSim& sim, int from)
{
    const QList<ControlUnitSim::Received> rec = sim.received();
    int n = 0;
    for (int i = from; i < rec.size(); ++i)
        n += rec[i].good && rec[i].sentence == QLatin1String("ST1,?") ? 1 : 0;
    return n;
}
} // namespace

class TestBluetoothUnit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void cleanupTestCase()
    {
        rig.closeWindow();
        qunsetenv(kDonglePortVariable);
    }
    void statusPolledOverTheModule();

private:
    ConfigUnitRig rig;
};

void TestBluetoothUnit::statusPolledOverTheModule()
{
    // As ./scripts/run --emulator starts it: its module asks for the passkey 123456.
    BleDongleEmulator dongle;
    dongle.bridgeWhileConnected(rig.port);
    const QString donglePath = rig.dir.filePath("ttyBLED112");
    QVERIFY(dongle.start(donglePath));
    qputenv(kDonglePortVariable, donglePath.toLocal8Bit());

    // "Active polling": the Status page polls the unit pass after pass.
    QSettings().setValue("ActivePolling", true);
    QVERIFY(rig.openWindow());
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->windowTitle(), linkedTitle(rig.port), kWaitMs);
    QVERIFY(!dongle.isBridged());

    // External components, Bluetooth module, "Enable Bluetooth".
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
    QCOMPARE(enable->state(), LabelToggleSwitch::on);

    // The module is listed; a double click connects it, and the window links
    // to the same unit through it.
    auto* view = module->findChild<TableView*>();
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > 0, kWaitMs);
    // It advertises the unit's serial number.
    QCOMPARE(view->model()->index(0, 2).data().toString(), QString("123456"));
    // The unit talks while nobody listens on its port; none of it may reach
    // the program when the connection opens.
    QByteArray unheard;
    for (int line = 0; line < 40; ++line)
        unheard += ControlUnitSim::frame(QStringLiteral("DB1,Kepo BMS firmware started %1").arg(line));
    rig.sim.sendRaw(unheard);
    QTRY_VERIFY_WITH_TIMEOUT(Pty::unreadAt(rig.port) >= unheard.size(), kWaitMs);
    const QPoint row = view->visualRect(view->model()->index(0, 1)).center();
    const int mark = rig.sim.received().size();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row);
    // The module asks for its passkey: typed and confirmed.
    QTRY_VERIFY_WITH_TIMEOUT(passkeyDialog(), kWaitMs);
    QDialog* dialog = passkeyDialog();
    QVERIFY(!dongle.isPaired());
    auto* edit = dialog->findChild<QLineEdit*>();
    QVERIFY(edit);
    QTest::keyClicks(edit, "123456");
    QTest::mouseClick(dialog->findChild<QPushButton*>("passkeyOk"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), linkedTitle(donglePath), kWaitMs);
    // The first identification over the module succeeded: its version
    // query was followed by the feature query, not by another try.
    const QList<ControlUnitSim::Received> overModule = rig.sim.received().mid(mark);
    QVERIFY(overModule.size() >= 2);
    QCOMPARE(overModule[0].raw, QByteArray("VR1,?,D7"));
    QVERIFY2(overModule[1].raw.startsWith("FP1,?"), overModule[1].raw.constData());
    QVERIFY(dongle.isPaired());
    QVERIFY(dongle.isBridged());

    // The Status page polls the unit over the module, pass after pass, and
    // the answers come back.
    const int notified = dongle.notifications().size();
    QTRY_VERIFY_WITH_TIMEOUT(statusQueriesSince(rig.sim, mark) >= 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(dongle.notifications().size() > notified + 2, kWaitMs);
    QCOMPARE(w.windowTitle(), linkedTitle(donglePath));

    // Bluetooth off: the module lets the unit's port go, and the cable is the
    // link again.
    QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(4)).center());
    QTRY_VERIFY_WITH_TIMEOUT(enable->isEnabled(), kWaitMs);
    QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
    QCOMPARE(enable->state(), LabelToggleSwitch::off);
    QTRY_VERIFY_WITH_TIMEOUT(!dongle.isBridged(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), linkedTitle(rig.port), kWaitMs);
    rig.closeWindow(); // before the dongle goes
}

QTEST_MAIN(TestBluetoothUnit)
#include "tst_bluetoothunit.moc"
