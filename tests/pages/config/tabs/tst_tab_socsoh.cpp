// The SOC / SOH tab: the estimator switch between the legacy settings and
// the cell model editor by the unit's value, the rows each firmware shows
// and how the unit's values show. The user's choice of the estimator and
// what typed values and flags write are tst_tab_typed_values's.
#include "TabTestSupport.h"

#include "SocCustomProfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

// Each slot works on the page that m_pages hands out through get(). init() starts a new row before
// every test function and every data row, and cleanupTestCase() releases the pages once at the
// end.
class TestTabSocSoh : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_pages.startRow(); }
    void cleanupTestCase() { m_pages.release(); }
    void estimatorAtBuild();
    void estimatorSwitch_data();
    void estimatorSwitch();
    void encodings_data();
    void encodings();
    void legacyRowsByFirmware();
    void tableWidths();

private:
    PagePerFunction<PageFixture> m_pages;
};

namespace {

// The legacy settings are taken to be whatever widget holds setSocButton, so hiding that parent is
// what hides the legacy block.
QWidget* legacyPanel(PageFixture& f)
{
    return f.page->setSocButton->parentWidget();
}

// The cell model editor is found by its type. Callers use the result without a null check, so
// every page must hold one.
QWidget* profilePanel(PageFixture& f)
{
    return f.page->findChild<SocCustomProfile*>();
}

} // namespace

// At build: legacy shown, the combo readable and enabled.
void TestTabSocSoh::estimatorAtBuild()
{
    PageFixture& f = m_pages.get();
    QVERIFY(!legacyPanel(f)->isHidden());
    QVERIFY(profilePanel(f)->isHidden());
    QVERIFY(f.page->socEstimatorCombo->isEnabled());
}

void TestTabSocSoh::estimatorSwitch_data()
{
    QTest::addColumn<bool>("feature110");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<bool>("profile");
    // The profile shows only when feature 110 is reported and 0x2000 reads 1. Value 0, value 2 (no
    // such item) and a missing feature all keep the legacy panel.
    QTest::newRow("v1") << true << 1u << true;
    QTest::newRow("legacy") << true << 0u << false;
    QTest::newRow("no item") << true << 2u << false;
    QTest::newRow("no feature") << false << 1u << false;
}

void TestTabSocSoh::estimatorSwitch()
{
    QFETCH(bool, feature110);
    QFETCH(quint32, value);
    QFETCH(bool, profile);
    PageFixture& f = m_pages.get();
    if (feature110)
        reportFeatures(f, {110});
    else
        reportFeatures(f, {});
    QList<bool> soh;
    // Every call of the SOH visibility callback is recorded, so the test can check that one
    // happened and that the last one follows the same choice as the profile.
    f.page->setSohVisibility([&soh](bool shown) { soh << shown; });
    f.page->accessLevel = 0;
    // Only the unit's answer for 0x2000 drives the switch; nothing is clicked.
    f.reply(0x2000, value);
    QCOMPARE(profilePanel(f)->isHidden(), !profile);
    QCOMPARE(legacyPanel(f)->isHidden(), profile);
    // An empty list would mean the page never told the SOH part what to show.
    QVERIFY(!soh.isEmpty());
    QCOMPARE(soh.last(), profile);
}

void TestTabSocSoh::encodings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<QString>("shown");
    // The two temperature rows fit raw minus 100: 0 shows -100 and 120 shows 20.
    QTest::newRow("lower temperature 0") << "SOC Adjustment Lower Temperature Threshold" << 0u << "-100";
    QTest::newRow("lower temperature") << "SOC Adjustment Lower Temperature Threshold" << 120u << "20";
    // Hundredths: 50 shows 0.50. The user SoC row follows the same rule, so 9550 shows 95.50.
    QTest::newRow("current threshold") << "SOC Adjustment Current Threshold" << 50u << "0.50";
    QTest::newRow("table voltage") << "Voltage at SOC 3" << 165u << "3.65";
    // Raw 101 is more than any SOC, so it shows as 100 and not as 101.
    QTest::newRow("table soc clamped") << "SOC at Voltage 5" << 101u << "100";
    QTest::newRow("period") << "SOC Adjust Period 4" << 1440u << "1440";
    // Tenths: 1000 shows 100.0.
    QTest::newRow("cell capacity") << "Cbat Value" << 1000u << "100.0";
    QTest::newRow("pulses") << "Pulses per distance unit" << 10u << "10";
    QTest::newRow("unit name") << "Distance unit name" << 0x6B6Du << "km";
    QTest::newRow("user soc") << "Max SoC Range" << 9550u << "95.50";
}

void TestTabSocSoh::encodings()
{
    QFETCH(QString, name);
    QFETCH(quint32, raw);
    QFETCH(QString, shown);
    PageFixture& f = m_pages.get();
    // Each row passes the parameter name, the raw word and the expected text to checkEncoding.
    checkEncoding(f, name, raw, shown);
}

void TestTabSocSoh::legacyRowsByFirmware()
{
    PageFixture& f = m_pages.get();
    // Both passes use firmware "2.5.0", so only the reported features decide which rows show.
    reportFeatures(f, {78, 77});
    f.page->updateFeatureVisibility("2.5.0");
    QVERIFY(!paramNamed(f, "BF31_ADJUST_SOC_AT_LOW_VOLT_WARNING")->widget->isHidden());
    QVERIFY(!paramNamed(f, "SOC at low volt. warn.")->widget->isHidden());
    QVERIFY(paramNamed(f, "BF31_ADJUST_SOC_BY_VOLTAGE 2")->widget->isHidden());
    QVERIFY(paramNamed(f, "SOC Adjustment Upper Temperature Threshold")->widget->isHidden());
    QVERIFY(!f.page->setSocButton->isHidden());
    QVERIFY(f.page->actionButtons.contains(f.page->setSocButton));
    // The table hides without feature 81.
    QVERIFY(paramNamed(f, "Voltage at SOC 1")->widget->parentWidget()->isHidden());

    // With features 79 and 81 each visibility checked above flips: the low voltage warning hides,
    // by voltage 2 and the upper temperature show, by voltage 3 stays hidden, and the table
    // appears.
    reportFeatures(f, {79, 81});
    f.page->updateFeatureVisibility("2.5.0");
    QVERIFY(paramNamed(f, "BF31_ADJUST_SOC_AT_LOW_VOLT_WARNING")->widget->isHidden());
    QVERIFY(!paramNamed(f, "BF31_ADJUST_SOC_BY_VOLTAGE 2")->widget->isHidden());
    QVERIFY(paramNamed(f, "BF31_ADJUST_SOC_BY_VOLTAGE 3")->widget->isHidden());
    QVERIFY(!paramNamed(f, "SOC Adjustment Upper Temperature Threshold")->widget->isHidden());
    QVERIFY(!paramNamed(f, "Voltage at SOC 1")->widget->parentWidget()->isHidden());
}

void TestTabSocSoh::tableWidths()
{
    PageFixture& f = m_pages.get();
    const int soc = paramNamed(f, "SOC at Voltage 2")->widget->width();
    const int voltage = paramNamed(f, "Voltage at SOC 2")->widget->width();
    // Integer division applies: with a voltage editor 80 px wide, the SOC editor needs at least 60
    // px.
    QVERIFY(soc >= 3 * voltage / 4);
}

QTEST_MAIN(TestTabSocSoh)
#include "tst_tab_socsoh.moc"
