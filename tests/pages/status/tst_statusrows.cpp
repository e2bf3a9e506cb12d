// The Status page's row tables: each row bound to a label through the real
// dispatch shows the specified text for the unit's fields, and the emulator's
// pack answers every sentence the rows bind with plausible values.
#include "PackModel.h"
#include "Param.h"
#include "SentenceMaps.h"
#include "StatusRows.h"

#include <QLabel>
#include <QSet>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The rows of the General, Sensors and SOC / SOH tables bound as the page
// binds them, plus the CAN device rows, each to a label.
struct BoundRows
{
    // Routes each dispatched line to the Params registered for its sentence name and field index;
    // fields are counted from 0 after the name, as the CG1 module rows below show.
    CSntcMap map;
    std::vector<std::unique_ptr<Param>> params;
    // Each Param's widget points into this vector; a unique_ptr keeps its label at the same
    // address when the vector grows, so those pointers stay valid.
    std::vector<std::unique_ptr<QLabel>> labels;

    // Builds a Param that writes into a fresh label (widget kind 0), attaches the name table the
    // row asks for, and registers it with the map. The returned pointer stays owned by params.
    Param* bind(const QString& caption, const QString& sentence, int field, int type, int offset, double scale,
                int decimals, StatusNames names)
    {
        auto label = std::make_unique<QLabel>();
        auto p = std::make_unique<Param>();
        p->caption = caption;
        p->sentenceName = sentence;
        p->fieldIndex = field;
        p->valueType = type;
        p->offset = offset;
        p->scale = scale;
        p->decimals = decimals;
        p->widgetKind = 0;
        p->widget = label.get();
        // The StatusNames choice decides how the field's value turns into text, e.g. DeviceState
        // turns CG1 value 4 into "Alarm" and CellCount turns 0 into "None".
        applyStatusNames(p.get(), names);
        // The handler is registered before the Param is moved into params; moving the unique_ptr
        // leaves the Param at the address the map holds.
        map.addHandler(sentence, field, p.get());
        params.push_back(std::move(p));
        labels.push_back(std::move(label));
        return params.back().get();
    }

    // Adapts a table declaration: the caption is read as UTF-8 and the sentence name as Latin-1.
    void bind(const StatusRowDecl& r)
    {
        bind(QString::fromUtf8(r.caption), QLatin1String(r.sentence), r.field, r.type, r.offset, r.scale, r.decimals,
             r.names);
    }

    // Binds in a fixed order: General groups, analog and CAN sensor rows, battery state rows, then
    // the CAN device rows. text() returns the first caption match, so this order decides which of
    // two rows sharing a caption is read.
    BoundRows()
    {
        for (const StatusGroupDecl& g : generalTabGroups())
            for (const StatusRowDecl& r : g.rows)
                bind(r);
        for (const StatusRowDecl& r : analogCurrentSensorRows())
            bind(r);
        for (const StatusRowDecl& r : canCurrentSensorRows())
            bind(r);
        for (const StatusRowDecl& r : batteryStateRows())
            bind(r);
        // CG1 field 0 is the current sensor. Module n's state sits at field 2n and its cell count
        // at 2n + 1, so module 1 uses fields 2 and 3 and module 17's state uses field 34.
        bind("Current Sensor", "CG1", 0, 2, 0, 1, 0, StatusNames::DeviceState);
        for (int n = 1; n <= 32; ++n) {
            bind(QStringLiteral("Module %1 state").arg(n), "CG1", 2 * n, 2, 0, 1, 0, StatusNames::DeviceState);
            bind(QStringLiteral("Module %1 cells").arg(n), "CG1", 2 * n + 1, 2, 0, 1, 0, StatusNames::CellCount);
        }
    }

    // Takes the first Param with that caption, in binding order.
    QString text(const QString& caption) const
    {
        for (const auto& p : params)
            if (p->caption == caption)
                return static_cast<QLabel*>(p->widget)->text();
        // A caption that matches no row returns this marker, so a typo fails the comparison
        // instead of passing against an expected empty text.
        return QStringLiteral("<no row>");
    }
};

} // namespace

class TestStatusRows : public QObject
{
    Q_OBJECT
private slots:
    // Resets the pin-function query after every test function, so the one installed by
    // notMappedOutput does not carry into later tests.
    void cleanup() { setPinFunctionQuery(nullptr); }
    void rowTexts_data();
    void rowTexts();
    void notMappedOutput();
    void tableShape();
    void packAnswersEveryBoundSentence();
};

