// The tabs' editors edited by keys in the main window linked to the emulated
// unit as ./scripts/run --emulator runs it, logged in from the Login button:
// a value typed and left with Tab is shown as it goes to the unit, and the
// unit's record holds just that. A text an editor cannot hold exactly (a
// minus sign without negatives, a digit beyond its decimals, a separator in
// a whole number, a letter, a value beyond the limits) stays as typed,
// marked, with a note at the editor and nothing written, in line edits, spin
// boxes and identifier editors alike, until Escape puts the unit's value
// back; an emptied field shows the unit's value again with nothing written
// and a note. A click
// on a flag changes only its bit of the unit's word, a second choice made
// while the unit has not yet answered the first stands, and every editor of
// an id shows what the unit took; a choice shows its rows; the battery id is
// sent only as the unit can take it.
#include "LinkedWindow.h"

#include "EditorNote.h"
#include "GeneralTab.h"
#include "SocCustomProfile.h"
#include "Tip.h"
#include "myRadioBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSpinBox>
#include <QWindow>

#include <memory>

namespace {

// Whether the note lies over what shows of an input of the window other
// than its editor.
bool coversAnotherInput(const EditorNote* note)
{
    const QRect at = note->frameGeometry();
    QWidget* editor = note->editor();
    for (QWidget* w : editor->window()->findChildren<QWidget*>()) {
        if (w == editor || editor->isAncestorOf(w) || w->isAncestorOf(editor) || !w->isVisible())
            continue;
        if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w) && !qobject_cast<QComboBox*>(w)
            && !qobject_cast<QAbstractButton*>(w))
            continue;
        const QRect seen = w->visibleRegion().boundingRect();
        if (!seen.isEmpty() && QRect(w->mapToGlobal(seen.topLeft()), seen.size()).intersects(at))
            return true;
    }
    return false;
}

} // namespace

class TestTabTypedValues : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { QVERIFY(w->atLevel(2)); }
    void cleanupTestCase() { w.reset(); }
    void typedValues_data();
    void typedValues();
    void releaseStaysOnTheSafeSide_data();
    void releaseStaysOnTheSafeSide();
    void refusedWriteIsSaid_data();
    void refusedWriteIsSaid();
    void clickedFlags_data();
    void clickedFlags();
    void quickCorrections_data();
    void quickCorrections();
    void editorsOfOneIdAgree();
    void choicesShowTheirRows();
    void tipsShowOnHover();
    void batteryId_data();
    void batteryId();

private:
    std::unique_ptr<LinkedWindow> w;
};

void TestTabTypedValues::initTestCase()
{
    // Dressed as the program dresses itself: so its tabs lie on the screen.
    QFontDatabase::addApplicationFont(QStringLiteral(":/tahoma.ttf"));
    QApplication::setFont(QFont(QStringLiteral("Tahoma"), 8));
    // Its cell voltage limits are on two tabs.
    EmulatedUnit::Options unit;
    unit.variant = "older-charging";
    w.reset(new LinkedWindow(unit));
    QCOMPARE(w->open(), QString());
}

