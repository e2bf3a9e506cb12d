// The Controls tab: how the unit drives heater and fan, the battery
// contactor, a DC/DC converter, the supply under-voltage sensing, the
// "Current Sense In Range" output and the battery heating. Every editor is a
// parameter editor; the tab holds no values and no buttons of its own.
#include "ConfigPage.h"

#include "ConfigParam.h"
#include "MyGroupBox.h"
#include "ParamConversion.h"
#include "SignalWindowTab.h"
#include "TabRows.h"
#include "Tip.h"
#include "TypedEntry.h"
#include "WidgetFold.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <iterator>

using namespace ParamConversion;

namespace {

// Caption, editor and unit in columns 1 to 3; numeric editors of one width.
RowLook controlsLook(int editorWidth, Qt::Alignment caption, Qt::Alignment editor, Qt::Alignment unit)
{
    // The result of from(1) replaces the default look, and the alignments and width set after it
    // override whatever from gave those fields.
    RowLook look;
    look = look.from(1);
    look.captionAlign = caption;
    look.editorAlign = editor;
    look.unitAlign = unit;
    look.editorWidth = editorWidth;
    return look;
}

RowLook plainLook(int editorWidth)
{
    // Caption and editor get an empty alignment and only the unit is pinned left. This is the look
    // for every row after the first in the Heater And Fan boxes, for all Redazad rows, and for the
    // DC/DC and PSU groups.
    return controlsLook(editorWidth, {}, {}, Qt::AlignLeft);
}
RowLook allLeftLook(int editorWidth)
{
    // Everything is pinned left. Only the first row of kHeaterFanRows, kClimateRows and
    // kWaterPumpRows gets this look, through addRows.
    return controlsLook(editorWidth, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft);
}

// --- Heater And Fan Control

const TabRow kHeaterFanRows[] = {
    {0x0014, 0, "Fan On Temperature", LineEdit, Plain, 20, 155, -100, 1, "°C", TR("Fan On Temperature:"), 35,
     TR("Sets the temperature threshold above which BMS enables<br>fan output (if PF13 function enabled and "
        "assigned), regardless of battery climate control.")},
    {0x0009, 0, "Minimum charging temperature", LineEdit, Real, -100, 20, -100, 1, "°C",
     TR("Minimum Charging Temperature:"), 35,
     TR("Sets the lowest cell temperature at which charging is allowed. If the minimum cell temperature<br>is below "
        "this value and charger is connected then BMS starts with pre-heating stage which enables heater output "
        "pin<br>Pin Function 5 (PF5) (if enabled) that is controlling external heater which should be heating up the "
        "cells until they<br>reach this minimum temperature. Charging starts once they have.<br>To disable "
        "pre-heating and charge delay, enter a value of -100°C.")},
};

// addRows gives rows[0] the first-row look, so the Enable check box has to stay first. Each row
// carries 37, the number the Climate Control box is registered with in createHeaterFanGroup. The
// check box holds it before its tip; the line-edit rows hold it after theirs.
const TabRow kClimateRows[] = {
    {0x1600, 0x00100000u, "Battery Climate Control in Heater and Fan", CheckBox, Plain, -1, 1, 0, 1, " ", TR("Enable:"),
     37,
     TR("Enable or disable battery climate control. If enabled, PF5 and PF13 pins will be<br> used to enable either "
        "heater or fan, depending on the average temperature of the cells.")},
    {0x0016, 0, "Climate Control Normal Temperature in Climate Control", LineEdit, Plain, -40, 155, -100, 1, "°C",
     TR("Normal Temperature:"), 0,
     TR("Average cell temperature that battery climate control keeps while no charger is connected."), 37},
    {0x0017, 0, "Climate Control Charging Temperature 1", LineEdit, Plain, -40, 155, -100, 1, "°C",
     TR("Charging Temperature:"), 0,
     TR("Average cell temperature that battery climate control keeps while a charger is connected."), 37},
    {0x0118, 0, "Climate Control Minimum SOC in FP::ClimateControl", LineEdit, Plain, 0, 100, 0, 0.01, "%",
     TR("Minimum SOC:"), 0,
     TR("Minimum value of SOC, below which battery climate is no longer controlled to prevent deep discharge."), 37},
    {0x0048, 0, "Max duration when not charging", LineEdit, Plain, 0, 255, 0, 1, "h",
     TR("Max duration\nwhen not charging:"), 38,
     TR("If the charger is not connected, the climate will no longer be controlled after this period of "
        "time.<br>This functionality can be disabled by setting this parameter to 0."),
     37},
};

// As in kClimateRows, the Enable check box has to stay first for addRows. All four rows carry 115,
// the number of the Water Pump Control box and also of the Battery Controls group. The activation
// delay runs from 0 to 25.5 s in 0.1 s steps, 255 steps in all, and has no tip.
const TabRow kWaterPumpRows[] = {
    {0x1608, 0x00000008u, "Battery Water Pump Control", CheckBox, Plain, -1, 1, 0, 1, " ", TR("Enable:"), 115,
     TR("Enable or disable water pump control. If enabled, PF5 and PF13 pins will be<br> used to enable either "
        "heater or fan, depending on the cell module over/under heat protections <br>and normal temperature water "
        "pump thresholds.")},
    {0x00DE, 0, "Overheat threshold", LineEdit, Plain, -100, 155, -100, 1, "°C", TR("Over-Heat Threshold:"), 115,
     TR("Cell module temperature above which the water pump is switched on.")},
    {0x00DF, 0, "Water Pump Under-Heat Threshold", LineEdit, Plain, -100, 155, -100, 1, "°C",
     TR("Under-Heat Threshold:"), 115, TR("Cell module temperature below which the water pump is switched on.")},
    {0x00E0, 0, "Activation delay", LineEdit, Plain, 0, 25.5, 0, 0.1, "s", TR("Act. delay:"), 115, nullptr},
};

// There is no enable row, so createHeaterFanGroup adds these rows with addTabRows and plainLook
// alone, from row 4 of the box's grid. All three carry 41, the Redazad box's number. The heater
// compensation current is the only Real row here, from 0 to 1600 A in 0.1 A steps.
const TabRow kRedazadRows[] = {
    {0x0023, 0, "Redazad Climate Control Lower Temperature 1", LineEdit, Plain, -100, 155, -100, 1, "°C",
     TR("Lower Temperature:"), 41, TR("Lower temperature threshold of the Redazad climate control algorithm.")},
    {0x0024, 0, "Redazad Climate Control Upper Temperature 1", LineEdit, Plain, -100, 155, -100, 1, "°C",
     TR("Upper Temperature:"), 41, TR("Upper temperature threshold of the Redazad climate control algorithm.")},
    {0x1918, 0, "Redazad Climate Control Heater Compensation Current 1", LineEdit, Real, 0, 1600, 0, 0.1, "A",
     TR("Heater Compensation Current:"), 41,
     TR("Sets the current value drawn by heater, which is compensated as Redazad<br>climate control algorithm "
        "increases the amount of charger current by this<br>value.")},
};

// --- Battery Contactor Control

const TabRow kContactorRows[] = {
    {0x1604, 0x00004000u, "BF47_IGNITION_CONTROLLED_CONTACTOR", CheckBox, Plain, -1, 1, 0, 1, "",
     TR("Enable contactor control by Ignition:"), 102,
     TR("If enabled, the battery contactor is closed and opened by the Ignition input.")},
    {0x1600, 0x08000000u, "BF28_ENABLE_EXTERNAL_CONTACTOR_ACTIVATION 1", CheckBox, Plain, -1, 1, 0, 1, "",
     TR("External Contactor Control:"), 42,
     TR("If enabled, battery contactor can be controlled over CAN message (see Kepo BMS CAN documentation)")},
    {0x1604, 0x00000040u, "BF39_PROTECTIONS_OVERRIDE_EXT_CONTACTOR_ACT", CheckBox, Plain, -1, 1, 0, 1, "",
     TR("Reset External Contactor <br>Deactivation On Protection:"), 43,
     TR("If enabled, external contactor dectivation will be reset if a protection event occurs, meaning<br>that "
        "contactor will not be automatically closed after the protection clears, but instead the<br>Control Unit "
        "will wait for an external activation CAN message again.")},
    {0x1604, 0x00000020u, "BF38_ENABLE_CONTACTOR_PRECHARGE", CheckBox, Plain, -1, 1, 0, 1, "",
     TR("Enable Contactor Pre-charge:"), 44,
     TR("If enabled, the Contactor Pre-charge Output (PF26) is switched on for the Contactor Pre-charge "
        "Duration<br>every time before the battery contactor (PF12) is closed.<br>The duration is counted after the "
        "protection deactivation delay has passed.")},
    {0x003C, 0, "Contactor Pre-charge Duration", LineEdit, Plain, 0, 255, 0, 1, "s",
     TR("Contactor Pre-charge Duration:"), 44, nullptr},
};

// --- DC/DC Converter Control

const char* const kDcDcThresholdTip =
    TR("The PF24 DC/DC Control Output pin is switched off after the deactivation timeout when the minimum cell "
       "voltage<br>falls below the threshold in force, and switched on again when it rises more than 0.10 V above "
       "that threshold,<br>but not sooner than the activation timeout. The active state threshold is in force while "
       "the Ignition input<br>is high or a charger is connected, the passive state threshold otherwise. The function "
       "serves a DC/DC converter<br>that powers the control unit from the battery it monitors when no external "
       "supply is available.");

// Both thresholds share kDcDcThresholdTip and run from 2.00 to 4.55 V in 0.01 V steps. The three
// timeouts run from 0 to 25.5 s in 0.1 s steps. The two PF24 timeouts carry 149, while the
// zero-current check box, its margin and its timeout carry 150.
const TabRow kDcDcRows[] = {
    {0x000A, 0, "DC/DC Control Threshold In Active State", LineEdit, Plain, 2.00, 4.55, 200, 0.01, "V",
     TR("Active State Threshold:"), 45, kDcDcThresholdTip},
    {0x0060, 0, "DC/DC Control Threshold In Passive State", LineEdit, Plain, 2.00, 4.55, 200, 0.01, "V",
     TR("Passive State Threshold:"), 46, kDcDcThresholdTip},
    {0x00F1, 0, "DC/DC Control Activation Timeout", LineEdit, Plain, 0, 25.5, 0, 0.1, "s", TR("Activation timeout:"),
     149,
     TR("Least time before the PF24 DC/DC Control Output is switched on again<br>after the minimum cell voltage has "
        "risen above the threshold.")},
    {0x00F2, 0, "DC/DC Control Deactivation Timeout", LineEdit, Plain, 0, 25.5, 0, 0.1, "s",
     TR("Deactivation timeout:"), 149,
     TR("Time the minimum cell voltage must stay below the threshold in force<br>before the PF24 DC/DC Control "
        "Output is switched off.")},
    {0x1608, 0x00000100u, "BF_72 DC/DC Zero Current Control", CheckBox, Plain, -1, 1, 0, 1, "",
     TR("Zero Current DC/DC Control"), 150,
     TR("If enabled, the PF24 DC/DC Control Output is switched off after the zero current timeout<br>when the "
        "discharge current falls below the zero current margin. It works only while the<br>battery contactor output "
        "(PF12) is active and a current sensor is connected.")},
    {0x00F4, 0, "DC/DC Zero Current Margin", LineEdit, Plain, 0, 2.55, 0, 0.01, "A",
     TR("Discharge Zero Current Margin:"), 150,
     TR("Discharge current below which the PF24 DC/DC Control Output is switched off<br>after the zero current "
        "timeout.")},
    {0x00F3, 0, "DC/DC Zero Current Delay", LineEdit, Plain, 0, 25.5, 0, 0.1, "s", TR("Zero Current Timeout:"), 150,
     TR("Time the discharge current must stay below the zero current margin<br>before the PF24 DC/DC Control Output "
        "is switched off.")},
};

// --- PSU Under-Voltage Sense Control

const TabRow kPsuRows[] = {
    {0x0071, 0, "PSU Under-Voltage Upper Threshold", LineEdit, Plain, 0, 25.5, 0, 0.1, "V",
     TR("Deactivation threshold:"), 103,
     TR("Above this voltage threshold system recovers from Power Supply Unit under-voltage.")},
    {0x0072, 0, "PSU Under-Voltage Lower Threshold", LineEdit, Plain, 0, 25.5, 0, 0.1, "V", TR("Activation threshold:"),
     103, TR("Below this voltage threshold system detects Power Supply Unit under-voltage.")},
    {0x0073, 0, "PSU Under-Voltage Divider Value", LineEdit, Plain, 0.1, 25.5, 0, 0.1, "", TR("Voltage divider value:"),
     103,
     TR("This value is used for scaling input reading so that input voltage<br>is correctly estimated.<br>E.g. input "
        "voltage= 4V, divider= 3.5, real estimated voltage= 14V.")},
};

// Long enough for every value of the range ("25.5").
constexpr int kDividerMaxLength = 4;

// Both Current in Range editors use this tip, and it passes through ConfigPage::tr each time a Tip
// is made from it.
const char* const kCurrentInRangeTip =
    TR("Current threshold 'Current Sense In Range' pin function is will be activated if current is in set range, "
       "deactivated if out ot these ranges.");

// The first row of some groups is aligned otherwise.
template <size_t N>
void addRows(ConfigPage* page, QGridLayout* grid, int firstRow, const TabRow (&rows)[N], const RowLook& look,
             const RowLook& firstRowLook)
{
    // The first row gets firstRowLook, and the remaining N - 1 rows start one grid row lower with
    // look. For kHeaterFanRows at row 1, the fan row sits on row 1 and the charging-temperature
    // row follows from row 2.
    addTabRow(page, grid, firstRow, rows[0], firstRowLook);
    addTabRows(page, grid, firstRow + 1, rows + 1, N - 1, look);
}

// An inner box of Heater And Fan Control, registered as a group of its own
// (without a fold) once the outer group's entries are all in.
QGridLayout* startInnerBox(ConfigPage* page, MyGroupBox* box)
{
    page->registerFeatureGroup(box, false);
    // Giving the box as parent installs the grid as the box's layout, so rows added to it appear
    // inside the box and not in the outer group's grid.
    return new QGridLayout(box);
}

} // namespace

