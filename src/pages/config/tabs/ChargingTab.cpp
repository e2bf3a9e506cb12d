// The Charging tab: cell charging thresholds beside the charge curve, the
// charger group, stage durations, charge end, discharge limit and the
// current regulation steps of a controlled charger.
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "MyGroupBox.h"
#include "ParamConversion.h"
#include "SignalWindowTab.h"
#include "TabRows.h"
#include "Tip.h"
#include "WidgetFold.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QVBoxLayout>

#include <cstdlib>

using namespace ParamConversion;

namespace {

// A row at a grid row of its own: variants of one parameter for successive
// firmware ranges share a row, and the alternatives the rules show never do.
struct GridRow
{
    // The grid row is given explicitly instead of counting up. Variants with the same gridRow land
    // in the same cell.
    int gridRow;
    TabRow row;
};

// Plain strings, not TR(...), shared by the restart voltage and current variants below.
const char* const kRestartTip = "Cell voltage below which a finished charge starts again";
const char* const kFinishedTip = "Current at which charging is finished, in % of the nominal battery capacity";
// The Analog variant goes with features 20, 24 and 25. The Nominal variants go with feature 23,
// and the plain ones with 21 and 22.
const char* const kFinishedTipAnalog =
    "Current at which charging is finished, in % of the nominal battery capacity<br>"
    "(with an analog signal controlled charger: in % of the maximum charging current)";
const char* const kFinishedTipNominal =
    "Current at which charging is finished, in % of the nominal charging current (fast or slow)<br>"
    "Applies only with a controlled charger";
const char* const kPreTip = "Pre-charge current, in % of the nominal battery capacity";
const char* const kPreTipAnalog = "Pre-charge current, in % of the nominal battery capacity<br>"
                                  "(with an analog signal controlled charger: in % of the maximum charging current)";
const char* const kPreTipNominal = "Pre-charge current, in % of the nominal charging current (fast or slow)<br>"
                                   "Applies only with a controlled charger";

// "Cell Charging Parameters": the voltages beside the charge curve. The
// disbalance is a difference: no offset, and a small range.
const GridRow kVoltageRows[] = {
    {1,
     {0x0005, 0, "Maximum Allowed voltage", LineEdit, Plain, 2.00, 4.55, 200, 0.01, "V", TR("Maximum Allowed Voltage"),
      15,
      TR("Maximum Allowed Voltage at which, if enabled, contactor will be disconnected<br>This value must be at least "
         "0.1V higher, than Fully Charged Voltage")}},
    {2,
     {0x000B, 0, "Fully Charged voltage", LineEdit, Plain, 2.00, 4.55, 200, 0.01, "V", TR("Fully Charged Voltage"), 0,
      TR("Voltage to which charging proceeds. When this voltage is reached charging goes into constant voltage "
         "phase<br>This value must be at least 0.1V higher than Early Balancng Threshold"),
      TabRow::kNotRegistered}},
    {3,
     {0x000C, 0, "Allowed Disbalance", LineEdit, Plain, 0.00, 0.20, 0, 0.01, "V", TR("Allowed Disbalance"), 0,
      TR("Allowed voltage difference between the cells at the end of charging"), TabRow::kNotRegistered}},
    {4,
     {0x000E, 0, "Early balancing threshold", LineEdit, Plain, 2.00, 4.55, 200, 0.01, "V",
      TR("Early Balancing Threshold"), 0,
      TR("Voltage at which early balancing starts to reduce the balancing stage duration<br>This value must be at "
         "least 0.1V higher than Empty voltage"),
      TabRow::kNotRegistered}},
    {6,
     {0x001A, 0, "Charge restart voltage 1", LineEdit, Plain, 2.00, 4.55, 200, 0.01, "V", TR("Charge Restart Voltage"),
      15, kRestartTip}},
    {5,
     {0x001A, 0, "Charge restart voltage 2", LineEdit, Plain, 2.00, 4.55, 200, 0.01, "V", TR("Charge Restart Voltage"),
      16, kRestartTip}},
    {7,
     {0x000D, 0, "Pre-charge Threshold", LineEdit, Plain, 2.00, 4.55, 200, 0.01, "V", TR("Pre-charge Threshold"), 0,
      TR("Voltage threshold below which a cell is considered deeply discharged<br>Below this threshold battery will "
         "be charged with pre-charge current, if CAN charger is used "),
      TabRow::kNotRegistered}},
    {8,
     {0x000A, 0, "Empty voltage", LineEdit, Plain, 2.00, 4.55, 200, 0.01, "V", TR("Empty Voltage"), 0,
      TR("Voltage at which cell is considered empty<br>This value must be at least 0.1V higher than Minimal Allowed "
         "Voltage"),
      11}},
    {9,
     {0x0004, 0, "Minimal voltage", LineEdit, Plain, 2.00, 4.55, 200, 0.01, "V", TR("Minimal Allowed Voltage"), 15,
      TR("Minimal Allowed Voltage at which, if enabled, contactor will be disconnected")}},
};

// The currents of a controlled charger, right of the curve: editor, then
// its caption. Rows of feature 0 are always shown.
const GridRow kCurrentRows[] = {
    {1,
     {0x1901, 0, "Normal charge current", LineEdit, Plain, 0.1, 3200.0, 0, 0.1, TR("A, Fast Charging Current"), nullptr,
      0, TR("Constant current phase current of a controlled charger for fast charging"), TabRow::kNotRegistered}},
    {2,
     {0x1903, 0, "Slow charge current", LineEdit, Plain, 0.1, 3200.0, 0, 0.1, TR("A, Slow Charging Current"), nullptr,
      0, TR("Constant current phase current of a controlled charger for slow charging"), TabRow::kNotRegistered}},
    {6,
     {0x1806, 0, "Charge finishing current 4", LineEdit, Plain, 0.1, 25.5, 0, 0.1, TR("%, Charge Finished Current"),
      nullptr, 20, kFinishedTipAnalog}},
    {6,
     {0x1806, 0, "Charge finishing current 3", LineEdit, Plain, 0.1, 25.5, 0, 0.1, TR("%, Charge Finished Current"),
      nullptr, 21, kFinishedTip}},
    {6,
     {0x1806, 0, "Charge finishing current 2", LineEdit, Plain, 1, 100, 0, 1, TR("%, Charge Finished Current"), nullptr,
      22, kFinishedTip}},
    {6,
     {0x1806, 0, "Charge finishing current 1", LineEdit, Plain, 1, 100, 0, 1, TR("%, Charge Finished Current"), nullptr,
      23, kFinishedTipNominal}},
    {7,
     {0x1805, 0, "Pre-charge current 5", LineEdit, Plain, 0.1, 25.5, 0, 0.1, TR("%, Pre-charge Current"), nullptr, 25,
      kPreTipAnalog}},
    {7,
     {0x1805, 0, "Pre-charge current 3", LineEdit, Plain, 0.1, 25.5, 0, 0.1, TR("%, Pre-charge Current"), nullptr, 21,
      kPreTip}},
    {7,
     {0x1805, 0, "Pre-charge current 2", LineEdit, Plain, 1, 100, 0, 1, TR("%, Pre-charge Current"), nullptr, 22,
      kPreTip}},
    {7,
     {0x1805, 0, "Pre-charge current 1", LineEdit, Plain, 1, 100, 0, 1, TR("%, Pre-charge Current"), nullptr, 23,
      kPreTipNominal}},
    {8,
     {0x1806, 0, "Charge finishing current 5", LineEdit, Plain, 0.1, 25.5, 0, 0.1, TR("%, Charge Finished Current"),
      nullptr, 24, kFinishedTipAnalog}},
};

// The text is marked for translation only. The value is what the combo box stores for the charger
// type parameter.
struct ChargerTypeItem
{
    const char* text;
    int value;
};

// Values are not the item positions: 2 is skipped, so from the third item on the value is one more
// than the index. For example, the last of the 14 items stores 14.
const ChargerTypeItem kChargerTypes[] = {
    {QT_TRANSLATE_NOOP("ConfigPage", "Non-CAN charger"), 0},
    {QT_TRANSLATE_NOOP("ConfigPage", "J1939 charger with CAN"), 1},
    {QT_TRANSLATE_NOOP("ConfigPage", "Eltek Valere EV Charger"), 3},
    {QT_TRANSLATE_NOOP("ConfigPage", "Analog Signal controlled charger"), 4},
    {QT_TRANSLATE_NOOP("ConfigPage", "ZVU"), 5},
    {QT_TRANSLATE_NOOP("ConfigPage", "Margen Inverter"), 6},
    {QT_TRANSLATE_NOOP("ConfigPage", "EDN charger"), 7},
    {QT_TRANSLATE_NOOP("ConfigPage", "Eltek SmartPack Charger"), 8},
    {QT_TRANSLATE_NOOP("ConfigPage", "Eltek Flatpack2 Recifier"), 9},
    {QT_TRANSLATE_NOOP("ConfigPage", "Zivan RE Charger"), 10},
    {QT_TRANSLATE_NOOP("ConfigPage", "Sunny Island Inverter"), 11},
    {QT_TRANSLATE_NOOP("ConfigPage", "Zivan Q9 Charger"), 12},
    {QT_TRANSLATE_NOOP("ConfigPage", "Powerfinn Charger"), 13},
    {QT_TRANSLATE_NOOP("ConfigPage", "G-Power EV33 Charger"), 14},
};

// "Charger Parameters" rows 0 to 3. Widget groups 7 and 8 (the charger
// count of two firmware ranges) are shown by the charger type.
const GridRow kChargerRows[] = {
    {0,
     {0x1800, 0, "Charger Type", ComboBox, Plain, 0, 14, 0, 1, nullptr, TR("Charger Type:"), 26,
      TR("Configure the type of charger used with BMS.<br>It allows to select either non-CAN type charger or some "
         "model of charger with CAN interface.")}},
    {1,
     {0x1815, 0, "Number of Chargers 1", LineEdit, Plain, 1, 16, 0, 1, nullptr, TR("Number of Chargers:"), 27,
      TR("Number of chargers the BMS controls"), TabRow::kSameFeature, 7}},
    {2,
     {0x1815, 0, "Number of Chargers 2", LineEdit, Plain, 1, 16, 0, 1, nullptr, TR("Number of Chargers:"), 28,
      TR("Number of chargers the BMS controls"), TabRow::kSameFeature, 8}},
    {3,
     {0x1608, 0x00000200u, "BF_73_MANUAL_J1939_CHARGERS_ID_CONTROL", CheckBox, Plain, -1, 1, 0, 1, nullptr,
      TR("Manual CAN ID Control:"), 151,
      TR("When enabled, automatic chargers detection is disabled.<br>BMS detecting only manually configured "
         "chargers.<br>When disabled, automatic chargers detection is enabled.<br>BMS detecting automatically and "
         "previously manually configured chargers.<br>")}},
};

// Rows 5 to 7, after the chargers' CAN ids. Widget group 0 (the base id) is
// shown by the charger type.
const GridRow kChargerOutputRows[] = {
    {5,
     {0x1916, 0, "CAN Base ID", HexLineEdit, CanId13, 0, 2047, 0, 1, nullptr, TR("Charger CAN Base ID:"), 29,
      TR("Sets the Base ID for communication with chargers that have configurable CAN ID<br>(such as Eltek Valere EV "
         "Charger)."),
      TabRow::kSameFeature, 0, 0, 2047}},
    {6,
     {0x191A, 0, "Min PWM Output", LineEdit, Plain, 0.0, 5.0, 0, 0.01, "V", TR("Min PWM Output:"), 30,
      TR("Output voltage of the PWM signal at a charging intensity of 0 %")}},
    {7,
     {0x191C, 0, "Max PWM Output", LineEdit, Plain, 0.0, 5.0, 0, 0.01, "V", TR("Max PWM Output:"), 30,
      TR("Output voltage of the PWM signal at a charging intensity of 100 %")}},
};

// "Margen Inverter Specific Parameters", widget group 2, shown by the charger
// type.
const GridRow kMargenRows[] = {
    {0,
     {0x1600, 0x10000000u, "BF29_ENABLE_STRING_VOLTAGE_EQUALIZATION Margen", CheckBox, Plain, -1, 1, 0, 1, nullptr,
      TR("Enable String Voltage Equalization:"), 31,
      TR("When enabled, the voltage of a string is equalized with the rest of the strings before its string contactor "
         "closes,<br>by connecting the string through an equalization resistor with the pin of the Equalization "
         "Enable Output."),
      TabRow::kSameFeature, 2}},
    {1,
     {0x0120, 0, "Equalization Voltage Margen", LineEdit, Real, 1.0, 100.0, 0, 0.01, "V", TR("Equalization Voltage:"),
      31,
      TR("Minimum voltage difference between the string and the rest of the battery<br>above which equalization is "
         "done."),
      TabRow::kSameFeature, 2}},
    {3,
     {0x1600, 0x20000000u, "BF30_COMBINE_BMS_FAILURE_SIGNALS", CheckBox, Plain, -1, 1, 0, 1, nullptr,
      TR("Combine BMS Failure Signals:"), 31,
      TR("When enabled, the BMS Failure status sent over CAN is 1 only when every string has an active protection "
         "event (logical AND);<br>otherwise it is the logical OR of the strings' failure signals."),
      TabRow::kSameFeature, 2}},
};

// All three stage limits are in minutes from 0 to 65000 and hang on feature 32.
const TabRow kDurationRows[] = {
    {0x1907, 0, "Maximum Pre-charge Duration", LineEdit, Plain, 0, 65000, 0, 1, "min",
     TR("Max Pre-charge Stage Duration:"), 32,
     TR("Maximum duration of the pre-charge stage.<br>When it is exceeded, BMS registers a charging error and stops "
        "charging.")},
    {0x1909, 0, "Maximum Main Charge Duration", LineEdit, Plain, 0, 65000, 0, 1, "min",
     TR("Max Main Charge Stage Duration:"), 32,
     TR("Maximum duration of the main charge stage.<br>When it is exceeded, BMS registers a charging error and stops "
        "charging.")},
    {0x190B, 0, "Maximum Balancing Duration", LineEdit, Plain, 0, 65000, 0, 1, "min",
     TR("Max Balancing Stage Duration:"), 32,
     TR("Maximum duration of the balancing stage.<br>When it is exceeded, BMS registers a charging error and stops "
        "charging.")},
};

// 0x1837 is one byte on the wire: its range stops at 255.
const TabRow kChargingRows[] = {
    {0x1820, 0, "Optimised Battery Charging Level", LineEdit, Plain, 0, 100, 0, 1, "%",
     TR("Optimised Battery Charging Level:"), 104, TR("State of charge at which charging is declared finished")},
    {0x1938, 0, "Regeneration time", LineEdit, Plain, 0, 65535, 0, 1, "s", TR("Regeneration time:"), 115,
     TR("Time used to compute the charge limit reduction while regenerating")},
    {0x1837, 0, "Charger detect time", LineEdit, Plain, 0, 255, 0, 1, "s", TR("Charger detection time:"), 115,
     TR("Detection time of a second charger plug")},
};

// 6553.5 A is 65535 steps of 0.1 A, so the limit spans the 16-bit range at that step.
const TabRow kDischargeLimitRow = {
    0x191E, 0, "Discharge Current Limitation", LineEdit, Plain, 0.1, 6553.5, 0, 0.1, "A",
    TR("Discharge Current Limitation:"), 105,
    TR("Discharge current limitation determines maximum allowed discharge current<br>which is provided to Reririd "
       "Inverter")};
// An empty unit string is given rather than null.
const TabRow kReductionRow = {
    0x01E6, 0, "Reduction coefficient", LineEdit, Plain, 0, 65535, 0, 1, "", TR("Reduction coeficients:"), 115,
    TR("Coefficient of the current reduction on cell over-heat")};

// One hundredth of a percent of the maximum charging current, 16 bits.
constexpr double kStep = 100.0 / 65535.0;

// All rows hang on feature 114. The six increment and decrement rows share the range from 1/65535
// to 100 % and the kStep step.
const TabRow kTuningRows[] = {
    {0x1921, 0, "Safety Margin Current", LineEdit, Plain, 0.0, 6553.5, 0, 0.1, "A", TR("Safety Margin Current:"), 114,
     TR("The charging current safety limit limits the requested charging current for each configured charger.<br>"
        "This functionality becomes active when the sum of the total actual received charging current and the "
        "configured safety limit current <br>multiplied by the configured number of chargers is less than the total "
        "requested charging current of all chargers.")},
    {0x1923, 0, "Current Increment Small Step", LineEdit, Plain, 1.0 / 65535.0, 100, 0, kStep, "%",
     TR("Current Increment Small Step:"), 114,
     TR("Charging current increment when the cell voltage is close to the Fully Charged Voltage")},
    {0x1925, 0, "Current Increment Medium Step", LineEdit, Plain, 1.0 / 65535.0, 100, 0, kStep, "%",
     TR("Current Increment Medium Step:"), 114,
     TR("Charging current increment when the cell voltage is below the Fully Charged Voltage")},
    {0x1927, 0, "Current Increment Large Step", LineEdit, Plain, 1.0 / 65535.0, 100, 0, kStep, "%",
     TR("Current Increment Large Step:"), 114,
     TR("Charging current increment when the cell voltage is well below the Fully Charged Voltage")},
    {0x1929, 0, "Current Decrement Small Step", LineEdit, Plain, 1.0 / 65535.0, 100, 0, kStep, "%",
     TR("Current Decrement Small Step:"), 114,
     TR("Charging current decrement when the cell voltage is below the Fully Charged Voltage")},
    {0x192B, 0, "Current Decrement Medium Step", LineEdit, Plain, 1.0 / 65535.0, 100, 0, kStep, "%",
     TR("Current Decrement Medium Step:"), 114,
     TR("Charging current decrement when the cell voltage is above the Fully Charged Voltage")},
    {0x192D, 0, "Current Decrement Large Step", LineEdit, Plain, 1.0 / 65535.0, 100, 0, kStep, "%",
     TR("Current Decrement Large Step:"), 114,
     TR("Charging current decrement when the cell voltage is above the Maximum Allowed Voltage")},
};

// Places each row at its own gridRow with one look. Rows that share a gridRow overlap in one cell,
// as the four charge finishing current variants do on row 6.
void addGridRows(ConfigPage* page, QGridLayout* grid, const GridRow* rows, std::size_t count, const RowLook& look)
{
    for (std::size_t i = 0; i < count; ++i)
        addTabRow(page, grid, rows[i].gridRow, rows[i].row, look);
}

// Takes the count from the array type so callers cannot pass a wrong length.
template <std::size_t N>
void addGridRows(ConfigPage* page, QGridLayout* grid, const GridRow (&rows)[N], const RowLook& look)
{
    addGridRows(page, grid, rows, N, look);
}

// The charge curves, one per firmware range, behind the voltage rows.
void addChargeCurves(ConfigPage* page, QGridLayout* cellGrid)
{
    // Each curve image is tied to its own feature (11, 12, 13).
    static const struct
    {
        const char* path;
        int feature;
    } kPictures[] = {{":/images/chargeCurve1.png", 11}, {":/images/chargeCurve2.png", 12},
                     {":/images/chargeCurve3.png", 13}};
    // All three images go into the same cell, column 3 from row 1 and spanning 10 rows. Only their
    // feature registrations decide which one is seen.
    for (const auto& picture : kPictures) {
        // The path is a Qt resource path. The pixmap is null when the resource is not registered
        // or cannot be read.
        const QPixmap pixmap(QString::fromLatin1(picture.path));
        if (pixmap.isNull()) {
            // Only a broken build gets here; it must not pass for a clean exit.
            QMessageBox::information(page, ConfigPage::tr("Runtime Error"),
                                     ConfigPage::tr("Error: Could not load charge curve image"), QMessageBox::Ok);
            // Exits with a failure status after the message box closes, so a missing image ends
            // the program instead of building the tab without it.
            std::exit(EXIT_FAILURE);
        }
        auto* label = new QLabel;
        label->setPixmap(pixmap);
        page->registerFeatureWidget(label, picture.feature, 0);
        cellGrid->addWidget(label, 1, 3, 10, 1);
    }
}

// "Cell Charging Parameters": voltages left of the curve, currents right of it.
WidgetFold* addCellChargingGroup(ConfigPage* page, int wn)
{
    // Minimum row heights come from 26 - row / 4 with integer division. Rows 0–3 get 26, rows 4–7
    // get 25 and row 8 gets 24.
    auto* cellGrid = new QGridLayout;
    cellGrid->setVerticalSpacing(0);
    for (int row = 0; row <= 8; ++row)
        cellGrid->setRowMinimumHeight(row, 26 - row / 4);
    auto* cellBox = new MyGroupBox(ConfigPage::tr("Cell Charging Parameters"));
    auto* cellFold = new WidgetFold(cellBox);
    // The fold is registered as a non-hiding feature group before any rows are added.
    page->registerFeatureGroup(cellFold, false);
    addChargeCurves(page, cellGrid);
    // Blank labels keep rows 0 and 1 of column 0 occupied.
    cellGrid->addWidget(new QLabel(ConfigPage::tr("")), 0, 0);
    cellGrid->addWidget(new QLabel(ConfigPage::tr("")), 1, 0);
    RowLook voltageLook;
    voltageLook.captionAlign = Qt::AlignRight;
    // The editor width is the width of "4.55    ", the widest voltage text plus padding, in the
    // application font.
    voltageLook.editorWidth = QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("4.55    "));
    addGridRows(page, cellGrid, kVoltageRows, voltageLook);
    RowLook currentLook;
    // The currents go to columns 4 and 5, right of the curve in column 3. The voltages keep the
    // default columns left of it.
    currentLook.editorColumn = 4;
    currentLook.unitColumn = 5;
    currentLook.editorWidth = wn;
    addGridRows(page, cellGrid, kCurrentRows, currentLook);
    // Blank labels on rows 11–13 pad the grid below the curve, which ends at row 10.
    for (int row : {11, 12, 13})
        cellGrid->addWidget(new QLabel(ConfigPage::tr("")), row, 0);
    cellBox->setLayout(cellGrid);
    return cellFold;
}