void TestTabTypedValues::typedValues_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");   // empty: the unit's value, as before
    QTest::addColumn<QString>("written"); // the word as sent; empty: nothing
    QTest::addColumn<QString>("note");    // a part of the note at the editor; empty: none
    auto row = [](const char* tag, const char* tab, const char* name, const char* typed, const char* shown,
                  const char* written, const char* note = "") {
        QTest::newRow(tag) << QString(tab) << QString(name) << QString(typed) << QString::fromUtf8(shown)
                           << QString(written) << QString(note);
    };
    // A text the editor cannot hold exactly stays as typed (shown as typed),
    // nothing written, with a note that says why and what it takes.
    const char* negative = "Negative values are not allowed here";
    const char* emptied = "An emptied field is no value";
    // Protections
    row("cell voltage", "Protections", "Minimum Allowed Cell Voltage", "3.65", "3.65", "A5");
    // A release threshold beyond its trip threshold takes the trip's value.
    row("release beyond the trip", "Protections", "Cell over-voltage protection deactivation threshold", "4.5",
        "3.65", "A5");
    row("cell voltage above", "Protections", "Maximum Allowed Cell Voltage", "4.56", "4.56", "",
        "This value lies outside the range (it takes 2.00 to 4.55)");
    row("over-heat", "Protections", "Maximum Critical Temperature", "60", "60", "A0");
    row("over-heat below", "Protections", "Cell over-heat protection deactivation threshold", "19", "19", "",
        "(it takes 20 to ");
    row("whole degrees, a decimal", "Protections", "Maximum Critical Temperature", "2.5", "2.5", "",
        "Whole numbers only here");
    row("whole degrees, four decimals", "Protections", "Maximum Critical Temperature", "1.2345", "1.2345", "",
        "Whole numbers only here");
    row("under-heat", "Protections", "Minimum Critical Cell Temperature", "-40", "-40", "3C");
    row("delay in tenths", "Protections", "Cell under-heat protection activation delay", "0.3", "0.3", "03");
    row("delay in seconds", "Protections", "Cell under-Voltage protection deactivation delay", "12", "12", "0C");
    row("one-byte delay above", "Protections", "Cell under-Voltage protection activation delay", "999", "999", "",
        " to 25.5)");
    row("minus in a delay", "Protections", "Cell under-Voltage protection activation delay", "-5", "-5", "", negative);
    row("a decimal too many", "Protections", "Minimum Allowed Cell Voltage", "3,655", "3,655", "",
        "Only 2 decimals here");
    row("letter", "Protections", "Maximum Critical Temperature", "12a", "12a", "", "Only a number fits here");
    row("current", "Protections", "Discharge Current Limit", "3200.0", "3200.0", "7D00");
    row("current below", "Protections", "Discharge Current Limit", "0", "0", "", "(it takes 0.1 to 3200.0)");
    row("current above", "Protections", "Charge Current Limit", "3200.1", "3200.1", "", "(it takes 0.1 to 3200.0)");
    row("pack voltage", "Protections", "Pack over-voltage protection activation threshold", "350.5", "350.50",
        "000088EA");
    row("cell deviation", "Protections", "Cell Voltage Deviation Protection", "0.05", "0.05", "05");
    row("pack deviation", "Protections", "Pack Voltage Deviation Protection deactivation threshold", "1.5", "1.50",
        "00000096");
    row("wire count", "Protections", "BT_CELL_WIRE_BREAK_PROTECTION_ACTIVATION_THRESHOLD", "8160", "8160", "1FE0");
    row("wire count below", "Protections", "BT_CELL_WIRE_BREAK_PROTECTION_ACTIVATION_THRESHOLD", "0", "0", "",
        "(it takes 1 to ");
    row("wire break delay", "Protections", "BT_CELL_WIRE_BREAK_PROTECTION_DEACTIVATION_DELAY", "2.5", "2.5", "19");
    row("restore duration above", "Protections", "No cell communication restore duration", "255", "255", "",
        " to 254)");
    row("emptied current", "Protections", "Charge Current Limit", "", "", "", emptied);
    // Warnings
    row("warning cell voltage", "Warnings", "Low Voltage Warning", "2.5", "2.50", "32");
    row("warning current", "Warnings", "High Discharge Current Warning", "3200.0", "3200.0", "7D00");
    row("warning current below", "Warnings", "High Charge Current Warning", "0.0", "0.0", "", "(it takes 0.1 to");
    row("warning pack voltage", "Warnings", "Low Pack Voltage Warning", "52.5", "52.50", "00001482");
    row("warning temperature", "Warnings", "Cell Warning High Temperature", "45", "45", "91");
    row("warning low temperature", "Warnings", "Cell Module Warning Low Temperature", "-20", "-20", "50");
    row("warning deviation above", "Warnings", "Cell Voltage Deviation Warning", "1.51", "1.51", "", " to 1.50)");
    row("warning pack deviation", "Warnings", "Pack Voltage Deviation Warning", "10", "10.00", "000003E8");
    row("warning stacked delay", "Warnings", "Reduction Active warning activation delay", "25.5", "25.5", "FF");
    // Reductions
    row("reduction current", "Reductions", "Discharge Current Warning", "1600.0", "1600.0", "3E80");
    row("reduction current above", "Reductions", "Discharge Current Warning", "1600.1", "1600.1", "", " to 1600.0)");
    row("reduction module temperature", "Reductions", "Warning Temperature", "20", "20", "78");
    row("reduction cell temperature", "Reductions", "Cell Warning Temperature", "155", "155", "FF");
    row("reduction cell voltage", "Reductions", "Low cell voltage reduction deactivation threshold", "3.2", "3.20",
        "78");
    // Charging
    row("charged voltage", "Charging", "Fully Charged voltage", "3.65", "3.65", "A5");
    row("disbalance", "Charging", "Allowed Disbalance", "0.05", "0.05", "05");
    row("minus in the disbalance", "Charging", "Allowed Disbalance", "-5", "-5", "", negative);
    row("charge current", "Charging", "Slow charge current", "12.5", "12.5", "007D");
    row("tuning step above", "Charging", "Current Increment Small Step", "100.5", "100.5", "",
        " to 100.000 in steps of 0.002)");
    row("detect time above", "Charging", "Charger detect time", "300", "300", "", " to 255)");
    row("pwm", "Charging", "Max PWM Output", "2.5", "2.50", "00FA");
    // SOC / SOH
    row("soc temperature", "SOC / SOH", "SOC Adjustment Lower Temperature Threshold", "-5", "-5", "5F");
    row("pulses above", "SOC / SOH", "Pulses per distance unit New", "4294967296", "4294967296", "",
        " to 4294967295)");
    row("pulses, decimals", "SOC / SOH", "Pulses per distance unit New", "1.2345", "1.2345", "",
        "Whole numbers only here");
    row("distance unit", "SOC / SOH", "Distance unit name", "mi", "mi", "6D69");
    row("thousands comma in a whole number", "SOC / SOH", "Pulses per distance unit New", "1,500", "1,500", "",
        "Whole numbers only here");
    // General
    row("balancing", "General", "Balancing Current", "50", "50", "7F");
    row("dead zone above", "General", "Current sensor Deadzone", "2.56", "2.56", "", " to 2.55)");
    row("capacity with a thousands comma", "General", "Capacity", "1,500", "1,500", "", "Only one decimal here");
    row("minus in the capacity", "General", "Capacity", "-5", "-5", "", negative);
    row("emptied dead zone", "General", "Current sensor Deadzone", "", "", "", emptied);
    // CAN: identifiers typed in hexadecimal, the 11-bit base beyond its three digits.
    row("id base above", "CAN", "BMS CAN ID Base", "0x1000", "0x1000", "", "(it takes 0x0000 to 0x07FF)");
    row("29-bit id above", "CAN", "MS2_BROADCAST_ID", "0x20000000", "0x20000000", "", " to 0x1FFFFFFF)");
    row("minus in an id", "CAN", "BMS CAN ID Base", "-5", "-5", "", negative);
    // An emptied identifier is no identifier 0.
    row("emptied id", "CAN", "BMS CAN ID Base", "", "", "", emptied);
    row("minus in the node id", "CAN", "BMS Node Id", "-5", "-5", "", negative);
    row("node id above", "CAN", "BMS Node Id", "200", "200", "", "(it takes 1 to 127)");
    row("thousands comma in the node id", "CAN", "BMS Node Id", "1,500", "1,500", "", "Whole numbers only here");
    row("spaces before the node id", "CAN", "BMS Node Id", "  7", "7", "07");
    // CGMs Map and Master/Slave: counts, one of them a spin box.
    row("minus in a count", "CGMs Map", "Number of Parallel Strings:", "-3", "-3", "", negative);
    row("count above", "Master/Slave", "Number of CU in Master/Slave configuration 2", "40", "40", "",
        "(it takes 0 to 13)");
    row("minus in a spin box", "Master/Slave", "Number of CU in Master/Slave configuration 2", "-3", "-3", "",
        negative);
    // Emptied with BackSpace it passes "1" on its way: that is not written.
    row("emptied spin box", "Master/Slave", "Number of CU in Master/Slave configuration 2", "", "", "", emptied);
}