// The tab has two columns of groups. The first holds Heater And Fan above Battery Contactor; the
// second holds DC/DC, PSU Under-Voltage, Current in Range and Battery Controls, in that
// top-to-bottom order.
SignalWindowTab* ConfigPage::createControlsTab(QWidget* parent)
{
    // The width is read once and handed to every group, so the numeric editors of all six groups
    // share it.
    const int w = tabEditorWidth();
    return makeColumnsTab(parent,
                          {{createHeaterFanGroup(w), createContactorGroup(w)},
                           {createDcDcGroup(w), createPsuUnderVoltageGroup(w), createCurrentInRangeGroup(w),
                            createBatteryControlsGroup(w)}},
                          1);
}

QWidget* ConfigPage::createHeaterFanGroup(int w)
{
    QGridLayout* grid = nullptr;
    // grid stays null until createParamGroup hands back the fold's layout through the out-pointer,
    // and every outer row of this group goes into it.
    WidgetFold* fold = createParamGroup(tr("Heater And Fan Control"), &grid);
    addRows(this, grid, 1, kHeaterFanRows, plainLook(w), allLeftLook(w));

    auto* climate = new MyGroupBox(tr("Climate Control"));
    auto* waterPump = new MyGroupBox(tr("Water Pump Control"));
    auto* redazad = new MyGroupBox(tr("Redazad Climate Control"));
    // Only this box gets the name, so a style sheet rule keyed on it reaches it alone among the
    // three boxes.
    redazad->setObjectName(QStringLiteral("not_bold"));
    // In the fold's own group beside the fan rows: the fold shows whenever
    // its rows or one of its boxes do. A second group for the boxes alone
    // would hide the fold again on a unit with the fan rows and no box.
    registerFeatureWidget(climate, 37, 0);
    // Each box is registered with the number its rows carry: 115 for kWaterPumpRows and 41 for
    // kRedazadRows, as 37 is for kClimateRows.
    registerFeatureWidget(waterPump, 115, 0);
    registerFeatureWidget(redazad, 41, 0);

    // In the outer grid, the fan rows take rows 1 and 2, Climate Control row 4, Redazad row 5 and
    // Water Pump row 10. Each box spans columns 1 to 3, the caption, editor and unit columns.
    grid->addWidget(climate, 4, 1, 1, 3);
    // Inside the box, rows count from 0 in the box's own grid, apart from the outer row numbers.
    addRows(this, startInnerBox(this, climate), 0, kClimateRows, plainLook(w), allLeftLook(w));
    grid->addWidget(waterPump, 10, 1, 1, 3);
    addRows(this, startInnerBox(this, waterPump), 0, kWaterPumpRows, plainLook(w), allLeftLook(w));
    // Its own row just below "Climate Control": a firmware offering both
    // climate controls shows both, one above the other, instead of one on
    // top of the other. Either one alone takes the same place as before.
    grid->addWidget(redazad, 5, 1, 1, 3);
    // With no enable check box there is no first-row look, so all three rows take plainLook from
    // row 4 of the box's own grid.
    addTabRows(this, startInnerBox(this, redazad), 4, kRedazadRows, plainLook(w));
    return fold;
}

