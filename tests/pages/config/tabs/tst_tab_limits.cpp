// The limit-block tabs (Protections, Warnings, Reductions) as the page
// builds them, one table per concern with a row per editor: the flags on
// the flag words, the cells of the editors, how the unit's values show,
// the words the editors fit, and what each firmware range shows. What the
// editors write, typed and clicked, is tst_tab_typed_values's.
#include "LimitTabProbe.h"

#include "Tip.h"

using namespace LimitTabProbe;

namespace {

// Titles of the three group boxes, which groupBox looks up. Tests also compare a row's group with
// them to pick the checks only the warnings or reductions get. Each row tag starts with the
// title's first four letters, so "Protection / Fault Settings" gives "Prot" and "Warning" gives
// "Warn".
const QString kProtections = QStringLiteral("Protection / Fault Settings");
const QString kWarnings = QStringLiteral("Warning");
const QString kReductions = QStringLiteral("Reduction");

// A label of a block ("block:text") or a parameter of the group, by name.
QWidget* part(const PageFixture& f, QGroupBox* box, const QString& name)
{
    // With no colon, indexOf gives -1, left(-1) returns the whole name and toInt fails, so plain
    // parameter names go to the lookup below. For "5:Cell Over-Heat:" the colon is at 1, so block
    // 5 is searched for a label reading exactly "Cell Over-Heat:". The trailing colon stays
    // because only the first colon splits.
    const int colon = name.indexOf(':');
    bool isBlock = false;
    const int b = name.left(colon).toInt(&isBlock);
    if (isBlock) {
        for (QWidget* w : blockWidgets(blocks(box).at(b)))
            if (auto* l = qobject_cast<QLabel*>(w))
                if (l->text() == name.mid(colon + 1))
                    return l;
        // No label in the block has that text, so the caller's QVERIFY2 fails with the name as its
        // message.
        return nullptr;
    }
    // Any name that does not start with a number and a colon is looked up as a parameter of the
    // group, and a missing one also gives nullptr.
    ConfigParam* p = param(f, box, name);
    return p ? p->widget : nullptr;
}

} // namespace

// Each data-driven test pairs a _data function that fills named columns with a test that reads
// them with QFETCH or compares against them by name with QTEST.
class TestTabLimits : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init before every test function and again before each data row, so each row
    // begins with startRow.
    void init() { m_pages.startRow(); }
    // Runs once after the last test function and releases what m_pages holds.
    void cleanupTestCase() { m_pages.release(); }
    void flags_data();
    void flags();
    void editorCells_data();
    void editorCells();
    void shownValues_data();
    void shownValues();
    void blocksAndWidths_data();
    void blocksAndWidths();
    void specialColumnWidths();
    void featureGating_data();
    void featureGating();

private:
    // Source of the PageFixture each test gets through get() after init has started the row.
    PagePerFunction<PageFixture> m_pages;
};