void TestTabTypedValues::typedValues()
{
    QFETCH(QString, tab);
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, written);
    QFETCH(QString, note);
    EditorNote::hideNote();
    ConfigParam* p = w->param(tab, name);
    QVERIFY(p);
    QWidget* editor = p->widget;
    auto* edit = qobject_cast<QLineEdit*>(editor);
    auto* spin = qobject_cast<QSpinBox*>(editor);
    QVERIFY(edit || spin);
    auto text = [&] { return edit ? edit->text() : spin->text(); };
    QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending, LinkedWindow::kWaitMs); // the last echo is in
    const QString before = text();
    w->rig.sim.clearReceived();
    QVERIFY(testkit::typeInto(editor, typed));
    // Shown as it goes to the unit, at once (a number perhaps as typed, not
    // yet in the editor's format), or as typed when it cannot go.
    const QString expected = shown.isEmpty() ? before : shown;
    bool number = false;
    const double value = expected.toDouble(&number);
    if (number)
        QCOMPARE(text().toDouble(), value);
    else
        QCOMPARE(text(), expected);
    const bool held = written.isEmpty() && !shown.isEmpty();
    QCOMPARE(p->editState == ConfigPage::Edited, held);
    // What the editor did not take as typed is said at it.
    const EditorNote* shownNote = EditorNote::current();
    if (note.isEmpty()) {
        QVERIFY2(!shownNote || shownNote->editor() != editor, qPrintable(shownNote ? shownNote->text() : QString()));
    } else {
        QVERIFY(shownNote && shownNote->editor() == editor && shownNote->isVisible());
        QVERIFY2(shownNote->text().contains(note), qPrintable(shownNote->text()));
    }
    QVERIFY(w->settle());
    QCOMPARE(w->writes(p->paramId()), written.isEmpty() ? QStringList() : QStringList{written});
    if (held) {
        // Marked apart; Escape in it puts the unit's value back.
        QVERIFY(editor->styleSheet().contains("border"));
        QVERIFY(testkit::clickInto(editor));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(text(), before);
        QVERIFY(p->editState != ConfigPage::Edited);
        QVERIFY(testkit::leave(editor));
        QVERIFY(w->settle());
        QCOMPARE(w->writes(p->paramId()), QStringList());
        return;
    }
    // The unit's echo shows the same, and takes the edit's yellow away.
    QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending && !editor->styleSheet().contains("yellow"), LinkedWindow::kWaitMs);
    QCOMPARE(text(), expected);
}