// Every row here, check boxes included, shares one look with the editor pinned right and starts
// from grid row 0. The pre-charge duration shares 44 with the pre-charge check box.
QWidget* ConfigPage::createContactorGroup(int w)
{
    return addRowsGroup(this, tr("Battery Contactor Control"), 0, kContactorRows,
                        controlsLook(w, {}, Qt::AlignRight, {}));
}

QWidget* ConfigPage::createDcDcGroup(int w)
{
    RowLook look = plainLook(w);
    look.flagWidth = 15;
    // Rows start at grid row 1, unlike the contactor and PSU groups, which start at 0.
    return addRowsGroup(this, tr("DC/DC Converter Control"), 1, kDcDcRows, look);
}

QWidget* ConfigPage::createPsuUnderVoltageGroup(int w)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = createParamGroup(tr("PSU Under-Voltage Sense Control"), &grid);
    RowLook look = plainLook(w);
    look.tipPlacement = 1;
    // Rows are placed one at a time rather than with addTabRows because the divider editor needs
    // its PlacedRow back. Row i goes to grid row i.
    for (int i = 0; i < int(std::size(kPsuRows)); ++i) {
        const PlacedRow placed = addTabRow(this, grid, i, kPsuRows[i], look);
        // The row is matched by id, not by index, so the length limit follows the divider row if
        // the array is reordered. The cast relies on that row being declared LineEdit.
        if (kPsuRows[i].id == 0x0073)
            static_cast<QLineEdit*>(placed.editor)->setMaxLength(kDividerMaxLength);
    }
    return fold;
}