void TestTabLimits::flags_data()
{
    // "word", "mask" and "feature" are never fetched. flags() compares against them with QTEST,
    // whose actual value must have the column's type, which is why bitMask is cast to uint there.
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("word");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<int>("feature"); // the parameter's own
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("caption"); // the texts of the block's caption cell
    // Streams the fields in column order. The tag joins the title's first four letters and the
    // name, e.g. "Warn: BF50 High Discharge Current Warning".
    auto row = [](const QString& group, const char* name, int word, uint mask, int feature, int width, int block,
                  int r, int c, const char* caption) {
        QTest::newRow(qPrintable(group.left(4) + ": " + name))
            << group << QString(name) << word << mask << feature << width << block << r << c
            << QString::fromUtf8(caption);
    };
    const QString& p = kProtections;
    // Most flags sit at row 0, column 1 of their own block and are 15 wide, with the block caption
    // at row 0, column 0.
    row(p, "BF2 Under Voltage Cutoff", 0x1600, 0x00000002, 60, 15, 0, 0, 1, "Cell Under-Voltage:");
    row(p, "BF1 Over Voltage Cutoff", 0x1600, 0x00000001, 60, 15, 1, 0, 1, "Cell Over-Voltage:");
    row(p, "BF3 Over-Current Cutoff", 0x1600, 0x00000004, 60, 15, 2, 0, 1, "Discharge Over-Current:");
    row(p, "BF16 Charge Over-Current Cutoff", 0x1600, 0x00008000, 60, 15, 3, 0, 1, "Charge Over-Current:");
    row(p, "BF63 cell module Underheat Cutoff", 0x1604, 0x40000000, 111, 15, 4, 0, 1, "Cell Module Under-Heat:");
    // Two texts joined by "|" stand for a caption cell that holds two labels. featureGating checks
    // which of them each feature set leaves visible.
    row(p, "BF4 Overheat Cutoff", 0x1600, 0x00000008, 61, 15, 5, 0, 1, "Cell Over-Heat:|Cell Module Over-Heat:");
    row(p, "BF14_NO_COMM_CUTOFF", 0x1600, 0x00002000, 60, 15, 6, 0, 1, "No Cell Communication:");
    // Both restore flags share one word, bit and row but differ in feature, width and column:
    // column 7 with feature 63 and column 3 with feature 64. featureGating shows the first with 63
    // alone and the second with 64 alone.
    row(p, "BF23 Cell Comm Restore 1", 0x1600, 0x00400000, 63, 13, 6, 1, 7, "No Cell Communication:");
    row(p, "BF23 Cell Comm Restore 2", 0x1600, 0x00400000, 64, 13, 6, 1, 3, "No Cell Communication:");
    row(p, "BF5_LEAKAGE_CUTOFF", 0x1600, 0x00000010, 65, 15, 7, 0, 1, "Insulation Fault:");
    row(p, "BF60 Underheat Cutoff", 0x1604, 0x08000000, 111, 15, 8, 0, 1, "Cell Under-Heat:");
    row(p, "BF40 Overheat Cutoff", 0x1604, 0x00000080, 66, 15, 9, 0, 1, "Cell Over-Heat:");
    row(p, "BF42_NO_CURRENT_SENSOR_CUTOFF", 0x1604, 0x00000200, 67, 15, 10, 0, 1, "No Current Sensor:");
    // AC Presence and Charger Connected also share word, bit and cell and are 25 wide; features 70
    // and 71 tell them apart.
    row(p, "AC Presence Cutoff", 0x1604, 0x00000010, 70, 25, 11, 0, 1, "AC Presence:|Charger Connected:");
    row(p, "Charger Connected cutoff", 0x1604, 0x00000010, 71, 25, 11, 0, 1, "AC Presence:|Charger Connected:");
    row(p, "BF44 Pack Under-Voltage Cutoff", 0x1604, 0x00000800, 72, 15, 12, 0, 1, "Pack Under-Voltage:");
    row(p, "BF59 Pack Over-Voltage Cutoff", 0x1604, 0x04000000, 111, 15, 13, 0, 1, "Pack Over-Voltage:");
    row(p, "BF61 Cell Voltage Deviation CutOff", 0x1604, 0x10000000, 111, 15, 14, 0, 1, "Cell Voltage Deviation");
    row(p, "BF_62 Pack Voltage Deviation Protection Flag", 0x1604, 0x20000000, 111, 15, 15, 0, 1,
        "Pack Voltage Deviation");
    row(p, "BF64 External Temperature Sensor loss Cutoff", 0x1604, 0x80000000, 111, 15, 16, 0, 1,
        "Ext. Temp. Sensor Loss:");
    row(p, "MSD Enable", 0x1608, 0x00000010, 115, 15, 17, 0, 1, "MSD Enable:");
    row(p, "BF75_WIRE_BREAK_CUTOFF", 0x1608, 0x00000400, 145, 15, 18, 0, 1, "Cell Wire Break:");
    // Warnings: the caption sits in the flag's own row.
    const QString& w = kWarnings;
    row(w, "BF48 Low Voltage Warning Flag", 0x1604, 0x00008000, 111, 15, 0, 0, 1, "Cell Under- Voltage:");
    row(w, "BF49 High Voltage Warning Flag", 0x1604, 0x00010000, 111, 15, 1, 0, 1, "Cell Over- Voltage:");
    row(w, "BF54 Low Voltage Warning Flag", 0x1604, 0x00200000, 111, 15, 2, 0, 1, "Pack Under- Voltage");
    row(w, "BF58 High Voltage Warning Flag", 0x1604, 0x02000000, 111, 15, 3, 0, 1, "Pack Over- Voltage");
    row(w, "BF50 High Discharge Current Warning", 0x1604, 0x00020000, 111, 25, 4, 0, 1, "Discharge Over- Current:");
    row(w, "BF51 High Charge Current Warning", 0x1604, 0x00040000, 111, 25, 5, 0, 1, "Charge Over- Current :");
    row(w, "BF52 High Cell Module Temperature Warning", 0x1604, 0x00080000, 111, 15, 6, 0, 1,
        "Cell Module Over-Heat:");
    row(w, "BF53 High Cell Temperature Warning", 0x1604, 0x00100000, 111, 15, 7, 0, 1, "Cell Over- Heat");
    row(w, "BF55 Low Cell Temperature Warning", 0x1604, 0x00400000, 111, 15, 8, 0, 1, "Cell Under- Heat");
    row(w, "BF55 Low Cell Module Temperature Warning", 0x1608, 0x00000001, 111, 15, 9, 0, 1,
        "Cell Module Under- Heat");
    row(w, "BF66 Activated reduction warning", 0x1608, 0x00000002, 111, 15, 10, 0, 1, "Reduction Active:");
    row(w, "BF67 Communication Loss warning", 0x1608, 0x00000004, 111, 15, 11, 0, 1, "Cell Communication Loss:");
    row(w, "BF56 Cell Voltage Deviation Warning Flag", 0x1604, 0x00800000, 111, 15, 12, 0, 1,
        "Cell Voltage Deviation");
    row(w, "BF_57 Pack Voltage Deviation Warning Flag", 0x1604, 0x01000000, 111, 15, 13, 0, 1,
        "Pack Voltage Deviation");
    // The wire-break warning joins block 13 at row 2 instead of taking a block of its own, so the
    // caption compared is the one in row 2 of that block.
    row(w, "BF77_WIRE_BREAK_WARNING", 0x1608, 0x00001000, 145, 15, 13, 2, 1, "Cell Wire Break");
    const QString& r = kReductions;
    // These masks, written in short hex, are still single bits of their flag word.
    row(r, "BF7 Low Voltage Reduction", 0x1600, 0x40, 60, 15, 0, 0, 1, "Low Cell Voltage:");
    row(r, "BF8 High discharge current reduction", 0x1600, 0x80, 60, 15, 1, 0, 1, "High Discharge Current:");
    row(r, "BF9 High Cell Temperature", 0x1600, 0x100, 60, 15, 2, 0, 1,
        "High Cell Temperature:|High Cell Module\nTemperature:");
    // Same caption as the flag above, but in the other word and tied to feature 62. In
    // featureGating, block 3 shows with 62 and is hidden with 61.
    row(r, "BF41 High Cell Temperature", 0x1604, 0x100, 62, 25, 3, 0, 1, "High Cell Temperature:");
}

