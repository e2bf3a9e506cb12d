/*
 * Qt Test cases that check how a Param turns a received comma-separated sentence into what its
 * widget shows, across value types and widget kinds, mostly by registering the Param on a CSntcMap
 * under the sentence name and a field index and then dispatching one sentence. Data rows are built
 * with the chainable Case helper. Each row gets a fresh widget with a recognisable starting value,
 * and shown() reads back what the widget displays. Global state shared with the code under test
 * (the distance unit, the pin function query and the cell string layout) is set per row: cleanup()
 * clears the first two and cells() rebuilds the layout itself. Fake events, statistics and cell
 * graph views record what reaches them as strings, so whole call sequences can be compared.
 */
#include "CellStringLayout.h"
#include "Param.h"
#include "SentenceMaps.h"
#include "TestSinks.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextCursor>
#include <QTest>

#include <climits>
#include <memory>

namespace {

using VT = ParamValueType::Code;
using WK = ParamWidgetKind::Code;

// One row: a parameter, the sentence it receives and what its widget shows
// (the text of a label or edit, the value of a spin box, the index of a combo).
struct Case
{
    int type = VT::Text;
    int kind = WK::Label;
    int offset = 0;
    double scale = 1.0;
    int decimals = 0;
    QString unit;
    QString distanceUnit;
    QList<QPair<int, QString>> names;
    QList<QPair<int, QString>> bits;
    QString noFlag;
    // Field index counted from 0 after the sentence name, so field 5 of "ST1,0,0,0,0,0,1234" is
    // 1234 and the default 0 is the first value after the name; -1 hands over the whole sentence,
    // as the date-time rows use.
    int field = 0;
    // Answer the pin function query gives in update(); it only changes the result for bit rows on
    // ST1 whose value names are the on/off pairs the pin rule looks for.
    bool pinAssigned = true;

    Case& t(int v) { type = v; return *this; }
    Case& k(int v) { kind = v; return *this; }
    Case& off(int v) { offset = v; return *this; }
    // Scale and decimals are set together because a scaled result is printed with that many
    // decimals, e.g. sc(0.1, 1) prints a raw -100 as "-10.0".
    Case& sc(double v, int d) { scale = v; decimals = d; return *this; }
    Case& dec(int d) { decimals = d; return *this; }
    Case& u(const QString& v) { unit = v; return *this; }
    Case& du(const QString& v) { distanceUnit = v; return *this; }
    Case& name(int v, const QString& n) { names << qMakePair(v, n); return *this; }
    Case& bit(int b, const QString& n) { bits << qMakePair(b, n); return *this; }
    Case& none(const QString& v) { noFlag = v; return *this; }
    Case& f(int v) { field = v; return *this; }
    Case& unassigned() { pinAssigned = false; return *this; }
};

// Builds the widget for a widget kind with a starting value that no row expects to see written:
// spin box 12345, combo index 4 of five items, label text "untouched". This lets a row tell an
// untouched widget from a written one. Line edits start empty, any kind not listed falls back to a
// label, and the caller owns the result.
QWidget* makeWidget(int kind)
{
    switch (kind) {
    case WK::LineEdit:
        return new QLineEdit;
    case WK::SpinBox: {
        auto* spin = new QSpinBox;
        // The full int range keeps the spin box from clamping, so -1 or INT_MAX reach the
        // comparison unchanged.
        spin->setRange(INT_MIN, INT_MAX);
        spin->setValue(12345);
        return spin;
    }
    case WK::ComboBox: {
        auto* combo = new QComboBox;
        combo->addItems({"0", "1", "2", "3", "4"});
        combo->setCurrentIndex(4);
        return combo;
    }
    default: {
        auto* label = new QLabel;
        label->setText("untouched");
        return label;
    }
    }
}

// Reduces any widget to one string: label or line edit text, spin box value, or combo current
// index, where no current item gives "-1"; other widgets give an empty string.
QString shown(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* spin = qobject_cast<QSpinBox*>(w))
        return QString::number(spin->value());
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return QString::number(combo->currentIndex());
    return QString();
}

} // namespace

// Lets QTest::addColumn<Case> and QFETCH carry a Case as a row value.
Q_DECLARE_METATYPE(Case)

class TestParamUpdate : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void update_data();
    void update();
    void valueNameAddedTwiceKeepsTheSecond();
    void textEditAppendsUnlessBlocked();
    void textEditAppendsWhereverTheUserClicked_data();
    void textEditAppendsWhereverTheUserClicked();
    void eventsAndStatisticsViews();
    void parameterWithoutWidget();
    void invalidFieldKeepsCurrentValue();
    void cells_data();
    void cells();
};

