// The Charging tab and its charger group: how the unit's values show, the
// rows each firmware shows and the rows the charger values show. What typed
// values write is tst_tab_typed_values's.
#include "TabTestSupport.h"

#include "ParamConversion.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QSet>
#include <QTest>

// Each private slot is a Qt Test function, and those with a _data twin run once per row added
// there. init runs before every such run, so each row starts from m_pages.startRow() rather than
// from an earlier row's replies.
class TestTabCharging : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_pages.startRow(); }
    void cleanupTestCase() { m_pages.release(); }
    void encodings_data();
    void encodings();
    void pictures();
    void firmwareGating_data();
    void firmwareGating();
    void chargerIds();
    void chargerCountShowsIdRows();
    void chargerTypeShowsRows_data();
    void chargerTypeShowsRows();
    void manualIdFlagEnablesIds();
    void cellGridPlaces_data();
    void cellGridPlaces();
    void chargerRowsNeverShareACell();

private:
    // Hands out the page fixture through get(); cleanupTestCase releases it once, after the last
    // function.
    PagePerFunction<PageFixture> m_pages;
};

namespace {

// Row and column of a widget in the grid that holds it.
QPair<int, int> cellOf(QWidget* w)
{
    // The widget must have a parent. When that parent's layout is not a grid, qobject_cast yields
    // null, the loop never runs and (-1, -1) comes back; the same result comes when the widget is
    // not an item of that grid.
    auto* grid = qobject_cast<QGridLayout*>(w->parentWidget()->layout());
    for (int i = 0; grid && i < grid->count(); ++i) {
        if (grid->itemAt(i)->widget() == w) {
            int row = 0, column = 0, rows = 0, columns = 0;
            // Only the top-left row and column are kept, so a widget spanning several cells is
            // reported by its first one.
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            return qMakePair(row, column);
        }
    }
    return qMakePair(-1, -1);
}

} // namespace

// These rows pin the scalings the page applies to raw values, traced from the pairs. The voltage
// thresholds read 2.00 plus raw hundredths (255 → 2.00 + 2.55 = 4.55). Charge currents read tenths
// (32000 → 3200.0) but never less than 0.1. The disbalance stops at 0.20, where raw 50 would give
// 0.50.
void TestTabCharging::encodings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<QString>("shown");
    QTest::newRow("threshold low") << "Fully Charged voltage" << 0u << "2.00";
    QTest::newRow("threshold high") << "Maximum Allowed voltage" << 255u << "4.55";
    QTest::newRow("disbalance") << "Allowed Disbalance" << 20u << "0.20";
    QTest::newRow("disbalance clamped") << "Allowed Disbalance" << 50u << "0.20";
    QTest::newRow("charge current clamped") << "Normal charge current" << 0u << "0.1";
    QTest::newRow("charge current") << "Slow charge current" << 32000u << "3200.0";
    // The same raw 50 reads 5.0 for finishing current 4 (tenths) and 50 for finishing current 1,
    // so the encoding depends on which alternative row holds the value.
    QTest::newRow("finished tenths") << "Charge finishing current 4" << 50u << "5.0";
    QTest::newRow("finished percent") << "Charge finishing current 1" << 50u << "50";
    // The tuning steps spread the 16-bit range over 0 to 100: raw 65535 gives 100.000, and raw 1
    // is 100/65535 ≈ 0.0015, shown rounded to 0.002.
    QTest::newRow("tuning step 1") << "Current Increment Small Step" << 1u << "0.002";
    QTest::newRow("tuning step full") << "Current Decrement Large Step" << 65535u << "100.000";
    QTest::newRow("tuning step 0") << "Current Decrement Small Step" << 0u << "0.000";
    QTest::newRow("detect time") << "Charger detect time" << 10u << "10";
    QTest::newRow("pwm") << "Max PWM Output" << 500u << "5.00";
    QTest::newRow("equalization") << "Equalization Voltage Margen" << 150u << "1.50";
    QTest::newRow("base id") << "CAN Base ID" << 0x1A5u << "0x01A5";
    // A transmit ID's raw 5 is not shown as itself; the test expects 0x18FF0000 in its place. A
    // receive ID shows its raw value in eight hex digits, and the base ID in four.
    QTest::newRow("tx id held") << "CH_TRANSMIT_ID_0" << 5u << "0x18FF0000";
    QTest::newRow("rx id") << "CH_RECEIVE_ID_1" << 0x18061234u << "0x18061234";
}