// Finds the flag by name in its group, then checks its word, bit and feature, that it is a check
// box of fixed width with a Tip child, its cell, and its block's caption.
void TestTabLimits::flags()
{
    QFETCH(QString, group);
    QFETCH(QString, name);
    QFETCH(int, block);
    QFETCH(int, row);
    QFETCH(QString, caption);
    PageFixture& f = m_pages.get();
    QGroupBox* box = groupBox(f, group);
    QVERIFY(box);
    ConfigParam* p = param(f, box, name);
    QVERIFY(p);
    QTEST(p->paramId(), "word");
    QTEST(uint(p->bitMask), "mask");
    QTEST(p->featureId, "feature");
    QVERIFY(qobject_cast<QCheckBox*>(p->widget));
    // Minimum and maximum width both equal the row's width, so the check box cannot be stretched
    // by the layout.
    QTEST(p->widget->minimumWidth(), "width");
    QTEST(p->widget->maximumWidth(), "width");
    QVERIFY(p->widget->findChild<Tip*>());
    // The block index from cellOf is the same index used into blocks(box) below.
    const Cell c = cellOf(box, p->widget);
    QCOMPARE(c.block, block);
    QCOMPARE(c.row, row);
    QTEST(c.column, "column");
    // The caption of the block's first row; a warning's in the flag's own.
    QCOMPARE(labelText(blocks(box).at(block), group == kWarnings ? row : 0, 0), caption);
}