// Runs after every test function and data row, so the distance unit and the pin query of one row
// never leak into the next; the query must go because update() gives it references to its own
// locals.
void TestParamUpdate::cleanup()
{
    g_distanceUnit.clear();
    setPinFunctionQuery(nullptr);
}

// An empty expectation means the field was rejected and the label or edit cleared; spin boxes and
// combos show -1 for a rejected or unusable value instead.
void TestParamUpdate::update_data()
{
    QTest::addColumn<Case>("param");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("expected");

    const QString V = " V";
    // Text
    QTest::newRow("text label + unit") << Case().u(V) << "X,abc" << "abc V";
    // An empty text field still shows its unit, while the empty hex field further down is
    // rejected.
    QTest::newRow("text line edit, empty field") << Case().k(WK::LineEdit).u(V) << "X," << " V";
    // Hexadecimal and decimal numbers
    QTest::newRow("hex eight F shows -1") << Case().t(VT::HexFlags).u(V) << "X,FFFFFFFF" << "-1 V";
    QTest::newRow("hex stray char") << Case().t(VT::HexFlags).u(V) << "X,12G4" << "";
    QTest::newRow("hex empty") << Case().t(VT::Hex).u(V) << "X," << "";
    // A 0x prefix is not accepted, and nine hex digits exceed 32 bits and are rejected rather than
    // truncated.
    QTest::newRow("hex 0x prefix") << Case().t(VT::Hex) << "X,0x1A" << "";
    QTest::newRow("hex over 32 bits") << Case().t(VT::Hex) << "X,100000000" << "";
    // Hex digits may be lower case: 1a = 26, followed by the unit.
    QTest::newRow("hex lower case") << Case().t(VT::Hex).u(V) << "X,1a" << "26 V";
    // A value name replaces the number, and the unit is then dropped.
    QTest::newRow("hex value name") << Case().t(VT::Hex).u(V).name(26, "Charging") << "X,1A" << "Charging";
    // 0x9 sets bits 0 and 3; names come out in ascending bit order whatever order they were added,
    // each but the last followed by a comma and a line break.
    QTest::newRow("hex flags 0 and 3") << Case().t(VT::HexFlags).bit(3, "D").bit(0, "A").none("none")
                                       << "X,9" << "A,\nD";
    // 0x6 sets only bits 1 and 2, neither named, so the none text is shown.
    QTest::newRow("hex no named flag") << Case().t(VT::HexFlags).bit(0, "A").bit(3, "D").none("none") << "X,6"
                                       << "none";
    // Bit 35 counts as bit 3 (35 mod 32), which 0x8 sets.
    QTest::newRow("hex flag bit taken mod 32") << Case().t(VT::HexFlags).bit(35, "D").none("none") << "X,8"
                                               << "D";
    QTest::newRow("hex flags, invalid") << Case().t(VT::HexFlags).bit(0, "A").none("none") << "X,Q" << "";
    // On a line edit the number is shown with its unit and bit names are not used, though value
    // names still apply.
    QTest::newRow("hex line edit ignores flags") << Case().t(VT::Hex).k(WK::LineEdit).bit(0, "A").u(V)
                                                 << "X,1" << "1 V";
    QTest::newRow("hex line edit name") << Case().t(VT::Hex).k(WK::LineEdit).name(1, "one") << "X,1" << "one";
    QTest::newRow("hex spin") << Case().t(VT::Hex).k(WK::SpinBox) << "X,1A" << "26";
    // A rejected value sets the spin box to -1 instead of leaving 12345.
    QTest::newRow("hex spin invalid") << Case().t(VT::Hex).k(WK::SpinBox) << "X,1Z" << "-1";
    QTest::newRow("hex combo") << Case().t(VT::Hex).k(WK::ComboBox) << "X,2" << "2";
    QTest::newRow("hex combo invalid") << Case().t(VT::Hex).k(WK::ComboBox) << "X," << "-1";
    // 9 is valid hex, but a combo of five items has no index 9, so the index becomes -1.
    QTest::newRow("hex combo past the items") << Case().t(VT::Hex).k(WK::ComboBox) << "X,9" << "-1";
    QTest::newRow("decimal") << Case().t(VT::Decimal).u(V) << "X,123" << "123 V";
    // Decimal types read base 10 only, so 1A is rejected rather than read as hex.
    QTest::newRow("decimal rejects hex") << Case().t(VT::DecimalFlags).u(V) << "X,1A" << "";
    // 4294967295 fits 32 bits unsigned and is shown as -1; one more overflows and is rejected, and
    // so is a sign.
    QTest::newRow("decimal max shows -1") << Case().t(VT::Decimal) << "X,4294967295" << "-1";
    QTest::newRow("decimal overflow") << Case().t(VT::Decimal) << "X,4294967296" << "";
    QTest::newRow("decimal sign") << Case().t(VT::Decimal) << "X,-5" << "";
    // "ST1" fields 5 and 8 form one 32-bit word
    const QString st1 = "ST1,0,0,0,0,0,1234,0,0,00AB";
    // Field 5 gives the low 16 bits (1234) and field 8 the high 16 bits (00AB), so both
    // registrations show 0x00AB1234.
    QTest::newRow("ST1 field 5 combined") << Case().t(VT::Hex).f(5) << st1 << QString::number(0x00AB1234);
    QTest::newRow("ST1 field 8 combined") << Case().t(VT::HexFlags).f(8) << st1 << QString::number(0x00AB1234);
    // Eight values after the name leave no field 8, so field 5 stands alone.
    QTest::newRow("ST1 eight fields: field 5 alone") << Case().t(VT::Hex).f(5) << "ST1,0,0,0,0,0,1234,0,0"
                                                     << QString::number(0x1234);
    // 12345 does not fit in 16 bits, so the low half counts as 0 and only field 8 adds: 1 << 16 =
    // 0x10000.
    QTest::newRow("ST1 low half too wide counts 0") << Case().t(VT::Hex).f(5) << "ST1,0,0,0,0,0,12345,0,0,1"
                                                    << QString::number(0x10000);
    // Field 5 is valid hex but field 8 is not, and the combined value is rejected.
    QTest::newRow("ST1 validity follows field 8") << Case().t(VT::Hex).f(5) << "ST1,0,0,0,0,0,1234,0,0,ZZ"
                                                  << "";
    // Bit 0 comes from field 5 and bit 16 from the lowest bit of field 8, so flags are read from
    // the combined word.
    QTest::newRow("ST1 flags over the combined word") << Case().t(VT::HexFlags).f(5).bit(0, "low").bit(16, "high")
                                                      << "ST1,0,0,0,0,0,1,0,0,1" << "low,\nhigh";
    // Combining happens only for hex types on ST1; a decimal type or an ST2 sentence shows field 5
    // alone.
    QTest::newRow("ST1 decimal not combined") << Case().t(VT::Decimal).f(5) << "ST1,0,0,0,0,0,12,0,0,1" << "12";
    QTest::newRow("other name not combined") << Case().t(VT::Hex).f(5) << "ST2,0,0,0,0,0,1234,0,0,00AB"
                                             << QString::number(0x1234);
    // One bit
    QTest::newRow("bit set") << Case().t(VT::Bit).off(3).u(V) << "X,8" << "1 V";
    // 0x7 leaves bit 3 clear; the value 0 is shown by its name.
    QTest::newRow("bit clear, name") << Case().t(VT::Bit).off(3).name(0, "OFF") << "X,7" << "OFF";
    QTest::newRow("bit offset mod 32") << Case().t(VT::Bit).off(35) << "X,8" << "1";
    QTest::newRow("bit invalid") << Case().t(VT::Bit).off(3) << "X,G" << "";
    QTest::newRow("bit line edit ignores names") << Case().t(VT::Bit).k(WK::LineEdit).off(0).name(1, "ON").u(V)
                                                 << "X,1" << "1 V";
    // 0x2 sets bit 1, giving 1; an unreadable field sets the combo to -1.
    QTest::newRow("bit spin") << Case().t(VT::Bit).k(WK::SpinBox).off(1) << "X,2" << "1";
    QTest::newRow("bit combo invalid") << Case().t(VT::Bit).k(WK::ComboBox).off(1) << "X,-" << "-1";
    // 0x10 sets bit 4, so this parameter reads 1. On ST1 with pin function 4 unassigned it shows
    // the name of 2 instead, and update() checks that the query was asked for the offset; on ST2
    // the rule does not apply.
    const Case onOff = Case().t(VT::Bit).off(4).name(0, "OFF").name(1, "ON").name(2, "Not used");
    QTest::newRow("ST1 pin function not assigned") << Case(onOff).unassigned() << "ST1,10" << "Not used";
    QTest::newRow("ST1 pin function assigned") << onOff << "ST1,10" << "ON";
    QTest::newRow("pin rule only on ST1") << Case(onOff).unassigned() << "ST2,10" << "ON";
    // Inactive/Active names also trigger the rule and give 2, but with no name for 2 the number
    // and unit are shown.
    QTest::newRow("pin rule Inactive/Active, no name of 2")
        << Case().t(VT::Bit).off(0).name(0, "Inactive").name(1, "Active").u(V).unassigned() << "ST1,0" << "2 V";
    // Other name pairs leave the rule unapplied, so bit 0 of 1 shows High.
    QTest::newRow("pin rule needs on/off names")
        << Case().t(VT::Bit).off(0).name(0, "Low").name(1, "High").unassigned() << "ST1,1" << "High";
    // Scaled numbers
    QTest::newRow("signed FF9C") << Case().t(VT::SignedScaled).sc(0.1, 1) << "X,FF9C" << "-10.0";
    QTest::newRow("signed 0064") << Case().t(VT::SignedScaled).sc(0.1, 1) << "X,0064" << "10.0";
    QTest::newRow("signed two digits 9C") << Case().t(VT::SignedScaled).sc(0.1, 1) << "X,9C" << "-10.0";
    QTest::newRow("signed 7FFE") << Case().t(VT::SignedScaled) << "X,7FFE" << "32766";
    QTest::newRow("signed FFFE") << Case().t(VT::SignedScaled) << "X,FFFE" << "-2";
    // Fifteen Fs still sign-extend to -1, while sixteen digits are rejected.
    QTest::newRow("signed fifteen digits") << Case().t(VT::SignedScaled) << "X,FFFFFFFFFFFFFFF" << "-1";
    QTest::newRow("signed sixteen digits too wide") << Case().t(VT::SignedScaled) << "X,8000000000000000" << "";
    QTest::newRow("signed empty") << Case().t(VT::SignedScaled).sc(0.1, 1) << "X," << "";
    QTest::newRow("signed stray") << Case().t(VT::SignedScaled).sc(0.1, 1) << "X,FFXC" << "";
    // Value names match the raw signed value (-100), not the scaled -10.0.
    QTest::newRow("signed name of raw") << Case().t(VT::SignedScaled).sc(0.1, 1).name(-100, "low") << "X,FF9C"
                                        << "low";
    QTest::newRow("signed line edit ignores names")
        << Case().t(VT::SignedScaled).k(WK::LineEdit).sc(0.1, 1).name(-100, "low").u(V) << "X,FF9C" << "-10.0 V";
    // Scale 0 gives 0 for any valid raw value, printed with the two decimals.
    QTest::newRow("scale 0 shows 0") << Case().t(VT::SignedScaled).sc(0.0, 2) << "X,FF9C" << "0.00";
    // Offset is added before scaling: 0x64 = 100, 100 - 40 = 60, 60 * 0.5 = 30.0.
    QTest::newRow("offset before scale") << Case().t(VT::UnsignedScaled).off(-40).sc(0.5, 1) << "X,64" << "30.0";
    QTest::newRow("unsigned FFFF") << Case().t(VT::UnsignedScaled) << "X,FFFF" << "65535";
    // 5 * 0.5 = 2.5 rounds to 3 in a spin box, and 0xFB (-5) * 0.5 = -2.5 rounds to -3, away from
    // zero both ways.
    QTest::newRow("unsigned spin 2.5 -> 3") << Case().t(VT::UnsignedScaled).k(WK::SpinBox).sc(0.5, 0) << "X,5"
                                            << "3";
    QTest::newRow("signed spin -2.5 -> -3") << Case().t(VT::SignedScaled).k(WK::SpinBox).sc(0.5, 0) << "X,FB"
                                            << "-3";
    QTest::newRow("scaled spin invalid") << Case().t(VT::UnsignedScaled).k(WK::SpinBox) << "X,?" << "-1";
    // 3 * 0.5 = 1.5 rounds to combo index 2.
    QTest::newRow("scaled combo") << Case().t(VT::UnsignedScaled).k(WK::ComboBox).sc(0.5, 0) << "X,3" << "2";
    // 4294967295 * 1e12 is far beyond int, and the spin box gets INT_MAX.
    QTest::newRow("scaled spin held in int") << Case().t(VT::UnsignedScaled).k(WK::SpinBox).sc(1e12, 0)
                                             << "X,FFFFFFFF" << QString::number(INT_MAX);
    // Distance unit
    QTest::newRow("[DU] replaced") << Case().t(VT::UnsignedScaled).u(" [DU]/h").du("km") << "X,A" << "10 km/h";
    QTest::newRow("only the first [DU]") << Case().t(VT::UnsignedScaled).u("[DU]-[DU]").du("mi") << "X,A"
                                         << "10mi-[DU]";
    // Duration, blank, date and time, floats
    QTest::newRow("duration 1 h") << Case().t(VT::Duration).u(V) << "X,E10" << "001:00:00";
    QTest::newRow("duration 24 h") << Case().t(VT::Duration) << "X,15180" << "024:00:00";
    QTest::newRow("duration 61 s") << Case().t(VT::Duration) << "X,3D" << "000:01:01";
    QTest::newRow("duration max") << Case().t(VT::Duration) << "X,FFFFFFFF" << "1193046:28:15";
    QTest::newRow("duration invalid") << Case().t(VT::Duration).k(WK::LineEdit) << "X,1:0" << "";
    // Blank clears the label whatever the field holds, without the unit.
    QTest::newRow("blank") << Case().t(VT::Blank).u(V) << "X,1234" << "";
    // With field -1, six values after the name become year-month-day hour:minute:second, unpadded
    // and without the unit; five values are rejected, and % signs in a value are kept literally.
    QTest::newRow("date time, whole sentence") << Case().t(VT::DateTime).f(-1).u(V) << "X,21,3,7,12,5,9"
                                               << "21-3-7 12:5:9";
    QTest::newRow("date time, five parts") << Case().t(VT::DateTime).f(-1) << "X,21,3,7,12,5" << "";
    QTest::newRow("date time, a percent sign stays") << Case().t(VT::DateTime).f(-1) << "X,%1,%2,3,4,5,6"
                                                     << "%1-%2-3 4:5:6";
    // IEEE 754 bit patterns: 0x3F800000 is 1.0 and 0xC0200000 is -2.5, printed without trailing
    // zeros although decimals allow more; an unreadable field shows ?.
    QTest::newRow("float 1") << Case().t(VT::Float).dec(6).u(V) << "X,3F800000" << "1 V";
    QTest::newRow("float -2.5") << Case().t(VT::Float).dec(3) << "X,C0200000" << "-2.5";
    QTest::newRow("float invalid label") << Case().t(VT::Float).u(V) << "X,3F80000G" << "?";
    QTest::newRow("float invalid line edit") << Case().t(VT::Float).k(WK::LineEdit) << "X," << "?";
    // A short double field such as 0 still reads as 0, while seventeen digits show ?.
    QTest::newRow("double 1") << Case().t(VT::Double).dec(6).u(V) << "X,3FF0000000000000" << "1 V";
    QTest::newRow("double short field") << Case().t(VT::Double).dec(6) << "X,0" << "0";
    QTest::newRow("double seventeen digits") << Case().t(VT::Double).dec(6) << "X,3FF00000000000000" << "?";
    // Types without a display conversion only enable the widget
    QTest::newRow("type 8 untouched") << Case().t(VT::Editor8) << "X,1" << "untouched";
    QTest::newRow("type 14 untouched") << Case().t(VT::TwoChars) << "X,1" << "untouched";
    // Cell values draw only on cell graph widgets, so a label keeps its text.
    QTest::newRow("cells on a label untouched") << Case().t(VT::Cells).f(3) << "BV2,0,0,0,0A" << "untouched";
}

