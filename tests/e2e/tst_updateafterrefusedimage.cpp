// A control-unit update the unit refuses (its image names no version number:
// the unit starts the firmware it ran before), a value changed on the unit
// afterwards by the user, then a second update: the second update saves the
// unit's configuration afresh, so the changed value is what goes back after
// its factory reset, never the copy kept at the first start.
#include "FirmwareImagesSim.h"
#include "RestoreAfterUpdate.h"
#include "ConfigParam.h"

#include <QLineEdit>
#include <QListWidget>

using namespace restore;

class TestUpdateAfterRefusedImage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(bench.rig.startEmulator()); }
    void cleanupTestCase() { bench.rig.closeWindow(); }
    void secondUpdateKeepsTheChangedValue();

private:
    UpdateBench bench{"two-level"};
};

void TestUpdateAfterRefusedImage::secondUpdateKeepsTheChangedValue()
{
    ConfigUnitRig& rig = bench.rig;
    QVERIFY(bench.openLoaded());
    const QString ranBefore = rig.sim.versionReply().section(',', 3);
    rig.unit.bootloader().setRefusedImages(1);
    QVERIFY2(bench.startUpdate("build.hex", FirmwareImagesSim::legacyFile("BMS2", "build_7", 0,
                                                                          FirmwareImagesSim::legacyFirmware("build_7"))),
             qPrintable(bench.said().join('|')));
    QTRY_VERIFY_WITH_TIMEOUT(!bench.update->updateActive, kLongWaitMs);
    // The page says what the unit answered.
    QCOMPARE(bench.update->statusText->text(),
             QString("Update failed! The Control Unit did not take the firmware file build_7: it runs the firmware "
                     "%1 it ran before the update. Start the update again.")
                 .arg(ranBefore));
    QCOMPARE(rig.unit.bootloader().refusedImages(), 1);
    QCOMPARE(rig.sim.factoryResets(), 0);

    // The restarted unit asks for the login again; the user logs in and
    // changes "Active State Display Period" in its editor.
    QVERIFY(bench.pageBench.logIn());
    QLineEdit* period = nullptr;
    for (ConfigParam* p : rig.page->configParams())
        if (p->paramId() == 0x0010 && qobject_cast<QLineEdit*>(p->widget))
            period = static_cast<QLineEdit*>(p->widget);
    QVERIFY(period);
    QListWidget* pages = rig.window->pageList();
    for (int i = 0; i < pages->count() && !rig.page->isVisible(); ++i)
        pages->setCurrentRow(i);
    const quint32 wanted = rig.sim.param(0x0010) == 75 ? 80 : 75;
    QVERIFY(testkit::typeInto(period, QString::number(wanted / 10.0, 'f', 1)));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.param(0x0010), wanted, kLongWaitMs);
    pages->setCurrentRow(3);
    QTRY_VERIFY_WITH_TIMEOUT(bench.update->isVisible(), kLongWaitMs);

    // The second update, of an image the unit takes.
    const QMap<quint16, quint32> before = rig.sim.params();
    QVERIFY2(bench.startUpdate("bms2.hex", FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0,
                                                                         FirmwareImagesSim::legacyFirmware("2.1.5.0"))),
             qPrintable(bench.said().join('|')));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.factoryResets(), 1, kLongWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!bench.update->updateActive, kLongWaitMs);
    QCOMPARE(bench.update->statusText->text(), QString("Loading configuration complete."));
    QCOMPARE(rig.sim.param(0x0010), wanted);
    const QMap<quint16, quint32> after = rig.sim.params();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(QString::number(it.key(), 16)));
}

QTEST_MAIN(TestUpdateAfterRefusedImage)
#include "tst_updateafterrefusedimage.moc"