void TestTabLimits::editorCells_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("fixedText"); // in the cell left of the editor
    QTest::addColumn<int>("unitColumn");
    QTest::addColumn<QString>("unit");
    // Here the tag is separate from the parameter name, e.g. "Prot: standard activation" for
    // "Minimum Allowed Cell Voltage".
    auto row = [](const QString& group, const char* tag, const char* name, int block, int r, int c,
                  const char* fixed, int unitColumn, const char* unit) {
        QTest::newRow(qPrintable(group.left(4) + ": " + tag))
            << group << QString(name) << block << r << c << QString(fixed) << unitColumn << QString::fromUtf8(unit);
    };
    const QString& p = kProtections;
    // In a standard block, activation and its delay sit in row 0 at columns 3 and 6, and
    // deactivation and its delay in row 1 at the same columns. Each unit is one column to the
    // right.
    row(p, "standard activation", "Minimum Allowed Cell Voltage", 0, 0, 3, "Activate at:", 4, "V");
    row(p, "standard act delay", "Cell under-Voltage protection activation delay", 0, 0, 6, "Act. delay:", 7, "s");
    row(p, "standard deactivation", "Cell under-voltage protection deactivation threshold", 0, 1, 3,
        "Deactivate at:", 4, "V");
    row(p, "standard deact delay", "Cell under-Voltage protection deactivation delay", 0, 1, 6, "Deact. delay:", 7,
        "s");
    row(p, "current", "Discharge Current Limit", 2, 0, 3, "Activate at:", 4, "A");
    // The charge over-current block has no deactivation threshold, yet its deactivation delay
    // still takes column 6 of row 1.
    row(p, "no deactivation threshold", "Charge over-current protection deactivation delay", 3, 1, 6,
        "Deact. delay:", 7, "s");
    row(p, "module under-heat", "Cell Module under-heat protection deactivation threshold", 4, 1, 3,
        "Deactivate at:", 4, "°C");
    row(p, "over-heat", "Maximum Critical Temperature", 5, 0, 3, "Activate at:", 4, "°C");
    // Both no-communication delays share row 0, at columns 3 and 7. Their units are two columns to
    // the right, at 5 and 9, which fits the nine-column layout specialColumnWidths expects for
    // block 6.
    row(p, "no comm act delay", "No cell communication protection activation delay", 6, 0, 3, "Act. delay:", 5,
        "s");
    row(p, "no comm deact delay", "No cell communication protection deactivation delay", 6, 0, 7, "Deact. delay:",
        9, "s");
    // With feature 63 the restore flag's caption takes the same cell.
    row(p, "restore duration", "No cell communication restore duration", 6, 1, 7,
        "Cell Comm Restore:|Restore duration:", 9, "s");
    // In the side-by-side blocks the activation delay takes column 3 and the deactivation delay
    // column 6. In the stacked blocks both delays sit at column 6, one per row.
    row(p, "side by side act", "Insulation leakage protection activation delay", 7, 0, 3, "Act. delay:", 4, "s");
    row(p, "side by side deact", "No current sensor protection deactivation delay", 10, 0, 6, "Deact. delay:", 7,
        "s");
    row(p, "pack voltage", "Pack under-voltage protection deactivation threshold", 12, 1, 3, "Deactivate at:", 4,
        "V");
    row(p, "stacked act", "Ext Temperatire Sensor Loss activation delay", 16, 0, 6, "Act. delay:", 7, "s");
    row(p, "stacked deact", "Ext Temperatire Sensor Loss deactivation delay", 16, 1, 6, "Deact. delay:", 7, "s");
    // The wire-break threshold is a count, so its unit cell reads "Wire(s)".
    row(p, "wire count", "BT_CELL_WIRE_BREAK_PROTECTION_ACTIVATION_THRESHOLD", 18, 0, 3, "Activate at:", 4,
        "Wire(s)");
    row(p, "wire break deact delay", "BT_CELL_WIRE_BREAK_PROTECTION_DEACTIVATION_DELAY", 18, 1, 6, "Deact. delay:",
        7, "s");
    const QString& w = kWarnings;
    row(w, "standard", "Low cell voltage warning deactivation threshold", 0, 1, 3, "Deactivate at:", 4, "V");
    row(w, "pack voltage", "High Pack Voltage Warning", 3, 0, 3, "Activate at:", 4, "V");
    row(w, "current", "High Charge Current Warning", 5, 0, 3, "Activate at:", 4, "A");
    row(w, "no deactivation threshold", "High charge current warning deactivation delay", 5, 1, 6, "Deact. delay:",
        7, "s");
    row(w, "temperature", "Cell module high temperature warning deactivation threshold", 6, 1, 3,
        "Deactivate at:", 4, "°C");
    // For these two stacked warning blocks, editorCells also checks that cells left of column 6
    // stay empty.
    row(w, "stacked act", "Reduction Active warning activation delay", 10, 0, 6, "Act. delay:", 7, "s");
    row(w, "stacked deact", "Cell Communication Loss warning deactivation delay", 11, 1, 6, "Deact. delay:", 7,
        "s");
}