// Builds a Param from the row and registers it on a CSntcMap under the sentence's own name and the
// row's field, so field selection and splitting run through dispatch rather than a direct
// updateValue call.
void TestParamUpdate::update()
{
    QFETCH(Case, param);
    QFETCH(QString, sentence);
    QFETCH(QString, expected);

    g_distanceUnit = param.distanceUnit;
    const bool assigned = param.pinAssigned;
    int askedFor = -1;
    // The query records which pin function was asked for and answers with the row's assignment.
    setPinFunctionQuery([&](int function) {
        askedFor = function;
        return assigned;
    });

    std::unique_ptr<QWidget> widget(makeWidget(param.kind));
    // Starts disabled so the last check proves each update enables its widget, even when it writes
    // nothing.
    widget->setEnabled(false);
    Param p;
    p.valueType = param.type;
    p.widgetKind = param.kind;
    p.widget = widget.get();
    p.offset = param.offset;
    p.scale = param.scale;
    p.decimals = param.decimals;
    p.unit = param.unit;
    p.noFlagText = param.noFlag;
    for (const auto& n : param.names)
        p.addValueName(n.first, n.second);
    for (const auto& b : param.bits)
        p.bitNames.insert(b.first, b.second);

    CSntcMap map;
    // The handler key is the text before the first comma, e.g. "ST1" from "ST1,10".
    map.addHandler(sentence.section(',', 0, 0), param.field, &p);
    map.dispatch(sentence);

    QCOMPARE(shown(widget.get()), expected);
    QVERIFY(widget->isEnabled());
    // Only rows ending in the pin rule's Not used name must have asked the query, with the bit
    // offset as the function.
    if (expected == "Not used")
        QCOMPARE(askedFor, param.offset);
}