// Row 4 of "Charger Parameters": the CAN ids of 16 chargers (widget groups
// 12 and 11, shown by their number), for manual id control.
void addChargerIdRows(ConfigPage* page, QGridLayout* chargerGrid)
{
    // The ids live in a nested grid with no margins, spanning columns 0–4 of the charger grid's
    // row 4.
    auto* idGrid = new QGridLayout;
    idGrid->setContentsMargins(0, 0, 0, 0);
    chargerGrid->addLayout(idGrid, 4, 0, 1, 5);
    const QString idTip = QStringLiteral("Note: \"Disable chargers auto-detection\" checkbox must be enabled.");
    // Each widget joins its widget group and is tied to feature 151, the same feature as the
    // Manual CAN ID Control flag.
    auto place = [page, idGrid](QWidget* w, int group, int row, int column) {
        page->addToWidgetGroup(w, group);
        page->registerFeatureWidget(w, 151, 0);
        idGrid->addWidget(w, row, column, Qt::AlignLeft);
    };
    for (int n = 1; n <= 16; ++n) {
        // Each charger takes 8 bytes: TX at transmitId, RX 4 bytes above. Charger 1 uses
        // 0x1A3A/0x1A3E and charger 16 uses 0x1AB2/0x1AB6.
        const int transmitId = 0x1A3A + 8 * (n - 1);
        // The RX id is held to 0x18060000–0x1806FFFF, so only the lower 16 bits can change.
        QWidget* rx =
            page->createParamWidget(QString::asprintf("CH_RECEIVE_ID_%u", n), HexLineEdit, transmitId + 4, CanId29,
                                    0x18060000, 0x1806FFFF, 0, 1, nullptr, 151, false, 0x18060000u, 0x1806FFFFu);
        new Tip(rx, idTip, 0, 200, 10000, 0);
        // Charger n goes on nested row n - 1. The RX label and editor go in columns 0–1 (group 12)
        // and the TX pair in columns 2–3 (group 11).
        place(new QLabel(QString::asprintf("%u. Charger CAN RX ID:", n)), 12, n - 1, 0);
        place(rx, 12, n - 1, 1);
        // The TX id is held to 0x18FF0000–0x18FFFFFF.
        QWidget* tx = page->createParamWidget(QString::asprintf("CH_TRANSMIT_ID_%u", 2 * (n - 1)), HexLineEdit,
                                              transmitId, CanId29, 0x18FF0000, 0x18FFFFFF, 0, 1, nullptr, 151, false,
                                              0x18FF0000u, 0x18FFFFFFu);
        new Tip(tx, idTip, 0, 200, 10000, 0);
        place(new QLabel(QString::asprintf("%u. Charger CAN TX ID:", n)), 11, n - 1, 2);
        place(tx, 11, n - 1, 3);
    }
    // Both id groups start with a shown count of 0.
    page->showWidgetGroupCount(12, 0);
    page->showWidgetGroupCount(11, 0);
    chargerGrid->setSpacing(5);
}

