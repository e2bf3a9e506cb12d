// A control-unit firmware update from the Update page whose restarted unit
// keeps its own value of one parameter of the kept copy, and another entry of
// the copy damaged in the settings: the window names both, by caption and
// tab, for the user to set again, instead of counting them restored.
#include "FirmwareImagesSim.h"
#include "RestoreAfterUpdate.h"

using namespace restore;

class TestUpdateRefusedValue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(bench.rig.startEmulator()); }
    void cleanupTestCase() { bench.rig.closeWindow(); }
    void valueTheUnitKeepsIsNamed();

private:
    UpdateBench bench{"two-level"};
};

void TestUpdateRefusedValue::valueTheUnitKeepsIsNamed()
{
    QVERIFY(bench.openLoaded());
    // The new firmware will not take this value: it answers with its own.
    bench.rig.sim.setParamWritesRefused({0x1901});
    const QList<QByteArray> firmware = FirmwareImagesSim::legacyFirmware("2.1.5.0", 2, 300);
    QVERIFY2(bench.startUpdate("bms2.hex", FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0, firmware)),
             qPrintable(bench.said().join('|')));
    // While the image goes in, one entry of the kept copy is damaged in the
    // settings (a hand edit, a disk fault).
    const QString damaged = "SN 51966/CF2,0C89";
    QTRY_VERIFY_WITH_TIMEOUT(QSettings().contains(damaged), kLongWaitMs);
    QSettings().setValue(damaged, "3x");
    QTRY_COMPARE_WITH_TIMEOUT(bench.rig.sim.factoryResets(), 1, kLongWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!bench.rig.prompter.asked.filter("did not confirm these parameters").isEmpty(),
                             kLongWaitMs);
    // One box names both by the caption and tab where the user sets them
    // again: the value the unit kept, and the entry that did not read,
    // which the restore's end removed with the copy.
    const QString warning = bench.rig.prompter.asked.filter("did not confirm these parameters").first();
    QVERIFY2(warning.contains(QString::asprintf("\"Fast Charging Current (A)\" on the Charging tab: CF2,1901,%04X",
                                                unsigned(kUsedValues.value(0x1901)))),
             qPrintable(warning));
    QVERIFY2(warning.contains("could not be read back from the settings and were not written; set them "
                              "again:\n\"BMS Node Id\" on the CAN tab: CF2,0C89 (kept as \"3x\")\n"),
             qPrintable(warning));
    QVERIFY(!QSettings().contains(damaged));
    // The others went back.
    QCOMPARE(bench.rig.sim.param(0x0267), kUsedValues.value(0x0267));
    QVERIFY(bench.rig.sim.param(0x0C89) != kUsedValues.value(0x0C89));
    QVERIFY(bench.rig.sim.param(0x1901) != kUsedValues.value(0x1901));
}

QTEST_MAIN(TestUpdateRefusedValue)
#include "tst_updaterefusedvalue.moc"