// A second name for the same value replaces the first instead of adding an entry, and looking up
// an unnamed value does not add one either.
void TestParamUpdate::valueNameAddedTwiceKeepsTheSecond()
{
    QLabel label;
    Param p;
    p.valueType = VT::Hex;
    p.widget = &label;
    p.addValueName(1, "first");
    p.addValueName(1, "second");
    QCOMPARE(p.valueNames.size(), 1);
    // Arguments are the sentence name, the field index, that field's text and all parts of the
    // sentence.
    p.updateValue("X", 0, "1", {"X", "1"});
    QCOMPARE(label.text(), QString("second"));
    p.updateValue("X", 0, "2", {"X", "2"});
    QCOMPARE(p.valueNames.size(), 1); // a lookup adds nothing
}

// Text on a text edit is appended after earlier lines without the unit, leaving the cursor at the
// end. A widget with the blocked property gets no new text but is still enabled.
void TestParamUpdate::textEditAppendsUnlessBlocked()
{
    QPlainTextEdit edit;
    edit.setEnabled(false);
    Param p;
    p.valueType = VT::Text;
    p.widgetKind = WK::TextEdit;
    p.widget = &edit;
    p.unit = " V"; // not appended to text-edit lines
    p.updateValue("DG1", -1, "first", {"DG1", "first"});
    p.updateValue("DG1", -1, "second", {"DG1", "second"});
    QVERIFY(edit.isEnabled());
    const QString text = edit.toPlainText();
    QVERIFY2(text.indexOf("first") >= 0 && text.indexOf("first") < text.indexOf("second"), qPrintable(text));
    QVERIFY(!text.contains(" V"));
    // characterCount() includes the closing paragraph separator, so minus one is the last cursor
    // position.
    QCOMPARE(edit.textCursor().position(), edit.document()->characterCount() - 1);

    edit.setProperty("blocked", true);
    // Disabled again so the next check shows that the blocked path also enables the widget.
    edit.setEnabled(false);
    p.updateValue("DG1", -1, "third", {"DG1", "third"});
    QCOMPARE(edit.toPlainText(), text);
    QVERIFY(edit.isEnabled());
}