// Checks the editor's cell, then reads the labels around it: the fixed text just left of the
// editor and the unit in the row's unit column.
void TestTabLimits::editorCells()
{
    QFETCH(QString, group);
    QFETCH(QString, name);
    QFETCH(int, block);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, unitColumn);
    PageFixture& f = m_pages.get();
    QGroupBox* box = groupBox(f, group);
    ConfigParam* p = param(f, box, name);
    QVERIFY(p);
    const Cell c = cellOf(box, p->widget);
    QCOMPARE(c.block, block);
    QCOMPARE(c.row, row);
    QCOMPARE(c.column, column);
    QGridLayout* grid = blocks(box).at(block);
    QTEST(labelText(grid, row, column - 1), "fixedText");
    QTEST(labelText(grid, row, unitColumn), "unit");
    // Columns 2 to 4 of the warnings' stacked blocks stay empty.
    if (group == kWarnings && (block == 10 || block == 11))
        QVERIFY(widgetsAt(grid, 0, 2).isEmpty() && widgetsAt(grid, 1, 3).isEmpty());
}

void TestTabLimits::shownValues_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("raw");
    QTest::addColumn<QString>("shown");
    auto row = [](const QString& group, const char* tag, const char* name, uint raw, const char* shown) {
        QTest::newRow(qPrintable(group.left(4) + ": " + tag)) << group << QString(name) << raw << QString(shown);
    };
    const QString& p = kProtections;
    // Raw 0 shows "2.00" and raw 255 shows "4.55". The warnings' raw 165 shows "3.65", so all
    // three expected texts follow one step of a hundredth per raw count.
    row(p, "cell voltage low end", "Minimum Allowed Cell Voltage", 0, "2.00");
    row(p, "cell voltage high end", "Cell over-voltage protection deactivation threshold", 255, "4.55");
    // Tags saying "below", "above" or "raw 0" feed a value beyond the editor's limits and expect
    // the limit back. Over-heat raw 119 shows "20", and wire-break raw 9000 shows "8160".
    row(p, "over-heat below 20", "Maximum Critical Temperature", 119, "20");
    row(p, "over-heat", "Cell over-heat protection deactivation threshold", 200, "100");
    row(p, "under-heat", "Minimum Critical Cell Temperature", 0, "-100");
    // The same raw 255 shows "25.5" for an activation delay and "255" for a deactivation delay, so
    // the two kinds of delay use different steps.
    row(p, "activation delay", "Cell under-heat protection activation delay", 255, "25.5");
    row(p, "deactivation delay", "Cell under-Voltage protection deactivation delay", 255, "255");
    row(p, "current raw 0", "Discharge Current Limit", 0, "0.1");
    row(p, "current", "Charge Current Limit", 100, "10.0");
    row(p, "pack voltage below 2", "Pack under-voltage protection activation threshold", 199, "2.00");
    row(p, "pack voltage", "Pack over-voltage protection deactivation threshold", 48000, "480.00");
    row(p, "cell deviation", "Cell Voltage Deviation Protection", 200, "1.50");
    row(p, "pack deviation", "Pack Voltage Deviation Protection deactivation threshold", 0, "0.00");
    row(p, "wire break threshold raw 0", "BT_CELL_WIRE_BREAK_PROTECTION_ACTIVATION_THRESHOLD", 0, "1");
    row(p, "wire break threshold above", "BT_CELL_WIRE_BREAK_PROTECTION_ACTIVATION_THRESHOLD", 9000, "8160");
    row(p, "wire break deactivation in tenths", "BT_CELL_WIRE_BREAK_PROTECTION_DEACTIVATION_DELAY", 255, "25.5");
    row(p, "restore duration", "No cell communication restore duration", 255, "254");
    const QString& w = kWarnings;
    row(w, "cell voltage", "Low Voltage Warning", 165, "3.65");
    row(w, "current raw 0", "High Discharge Current Warning", 0, "0.1");
    row(w, "current", "High Charge Current Warning", 5, "0.5");
    row(w, "pack voltage below 2", "Low Pack Voltage Warning", 150, "2.00");
    row(w, "high temperature below 20", "Cell Warning High Temperature", 100, "20");
    row(w, "low temperature", "Cell Module Warning Low Temperature", 0, "-100");
    row(w, "cell deviation above 1.5", "Cell Voltage Deviation Warning", 255, "1.50");
    row(w, "pack deviation", "Pack Voltage Deviation Warning deactivation threshold", 0, "0.00");
    row(w, "stacked activation delay", "Reduction Active warning activation delay", 7, "0.7");
    const QString& r = kReductions;
    row(r, "current raw 0", "Discharge Current Warning", 0, "0.1");
    row(r, "current above 1600", "Discharge Current Warning", 20000, "1600.0");
    row(r, "module temperature below 20", "Warning Temperature", 119, "20");
    row(r, "cell temperature at 255", "Cell Warning Temperature", 255, "155");
    row(r, "cell voltage", "Low cell voltage reduction deactivation threshold", 0, "2.00");
}