void TestTabTypedValues::releaseStaysOnTheSafeSide_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("trip");
    QTest::addColumn<QString>("release");
    QTest::addColumn<QStringList>("typed"); // the trip, a release beyond it, a trip beyond the release
    QTest::addColumn<QStringList>("shown"); // the release after the second and after the third
    QTest::addColumn<QStringList>("written"); // to the release's id: the trip's first and last value
    auto row = [](const char* tag, const char* tab, const char* trip, const char* release, QStringList typed,
                  QStringList shown, QStringList written) {
        QTest::newRow(tag) << QString(tab) << QString(trip) << QString(release) << typed << shown << written;
    };
    row("module over-heat protection", "Protections", "Maximum Critical Temperature",
        "Cell module over-heat protection deactivation threshold", {"50", "60", "40"}, {"50", "40"}, {"96", "8C"});
    row("cell over-heat protection", "Protections", "Maximum Critical Cell Temperature",
        "Cell over-heat protection deactivation threshold", {"50", "60", "40"}, {"50", "40"}, {"96", "8C"});
    row("cell module low temperature warning", "Warnings", "Cell Module Warning Low Temperature",
        "Cell module low temperature warning deactivation threshold", {"-10", "-20", "0"}, {"-10", "0"},
        {"5A", "64"});
    row("cell high temperature reduction", "Reductions", "Cell Warning Temperature",
        "Cell high temperature reduction deactivation threshold", {"45", "55", "35"}, {"45", "35"}, {"91", "87"});
}

// A release threshold typed beyond its trip threshold takes the trip's
// value, and a trip threshold typed beyond its release takes the release
// along: the unit never holds a pair that cannot release (or trips at once
// on release).
void TestTabTypedValues::releaseStaysOnTheSafeSide()
{
    QFETCH(QString, tab);
    QFETCH(QString, trip);
    QFETCH(QString, release);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, written);
    ConfigParam* t = w->param(tab, trip);
    ConfigParam* r = w->param(tab, release);
    QVERIFY(t && r);
    auto* releaseEdit = qobject_cast<QLineEdit*>(r->widget);
    QVERIFY(releaseEdit);
    auto settled = [&] { return !t->slot->pending && !r->slot->pending; };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), LinkedWindow::kWaitMs);
    QVERIFY(testkit::typeInto(t->widget, typed.at(0)));
    QTRY_VERIFY_WITH_TIMEOUT(settled(), LinkedWindow::kWaitMs);
    w->rig.sim.clearReceived();
    QVERIFY(testkit::typeInto(r->widget, typed.at(1)));
    QVERIFY(w->settle());
    QTRY_VERIFY_WITH_TIMEOUT(settled(), LinkedWindow::kWaitMs);
    QCOMPARE(releaseEdit->text().toDouble(), shown.at(0).toDouble());
    QCOMPARE(w->writes(r->paramId()), QStringList{written.at(0)});

    QVERIFY(testkit::typeInto(t->widget, typed.at(2)));
    QVERIFY(w->settle());
    QTRY_VERIFY_WITH_TIMEOUT(settled() && !releaseEdit->styleSheet().contains("yellow"), LinkedWindow::kWaitMs);
    QCOMPARE(releaseEdit->text().toDouble(), shown.at(1).toDouble());
    QCOMPARE(w->writes(r->paramId()), written);
    QCOMPARE(w->rig.sim.param(quint16(r->paramId())), written.last().toUInt(nullptr, 16));
}