// Runs the next test once with a plain click and once with a double click that selects a word.
void TestParamUpdate::textEditAppendsWhereverTheUserClicked_data()
{
    QTest::addColumn<bool>("selectWord");
    QTest::newRow("clicked into the first line") << false;
    QTest::newRow("word of the first line selected") << true;
}

// The debug log is read-only, but a user clicks into it or selects a word to
// copy: the next line still goes to the end, and nothing logged is replaced.
void TestParamUpdate::textEditAppendsWhereverTheUserClicked()
{
    QFETCH(bool, selectWord);
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    Param p;
    p.valueType = VT::Text;
    p.widgetKind = WK::TextEdit;
    p.widget = &edit;
    CSntcMap map;
    map.addHandler("DB1", -1, &p);
    map.dispatch("DB1,first line");
    map.dispatch("DB1,second line");
    // The edit must be shown and exposed before cursorRect and mouse events map to real screen
    // positions.
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));

    QTextCursor inFirst(edit.document());
    // Position 2 lies inside "first line", so the click lands away from the end of the text.
    inFirst.setPosition(2);
    const QPoint at = edit.cursorRect(inFirst).center();
    if (selectWord)
        QTest::mouseDClick(edit.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    else
        QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Precondition: the click moved the cursor into the first line and, for a double click, made a
    // selection.
    QCOMPARE(edit.textCursor().hasSelection(), selectWord);
    QVERIFY(edit.textCursor().position() < QString("first line").size());

    map.dispatch("DB1,third line");
    // Each line ends with a newline, and the third follows the second despite the moved cursor or
    // selection.
    QCOMPARE(edit.toPlainText(), QString("first line\nsecond line\nthird line\n"));
}