// The group is built by hand because both thresholds share one grid row: caption in column 1,
// upper threshold in 2, lower threshold in 3 and the unit in 4, every widget registered under 109.
QWidget* ConfigPage::createCurrentInRangeGroup(int w)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = createParamGroup(tr("Current in Range Control"), &grid);
    auto* caption = new QLabel(tr("Limit thresholds:"));
    registerFeatureWidget(caption, 109, 0);
    grid->addWidget(caption, 0, 1);
    const struct
    {
        int id;
        const char* name;
        int column;
    } editors[] = {
        {0x0177, "Current Sense In Range Upper Threshold", 2},
        {0x0175, "Current Sense In Range Lower Threshold", 3},
    };
    // Each editor ranges from -3000 to 3000 A in 0.1 A steps and gets the shared tip and the
    // tab-wide width.
    for (const auto& e : editors) {
        QWidget* editor = createParamWidget(QString::fromLatin1(e.name), LineEdit, e.id, Plain, -3000.0, 3000.0,
                                            -30000, 0.1, nullptr, 109, false, 0, 0xFFFFFFFFu);
        new Tip(editor, ConfigPage::tr(kCurrentInRangeTip), 1, 200, 10000, 0);
        editor->setFixedWidth(w);
        registerFeatureWidget(editor, 109, 0);
        grid->addWidget(editor, 0, e.column);
    }
    auto* unit = new QLabel(tr("A"));
    registerFeatureWidget(unit, 109, 0);
    grid->addWidget(unit, 0, 4, Qt::AlignLeft);
    return fold;
}