// The unit's value as the editor shows it, held within the editor's limits.
void TestTabLimits::shownValues()
{
    QFETCH(QString, group);
    QFETCH(QString, name);
    QFETCH(uint, raw);
    PageFixture& f = m_pages.get();
    ConfigParam* p = param(f, groupBox(f, group), name);
    QVERIFY(p);
    auto* edit = qobject_cast<QLineEdit*>(p->widget);
    QVERIFY(edit);
    // Feeds raw as the unit's value for the editor's word, and the line edit's text is compared
    // right after.
    f.reply(p->paramId(), raw);
    QTEST(edit->text(), "shown");
}

void TestTabLimits::blocksAndWidths_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("blockCount");
    QTest::addColumn<QStringList>("otherWidths"); // editors wider than the standard
    QTest::addColumn<QString>("lastParam"); // the group's last declared; empty: any
    // Protections hold 19 blocks, indices 0 to 18 as in flags_data. Their two exempt editors are
    // the narrow ones specialColumnWidths measures. The warnings' row requires BF77 to be the last
    // parameter declared, the one placed in block 13's third row.
    QTest::newRow("Protections") << kProtections << 19
                                 << QStringList{"No cell communication restore duration",
                                                "BT_CELL_WIRE_BREAK_PROTECTION_ACTIVATION_THRESHOLD"}
                                 << "";
    QTest::newRow("Warnings") << kWarnings << 14 << QStringList{} << "BF77_WIRE_BREAK_WARNING";
    QTest::newRow("Reductions") << kReductions << 4 << QStringList{} << "";
}

// Each numeric editor carries its whole range in its id's word, each flag
// is one bit of a flag word, and the group's blocks are all there.
void TestTabLimits::blocksAndWidths()
{
    QFETCH(QString, group);
    QFETCH(QStringList, otherWidths);
    PageFixture& f = m_pages.get();
    QGroupBox* box = groupBox(f, group);
    QVERIFY(box);
    checkEditorsFitTheirWords(f, box, otherWidths);
    QTEST(int(blocks(box).size()), "blockCount");
    QFETCH(QString, lastParam);
    // An empty lastParam skips the order check. Otherwise the group's parameter list must end with
    // that name.
    if (!lastParam.isEmpty())
        QCOMPARE(params(f, box).last()->name, lastParam);
    // The reductions' current block has no deactivation threshold.
    if (group == kReductions)
        QVERIFY(widgetsAt(blocks(box).at(1), 1, 3).isEmpty());
}