// Events and statistics views get the sentence with its name and first comma removed, and a bare
// name gives an empty reply. A second LG1 handler whose widget is not an events view adds nothing
// to the events view's replies.
void TestParamUpdate::eventsAndStatisticsViews()
{
    FakeEventsView events;
    FakeStatisticsView statistics;
    QLabel notAView;
    Param e, s, wrong;
    e.widgetKind = WK::EventsView;
    e.widget = &events;
    s.widgetKind = WK::StatisticsView;
    s.widget = &statistics;
    wrong.widgetKind = WK::EventsView; // a widget that is no events view is left alone
    wrong.widget = &notAView;
    CSntcMap map;
    map.addHandler("LG1", -1, &e);
    map.addHandler("LG1", -1, &wrong);
    map.addHandler("SS1", -1, &s);
    map.dispatch("LG1,3,0001,5F00A0B1,,7");
    map.dispatch("SS1,2,00FF");
    map.dispatch("SS1");
    QCOMPARE(events.replies, (QStringList{"3,0001,5F00A0B1,,7"}));
    QCOMPARE(statistics.replies, (QStringList{"2,00FF", ""}));
    QVERIFY(notAView.isEnabled());
}

// Without a widget, currentValue stays at 0 although FF would be a valid value.
void TestParamUpdate::parameterWithoutWidget()
{
    Param p;
    p.valueType = VT::SignedScaled;
    p.scale = 1.0;
    p.updateValue("X", 0, "FF", {"X", "FF"}); // writes "NullWidget", nothing else
    QCOMPARE(p.currentValue, 0.0);
}