// Row 8 of "Charger Parameters".
void addMargenGroup(ConfigPage* page, QGridLayout* chargerGrid, int wn)
{
    // Column 3 stretches so the three rows keep their editors at the left.
    auto* margenGrid = new QGridLayout;
    margenGrid->setColumnStretch(3, 1);
    auto* margenBox = new MyGroupBox(ConfigPage::tr("Margen Inverter Specific Parameters"));
    margenBox->setLayout(margenGrid);
    auto* margenFold = new WidgetFold(margenBox);
    page->addToWidgetGroup(margenFold, 2);
    // The fold joins widget group 2 and is registered as a feature group that group 2 can hide.
    page->registerFeatureGroup(margenFold, true);
    // Row 8 of the charger grid, spanning columns 0–2.
    chargerGrid->addWidget(margenFold, 8, 0, 1, 3);
    RowLook look;
    look.editorWidth = wn;
    addGridRows(page, margenGrid, kMargenRows, look);
    // Starts hidden. The charger type is what shows it.
    page->setWidgetGroupVisible(2, false);
}

// "Charger Parameters": each row of its own, the alternatives the rules
// show never overlap.
WidgetFold* addChargerGroup(ConfigPage* page, QBoxLayout* column, QBoxLayout* lowerRow, int wn)
{
    // Builds the charger grid row by row: type, counts and flag on rows 0–3, charger ids on row 4,
    // base id and PWM outputs on rows 5–7, and the Margen group on row 8. It also puts the column
    // and a stretch into lowerRow.
    auto* chargerGrid = new QGridLayout;
    chargerGrid->setColumnStretch(5, 2);
    auto* chargerBox = new MyGroupBox(ConfigPage::tr("Charger Parameters"));
    chargerBox->setLayout(chargerGrid);
    auto* chargerFold = new WidgetFold(chargerBox);
    page->registerFeatureGroup(chargerFold, false);
    column->addWidget(chargerFold);

    RowLook look;
    look.editorWidth = wn;
    RowLook typeLook = look;
    // The type box spans two editor columns. The flag row is aligned left.
    typeLook.editorColumnSpan = 2;
    RowLook flagLook = look;
    flagLook.captionAlign = flagLook.editorAlign = Qt::AlignLeft;
    for (const GridRow& r : kChargerRows) {
        // Picks the look by the row's kind: ComboBox gets the type look, CheckBox the flag look,
        // and anything else the plain look.
        const PlacedRow placed = addTabRow(page, chargerGrid, r.gridRow, r.row,
                                           r.row.kind == ComboBox   ? typeLook
                                           : r.row.kind == CheckBox ? flagLook
                                                                    : look);
        // Only the charger type row is a ComboBox here, so it alone gets the charger type items.
        if (r.row.kind == ComboBox)
            for (const ChargerTypeItem& item : kChargerTypes)
                ConfigPage::addComboItem(placed.editor, ConfigPage::tr(item.text), item.value);
    }
    addChargerIdRows(page, chargerGrid);
    // The column goes into lowerRow before the caller adds the duration group to it. Both layouts
    // stay live, so later additions still appear. The stretch added next sits between this column
    // and the one the caller adds afterwards.
    lowerRow->addLayout(column);
    lowerRow->addStretch(1);
    addGridRows(page, chargerGrid, kChargerOutputRows, look);
    // Hides the base id row (widget group 0) until the charger type shows it.
    page->setWidgetGroupVisible(0, false);
    addMargenGroup(page, chargerGrid, wn);
    return chargerFold;
}