void TestStatusRows::rowTexts_data()
{
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("expected");
    // Placeholders land on fields 4, 5, 6, 8 and 10. The cell count in field 4 is hex, so "27" is
    // 39 and "28" is 40.
    const QString st1 = QStringLiteral("ST1,0,0,0,0,%1,%2,%3,0,%4,0,%5");
    QTest::newRow("cells comm 39") << st1.arg("27", "0", "0", "0", "0") << "Cells Communication" << "OK";
    QTest::newRow("cells comm 40") << st1.arg("28", "0", "0", "0", "0") << "Cells Communication"
                                   << "Error - incorrect number of cells";
    QTest::newRow("cells comm 16") << st1.arg("10", "0", "0", "0", "0") << "Cells Communication" << "16";
    QTest::newRow("cells comm 0") << st1.arg("0", "0", "0", "0", "0") << "Cells Communication"
                                  << "Error - no response";
    QTest::newRow("protection none") << st1.arg("27", "0", "0", "0", "0") << "Protection status" << "OK";
    QTest::newRow("protection word split over f5 and f8")
        << st1.arg("27", "1", "0", "1", "0") << "Protection status4 2" << "Cell Under-Voltage,\nCell Voltage Deviation";
    QTest::newRow("protection3 cell names") << st1.arg("27", "2003", "0", "0", "0") << "Protection status3"
                                            << "Cell Under-Voltage,\nCell Over-Voltage,\nPack Under-Voltage";
    QTest::newRow("warning none") << st1.arg("27", "0", "0", "0", "0") << "Warning status1" << "OK";
    QTest::newRow("warning wire break") << st1.arg("27", "0", "0", "0", "4000") << "Warning status1"
                                        << "Cell Wire Break";
    QTest::newRow("power reduction none") << st1.arg("27", "0", "0", "0", "0") << "Power Reduction status" << "";
    QTest::newRow("power reduction over-heat") << st1.arg("27", "0", "4", "0", "0") << "Power Reduction status"
                                               << "Over-Heat";
    // Durations are hex seconds: 3C is 60 and shows as "000:01:00"; E10 in the TD1 rows is 3600
    // and shows as one hour.
    QTest::newRow("charging stage") << "ST1,4,0,0,3C" << "Charging Stage" << "Balancing Stage";
    QTest::newRow("stage duration") << "ST1,4,0,0,3C" << "Stage Duration" << "000:01:00";
    QTest::newRow("last error 47") << "ST1,0,A" << "Last Error" << "Protection event occurred";
    QTest::newRow("uptime") << "TD1,26,12,10,13,30,5,0,E10" << "Uptime" << "001:00:00";
    QTest::newRow("clock") << "TD1,26,12,10,13,30,5,0,E10" << "BMS Internal Time" << "26-12-10 13:30:5";
    QTest::newRow("ignition on") << "IN1,20" << "Ignition Input" << "Active";
    QTest::newRow("mains off") << "IN1,20" << "Mains Input" << "Inactive";
    QTest::newRow("heater OT1") << "OT1,0,0,10" << "Heater Output" << "ON";
    QTest::newRow("charger connection 17") << "CS1,11,0,0,0,0,0" << "Charger Connection" << "17";
    QTest::newRow("charger connection 3") << "CS1,3,0,0,0,0,0" << "Charger Connection" << "Connected";
    QTest::newRow("chargers count") << "CS1,11,0,0,0,0,0" << "Number of connected charger" << "17";
    // Four-digit signed fields read as 16-bit two's complement: FF9C is -100, shown as "-10.0",
    // and FF83 is -125, shown as "-12.5".
    QTest::newRow("charger actual current") << "CS1,1,0,0,0,0,FF9C" << "Actual Current" << "-10.0";
    QTest::newRow("max cell voltage 7D") << "BV1,40,7A,7D,7B,14A0" << "Max Voltage" << "3.25";
    QTest::newRow("pack voltage") << "BV1,40,7A,7D,7B,14A0" << "Total Voltage" << "52.80";
    QTest::newRow("live cells") << "BV1,40,7A,7D,7B,14A0" << "Live Cells" << "64";
    QTest::newRow("max temperature 7D") << "BT3,40,7B,7D,7C" << "Max Temperature" << "25";
    QTest::newRow("pack current") << "CV1,14A0,FF83" << "Current" << "-12.5";
    QTest::newRow("soc") << "BC1,0,0,1DE2,2648,0,1DE2" << "SOC" << "76.50";
    // FFFF marks the value as unavailable and prints "N/A", while 64 (100) prints "1.00".
    QTest::newRow("vehicle N/A") << "DT1,0,0,0,FFFF" << "Distance left" << "N/A";
    QTest::newRow("vehicle value") << "DT1,0,0,0,64" << "Distance left" << "1.00";
    QTest::newRow("battery id") << "ID1,DEMO-PACK-01" << "Battery Id" << "DEMO-PACK-01";
    // Sensors tab.
    QTest::newRow("CV2 current FC18") << "CV2,1,FC18" << "CAN Sensor Current" << "-1.000";
    QTest::newRow("CV2 current 0FC18") << "CV2,1,0FC18" << "CAN Sensor Current" << "64.536";
    QTest::newRow("CV2 voltage D2F0") << "CV2,1,0,D2F0" << "CAN Sensor Battery Voltage" << "-11.536";
    QTest::newRow("CV2 voltage 0D2F0") << "CV2,1,0,0D2F0" << "CAN Sensor Battery Voltage" << "54.000";
    QTest::newRow("CV2 empty field") << "CV2,1,,D2F0" << "CAN Sensor Current" << "";
    QTest::newRow("CV1 calculated FF9C") << "CV1,0,FF9C,3FF" << "Calculated Current" << "-10.0";
    QTest::newRow("CV1 ADC0") << "CV1,0,FF9C,3FF" << "ADC0" << "1023";
    QTest::newRow("CV1 reference L") << "CV1,0,0,0,0,0,0,0,0,8000" << "Reference L" << "-32768";
    // SOC / SOH tab.
    QTest::newRow("R0 float") << "BC1,0,0,0,0,3F800000" << "R0" << "1";
    QTest::newRow("SoC unsigned") << "BC1,0,0,1DE2" << "SoC" << "76.50";
    // CAN Devices tab.
    QTest::newRow("current sensor OK") << "CG1,1" << "Current Sensor" << "OK";
    QTest::newRow("module 17 from field 34")
        << "CG1,0,0,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,4" << "Module 17 state" << "Alarm";
    QTest::newRow("module state 1F") << "CG1,0,0,1F" << "Module 1 state" << "31";
    QTest::newRow("module cells 10") << "CG1,0,0,1,10" << "Module 1 cells" << "16";
    QTest::newRow("module cells 0") << "CG1,0,0,1,0" << "Module 1 cells" << "None";
    QTest::newRow("module state empty") << "CG1,0,0,,0" << "Module 1 state" << "";
}