// The group is one row, like the current group: caption in column 1, editor in 2, unit in 4, with
// column 3 empty. All three widgets are registered under 115, the same number as the Water Pump
// Control box.
QWidget* ConfigPage::createBatteryControlsGroup(int w)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = createParamGroup(tr("Battery Controls"), &grid);
    // createParamWidget writes the new parameter here, and the lines below use it without a check.
    ConfigParam* p = nullptr;
    // The range is 0 to 85 in 0.5 steps, so a value such as 21.5 lies on a step and needs one
    // decimal place.
    auto* editor = static_cast<QLineEdit*>(createParamWidget(QStringLiteral("Battery Set temperature"), LineEdit,
                                                             0x00E8, Plain, 0.0, 85.0, -40, 0.5, &p, 115, false, 0,
                                                             0xFFFFFFFFu));
    // Half degrees: the scale alone would round them away ("21.5" shown as
    // "22", and refused when typed).
    p->decimals = 1;
    // QLineEdit::validator() returns a const pointer, hence the const_cast. If the editor carries
    // another kind of validator, the cast yields null and only the parameter's decimals change.
    if (auto* validator = qobject_cast<const TypedNumberValidator*>(editor->validator()))
        const_cast<TypedNumberValidator*>(validator)->setDecimals(1);
    new Tip(editor, tr("Battery Set temperature indicating when the BCS will turn ON"), 1, 200, 10000, 0);
    editor->setFixedWidth(w);
    auto* caption = new QLabel(tr("On temperature:"));
    registerFeatureWidget(caption, 115, 0);
    registerFeatureWidget(editor, 115, 0);
    grid->addWidget(caption, 0, 1);
    grid->addWidget(editor, 0, 2);
    auto* unit = new QLabel(tr("C"));
    registerFeatureWidget(unit, 115, 0);
    grid->addWidget(unit, 0, 4);
    return fold;
}