void TestTabLimits::specialColumnWidths()
{
    PageFixture& f = m_pages.get();
    QGroupBox* box = groupBox(f, kProtections);
    const QList<QGridLayout*> grids = blocks(box);
    // Collects columnMinimumWidth of the first n columns; a column given no minimum reads 0.
    auto widths = [](QGridLayout* g, int n) {
        QList<int> list;
        for (int c = 0; c < n; ++c)
            list << g->columnMinimumWidth(c);
        return list;
    };
    // Standard block: 160 for the caption, 25 for the flag, then fixed text, editor and unit for
    // activation (75, 47, 25) and for the delay (70, 47, 0).
    QCOMPARE(widths(grids.at(0), 8), (QList<int>{160, 25, 75, 47, 25, 70, 47, 0}));
    // In block 6 the editor columns 3 and 7 have no minimum, and each is followed by a 7-wide
    // column.
    QCOMPARE(widths(grids.at(6), 9), (QList<int>{160, 25, 75, 0, 7, 25, 70, 0, 7}));
    // Block 17 holds only the MSD Enable flag, so just the caption and flag columns are measured,
    // and the flag column has no minimum.
    QCOMPARE(widths(grids.at(17), 2), (QList<int>{160, 0}));
    // Block 18 makes the threshold editor's column 35 instead of 47 and its unit column 37 instead
    // of 25.
    QCOMPARE(widths(grids.at(18), 7), (QList<int>{160, 25, 75, 35, 37, 70, 47}));
    QCOMPARE(grids.at(3)->verticalSpacing(), 1);
    QCOMPARE(qobject_cast<QGridLayout*>(box->layout())->verticalSpacing(), 7);

    // The narrow editors and the alignments of the special cells.
    ConfigParam* restore = param(f, box, "No cell communication restore duration");
    // editorWidth() / 5 divides integers: were editorWidth() 77, this gives 15 and a floor of 45
    // for the restore editor's maximum width.
    QVERIFY(restore->widget->maximumWidth() >= 3 * (editorWidth() / 5));
    QCOMPARE(cellOf(box, restore->widget).alignment, Qt::AlignRight);
    ConfigParam* wires = param(f, box, "BT_CELL_WIRE_BREAK_PROTECTION_ACTIVATION_THRESHOLD");
    // The wire editor must be at least as wide as the text "999.9 ", trailing space included, in
    // the application font.
    QVERIFY(wires->widget->maximumWidth()
            >= QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("999.9 ")));
    QVERIFY(wires->widget->findChild<Tip*>());
    // The discharge over-current flag, the first restore flag and MSD Enable are left-aligned. The
    // over-voltage flag's cell has no alignment, the empty Qt::Alignment().
    QCOMPARE(cellOf(box, param(f, box, "BF3 Over-Current Cutoff")->widget).alignment, Qt::AlignLeft);
    QCOMPARE(cellOf(box, param(f, box, "BF23 Cell Comm Restore 1")->widget).alignment, Qt::AlignLeft);
    QCOMPARE(cellOf(box, param(f, box, "MSD Enable")->widget).alignment, Qt::AlignLeft);
    QCOMPARE(cellOf(box, param(f, box, "BF1 Over Voltage Cutoff")->widget).alignment, Qt::Alignment());
}