// Each data row gets its own BoundRows. An expected empty text is therefore checked against a
// label that no earlier row has written.
void TestStatusRows::rowTexts()
{
    QFETCH(QString, sentence);
    QFETCH(QString, caption);
    BoundRows rows;
    rows.map.dispatch(sentence);
    QTEST(rows.text(caption), "expected");
}

void TestStatusRows::notMappedOutput()
{
    // An "ST1" output whose pin function no pin carries reads "Not mapped"
    // whatever its bit; the "IN1"/"OT1" rows never do.
    setPinFunctionQuery([](int function) { return function != 12; });
    BoundRows rows;
    rows.map.dispatch(QStringLiteral("ST1,0,0,0,0,27,0,0,3000,0,0,0"));
    QCOMPARE(rows.text("Battery Relay"), QStringLiteral("Not mapped"));
    QCOMPARE(rows.text("Battery Fan"), QStringLiteral("ON"));
    QCOMPARE(rows.text("Charger Enable"), QStringLiteral("OFF"));
}

// Checks the General tab's table layout: group titles and their order, which groups register a
// fold, where "Current" is bound, and the Output Pins manual rows.
void TestStatusRows::tableShape()
{
    const auto& groups = generalTabGroups();
    QStringList titles;
    for (const auto& g : groups)
        titles << QLatin1String(g.title);
    QCOMPARE(titles, (QStringList{"Time", "Errors, Protections", "Input Pins Status", "Output Pins Status",
                                  "Charging Process", "CAN Charger", "Battery Pack", "Vehicle"}));
    // The protection rows have a registry group of their own, so the "Time"
    // fold never follows their features.
    QVERIFY(groups.at(1).registerFold);
    // "CAN Charger" and "Battery Pack" have no registry fold, so only six of the eight groups are
    // listed.
    QStringList registered;
    for (const auto& g : groups)
        if (g.registerFold)
            registered << QLatin1String(g.title);
    QCOMPARE(registered, (QStringList{"Time", "Errors, Protections", "Input Pins Status", "Output Pins Status",
                                      "Charging Process", "Vehicle"}));
    // "Current" is the first row of that caption: the configuration page reads
    // the pack current through it.
    for (const auto& g : groups)
        for (const auto& r : g.rows)
            if (QLatin1String(r.caption) == QLatin1String("Current")) {
                // Every row captioned "Current" must bind CV1 field 1, so whichever one a caption
                // lookup finds reads the same value.
                QCOMPARE(QLatin1String(r.sentence), QLatin1String("CV1"));
                QCOMPARE(r.field, 1);
            }
    // Charger-type rows are manual entries of widget groups 0, 1 and 7.
    int manual = 0;
    // Index 3 is "Output Pins Status", per the title list checked above. Rows with a widget group
    // of 0 or more must all be mode 1, and there must be exactly six.
    for (const auto& r : groups.at(3).rows)
        if (r.group >= 0) {
            QCOMPARE(r.mode, 1);
            ++manual;
        }
    QCOMPARE(manual, 6);
    // Compares only the tip's tail, taking the length of kMakerWebAddress from strlen.
    QCOMPARE(statusTipText(StatusTip::ChargerAc).right(int(strlen(kMakerWebAddress))),
             QLatin1String(kMakerWebAddress));
}