void TestTabTypedValues::refusedWriteIsSaid_data()
{
    QTest::addColumn<bool>("leftForAnotherTab");
    QTest::addColumn<bool>("linkEndsMeanwhile");
    QTest::newRow("left by Tab") << false << false;
    QTest::newRow("left for another tab") << true << false;
    QTest::newRow("left for another tab, the link ends meanwhile") << true << true;
}

// The unit answers a write with its own value: the editor shows that value
// again and says at the editor that the unit kept it, without covering the
// next row's editor. A user who left the field for another tab is told when
// back at it.
void TestTabTypedValues::refusedWriteIsSaid()
{
    QFETCH(bool, leftForAnotherTab);
    QFETCH(bool, linkEndsMeanwhile);
    ConfigParam* p = w->param("Warnings", "Low Voltage Warning");
    QVERIFY(p);
    auto* edit = qobject_cast<QLineEdit*>(p->widget);
    QVERIFY(edit);
    ControlUnitSim& sim = w->rig.sim;
    QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending, LinkedWindow::kWaitMs);
    const QString before = edit->text();
    const quint32 kept = sim.param(quint16(p->paramId()));
    sim.setParamWritesRefused({quint16(p->paramId())});
    auto accept = qScopeGuard([&] { sim.setParamWritesRefused({}); });
    sim.clearReceived();
    const QString typed = QString::number(before.toDouble() + 0.1, 'f', 2);
    if (leftForAnotherTab) {
        QVERIFY(testkit::clickInto(edit));
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, typed);
        QVERIFY(testkit::clickTab(w->page->tabWidget, w->tab("Protections")));
    } else {
        QVERIFY(testkit::typeInto(edit, typed));
    }
    QTRY_COMPARE_WITH_TIMEOUT(w->writes(p->paramId()).size(), 1, LinkedWindow::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending, LinkedWindow::kWaitMs);
    QCOMPARE(edit->text(), before);
    QCOMPARE(sim.param(quint16(p->paramId())), kept);
    if (leftForAnotherTab) {
        // Nothing over the tab the user went to.
        QVERIFY(!EditorNote::current() || !EditorNote::current()->isVisible());
        if (linkEndsMeanwhile) {
            // What the note says is of a session gone: it goes with it.
            sim.setParamWritesRefused({});
            QVERIFY(w->relink({}));
            QVERIFY(!EditorNote::current() || EditorNote::current()->editor() != edit);
            return;
        }
        QVERIFY(testkit::clickTab(w->page->tabWidget, w->tab("Warnings")));
    }
    QTRY_VERIFY(EditorNote::current() && EditorNote::current()->isVisible());
    const EditorNote* note = EditorNote::current();
    QVERIFY(note->editor() == edit);
    QCOMPARE(note->text(), QString("The BMS kept %1").arg(before));
    QTRY_VERIFY(!coversAnotherInput(note));
}

void TestTabTypedValues::clickedFlags_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("name");
    auto row = [](const char* tab, const char* name) { QTest::newRow(name) << QString(tab) << QString(name); };
    row("Protections", "BF2 Under Voltage Cutoff");
    row("Protections", "BF64 External Temperature Sensor loss Cutoff");
    row("Protections", "MSD Enable");
    row("Protections", "BF23 Cell Comm Restore 2");
    row("Warnings", "BF55 Low Cell Module Temperature Warning");
    row("Warnings", "BF55 Low Cell Temperature Warning");
    row("Warnings", "BF77_WIRE_BREAK_WARNING");
    row("Reductions", "BF7 Low Voltage Reduction");
    row("Reductions", "BF41 High Cell Temperature");
    row("SOC / SOH", "BF31_ADJUST_SOC_BY_VOLTAGE 2");
}