void TestTabCharging::encodings()
{
    QFETCH(QString, name);
    QFETCH(quint32, raw);
    QFETCH(QString, shown);
    PageFixture& f = m_pages.get();
    checkEncoding(f, name, raw, shown);
}

void TestTabCharging::pictures()
{
    // A missing resource loads as a null pixmap, whose size fails the comparison, so each of the
    // three charge-curve images must be built in at 320 by 240.
    for (int i = 1; i <= 3; ++i) {
        const QPixmap picture(QString(":/images/chargeCurve%1.png").arg(i));
        QCOMPARE(picture.size(), QSize(320, 240));
    }
}

// Which of the alternative rows a firmware shows.
void TestTabCharging::firmwareGating_data()
{
    QTest::addColumn<QList<int>>("features");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("hidden");
    // Each row lists the feature numbers reported, then the names that must be shown and the names
    // that must be hidden; names in neither list are not checked for that row.
    QTest::newRow("16 without 15") << QList<int>{16, 11}
                                   << QStringList{"Charge restart voltage 2", "Empty voltage", "Fully Charged voltage"}
                                   << QStringList{"Charge restart voltage 1", "Maximum Allowed voltage",
                                                  "Minimal voltage"};
    QTest::newRow("15 without 16") << QList<int>{15}
                                   << QStringList{"Charge restart voltage 1", "Maximum Allowed voltage",
                                                  "Minimal voltage"}
                                   << QStringList{"Charge restart voltage 2", "Empty voltage"};
    QTest::newRow("finished 22, pre 25") << QList<int>{22, 25}
                                         << QStringList{"Charge finishing current 2", "Pre-charge current 5"}
                                         << QStringList{"Charge finishing current 4", "Charge finishing current 1",
                                                        "Charge finishing current 5", "Pre-charge current 1",
                                                        // shares its cell with the newer 5
                                                        "Pre-charge current 2"};
    QTest::newRow("tuning 114") << QList<int>{114} << QStringList{"Safety Margin Current"}
                                << QStringList{"Regeneration time", "Discharge Current Limitation"};
}

void TestTabCharging::firmwareGating()
{
    QFETCH(QList<int>, features);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    PageFixture& f = m_pages.get();
    reportFeatures(f, features);
    f.page->updateFeatureVisibility("2.5.0");
    for (const QString& name : shown) {
        ConfigParam* p = paramNamed(f, name);
        // The name must also resolve to a parameter, so a renamed row fails here instead of
        // passing as hidden.
        QVERIFY2(p && !p->widget->isHidden(), qPrintable(name));
    }
    for (const QString& name : hidden) {
        ConfigParam* p = paramNamed(f, name);
        QVERIFY2(p && p->widget->isHidden(), qPrintable(name));
    }
}