// Checks that the emulator's 4 x 16 pack answers every sentence the rows bind, and that the
// replies give the values the Status page expects.
void TestStatusRows::packAnswersEveryBoundSentence()
{
    PackModel pack;
    pack.setLayout(4, 16);
    BoundRows rows;
    QSet<QString> names;
    // Many rows share a sentence, so the set asks the pack once per distinct name.
    for (const auto& p : rows.params)
        names.insert(p->sentenceName);
    for (const QString& n : names) {
        const QStringList replies = pack.replyFor(n);
        QVERIFY2(!replies.isEmpty(), qPrintable(n));
        for (const QString& line : replies) {
            // A reply must start with its name and a comma, or dispatch would not route it to the
            // rows bound under that name.
            QVERIFY(line.startsWith(n + QLatin1Char(',')));
            rows.map.dispatch(line);
        }
    }
    // Every bound label shows something.
    for (const auto& p : rows.params)
        QVERIFY2(!static_cast<QLabel*>(p->widget)->text().isEmpty() || p->caption == QLatin1String("Power Reduction status"),
                 qPrintable(p->caption));
    // A coherent pack: cells near 3.3 V and 25 degC, 16 cells in series.
    QCOMPARE(rows.text("Cells Communication"), QStringLiteral("OK"));
    const double maxV = rows.text("Max Voltage").toDouble();
    QVERIFY(maxV > 3.25 && maxV < 3.40);
    const double pack16 = rows.text("Total Voltage").toDouble();
    // Sixteen cells in series between 3.25 V and 3.35 V bound the pack to 52.0–53.6 V.
    QVERIFY(pack16 > 16 * 3.25 && pack16 < 16 * 3.35);
    const int maxT = rows.text("Max Temperature").toInt();
    QVERIFY(maxT >= 20 && maxT <= 30);
    QCOMPARE(rows.text("Current"), QStringLiteral("-12.5"));
    QCOMPARE(rows.text("SOC"), QStringLiteral("76.50"));
    QCOMPARE(rows.text("Live Cells"), QStringLiteral("64"));
    QCOMPARE(rows.text("Module 4 cells"), QStringLiteral("16"));
    // With a four-string layout, module 5 has no cells configured.
    QCOMPARE(rows.text("Module 5 state"), QStringLiteral("Unconfigured"));
    // An invalid cell leaves the live-cell count short.
    pack.setCellInvalid(2, 3);
    for (const QString& line : pack.replyFor("BV1"))
        rows.map.dispatch(line);
    QCOMPARE(rows.text("Live Cells"), QStringLiteral("63"));
}

QTEST_MAIN(TestStatusRows)
#include "tst_statusrows.moc"
