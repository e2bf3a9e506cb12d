// The limit tabs' editors over the real transport and the control-unit
// emulator: flags of the three words and numbers of the three widths are
// read, committed and echoed with the widths the unit expects.
#include "ConfigParam.h"
#include "LinkedConfigPage.h"
#include "UserEdits.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>

namespace {

// Bench seeds the emulator's parameter store before the page starts, so the read in the test meets
// known raw values: one bit in each of the first two flag words, a clear third word, and one
// number of each width.
struct Bench : testkit::LinkedConfigPage
{
    FeatureSupportTable features;

    bool start()
    {
        link.sim.setParam(0x1600, 0x00000001);
        link.sim.setParam(0x1604, 0x80000000);
        link.sim.setParam(0x1608, 0x00000000);
        link.sim.setParam(0x0004, 100);   // byte: 3.00 V
        link.sim.setParam(0x1911, 5000);  // 16-bit: 500.0 A
        link.sim.setParam(0x0267, 40000); // 32-bit: 400.00 V
        return LinkedConfigPage::start(&features);
    }
    // Walks up each editor's parent chain and returns the first parameter, in configParams()
    // order, whose name matches and which sits inside a group box with this title, so two editors
    // of the same name are told apart by their group; returns nullptr if none matches.
    ConfigParam* param(const QString& group, const QString& name) const
    {
        for (ConfigParam* p : page->configParams()) {
            if (p->name != name || !p->widget)
                continue;
            for (QWidget* w = p->widget; w; w = w->parentWidget())
                if (auto* box = qobject_cast<QGroupBox*>(w))
                    if (box->title() == group)
                        return p;
        }
        return nullptr;
    }
};

const QString kProtections = QStringLiteral("Protection / Fault Settings");

} // namespace

class TestTabLimitsLink : public QObject
{
    Q_OBJECT
private slots:
    void flagsAndLimitsRoundTrip();
};

void TestTabLimitsLink::flagsAndLimitsRoundTrip()
{
    Bench b;
    QVERIFY(b.start());
    // Reading every seeded id first makes the boxes and line edits show the unit's values before
    // anything is clicked or typed.
    QVERIFY(b.read({0x1600, 0x1604, 0x1608, 0x0004, 0x1911, 0x0267}));

    ConfigParam* overVoltage = b.param(kProtections, "BF1 Over Voltage Cutoff");
    ConfigParam* underVoltage = b.param(kProtections, "BF2 Under Voltage Cutoff");
    ConfigParam* acPresence = b.param(kProtections, "AC Presence Cutoff");
    ConfigParam* chargerConnected = b.param(kProtections, "Charger Connected cutoff");
    ConfigParam* extSensor = b.param(kProtections, "BF64 External Temperature Sensor loss Cutoff");
    ConfigParam* moduleUnderHeat = b.param("Warning", "BF55 Low Cell Module Temperature Warning");
    QVERIFY(overVoltage && underVoltage && acPresence && chargerConnected && extSensor && moduleUnderHeat);
    auto box = [](ConfigParam* p) { return static_cast<QCheckBox*>(p->widget); };
    QVERIFY(box(overVoltage)->isChecked());
    QVERIFY(!box(underVoltage)->isChecked());
    QVERIFY(box(extSensor)->isChecked());

    QVERIFY(testkit::clickAndLeave(box(underVoltage)));
    // The click adds bit 1 to word 0x1600 and keeps the seeded bit 0 (0x1 | 0x2 = 0x3); the QTRY
    // macros wait up to ten seconds for the write to reach the emulator.
    QTRY_COMPARE_WITH_TIMEOUT(b.link.sim.param(0x1600), 0x3u, 10000);
    QVERIFY(testkit::clickAndLeave(box(acPresence)));
    // Bit 4 is added beside the seeded bit 31: 0x80000000 | 0x10 = 0x80000010.
    QTRY_COMPARE_WITH_TIMEOUT(b.link.sim.param(0x1604), 0x80000010u, 10000);
    // The unit's echo shows on the other box of the same bit.
    QTRY_VERIFY_WITH_TIMEOUT(box(chargerConnected)->isChecked(), 10000);
    QVERIFY(testkit::clickAndLeave(box(moduleUnderHeat)));
    QTRY_COMPARE_WITH_TIMEOUT(b.link.sim.param(0x1608), 0x1u, 10000);

    auto edit = [](ConfigParam* p) { return static_cast<QLineEdit*>(p->widget); };
    ConfigParam* cell = b.param(kProtections, "Minimum Allowed Cell Voltage");
    ConfigParam* current = b.param(kProtections, "Discharge Current Limit");
    ConfigParam* pack = b.param(kProtections, "Pack under-voltage protection activation threshold");
    QCOMPARE(edit(cell)->text(), QString("3.00"));
    QCOMPARE(edit(current)->text(), QString("500.0"));
    QCOMPARE(edit(pack)->text(), QString("400.00"));
    QVERIFY(testkit::typeInto(cell->widget, "2.75"));
    QVERIFY(testkit::typeInto(current->widget, "1234.5"));
    QVERIFY(testkit::typeInto(pack->widget, "650.25"));
    // From the seeded values: the byte shows 100 as 3.00, so 2.75 is written as 75; the 16-bit
    // limit has steps of 0.1 (1234.5 becomes 12345), and the 32-bit threshold has steps of 0.01
    // (650.25 becomes 65025).
    QTRY_COMPARE_WITH_TIMEOUT(b.link.sim.param(0x0004), 75u, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(b.link.sim.param(0x1911), 12345u, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(b.link.sim.param(0x0267), 65025u, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(pack->editState, int(ConfigPage::Shown), 10000);
    // A count of zero means the emulator took every write above.
    QCOMPARE(b.link.sim.rejectedParamWrites(), 0);
}

QTEST_MAIN(TestTabLimitsLink)
#include "tst_tab_limits_link.moc"