// A click turns the flag's bit of the unit's word over and keeps the others;
// a second click turns it back.
void TestTabTypedValues::clickedFlags()
{
    QFETCH(QString, tab);
    QFETCH(QString, name);
    ConfigParam* p = w->param(tab, name);
    QVERIFY(p);
    auto* box = qobject_cast<QCheckBox*>(p->widget);
    QVERIFY(box);
    const quint16 word = quint16(p->paramId());
    QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending, LinkedWindow::kWaitMs);
    const quint32 before = w->rig.sim.param(word);
    QCOMPARE(box->isChecked(), bool(before & p->bitMask));
    for (const quint32 expected : {before ^ p->bitMask, before}) {
        QVERIFY(testkit::clickAndLeave(box));
        QTRY_COMPARE_WITH_TIMEOUT(w->rig.sim.param(word), expected, LinkedWindow::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending, LinkedWindow::kWaitMs);
        QCOMPARE(box->isChecked(), bool(expected & p->bitMask));
    }
    QCOMPARE(w->rig.sim.rejectedParamWrites(), 0);
}

void TestTabTypedValues::quickCorrections_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("first"); // parameter names
    QTest::addColumn<int>("firstOption"); // of a radio box; -1: a check box
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("secondOption");
    QTest::addColumn<bool>("leftBeforeTheAnswer");
    const QString radio = "BF17_USE_SERIAL_CELLS_COMM";
    QTest::newRow("radio, left after the answer") << "General" << radio << 1 << radio << 0 << false;
    QTest::newRow("radio, left before the answer") << "General" << radio << 1 << radio << 0 << true;
    QTest::newRow("two flags of one word")
        << "Protections" << "BF2 Under Voltage Cutoff" << -1 << "BF1 Over Voltage Cutoff" << -1 << false;
}

// A choice clicked, and a second one of the same word clicked while the
// unit's answer to the first is still on its way (the second click's press
// leaves, and so writes, the first): that answer takes back neither what the
// screen shows nor what goes to the unit; the second choice is written once
// the editor is left, after the answer.
void TestTabTypedValues::quickCorrections()
{
    QFETCH(QString, tab);
    QFETCH(QString, first);
    QFETCH(int, firstOption);
    QFETCH(QString, second);
    QFETCH(int, secondOption);
    QFETCH(bool, leftBeforeTheAnswer);
    auto button = [&](const QString& name, int option) -> QAbstractButton* {
        ConfigParam* p = w->param(tab, name);
        if (!p)
            return nullptr;
        if (option < 0)
            return qobject_cast<QCheckBox*>(p->widget);
        auto* radio = qobject_cast<myRadioBox*>(p->widget);
        return radio ? radio->option(option) : nullptr;
    };
    QAbstractButton* firstButton = button(first, firstOption);
    QAbstractButton* secondButton = button(second, secondOption);
    QVERIFY(firstButton && secondButton);
    ConfigParam* a = w->param(tab, first);
    ConfigParam* b = w->param(tab, second);
    ControlUnitSim& sim = w->rig.sim;
    ConfigParamSlot* slot = a->slot;
    QCOMPARE(b->slot, slot);
    QTRY_VERIFY_WITH_TIMEOUT(!slot->pending, LinkedWindow::kWaitMs);
    QVERIFY(!firstButton->isChecked() || firstOption < 0);

    sim.clearReceived();
    sim.setRepliesHeld(true);
    auto release = qScopeGuard([&] { sim.setRepliesHeld(false); });
    QVERIFY(testkit::press(firstButton));
    QVERIFY(testkit::press(secondButton));
    QTRY_COMPARE_WITH_TIMEOUT(w->writes(slot->id).size(), 1, LinkedWindow::kWaitMs);
    const bool firstChosen = firstButton->isChecked();
    const bool secondChosen = secondButton->isChecked();
    int undone = 0;
    connect(secondButton, &QAbstractButton::toggled, this, [&](bool on) { undone += on != secondChosen; });
    if (leftBeforeTheAnswer)
        QVERIFY(testkit::leave(secondButton));
    sim.setRepliesHeld(false);
    if (!leftBeforeTheAnswer) {
        QTRY_VERIFY_WITH_TIMEOUT(!slot->pending, LinkedWindow::kWaitMs); // the answer is in
        QCOMPARE(w->writes(slot->id).size(), 1);
        QVERIFY(testkit::leave(secondButton));
    }
    QTRY_COMPARE_WITH_TIMEOUT(w->writes(slot->id).size(), 2, LinkedWindow::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!slot->pending && !b->widget->styleSheet().contains("yellow"), LinkedWindow::kWaitMs);
    const quint32 word = sim.param(quint16(slot->id));
    QCOMPARE(bool(word & b->bitMask), secondChosen);
    if (a != b)
        QCOMPARE(bool(word & a->bitMask), firstChosen);
    QCOMPARE(secondButton->isChecked(), secondChosen);
    QCOMPARE(undone, 0);
    disconnect(secondButton, nullptr, this, nullptr);
}