void TestTabCharging::chargerIds()
{
    PageFixture& f = m_pages.get();
    int ids = 0;
    // The bools add as 0 or 1, counting the parameters whose ID lies in the charger ID block; 32
    // means 16 chargers with one receive and one transmit ID each.
    for (ConfigParam* p : f.page->configParams())
        ids += p->paramId() >= 0x1A3A && p->paramId() <= 0x1AB6;
    QCOMPARE(ids, 32);
    // Transmit IDs take even suffixes 0 to 30 at 0x1A3A + 8 × (suffix / 2), so suffix 2 gives
    // 0x1A42 and suffix 30 gives 0x1AB2. Receive ID 16 sits 4 above that, at 0x1AB6, the block's
    // end.
    QCOMPARE(paramNamed(f, "CH_TRANSMIT_ID_30")->paramId(), 0x1AB2);
    QCOMPARE(paramNamed(f, "CH_RECEIVE_ID_16")->paramId(), 0x1AB6);
    QCOMPARE(paramNamed(f, "CH_TRANSMIT_ID_2")->paramId(), 0x1A42);
    // Groups 11 and 12 each hold 16 label-and-editor pairs. Index 2k is charger k+1's label and
    // index 2k+1 its editor, so charger 16 takes 30 and 31.
    QCOMPARE(f.page->widgetGroup(11).size(), 32);
    QCOMPARE(f.page->widgetGroup(12).size(), 32);
    // Label then editor, charger by charger.
    QCOMPARE(static_cast<QLabel*>(f.page->widgetGroup(11).at(30))->text(), QString("16. Charger CAN TX ID:"));
    QCOMPARE(f.page->widgetGroup(11).at(31), paramNamed(f, "CH_TRANSMIT_ID_30")->widget);
}

void TestTabCharging::chargerCountShowsIdRows()
{
    PageFixture& f = m_pages.get();
    // Charger n's row is receive ID n together with transmit ID 2(n−1): charger 1 pairs RX 1 with
    // TX 0, and charger 16 pairs RX 16 with TX 30. Both must be visible for the row to count as
    // shown.
    auto rowShown = [&f](int n) {
        QWidget* rx = paramNamed(f, QString("CH_RECEIVE_ID_%1").arg(n))->widget;
        QWidget* tx = paramNamed(f, QString("CH_TRANSMIT_ID_%1").arg(2 * (n - 1)))->widget;
        return !rx->isHidden() && !tx->isHidden();
    };
    // Not reported by the unit: no count shows a row.
    f.reply(0x1815, 3);
    for (int n = 1; n <= 16; ++n)
        QVERIFY(!rowShown(n));
    // With feature 151 reported, replying the count of 3 again shows chargers 1 to 3 and hides 4
    // to 16.
    reportFeatures(f, {151});
    f.reply(0x1815, 3);
    for (int n = 1; n <= 16; ++n)
        QCOMPARE(rowShown(n), n <= 3);
    // Lowering the count to 1 hides rows 2 and 3 again, so the rows follow the latest count rather
    // than only growing.
    f.reply(0x1815, 1);
    for (int n = 1; n <= 16; ++n)
        QCOMPARE(rowShown(n), n == 1);
}

void TestTabCharging::chargerTypeShowsRows_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<bool>("baseId");
    QTest::addColumn<bool>("count");
    QTest::addColumn<bool>("margen");
    // Each row gives a raw Charger Type and whether, for that type, the base ID row, the charger
    // count row and the Margen rows (group 2 and the equalization margin) show.
    QTest::newRow("Eltek Valere") << 3u << true << true << false;
    QTest::newRow("Flatpack2") << 9u << false << true << false;
    QTest::newRow("Margen") << 6u << false << false << true;
    QTest::newRow("non-CAN") << 0u << false << false << false;
}

void TestTabCharging::chargerTypeShowsRows()
{
    QFETCH(quint32, type);
    QFETCH(bool, baseId);
    QFETCH(bool, count);
    QFETCH(bool, margen);
    PageFixture& f = m_pages.get();
    // These features and this version are in place before the type reply, which comes last.
    reportFeatures(f, {26, 27, 29, 31});
    f.handler.setVersionLine("VR1,1,1234,2.5.0");
    f.page->updateFeatureVisibility("2.5.0");
    f.reply(0x1800, type);
    QCOMPARE(!paramNamed(f, "CAN Base ID")->widget->isHidden(), baseId);
    QCOMPARE(!paramNamed(f, "Number of Chargers 1")->widget->isHidden(), count);
    QCOMPARE(!f.page->widgetGroup(2).first()->isHidden(), margen);
    QCOMPARE(!paramNamed(f, "Equalization Voltage Margen")->widget->isHidden(), margen);
    auto* combo = static_cast<QComboBox*>(paramNamed(f, "Charger Type")->widget);
    // The combo keeps all 14 types whatever is chosen. Each item's data is its raw type, so the
    // replied value selects its own item.
    QCOMPARE(combo->count(), 14);
    QCOMPARE(combo->currentData().toUInt(), type);
}