// A valid update stores raw times scale (5 * 2 = 10) in currentValue; an invalid one clears the
// label but keeps the last currentValue.
void TestParamUpdate::invalidFieldKeepsCurrentValue()
{
    QLabel label;
    Param p;
    p.valueType = VT::UnsignedScaled;
    p.scale = 2.0;
    p.widget = &label;
    p.updateValue("X", 0, "5", {"X", "5"});
    QCOMPARE(p.currentValue, 10.0);
    p.updateValue("X", 0, "zz", {"X", "zz"});
    QCOMPARE(p.currentValue, 10.0);
    QCOMPARE(label.text(), QString());
}

// Values after the name are the string index, the first cell index counted across the pack, a
// value whose unreadable form resets the graph, and the cell bytes as two hex digits each. Rows
// list the calls the fake graph records: add string cell value, inv string cell, repaint last, or
// only reset. Grouped graphs record one more index before the value, which depends on the sentence
// name.
void TestParamUpdate::cells_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("offset");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("wireBreakCleared");

    // Layout: two strings of four cells.
    const int plain = WK::CellsGraph, grouped = WK::GroupedCellsGraph;
    // 0A and 0B fill cells 0 and 1, and FF marks cell 2 invalid for BV2.
    QTest::newRow("BV2 FF invalid") << plain << 0 << 1.0 << "BV2,0,0,0,0A0BFF"
                                    << QStringList{"add 0 0 10", "add 0 1 11", "inv 0 2", "repaint"} << false;
    // 0x50 = 80, 80 - 40 = 40, 40 * 0.5 = 20.
    QTest::newRow("offset and scale") << plain << -40 << 0.5 << "BT2,0,0,0,50"
                                      << QStringList{"add 0 0 20", "repaint"} << false;
    // String 0 holds cells 0 to 3, so cell 4 of the pack is cell 0 of string 1.
    QTest::newRow("second string: pack-wide first cell") << plain << 0 << 1.0 << "BV2,1,4,0,0102"
                                                         << QStringList{"add 1 0 1", "add 1 1 2", "repaint"} << false;
    // BB2 takes FF as 255 and plain BT2 takes 00 as 0; FF on BT2 and ZZ are invalid.
    QTest::newRow("BB2 FF is a value") << plain << 0 << 1.0 << "BB2,0,0,0,FFZZ"
                                       << QStringList{"add 0 0 255", "inv 0 1", "repaint"} << false;
    QTest::newRow("BT2 00 is a value") << plain << 0 << 1.0 << "BT2,0,0,0,00FF"
                                       << QStringList{"add 0 0 0", "inv 0 1", "repaint"} << false;
    QTest::newRow("BV2 bad cell chars") << plain << 0 << 1.0 << "BV2,0,0,0,0G" << QStringList{"inv 0 0", "repaint"}
                                        << false;
    // A trailing single digit is no cell and is dropped.
    QTest::newRow("odd length: last digit dropped") << plain << 0 << 1.0 << "BV2,0,0,0,0A0"
                                                    << QStringList{"add 0 0 10", "repaint"} << false;
    // An unreadable third value gives only a reset, and for BV2, plain or grouped, it also clears
    // string 0's wire break word; BT2 and BV4 leave it.
    QTest::newRow("BV2 field 2 not hex: wire breaks cleared, reset")
        << plain << 0 << 1.0 << "BV2,0,0,ZZ,0A0B" << QStringList{"reset"} << true;
    QTest::newRow("BT2 field 2 empty: reset only") << plain << 0 << 1.0 << "BT2,0,0,,0A"
                                                   << QStringList{"reset"} << false;
    // A negative third value is still readable, so the cells are drawn.
    QTest::newRow("field 2 signed is fine") << plain << 0 << 1.0 << "BV2,0,0,-1,0A"
                                            << QStringList{"add 0 0 10", "repaint"} << false;
    // Strings 2 and 0xFFFFFFFF lie beyond the two strings, so only a repaint is recorded.
    QTest::newRow("string beyond the count ignored") << plain << 0 << 1.0 << "BV2,2,8,0,0A0B"
                                                     << QStringList{"repaint"} << false;
    QTest::newRow("huge string ignored") << plain << 0 << 1.0 << "BV2,FFFFFFFF,0,0,0A"
                                         << QStringList{"repaint"} << false;
    // Pack cell 0 is local cell -4 of string 1; 0A to 0D fall on cells -4 to -1 and are dropped,
    // and 0E lands on cell 0.
    QTest::newRow("negative cells ignored") << plain << 0 << 1.0 << "BV2,1,0,0,0A0B0C0D0E"
                                            << QStringList{"add 1 0 14", "repaint"} << false;
    // Cell 3 is the last of four, so 0B would be cell 4 and is dropped.
    QTest::newRow("cells past the string ignored") << plain << 0 << 1.0 << "BV2,0,3,0,0A0B"
                                                   << QStringList{"add 0 3 10", "repaint"} << false;
    // A first cell of 0xFFFFFFFF falls in no string, so nothing but a repaint.
    QTest::newRow("huge first cell ignored") << plain << 0 << 1.0 << "BV2,0,FFFFFFFF,0,0A"
                                             << QStringList{"repaint"} << false;
    // An unreadable string index is taken as string 0, and the cell the byte would fill is marked
    // invalid.
    QTest::newRow("bad string field: cells of string 0 invalid") << plain << 0 << 1.0 << "BV2,ZZ,0,0,0A"
                                                                 << QStringList{"inv 0 0", "repaint"} << false;
    // A name outside the cell sentences records nothing, not even a repaint.
    QTest::newRow("not a cell sentence") << plain << 0 << 1.0 << "XY2,0,0,0,0A" << QStringList{} << false;
    // Grouped BT2 treats both 00 and FF as invalid, and 0x19 = 25 lands on cell 2.
    QTest::newRow("grouped BT2: 00 and FF invalid") << grouped << 0 << 1.0 << "BT2,0,0,0,00FF19"
                                                    << QStringList{"inv 0 0 0", "inv 0 1 0", "add 0 2 0 25", "repaint"}
                                                    << false;
    // First cell 5 is cell 1 of string 1; BT4 and BB4 record 1 as the extra index, while BT2, BB2
    // and BV4 record 0.
    QTest::newRow("grouped BT4 at index 1") << grouped << 0 << 1.0 << "BT4,1,5,0,19"
                                            << QStringList{"add 1 1 1 25", "repaint"} << false;
    // Grouped BB2 keeps 00 and FF as values; only non-hex bytes are invalid.
    QTest::newRow("grouped BB2 stores every byte") << grouped << 0 << 1.0 << "BB2,0,0,0,00FFZZ"
                                                   << QStringList{"add 0 0 0 0", "add 0 1 0 255", "inv 0 2 0",
                                                                  "repaint"}
                                                   << false;
    QTest::newRow("grouped BB4 at index 1") << grouped << 0 << 1.0 << "BB4,0,0,0,10"
                                            << QStringList{"add 0 0 1 16", "repaint"} << false;
    QTest::newRow("grouped BV4 FF invalid") << grouped << 0 << 1.0 << "BV4,0,0,0,0AFF"
                                            << QStringList{"add 0 0 0 10", "inv 0 1 0", "repaint"} << false;
    QTest::newRow("grouped BV4 field 2 bad: reset") << grouped << 0 << 1.0 << "BV4,0,0,X,0A"
                                                    << QStringList{"reset"} << false;
    QTest::newRow("grouped BV2 field 2 bad: wire breaks cleared") << grouped << 0 << 1.0 << "BV2,0,0,X,0A"
                                                                  << QStringList{"reset"} << true;
    // String 3 lies beyond the two strings.
    QTest::newRow("grouped out of range ignored") << grouped << 0 << 1.0 << "BT2,3,0,0,19"
                                                  << QStringList{"repaint"} << false;
}