// "Discharging Parameters".
WidgetFold* addDischargingGroup(ConfigPage* page, int wn)
{
    // createParamGroup returns the fold and hands the grid back through the out parameter.
    QGridLayout* grid = nullptr;
    WidgetFold* fold = page->createParamGroup(ConfigPage::tr("Discharging Parameters"), &grid);
    RowLook look;
    look.editorWidth = wn;
    // Tip placement 1 applies to the limit row only. It is reset to 0 before the reduction row.
    look.tipPlacement = 1;
    addTabRow(page, grid, 0, kDischargeLimitRow, look);
    grid->setColumnStretch(3, 1);
    look.tipPlacement = 0;
    addTabRow(page, grid, 1, kReductionRow, look);
    return fold;
}

} // namespace

// The pictures live in this static library: register them before use.
static void initChargingResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this wrapper sits outside
    // the anonymous namespace. It must run before addChargeCurves loads the images.
    Q_INIT_RESOURCE(chargingtabs);
}

// Lays out the cell group on top and a lower row beneath it. The lower row holds column A (charger
// and durations) and column B (charging, discharging and tuning), with a stretch between them. The
// whole tab is pushed left by a trailing stretch.
SignalWindowTab* ConfigPage::createChargingTab(QWidget* parent)
{
    initChargingResources();
    auto* tab = new SignalWindowTab(parent);
    // One editor width for all lower groups, wide enough for "9999.9" plus padding.
    const int wn = QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("9999.9   "));
    RowLook look;
    look.editorWidth = wn;

    auto* leftColumn = new QVBoxLayout;
    leftColumn->addWidget(addCellChargingGroup(this, wn));

    // Charger, stage durations; charging, discharging and tuning beside them.
    auto* lowerRow = new QHBoxLayout;
    auto* columnA = new QVBoxLayout;
    addChargerGroup(this, columnA, lowerRow, wn);
    QGridLayout* durationGrid = nullptr;
    WidgetFold* durationFold = createParamGroup(tr("Charging Stage Duration Parameters"), &durationGrid);
    durationGrid->setColumnStretch(5, 2);
    addTabRows(this, durationGrid, 0, kDurationRows, look);
    // The duration fold gets stretch factor 2 against the trailing stretch of 1, so it takes most
    // of the column's spare height.
    columnA->addWidget(durationFold, 2);
    columnA->addStretch(1);

    auto* columnB = new QVBoxLayout;
    QGridLayout* chargingGrid = nullptr;
    WidgetFold* chargingFold = createParamGroup(tr("Charging parameters"), &chargingGrid);
    addTabRows(this, chargingGrid, 0, kChargingRows, look);
    chargingGrid->setColumnStretch(3, 1);
    columnB->addWidget(chargingFold);
    columnB->addWidget(addDischargingGroup(this, wn));
    columnB->addWidget(createChargingTuningGroup(wn));
    columnB->addStretch(1);

    lowerRow->addLayout(columnB);
    leftColumn->addLayout(lowerRow);
    // The trailing stretch keeps the content at the left instead of spreading it across the tab.
    auto* tabLayout = new QHBoxLayout;
    tabLayout->addLayout(leftColumn);
    tabLayout->addStretch(1);
    tab->setLayout(tabLayout);
    return tab;
}

QWidget* ConfigPage::createChargingTuningGroup(int editorWidth)
{
    auto* grid = new QGridLayout;
    auto* box = new MyGroupBox(tr("Charging Tuning Parameters"));
    auto* fold = new WidgetFold(box);
    registerFeatureGroup(fold, false);
    box->setLayout(grid);
    // Tip placement is set to 1 for every tuning row, and units are aligned left.
    RowLook look = RowLook().from(1);
    look.unitAlign = Qt::AlignLeft;
    look.editorWidth = editorWidth;
    look.tipPlacement = 1;
    addTabRows(this, grid, 0, kTuningRows, look);
    return fold;
}