void TestTabLimits::featureGating_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QList<int>>("features");
    QTest::addColumn<bool>("groupShown");
    QTest::addColumn<QList<int>>("shownBlocks"); // every widget of the block
    QTest::addColumn<QList<int>>("hiddenBlocks");
    QTest::addColumn<QStringList>("shownParts"); // "block:text" labels or parameter names
    QTest::addColumn<QStringList>("hiddenParts");
    auto row = [](const QString& group, const char* tag, const QList<int>& features, bool groupShown,
                  const QList<int>& shownBlocks, const QList<int>& hiddenBlocks, const QStringList& shownParts,
                  const QStringList& hiddenParts) {
        QTest::newRow(qPrintable(group.left(4) + ": " + tag))
            << group << features << groupShown << shownBlocks << hiddenBlocks << shownParts << hiddenParts;
    };
    // Indices 0 to 12 are the warning blocks that show or hide together. Block 13 is left to the
    // parts lists because its rows follow different features.
    QList<int> firstThirteen;
    for (int b = 0; b < 13; ++b)
        firstThirteen << b;
    const QString& p = kProtections;
    // Blocks 5, 6 and 11 are in neither list, since each holds parts tied to two features; the
    // parts lists cover them instead.
    row(p, "2.0.19 range", {60, 61, 63, 65, 70}, true, {0, 1, 2, 3, 7}, {4, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18},
        {"5:Cell Over-Heat:", "BF4 Overheat Cutoff", "Maximum Critical Temperature", "BF14_NO_COMM_CUTOFF",
         "6:Cell Comm Restore:", "BF23 Cell Comm Restore 1", "AC Presence Cutoff", "11:AC Presence:"},
        {"5:Cell Module Over-Heat:", "BF23 Cell Comm Restore 2", "No cell communication restore duration",
         "6:Restore duration:", "Charger Connected cutoff", "11:Charger Connected:"});
    row(p, "without 111", {60, 62, 64, 65, 66, 67, 71, 72}, true, {0, 1, 2, 3, 7, 9, 10, 12},
        {4, 8, 13, 14, 15, 16, 17, 18},
        {"5:Cell Module Over-Heat:", "BF23 Cell Comm Restore 2", "No cell communication restore duration",
         "Charger Connected cutoff"},
        {"5:Cell Over-Heat:", "BF23 Cell Comm Restore 1", "AC Presence Cutoff", "11:AC Presence:"});
    // With every feature reported, all blocks but 5, 6 and 11 show fully, and block 5 shows the
    // module caption instead of the cell one.
    row(p, "everything", {60, 62, 64, 65, 66, 67, 71, 72, 111, 115, 145}, true,
        {0, 1, 2, 3, 4, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18}, {}, {"5:Cell Module Over-Heat:"},
        {"5:Cell Over-Heat:"});
    // Feature 145 alone still shows the group and block 18, while the blocks listed stay hidden.
    row(p, "wire break only by the bitmap", {145}, true, {18}, {0, 4, 5, 6, 11, 17}, {}, {});
    // Warnings: the group by 111 or 145, its wire-break row (block 13, row 2) by 145.
    const QString& w = kWarnings;
    row(w, "111 only", {111}, true, firstThirteen, {},
        {"Pack Voltage Deviation Warning", "BF_57 Pack Voltage Deviation Warning Flag"},
        {"BF77_WIRE_BREAK_WARNING", "13:Cell Wire Break"});
    row(w, "145 only", {145}, true, {}, firstThirteen, {"BF77_WIRE_BREAK_WARNING", "13:Cell Wire Break"},
        {"Pack Voltage Deviation Warning", "BF_57 Pack Voltage Deviation Warning Flag"});
    // `firstThirteen << 13` appends to the list itself, so it holds 0 to 13 from here on; it is
    // not read again.
    row(w, "both", {111, 145}, true, firstThirteen << 13, {}, {}, {});
    // Without 111 or 145 the whole warnings group is hidden, so no block or part is listed.
    row(w, "older firmware", {60, 61, 62, 63, 64, 72}, false, {}, {}, {}, {});
    // Reductions: the third block's caption and the fourth block by the range.
    const QString& r = kReductions;
    // With 61, block 2 keeps the cell caption and block 3 is hidden. With 62, block 2 shows the
    // module caption and block 3 shows. "Warning Temperature" shows in both.
    row(r, "61", {60, 61}, true, {0, 1}, {3}, {"2:High Cell Temperature:", "Warning Temperature"},
        {"2:High Cell Module\nTemperature:"});
    row(r, "62", {60, 62}, true, {0, 1, 3}, {}, {"2:High Cell Module\nTemperature:", "Warning Temperature"},
        {"2:High Cell Temperature:"});
}

// Reports the feature list to the page, then checks the group's fold, every listed block and every
// listed part against the row.
void TestTabLimits::featureGating()
{
    QFETCH(QString, group);
    QFETCH(QList<int>, features);
    QFETCH(bool, groupShown);
    QFETCH(QList<int>, shownBlocks);
    QFETCH(QList<int>, hiddenBlocks);
    QFETCH(QStringList, shownParts);
    QFETCH(QStringList, hiddenParts);
    PageFixture& f = m_pages.get();
    QGroupBox* box = groupBox(f, group);
    reportFeatures(f, features);
    // isHidden reads each widget's own hidden state whether or not its parents are on screen,
    // unlike isVisible, so parts can be checked on a page that is never shown.
    QCOMPARE(!foldOf(box)->isHidden(), groupShown);
    const QList<QGridLayout*> grids = blocks(box);
    // blockShown is compared with 1 for a block whose widgets all show and 0 for one whose widgets
    // are all hidden.
    for (int b : shownBlocks)
        QVERIFY2(blockShown(grids.at(b)) == 1, qPrintable(QString("block %1").arg(b)));
    for (int b : hiddenBlocks)
        QVERIFY2(blockShown(grids.at(b)) == 0, qPrintable(QString("block %1").arg(b)));
    for (const QString& name : shownParts) {
        QWidget* w = part(f, box, name);
        // A part that cannot be found fails here too, because w is null.
        QVERIFY2(w && !w->isHidden(), qPrintable(name));
    }
    for (const QString& name : hiddenParts) {
        QWidget* w = part(f, box, name);
        QVERIFY2(w && w->isHidden(), qPrintable(name));
    }
}

// QTEST_MAIN supplies main, which creates the application object and runs every slot of the class.
// The moc include builds the meta-object for the class declared in this file.
QTEST_MAIN(TestTabLimits)
#include "tst_tab_limits.moc"