// Editors of one id (the boxes of one bit, a cell voltage edited on two
// tabs) show what the unit took through any of them.
void TestTabTypedValues::editorsOfOneIdAgree()
{
    const QList<QStringList> boxPairs{{"Protections", "AC Presence Cutoff", "Charger Connected cutoff"},
                                      {"Protections", "BF23 Cell Comm Restore 1", "BF23 Cell Comm Restore 2"},
                                      {"SOC / SOH", "BF31_ADJUST_SOC_BY_VOLTAGE 2",
                                       "BF31_ADJUST_SOC_AT_LOW_VOLT_WARNING"}};
    for (const QStringList& pair : boxPairs) {
        ConfigParam* a = w->param(pair.at(0), pair.at(1));
        ConfigParam* b = w->param(pair.at(0), pair.at(2));
        QVERIFY(a && b);
        // The firmware shows one of the two.
        ConfigParam* shown = a->widget->isHidden() ? b : a;
        ConfigParam* other = shown == a ? b : a;
        auto* clicked = static_cast<QCheckBox*>(shown->widget);
        const bool was = clicked->isChecked();
        QVERIFY(testkit::clickAndLeave(clicked));
        QTRY_COMPARE_WITH_TIMEOUT(bool(w->rig.sim.param(quint16(a->paramId())) & a->bitMask), !was,
                                  LinkedWindow::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!a->slot->pending, LinkedWindow::kWaitMs);
        QCOMPARE(static_cast<QCheckBox*>(other->widget)->isChecked(), !was);
    }

    ConfigParam* protection = w->param("Protections", "Minimum Allowed Cell Voltage");
    QVERIFY(protection);
    ConfigParam* charging = nullptr;
    for (ConfigParam* p : protection->slot->params)
        if (p != protection && p->widget && w->tab("Charging")->isAncestorOf(p->widget))
            charging = p;
    QVERIFY(charging);
    QVERIFY(testkit::typeInto(charging->widget, "3.1"));
    QTRY_COMPARE_WITH_TIMEOUT(w->rig.sim.param(0x0004), 110u, LinkedWindow::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!protection->slot->pending, LinkedWindow::kWaitMs);
    QCOMPARE(static_cast<QLineEdit*>(protection->widget)->text(), QString("3.10"));
}