// Before each row, builds a layout of two strings of four cells and gives string 0 a nonzero wire
// break word, so a row can tell whether that word was cleared. The Param is registered on field 3,
// where the cell bytes are.
void TestParamUpdate::cells()
{
    QFETCH(int, kind);
    QFETCH(int, offset);
    QFETCH(double, scale);
    QFETCH(QString, sentence);
    QFETCH(QStringList, calls);
    QFETCH(bool, wireBreakCleared);

    resetCellLayoutForGraph();
    setCellStringCount(2);
    setCellsInString(0, 4);
    setCellsInString(1, 4);
    setWireBreakWord(0, 0, 0x5);

    FakeCellGraph plain;
    FakeGroupedGraph grouped;
    // The cast gives both branches of the conditional one pointer type.
    QWidget* widget = kind == ParamWidgetKind::CellsGraph ? static_cast<QWidget*>(&plain) : &grouped;
    const QStringList& recorded = kind == ParamWidgetKind::CellsGraph ? plain.calls : grouped.calls;
    Param p;
    p.valueType = ParamValueType::Cells;
    p.widgetKind = kind;
    p.widget = widget;
    p.offset = offset;
    p.scale = scale;
    CSntcMap map;
    map.addHandler(sentence.section(',', 0, 0), 3, &p);
    map.dispatch(sentence);

    QCOMPARE(recorded, calls);
    // Only rows that clear the wire break word leave it at 0.
    QCOMPARE(wireBreakWord(0, 0) == 0, wireBreakCleared);
}

QTEST_MAIN(TestParamUpdate)
#include "tst_paramupdate.moc"