void TestTabCharging::manualIdFlagEnablesIds()
{
    PageFixture& f = m_pages.get();
    ConfigParam* id = paramNamed(f, "CH_RECEIVE_ID_5");
    // The receive ID gets a value before flag word 0x1608 arrives. With the word at 0, the ID's
    // editor is disabled and manualChargerIdControl is off.
    f.reply(id->paramId(), 0x18060001);
    f.reply(0x1608, 0);
    QVERIFY(!id->widget->isEnabled());
    QVERIFY(!f.page->manualChargerIdControl);
    // Bit 0x200 of that word turns manualChargerIdControl on and checks the bit's own check box.
    f.reply(0x1608, 0x200);
    QVERIFY(f.page->manualChargerIdControl);
    QVERIFY(static_cast<QCheckBox*>(paramNamed(f, "BF_73_MANUAL_J1939_CHARGERS_ID_CONTROL")->widget)->isChecked());
}

void TestTabCharging::cellGridPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::newRow("maximum") << "Maximum Allowed voltage" << 1 << 1;
    // Alternatives for different firmware keep separate places: the two restart voltages sit in
    // rows 5 and 6 of column 1.
    QTest::newRow("restart by 16") << "Charge restart voltage 2" << 5 << 1;
    QTest::newRow("restart by 15") << "Charge restart voltage 1" << 6 << 1;
    QTest::newRow("minimal") << "Minimal voltage" << 9 << 1;
    QTest::newRow("fast current") << "Normal charge current" << 1 << 4;
    QTest::newRow("finished") << "Charge finishing current 3" << 6 << 4;
    QTest::newRow("pre-charge") << "Pre-charge current 1" << 7 << 4;
    QTest::newRow("finished by 24") << "Charge finishing current 5" << 8 << 4;
}

void TestTabCharging::cellGridPlaces()
{
    QFETCH(QString, name);
    QFETCH(int, row);
    QFETCH(int, column);
    PageFixture& f = m_pages.get();
    QCOMPARE(cellOf(paramNamed(f, name)->widget), qMakePair(row, column));
}

// Rows the charger values show together each have their own cells.
void TestTabCharging::chargerRowsNeverShareACell()
{
    PageFixture& f = m_pages.get();
    QWidget* box = paramNamed(f, "Charger Type")->widget->parentWidget();
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    QVERIFY(grid);
    QSet<QPair<int, int>> cells;
    // Only each item's top-left cell is compared; two items starting in the same cell fail, with
    // that cell in the message.
    for (int i = 0; i < grid->count(); ++i) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        QVERIFY2(!cells.contains(qMakePair(row, column)), qPrintable(QString("%1,%2").arg(row).arg(column)));
        cells.insert(qMakePair(row, column));
    }
    // The base ID and receive ID 2 pass when their cells differ, or when they lie in different
    // layouts, where equal coordinates do not collide.
    QVERIFY(cellOf(paramNamed(f, "CAN Base ID")->widget) != cellOf(paramNamed(f, "CH_RECEIVE_ID_2")->widget)
            || paramNamed(f, "CAN Base ID")->widget->parentWidget()->layout()
                   != paramNamed(f, "CH_RECEIVE_ID_2")->widget->parentWidget()->layout());
}

QTEST_MAIN(TestTabCharging)
#include "tst_tab_charging.moc"