// A choice made by keys shows its rows at once and reaches the unit: the
// cell model estimator on the SOC / SOH tab, the IVT-S current sensor on the
// General tab.
void TestTabTypedValues::choicesShowTheirRows()
{
    ConfigPage* page = w->page;
    QWidget* legacy = page->setSocButton->parentWidget();
    QWidget* profile = page->findChild<SocCustomProfile*>();
    QVERIFY(profile);
    QVERIFY(!legacy->isHidden() && profile->isHidden());
    QVERIFY(testkit::chooseItem(page->socEstimatorCombo, 1));
    QVERIFY(legacy->isHidden() && !profile->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(w->rig.sim.param(0x2000), 1u, LinkedWindow::kWaitMs);

    GeneralTabWidgets* g = page->general;
    QVERIFY(g->discoverButton->isHidden() && !g->lowButton->isHidden());
    QVERIFY(testkit::chooseItem(g->sensorTypeCombo, 2));
    QVERIFY(!g->discoverButton->isHidden() && g->lowButton->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(w->rig.sim.param(0x1009), 2u, LinkedWindow::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!page->paramSlot(0x1009)->pending, LinkedWindow::kWaitMs);
    QCOMPARE(g->sensorTypeCombo->currentData().toInt(), 2);
}

// A pointer that comes to rest on a widget of the General tab brings its
// tip, one widget of each kind (the current sensor type's tip, with its
// pictures too tall for any side, at the pointer); leaving takes it away.
void TestTabTypedValues::tipsShowOnHover()
{
    QWidget* tab = w->tab("General");
    QVERIFY(testkit::bringForward(tab));
    QStringList kinds;
    QStringList missing;
    for (Tip* tip : tab->findChildren<Tip*>()) {
        QWidget* target = tip->parentWidget();
        const QString kind = target->metaObject()->className();
        if (!target->isVisible() || tip->text().isEmpty() || kinds.contains(kind))
            continue;
        kinds << kind;
        // The window lays itself out again while values arrive: a pointer
        // no longer on the widget is put back on it, and one that a widget
        // moved under (no entry to it) leaves and comes back, as a user would.
        // The pointer goes to the widget's own window, also when another
        // window stands over it (this platform stacks no window on top).
        const auto pointAt = [](QWidget* widget, QPoint at) {
            // Scrolled to first when the window scrolls its page, as a user
            // scrolls to what the pointer is to rest on.
            for (QWidget* a = widget->parentWidget(); a; a = a->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(a))
                    area->ensureWidgetVisible(widget, 0, 0);
            QWidget* window = widget->window();
            QTest::mouseMove(widget, at);
            QTest::mouseMove(window->windowHandle(), widget->mapTo(window, at));
        };
        QElapsedTimer sinceEntered;
        const auto restOnTarget = [&] {
            if (tip->isBubbleVisible())
                return true;
            if (!target->rect().contains(target->mapFromGlobal(QCursor::pos())) || sinceEntered.elapsed() > 2000) {
                pointAt(tab, QPoint(1, 1));
                pointAt(target, target->rect().center());
                sinceEntered.start();
            }
            return false;
        };
        pointAt(target, target->rect().center());
        sinceEntered.start();
        if (!QTest::qWaitFor(restOnTarget, LinkedWindow::kWaitMs)) {
            // Where the pointer and the widget were, and which window was on
            // top there: a failure on a busy machine says what went wrong.
            const QRect onScreen(target->mapToGlobal(QPoint(0, 0)), target->size());
            const QWidget* under = QApplication::widgetAt(QCursor::pos());
            missing << QStringLiteral("%1: %2 (%3; pointer at %4,%5; widget at %6,%7 %8x%9 in %10; under the "
                                      "pointer: %11)")
                           .arg(kind, tip->text().left(40), target->isEnabled() ? "enabled" : "disabled")
                           .arg(QCursor::pos().x())
                           .arg(QCursor::pos().y())
                           .arg(onScreen.x())
                           .arg(onScreen.y())
                           .arg(onScreen.width())
                           .arg(onScreen.height())
                           .arg(target->window() == w->page->window() ? "the main window" : "another window")
                           .arg(under ? under->metaObject()->className() : "nothing");
        }
        pointAt(tab, QPoint(1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(!tip->isBubbleVisible(), LinkedWindow::kWaitMs);
    }
    QVERIFY2(kinds.contains("QComboBox") && kinds.size() >= 5, qPrintable(kinds.join(' ')));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
}

void TestTabTypedValues::batteryId_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("answers"); // the last one cancels
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<int>("refusals");
    QTest::newRow("level 2") << 2 << QStringList{"Abc", ""} << "ID1,Abc" << 0;
    QTest::newRow("too long then good") << 2 << QStringList{"12345678901234567", "Pack 7", ""} << "ID1,Pack 7" << 1;
    QTest::newRow("empty") << 2 << QStringList{"", ""} << "" << 1;
    QTest::newRow("comma") << 2 << QStringList{"a,b", ""} << "" << 1;
    QTest::newRow("cancel") << 2 << QStringList{""} << "" << 0;
    // Level 1 outside the configuration mode may not set it: the button is off.
    QTest::newRow("level 1") << 1 << QStringList{"Abc", ""} << "" << 0;
}

// "Set Battery ID ..." pressed, the question answered in turn until a text
// is sent or the question cancelled: a text the unit can take is sent,
// anything else is refused with a word and asked again.
void TestTabTypedValues::batteryId()
{
    QFETCH(int, level);
    QFETCH(QStringList, answers);
    QFETCH(QString, sentence);
    QFETCH(int, refusals);
    QVERIFY(w->atLevel(level));
    ConfigPage* page = w->page;
    int asked = 0;
    page->general->askBatteryId = [&](QWidget*, bool* ok) {
        testkit::holdLikeABox();
        const QString answer = answers.value(asked);
        *ok = ++asked < answers.size();
        return answer;
    };
    w->rig.sim.clearReceived();
    w->rig.prompter.messages.clear();
    QCOMPARE(page->general->batteryIdButton->isEnabled(), level == 2);
    QVERIFY(testkit::press(page->general->batteryIdButton));
    page->general->askBatteryId = nullptr;
    QVERIFY(w->settle());
    QCOMPARE(w->rig.received("ID1"), sentence.isEmpty() ? QStringList() : QStringList{sentence});
    QCOMPARE(w->rig.prompter.messages.size(), refusals);
}

QTEST_MAIN(TestTabTypedValues)
#include "tst_tab_typed_values.moc"
