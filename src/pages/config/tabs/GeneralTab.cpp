// The General tab: broadcast periods, the battery pack and the current
// sensor with its calibration, compensation and reset actions.
#include "GeneralTab.h"

#include "ConfigPage.h"
#include "ConfigParam.h"
#include "CurrentSensorActions.h"
#include "CurrentSensorCompensation.h"
#include "MyGroupBox.h"
#include "ParamConversion.h"
#include "Communicator.h"
#include "ConfigPrompter.h"
#include "SessionMark.h"
#include "ParamIds.h"
#include "SignalWindowTab.h"
#include "TemperatureCalibrationWindow.h"
#include "TabRows.h"
#include "Tip.h"
#include "WidgetFold.h"
#include "Y5ProtocolHandler.h"
#include "canConfig.h"
#include "myRadioBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <limits>

using namespace ParamConversion;

namespace {

using paramid::CellStrings;
using paramid::DeviceCanBase;
using paramid::FlagWord0;
using paramid::PackCellCount;
using paramid::SensorCanId;
using paramid::SensorDeadzone;
using paramid::SensorSerial;
using paramid::SensorType;

// Help text shared by all three compensation windows: both calibration windows and the general
// compensation window receive it as their helpText.
const char* const kCompensationHelp =
    "Momentary current value which should be measured with external current measuring tools.<br>When compensation "
    "is applied, current sensor is recalibrated by this momentary current<br>value so that its and provided current "
    "values match.";
// Tooltip shared by the two calibrate buttons and the compensate button.
const char* const kCalibrateTip =
    "Calibrate current sensor with provided momentary current.<br>System will use this value and recalibrates its "
    "current sensor<br>so that its reading would match provided one.";

// Parameter ids of the L and H calibration values. The recalibrate lambda reads the present value
// under each id and hands the same id to runCalibration. addSensorCalibration tells the two rows
// apart by comparing with kLowCalibration.
constexpr int kLowCalibration = 0x1100;
constexpr int kHighCalibration = 0x1103;
// Item data of the third sensor type. showSensorRows and updateCurrentSensorInfo treat it as a
// combo index too. That holds only while the items carry data 0, 1 and 2 at indexes 0, 1 and 2,
// which the order of addComboItem calls keeps.
constexpr int kIvtS = 2;
// Parameter id of the reverse-direction checkbox; sendSensorSettings reads only bit 0 of its
// value.
constexpr int kSensorReverse = 0x1007;
// When this bit is set in FlagWord0, sendSensorSettings returns without sending anything.
constexpr uint32_t kAnalogSensorFlag = 0x00020000u; // BF18_USE_ANALOG_CURRENT_SENSOR
// Passed as the last argument of every sendCurrentSensorConfig call.
constexpr qint16 kSensorSettingsPeriod = 1000;

// Builds one centered block of the sensor-type tip, with the name above the picture. The name is
// decoded as UTF-8 because one name has a non-ASCII letter. The picture is a Latin-1 resource
// path.
QString sensorBlock(const char* name, const char* picture)
{
    return QStringLiteral("<div align=\"center\" style=\"font-size: 12pt;\">%1<br><img src=\"%2\"></div>")
        .arg(QString::fromUtf8(name), QString::fromLatin1(picture));
}

// Tenths of an ampere of a shown current ("10.5" -> 105); false when the
// text is not such a number.
bool tenthsOfAmpere(const QString& shown, qint64* tenths)
{
    // The text is trimmed and every point is removed, so "-3.2" becomes "-32" and toLongLong keeps
    // the sign. The result is tenths only when the text has exactly one digit after the point.
    // Both callers that build the text use QString::number(..., 'f', 1), which meets that.
    QString digits = shown.trimmed();
    digits.remove(QLatin1Char('.'));
    bool ok = false;
    *tenths = digits.toLongLong(&ok, 10);
    return ok;
}

// "Data Transmission to Display Period": left out of the firmware check.
const TabRow kBroadcastRows[] = {
    {0x0010, 0, "Active State Display Period", LineEdit, Real, 0.1, 25.5, 0, 0.1, "s", TR("In Active State:"), 0,
     TR("Display update period which defines the frequency of broadcasting <br>the parameters via RS232/USB interface "
        "and/or CAN bus.<br>Active state is when either charger is connected or<br>ignition key on IGN input PF5 is in "
        "switched on."),
     TabRow::kNotRegistered},
    {0x0111, 0, "Sleep State Display Period", LineEdit, Real, 0.1, 5000.0, 0, 0.1, "s", TR("In Sleep State:"), 0,
     TR("Display update period which defines the frequency of broadcasting<br>the parameters via RS232/USB interface "
        "and/or CAN bus.<br>Sleep state is when charger is de-activated and<br>on IGN input is in switched off."),
     TabRow::kNotRegistered},
    {0x1600, 0x00001000u, "BF13_PERIODIC_SERIAL_BROADCAST", CheckBox, Plain, -1, 1, 0, 1, nullptr,
     TR("Broadcast on RS232/USB:"), 0, TR("Broadcast the data periodically over the RS232/USB interface"),
     TabRow::kNotRegistered},
};

// "Battery Pack", rows 0 to 6. Widget group 10 is shown only for units
// that have cell modules of their own. The balancing scale is 100/255 in
// single precision: 0 decimals.
const TabRow kBatteryPackRows[] = {
    {0x000F, 0, "Cells Poll Period", LineEdit, Real, 0.1, 25.5, 0, 0.1, "s", TR("Cells Poll Period:"), 33,
     TR("Cells measurements collection target period.<br/>Note: Actual period could be longer than setting for larger "
        "battery configurations."),
     TabRow::kSameFeature, 10},
    {0x0100, 0, "Number of Cells", LineEdit, Plain, 0, 8128, 0, 1, nullptr, TR("Number of Overall Cells:"), 33,
     TR("Total number of cells in the battery pack (if the battery pack consists of several cell strings<br>connected "
        "in parallel using Kepo CAN Cell Group Modules, this parameter needs to be equal to the<br>sum of number of "
        "cells in each string). This setting allows BMS to verify if the detected number<br>of cells is correct.")},
    {0x0013, 0, "Number of Cells strings", Label, Plain, 1, 32, 0, 1, nullptr, TR("Number of Cells Strings:"), 33,
     TR("Number of cell strings connected in parallel")},
    {0x0007, 0, "Balancing Current", LineEdit, Real, 0, 100, 0, 0.392156863, "%", TR("Maximum Balancing Current:"), 33,
     TR("Maximum balancing current in % of the cell modules' balancing capability"), TabRow::kSameFeature, 10},
    {0x1608, 0x00002000u, "BF78_WIRE_BREAK_ENABLE", CheckBox, Plain, -1, 1, 0, 1, nullptr,
     TR("Enable Cell Wire Break<br>Detection:"), 145, TR("Enables detection of a broken cell measurement wire")},
    {0x1608, 0x00000800u, "BF76_LTO_SUPPORT", CheckBox, Plain, -1, 1, 0, 1, nullptr, TR("Enable LTO support:"), 160,
     TR("Check to enable LTO cells support.When enabled the<br>range of supported cell voltage switches to "
        "1.0-3.54V<br>(which is suitable for LTO cells)")},
    {0x01F5, 0, "Capacity", LineEdit, Real, 0.1, 6553.5, 0, 0.1, "Ah", TR("Capacity:"), 161,
     TR("Battery pack capacity in Ah. If the battery pack consists of several parallel strings of cells (using Kepo "
        "CAN Cell<br>Group Modules), capacity of a single string should be multiplied by the number of strings to "
        "obtain value of this<br>parameter.")},
};

// "Current Sensor", rows 0 to 3: which sensor, and the IVT-S's identity.
const TabRow kSensorChoiceRows[] = {
    {FlagWord0, kAnalogSensorFlag, "BF18_USE_ANALOG_CURRENT_SENSOR", CheckBox, Plain, -1, 1, 0, 1, nullptr,
     TR("Use Analog Inputs:"), 82, nullptr},
    {SensorType, 0, "Current Sensor Type", ComboBox, Plain, 0, 2, 0, 1, nullptr, TR("Sensor Type:"), 83, nullptr},
    {SensorSerial, 0, "Serial Number", LineEdit, Plain, 0, 4294967295.0, 0, 1, nullptr, TR("Serial Number:"), 85,
     TR("Serial number of the IVT-S sensor, read by Discover")},
    {SensorCanId, 0, "Current CAN ID", HexLineEdit, CanId13, 0, 2047, 0, 1, nullptr, TR("Current CAN ID:"), 85,
     TR("<FONT COLOR='#000000'><nobr>Current CAN ID for data transmission.</nobr><br></br><FONT "
        "COLOR='#ff0000'><nobr>NOTE: U1, U2, U3 CAN ID's are in sequence after Current CAN ID</nobr><br></br>"),
     TabRow::kSameFeature, TabRow::kNoGroup, 0, 0x7FF},
};

// Rows 4 and 5: the calibration values of the analog sensors, each with the
// window that computes it from a measured current, and the reference value
// the unit keeps beside it (one byte on the wire: its range stops at 255).
struct SensorCalibration
{
    // The calibration value's own row, placed in the grid by addSensorCalibration.
    TabRow row;
    // Caption of the button that opens this row's window.
    const char* button;
    const char* windowTitle;
    // Passed to the window as its minimum and maximum.
    int lowest; // the window's range of currents
    int highest;
    // Created with createParamWidget but never put in the grid; it has no caption, group or tip.
    TabRow reference;
};

// Placed in array order at grid rows 4 and 5. Which GeneralTabWidgets members get filled is chosen
// by the row id, not by this order.
const SensorCalibration kCalibrations[] = {
    {{kLowCalibration, 0, "Current sensor L Calibration Value", LineEdit, Plain, 0, 65000, 0, 1, nullptr,
      TR("L Calibration Value:"), 84, TR("Calibration value of the current sensor")},
     "Calibrate L value",
     "Current sensor low current value calibration",
     0,
     100,
     {0x1105, 0, "Current sensor L Ref Value", LineEdit, Plain, 0, 255, 0, 1, nullptr, nullptr, 0, nullptr}},
    {{kHighCalibration, 0, "Current sensor H Calibration Value", LineEdit, Plain, 0, 65000, 0, 1, nullptr,
      TR("H  Calibration Value:"), 84, TR("Calibration value of the current sensor")},
     "Calibrate H value",
     "Current sensor high current value calibration",
     100,
     1500,
     {0x1002, 0, "Current sensor H Ref Value", LineEdit, Plain, 0, 255, 0, 1, nullptr, nullptr, 0, nullptr}},
};

// Rows 6 and 7.
const TabRow kSensorTuningRows[] = {
    {SensorDeadzone, 0, "Current sensor Deadzone", LineEdit, Real, 0.0, 2.55, 0, 0.01, "A", TR("Deadzone:"), 84,
     TR("Dead zone current of the sensor reading to improve 0 value stability.<br>Use small values in range up to "
        "~1.0A.")},
    {kSensorReverse, 0, "Current sensor Direction Reverse", CheckBox, Plain, -1, 1, 0, 1, nullptr,
     TR("Reverse Direction:"), 84,
     TR("Reverses the direction of current sensor.<br>Use this setting to ensure that positive current value is when "
        "charging<br>and negative current value is when discharging.")},
};

// Serial or CAN communication with the cell modules: one bit of the first
// flag word.
void addCommunicationType(ConfigPage* page, QGridLayout* grid)
{
    // One radio box inside a group box, placed under the battery pack rows.
    auto* commBox = new QGroupBox(QStringLiteral("Communication type:"));
    commBox->setObjectName(QStringLiteral("not_bold"));
    auto* commGrid = new QGridLayout(commBox);
    ConfigParam* param = nullptr;
    auto* radio = static_cast<myRadioBox*>(
        page->createParamWidget("BF17_USE_SERIAL_CELLS_COMM", RadioBox, 0x1600, Plain, -1, 1, 0, 1, &param, 0));
    // When no ConfigParam comes back, the mask stays unset.
    if (param)
        param->bitMask = 0x00010000u;
    if (radio) {
        radio->addOption(QStringLiteral("Serial"), 0);
        radio->addOption(QStringLiteral("CAN"), 1);
        commGrid->addWidget(radio, 0, 0);
        // The radio and its box both go into widget group 10 and get the same feature
        // registration, so they show and hide with the other group-10 rows.
        page->addToWidgetGroup(radio, 10);
        page->registerFeatureWidget(radio, 0, 1);
    }
    page->addToWidgetGroup(commBox, 10);
    page->registerFeatureWidget(commBox, 0, 1);
    // Row 7, spanning columns 1 to 3, follows the seven pack rows 0 to 6.
    grid->addWidget(commBox, 7, 1, 1, 3);
}

// The battery pack's actions, rows 8 to 10.
void addPackButtons(ConfigPage* page, GeneralTabWidgets* g, QGridLayout* grid)
{
    // The three buttons take rows 8, 9 and 10, spanning columns 1 to 3.
    g->calibrateCellsButton = new QPushButton(ConfigPage::tr("Calibrate Cells Temperature ..."));
    new Tip(g->calibrateCellsButton,
            ConfigPage::tr("Sends the calibration command to cell modules to set the temperature value<br>(NOTE: This "
                           "is not applicable to HXTMs)"),
            0, 200, 10000, 0);
    QObject::connect(g->calibrateCellsButton, &QPushButton::clicked, page, &ConfigPage::slotCalibratePressed);
    g->calibrateExternalButton = new QPushButton(ConfigPage::tr("Calibrate External Temperature ..."));
    new Tip(g->calibrateExternalButton, ConfigPage::tr("Recalibrates temperature curve of external thermistor"), 3, 200,
            10000, 0);
    QObject::connect(g->calibrateExternalButton, &QPushButton::clicked, page,
                     [page] { page->temperatureCalibrationWindow()->openWindow(); });
    g->batteryIdButton = new QPushButton(ConfigPage::tr("Set Battery ID ..."));
    new Tip(g->batteryIdButton, ConfigPage::tr("Sets the battery identification text of the BMS"), 0, 200, 10000, 0);
    QObject::connect(g->batteryIdButton, &QPushButton::clicked, page, &ConfigPage::slotSetBatteryIdPressed);
    // Only the two temperature buttons join group 10. The battery id button stays visible for
    // every unit, subject to its own feature 159.
    page->addToWidgetGroup(g->calibrateCellsButton, 10);
    page->addToWidgetGroup(g->calibrateExternalButton, 10);
    page->registerFeatureWidget(g->calibrateCellsButton, 33, 0);
    page->registerFeatureWidget(g->calibrateExternalButton, 34, 0);
    page->registerFeatureWidget(g->batteryIdButton, 159, 0);
    grid->addWidget(g->calibrateCellsButton, 8, 1, 1, 3);
    grid->addWidget(g->calibrateExternalButton, 9, 1, 1, 3);
    grid->addWidget(g->batteryIdButton, 10, 1, 1, 3);
    // All three buttons join actionButtons. Only the battery id button also joins
    // editingActionButtons.
    page->actionButtons << g->calibrateCellsButton << g->calibrateExternalButton << g->batteryIdButton;
    page->editingActionButtons << g->batteryIdButton;
}

// Every widget of the current sensor group is registered and aligned left;
// the numeric editors are as wide as the serial number needs.
RowLook sensorLook()
{
    RowLook look;
    look.captionAlign = look.editorAlign = look.unitAlign = Qt::AlignLeft;
    // The editor width is the pixel width of "99999999.9 " in the application font, so a long
    // serial number fits.
    look.editorWidth = QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("99999999.9 "));
    return look;
}

// Rows 0 to 3; the type's list and tip follow the firmware (see
// updateCurrentSensorInfo).
void addSensorChoice(ConfigPage* page, GeneralTabWidgets* g, QGridLayout* grid)
{
    const RowLook look = sensorLook();
    RowLook typeLook = look;
    // The type combo spans two columns and is right-aligned. Every other row uses the plain look.
    typeLook.editorColumnSpan = 2;
    typeLook.editorAlign = Qt::AlignRight;
    int row = 0;
    for (const TabRow& r : kSensorChoiceRows) {
        // row++ places the four rows at 0 to 3 in array order. Each static_cast below relies on
        // the widget kind given in that row, such as CheckBox for FlagWord0.
        const PlacedRow placed = addTabRow(page, grid, row++, r, r.id == SensorType ? typeLook : look);
        switch (r.id) {
        case FlagWord0:
            g->analogInputsCheck = static_cast<QCheckBox*>(placed.editor);
            // The page keeps the same checkbox; slotResetZeroCurrentPressed reads it through
            // general.
            page->analogCurrentSensorBox = g->analogInputsCheck;
            break;
        case SensorType:
            g->sensorTypeCombo = static_cast<QComboBox*>(placed.editor);
            // Only types 0 and 1 are added here. offerSensorTypes adds or removes type kIvtS per
            // unit at each sensor-type refresh.
            ConfigPage::addComboItem(g->sensorTypeCombo, QStringLiteral("KEPO RV430/RV432 Current Sensor"), 0);
            ConfigPage::addComboItem(g->sensorTypeCombo, QStringLiteral("KEPO RV440 Current Sensor"), 1);
            // activated fires only on user choice in Qt. updateCurrentSensorInfo emits it itself
            // after setting the index, so showSensorRows runs in both cases.
            QObject::connect(g->sensorTypeCombo, QOverload<int>::of(&QComboBox::activated), g,
                             &GeneralTabWidgets::showSensorRows);
            break;
        case SensorSerial:
            g->serialEditor = static_cast<QLineEdit*>(placed.editor);
            g->serialCaption = placed.caption;
            break;
        case SensorCanId:
            g->canIdEditor = static_cast<QLineEdit*>(placed.editor);
            g->canIdCaption = placed.caption;
            break;
        }
    }
}

// Rows 4 to 7.
void addSensorCalibration(ConfigPage* page, GeneralTabWidgets* g, QGridLayout* grid)
{
    const RowLook look = sensorLook();
    // Calibration rows start at 4, right after the four choice rows.
    int row = 4;
    for (const SensorCalibration& c : kCalibrations) {
        const PlacedRow placed = addTabRow(page, grid, row, c.row, look);
        auto* button = new QPushButton(QString::fromLatin1(c.button));
        new Tip(button, QString::fromLatin1(kCalibrateTip), 3, 200, 10000, 0);
        page->registerFeatureWidget(button, c.row.feature, 0);
        // The calibrate button sits in column 2 of its calibration row.
        grid->addWidget(button, row, 2, Qt::AlignLeft);
        // Each window is made without a parent, so GeneralTabWidgets' destructor deletes it.
        auto* window = new CurrentSensorCompensation(QStringLiteral("Calibrate"), QString::fromLatin1(c.windowTitle),
                                                     QString::fromLatin1(kCompensationHelp), c.lowest, c.highest);
        const TabRow& ref = c.reference;
        // The widget that comes back is not kept or placed. The reference value is still created
        // as a page parameter.
        page->createParamWidget(ref.name, ref.kind, ref.id, ref.valueType, ref.minimum, ref.maximum, ref.offset,
                                ref.scale, nullptr, ref.feature);
        // The conditional lvalues send each widget to the low or high members by row id.
        const bool low = c.row.id == kLowCalibration;
        (low ? g->lowCaption : g->highCaption) = placed.caption;
        (low ? g->lowEditor : g->highEditor) = placed.editor;
        (low ? g->lowButton : g->highButton) = button;
        (low ? g->lowWindow : g->highWindow) = window;
        ++row;
    }
    // The dead zone and reverse rows follow at 6 and 7.
    addTabRows(page, grid, row, kSensorTuningRows, look);
}

// Rows 8 to 10: the sensor's actions.
void addSensorButtons(ConfigPage* page, GeneralTabWidgets* g, QGridLayout* grid)
{
    g->resetZeroButton = new QPushButton(ConfigPage::tr("Reset Current to 0"));
    new Tip(g->resetZeroButton,
            ConfigPage::tr("Resets current sensor to zero which compensates for surrounding magnetic fields"), 1, 200,
            10000, 0);
    page->registerFeatureWidget(g->resetZeroButton, 84, 0);
    // Reset, compensate and discover sit in column 0 of rows 8 to 10; commit sits in column 2 of
    // row 10.
    grid->addWidget(g->resetZeroButton, 8, 0, 1, 3);
    QObject::connect(g->resetZeroButton, &QPushButton::clicked, page, &ConfigPage::slotResetZeroCurrentPressed);

    g->compensateButton = new QPushButton(QStringLiteral("Compensate current.."));
    new Tip(g->compensateButton, QString::fromLatin1(kCalibrateTip), 3, 200, 10000, 0);
    page->registerFeatureWidget(g->compensateButton, 107, 0);
    grid->addWidget(g->compensateButton, 9, 0, 1, 3);
    // The range -1500 to 1500 accepts either current direction, unlike the calibration windows,
    // which allow 0 to 100 and 100 to 1500.
    g->compensationWindow =
        new CurrentSensorCompensation(QStringLiteral("Compensate"), QStringLiteral("Current compensation"),
                                      QString::fromLatin1(kCompensationHelp), -1500, 1500);

    g->discoverButton = new QPushButton(ConfigPage::tr("Discover"));
    new Tip(g->discoverButton,
            ConfigPage::tr("<FONT COLOR='#000000'><nobr>Discover connected Current CAN sensor.</nobr><br></br><FONT "
                           "COLOR='#ff0000'><nobr>Default CAN speed for new sensors is 500kbps</nobr><br></br>"),
            1, 200, 10000, 0);
    page->registerFeatureWidget(g->discoverButton, 85, 0);
    grid->addWidget(g->discoverButton, 10, 0, Qt::AlignLeft);
    g->commitButton = new QPushButton(ConfigPage::tr("Commit"));
    new Tip(g->commitButton, ConfigPage::tr("Commit current parameters to Current sensor"), 1, 200, 10000, 0);
    page->registerFeatureWidget(g->commitButton, 85, 0);
    grid->addWidget(g->commitButton, 10, 2, Qt::AlignLeft);
    // sensorActions must exist before the discover and commit buttons are connected to its slots.
    g->sensorActions = new CurrentSensorActions(page, g);
    QObject::connect(g->discoverButton, &QPushButton::clicked, g->sensorActions,
                     &CurrentSensorActions::slotISADiscoverPressed);
    QObject::connect(g->commitButton, &QPushButton::clicked, g->sensorActions,
                     &CurrentSensorActions::slotISAConfigCommitPressed);
}

// Why the sensor cannot be calibrated so that its reading matches the
// entered current, or empty with the new calibration value in *result.
QString calibrationProblem(const ConfigParamSlot* slot, qint64 calibration, float current, const QString& shown,
                           qint64* result)
{
    qint64 entered = 0;
    qint64 reading = 0;
    // The current is first rounded to one decimal, so 12.04 gives "12.0" and then 120 tenths.
    tenthsOfAmpere(QString::number(double(current), 'f', 1), &entered);
    // The checks run in a fixed order: unread value, zero entry, zero or unreadable reading,
    // opposite signs. Only the first failure is reported.
    if (!slot || !slot->valid)
        return ConfigPage::tr("The calibration value has not been read from the BMS yet.");
    if (entered == 0)
        return ConfigPage::tr("The entered current is zero: the sensor cannot be calibrated against it.");
    // The shown reading must also have exactly one decimal digit for tenthsOfAmpere to give
    // tenths.
    if (!tenthsOfAmpere(shown, &reading) || reading == 0)
        return ConfigPage::tr("The current reading is zero or unknown: the sensor cannot be calibrated against it.");
    // Requiring equal signs keeps the ratio entered/reading positive, for example -120 with -100.
    if ((reading < 0) != (entered < 0))
        return ConfigPage::tr("The entered current and the current reading have opposite directions.");
    *result = calibration * entered / reading;
    // A calibration value of 0 silences the sensor for good: every later
    // reading, and so every later calibration, is 0.
    if (*result < 1 || *result > 65000)
        return ConfigPage::tr("The new calibration value %1 is outside the range 1 to 65000.").arg(*result);
    // An empty string means success, and *result then holds the value to send.
    return QString();
}

// A new serial read from the sensor; false when the editor holds no number.
bool takeSensorSerial(GeneralTabWidgets* g, CurrentSensorService* sensor)
{
    bool ok = false;
    // When parsing fails, updateCurrentSensorInfo returns before any later step for this update.
    const quint32 serial = g->serialEditor->text().toUInt(&ok, 10);
    if (!ok) {
        std::printf("Current sensor serial number \"%s\" is not a number\n", qPrintable(g->serialEditor->text()));
        return false;
    }
    // Without a sensor service, a valid number is still accepted and nothing is recorded.
    if (sensor) {
        sensor->setSensorSerial(serial);
        sensor->setPendingChange();
    }
    return true;
}

// The CAN id the unit holds for the sensor; false when the editor holds no
// number. An id other than the sensor's is waiting to be committed to it:
// only a user who may edit gets the button.
bool takeSensorCanId(GeneralTabWidgets* g, CurrentSensorService* sensor, bool mayEdit)
{
    QString text = g->canIdEditor->text();
    // Every x or X is removed, so "0x1A0" becomes "01A0" and parses as hex 0x1A0 = 416.
    text.remove(QLatin1Char('x')).remove(QLatin1Char('X'));
    bool ok = false;
    const quint16 canId = text.toUShort(&ok, 16);
    if (!ok) {
        std::printf("Current sensor CAN id \"%s\" is not a number\n", qPrintable(g->canIdEditor->text()));
        return false;
    }
    // Only a differing id marks a pending change. Commit is then enabled only for a connected user
    // allowed to edit. A matching id, or a missing service, disables commit.
    if (sensor && sensor->baseCanId() != canId) {
        g->commitButton->setEnabled(mayEdit);
        sensor->setBaseCanId(canId);
        sensor->setPendingChange();
    } else {
        g->commitButton->setEnabled(false);
    }
    return true;
}

// The sensor takes its dead zone and direction once the unit has reported
// them after the load, unless the current is read from analog inputs: once
// per link session and run of the unit, and again when they change. The
// editors' refreshes (a login, the unit's level) are no reason to send it.
void sendSensorSettings(const ConfigPage* page, GeneralTabWidgets* g)
{
    // Each guard must pass before anything is sent: configuration loaded, CAN and protocol
    // services present, and the base, dead zone and reverse values all read. A set analog flag
    // also stops the send.
    const ConfigParamSlot* base = page->paramSlot(DeviceCanBase);
    const ConfigParamSlot* deadzone = page->paramSlot(SensorDeadzone);
    const ConfigParamSlot* reverse = page->paramSlot(kSensorReverse);
    canConfig* can = page->canService();
    Y5ProtocolHandler* handler = page->protocolHandler();
    if (!page->configurationLoaded || !can || !handler || !base || !base->valid || !deadzone || !deadzone->valid
        || !reverse || !reverse->valid || (page->paramValue(FlagWord0) & kAnalogSensorFlag))
        return;
    // Only the low 16 bits of the unit's CAN base are sent.
    const quint32 id = page->paramValue(DeviceCanBase) & 0xFFFF;
    const bool extended = page->extendedIdBox && page->extendedIdBox->isChecked();
    const quint8 zone = quint8(page->paramValue(SensorDeadzone) & 0xFF);
    const bool reversed = page->paramValue(kSensorReverse) & 1;
    // The fingerprint joins the values with the link session and the unit's restart count, for
    // example "256,0,10,1,3,0". A new session or a restart changes it and forces a resend; a
    // repeat with equal values sends nothing.
    const QString settings = QStringLiteral("%1,%2,%3,%4,%5,%6")
                                 .arg(id)
                                 .arg(extended)
                                 .arg(zone)
                                 .arg(reversed)
                                 .arg(handler->linkSession())
                                 .arg(handler->unitRestarts());
    if (settings == g->sentSensorSettings)
        return;
    // The fingerprint is stored before the send, so a send that fails is not retried until some
    // value in it changes.
    g->sentSensorSettings = settings;
    can->sendCurrentSensorConfig(id, extended, zone, reversed, kSensorSettingsPeriod);
}

// The sensor types the linked unit's firmware knows, in the list and in one
// tip (made at the first refresh); returns the type to show, and sets
// *showEstimate when the IVT-S estimates the state of health. The list
// follows each unit: an IVT-S offered for an earlier unit would be written
// to one whose firmware has no such sensor.
int offerSensorTypes(GeneralTabWidgets* g, int type, bool ivtSupported, bool* showEstimate)
{
    QComboBox* combo = g->sensorTypeCombo;
    // The tip is created once on the combo; later calls only replace its text.
    auto setSensorTypeTip = [g, combo](const QString& text) {
        if (g->sensorTypeTip)
            g->sensorTypeTip->setText(text);
        else
            g->sensorTypeTip = new Tip(combo, text, 1, 200, 10000, 0);
    };
    const int ivtIndex = combo->findData(kIvtS);
    // The list and tip are rebuilt when the list holds at most the two fixed types, or when the
    // third type's presence disagrees with what this firmware supports.
    if (combo->count() <= 2 || ivtSupported != (ivtIndex >= 0)) {
        const QString two = sensorBlock("KEPO RV430/RV432 Current Sensor", ":/images/cs_gen1.png") + "<br>"
                            + sensorBlock("KEPO RV440 Current Sensor", ":/images/cs_gen2.png");
        if (ivtSupported) {
            setSensorTypeTip("There are 3 types of current sensors:<br><br>" + two + "<br>"
                             + sensorBlock("IsabellenHütte IVT-S", ":/images/cs_ISAScale_IVT-S.png"));
            // The third type is appended after data 0 and 1, so its index is 2, equal to kIvtS.
            if (ivtIndex < 0)
                ConfigPage::addComboItem(combo, QStringLiteral("Isabellenhütte IVT-S"), kIvtS);
        } else {
            setSensorTypeTip("There are 2 types of current sensors:<br><br>" + two);
            if (ivtIndex >= 0)
                combo->removeItem(ivtIndex);
        }
    }
    // A stored kIvtS on firmware without it is shown as type 0, and the state-of-health estimate
    // is still requested.
    if (!ivtSupported && type == kIvtS) {
        type = 0;
        *showEstimate = true;
    }
    if (type == kIvtS) {
        // Commit starts disabled for kIvtS. takeSensorCanId enables it when the unit's CAN id
        // differs from the sensor's.
        g->commitButton->setEnabled(false);
        *showEstimate = true;
    }
    // The caller uses the returned type directly as the combo index.
    return type;
}

} // namespace

GeneralTabWidgets::~GeneralTabWidgets()
{
    // The three windows have no parent, so nothing else deletes them.
    delete lowWindow;
    delete highWindow;
    delete compensationWindow;
}

void GeneralTabWidgets::closeCompensationWindows()
{
    // The null check allows this call before createCurrentSensorGroup has made the windows.
    for (CurrentSensorCompensation* w : {lowWindow, highWindow, compensationWindow})
        if (w)
            w->hide();
}

void GeneralTabWidgets::showSensorRows(int index)
{
    // The index is compared with kIvtS as data, which holds because index equals data.
    const bool ivt = index == kIvtS;
    // The identity rows, discover and commit show only for kIvtS. These widgets are not
    // null-checked, so createCurrentSensorGroup must have run first.
    for (QWidget* w : {static_cast<QWidget*>(commitButton), static_cast<QWidget*>(discoverButton),
                       static_cast<QWidget*>(serialEditor), static_cast<QWidget*>(serialCaption),
                       static_cast<QWidget*>(canIdCaption), static_cast<QWidget*>(canIdEditor)})
        w->setVisible(ivt);
    // The analog calibration rows and their buttons show for every other type.
    for (QWidget* w : {static_cast<QWidget*>(lowCaption), lowEditor, static_cast<QWidget*>(lowButton),
                       static_cast<QWidget*>(highCaption), highEditor, static_cast<QWidget*>(highButton)})
        w->setVisible(!ivt);
}

SignalWindowTab* ConfigPage::createGeneralTab(QWidget* parent)
{
    // general is made once and reused if the tab is built again. createCurrentSensorGroup relies
    // on it existing.
    if (!general)
        general = new GeneralTabWidgets(this);
    auto* tab = new SignalWindowTab(parent);
    auto* tabLayout = new QHBoxLayout;
    // Both left-hand groups get the pixel width of "9999999.9  " as their editor width.
    const int w = QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("9999999.9  "));

    auto* left = new QVBoxLayout;
    general->dateTimeButton = new QPushButton(tr("Set Date and Time of BMS..."));
    new Tip(general->dateTimeButton, tr("Sets the date and time of BMS internal clock."), 1, 200, 10000, 0);
    connect(general->dateTimeButton, &QPushButton::clicked, this, &ConfigPage::slotSetDateTimePressed);
    actionButtons << general->dateTimeButton;
    left->addWidget(general->dateTimeButton);
    left->addWidget(new WidgetFold(createBroadcastPeriodGroup(w)));
    left->addWidget(new WidgetFold(createBatteryPackGroup(w)));
    left->addStretch(1);
    tabLayout->addLayout(left);

    auto* right = new QVBoxLayout;
    right->addWidget(new WidgetFold(createCurrentSensorGroup()));
    right->addStretch(1);
    tabLayout->addLayout(right);
    // The trailing stretch keeps both columns packed to the left.
    tabLayout->addStretch(1);
    tab->setLayout(tabLayout);
    return tab;
}

QGroupBox* ConfigPage::createBroadcastPeriodGroup(int editorWidth)
{
    auto* box = new MyGroupBox(tr("Data Transmission to Display Period"));
    auto* grid = new QGridLayout(box);
    // Column 0 takes the spare width; column 1 is at least the editor width.
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(1, editorWidth);
    RowLook look;
    look.captionAlign = look.editorAlign = look.unitAlign = Qt::AlignLeft;
    addTabRows(this, grid, 0, kBroadcastRows, look);
    return box;
}

QGroupBox* ConfigPage::createBatteryPackGroup(int editorWidth)
{
    auto* box = new MyGroupBox(tr("Battery Pack"));
    registerFeatureGroup(box, false);
    auto* grid = new QGridLayout(box);
    RowLook look = RowLook().from(1);
    look.editorWidth = editorWidth;
    int row = 0;
    for (const TabRow& r : kBatteryPackRows) {
        const PlacedRow placed = addTabRow(this, grid, row++, r, look);
        // The cell count editor and cell strings label are kept by row id for later use.
        if (r.id == PackCellCount)
            general->cellCountEditor = placed.editor;
        if (r.id == CellStrings)
            general->cellStringsLabel = static_cast<QLabel*>(placed.editor);
    }
    // The communication type and the pack buttons take rows 7 to 10, so they come after the seven
    // pack rows.
    addCommunicationType(this, grid);
    addPackButtons(this, general, grid);
    return box;
}

QGroupBox* ConfigPage::createCurrentSensorGroup()
{
    // general must already exist; createGeneralTab creates it before calling this.
    GeneralTabWidgets* g = general;
    auto* box = new MyGroupBox(tr("Current Sensor"));
    auto* grid = new QGridLayout(box);
    grid->setColumnStretch(2, 1);
    addSensorChoice(this, g, grid);
    addSensorCalibration(this, g, grid);
    addSensorButtons(this, g, grid);

    // Opening and applying the three windows.
    connect(g->lowButton, &QPushButton::clicked, g->lowWindow, &CurrentSensorCompensation::open);
    // Each button opens its own window without resetting the others.
    connect(g->highButton, &QPushButton::clicked, g->highWindow, &CurrentSensorCompensation::open);
    connect(g->compensateButton, &QPushButton::clicked, g->compensationWindow, &CurrentSensorCompensation::open);
    // The same check serves both calibrations; only the parameter id differs.
    auto recalibrate = [this](int id, float current) {
        GeneralTabWidgets* gw = general;
        qint64 result = 0;
        // The stored value is read as signed 32-bit and widened to 64-bit, so calibration*entered
        // cannot overflow: 65000*15000 fits easily.
        const QString problem = calibrationProblem(paramSlot(id), qint64(int32_t(getParamValue(id))), current,
                                                   gw->shownCurrent ? gw->shownCurrent() : QString(), &result);
        if (!problem.isEmpty()) {
            QMessageBox box(QMessageBox::Warning, tr("Current sensor calibration"),
                            problem + tr("<br>Nothing was sent."), QMessageBox::Ok);
            // The warning is modal, and nothing is sent after it.
            runModalBox(&box);
            return;
        }
        // result lies between 1 and 65000 here, so the quint32 conversion loses nothing.
        gw->sensorActions->runCalibration(id, quint32(result));
    };
    connect(g->lowWindow, &CurrentSensorCompensation::ApplyCompensation, this,
            [recalibrate](float x) { recalibrate(kLowCalibration, x); });
    connect(g->highWindow, &CurrentSensorCompensation::ApplyCompensation, this,
            [recalibrate](float x) { recalibrate(kHighCalibration, x); });
    connect(g->compensationWindow, &CurrentSensorCompensation::ApplyCompensation, this, [g](float x) {
        qint64 tenths = 0;
        // The compensation current is sent as signed tenths without any range check here: -12.34
        // gives "-12.3" and then -123.
        tenthsOfAmpere(QString::number(double(x), 'f', 1), &tenths);
        g->sensorActions->runCompensation(tenths);
    });

    actionButtons << g->resetZeroButton << g->compensateButton << g->commitButton << g->discoverButton;
    editingActionButtons << g->commitButton << g->discoverButton;
    // Before any sensor type is read, rows are shown for the combo's initial index.
    g->showSensorRows(g->sensorTypeCombo->currentIndex());
    return box;
}

void ConfigPage::updateCurrentSensorInfo(ConfigParam* param, uint32_t value, const QString& version)
{
    GeneralTabWidgets* g = general;
    // Updates that arrive before the tab exists, or for a parameter without a slot, are ignored.
    if (!g || !param || !param->slot)
        return;
    const int id = param->slot->id;
    // The serial comes from the sensor through discovery, never typed.
    g->serialEditor->setEnabled(false);
    CurrentSensorService* sensor = g->sensorActions ? g->sensorActions->service() : nullptr;
    if (id == SensorSerial && !takeSensorSerial(g, sensor))
        return;
    // A value still on its way to the unit is judged when the unit echoes it.
    if (id == SensorCanId && !param->slot->pending
        && !takeSensorCanId(g, sensor, isConnected() && isEditingAllowed(version)))
        return;
    // Dead zone and reverse updates try a send; the fingerprint in sendSensorSettings drops
    // repeats.
    if (id == kSensorReverse || id == SensorDeadzone)
        sendSensorSettings(this, g);
    if (id != SensorType)
        return;
    QComboBox* combo = g->sensorTypeCombo;
    bool showEstimate = false;
    // An unread slot falls back to the type already shown. Feature 85 decides whether the third
    // type is offered.
    const int type = offerSensorTypes(g, param->slot->valid ? int(value) : combo->currentData().toInt(),
                                      featureSupported(85, version), &showEstimate);
    if (showEstimate) {
        // Both the state-of-health callback and the estimator combo are optional.
        if (m_showSoh)
            m_showSoh(true);
        if (socEstimatorCombo)
            socEstimatorCombo->setVisible(true);
    }
    combo->setCurrentIndex(type);
    // setCurrentIndex does not emit activated, so it is emitted by hand to run showSensorRows.
    emit combo->activated(type);
    combo->repaint();
}

void ConfigPage::slotResetZeroCurrentPressed()
{
    // Charging does not stop the reset; the user is only told.
    if (isChargingCheckActive())
        showChargingWarning();
    // The RC1 sentence always goes to the unit, even during charging.
    sendSentence(QStringLiteral("RC1,"), QString(), 20, 200);
    GeneralTabWidgets* g = general;
    canConfig* can = canService();
    // The CAN sensor is not reset with analog inputs or without a CAN service. A missing general
    // does not stop the reset.
    if ((g && g->analogInputsCheck->isChecked()) || !can)
        return;
    // The CAN current sensor is reset as well.
    quint16 base = 0;
    // currentSensorBase gets the message untranslated (QT_TR_NOOP only marks it) and fills base
    // only on success.
    if (!currentSensorBase(&base, QT_TR_NOOP("The current sensor's CAN base id is not valid: its current was not "
                                             "reset to 0.")))
        return;
    can->sendCurrentSensorZero(base, extendedIdBox && extendedIdBox->isChecked());
}

void ConfigPage::slotSetBatteryIdPressed()
{
    if (refuseWhileUpdating())
        return;
    GeneralTabWidgets* g = general;
    // The mark is taken before the dialog. answerHolds then decides whether the answer still
    // applies to the same session.
    const SessionMark asked(protocolHandler());
    // The loop asks again after each rejected entry, until the entry is sent or the dialog is
    // cancelled.
    for (;;) {
        bool ok = false;
        // The askBatteryId hook, when set, replaces the standard input dialog.
        const QString text = g && g->askBatteryId
                                 ? g->askBatteryId(this, &ok)
                                 : QInputDialog::getText(this, tr("Battery ID"), tr("Battery Id:"), QLineEdit::Normal,
                                                         QString(), &ok);
        if (!ok || !answerHolds(asked))
            return;
        // Access level 2 may always set the id. Level 1 needs the communicator in config mode.
        const bool levelAllows =
            accessLevel == 2 || (accessLevel == 1 && communicator() && communicator()->isConfigModeActive());
        // A comma or a control character would break the sentence apart.
        bool printable = true;
        for (const QChar c : text)
            printable = printable && c != QLatin1Char(',') && c.isPrint();
        // The id must be 1 to 16 characters, printable and free of commas. A good entry with too
        // low a level gets the same message, which mentions the login.
        if (!text.isEmpty() && text.size() <= 16 && printable && levelAllows) {
            // For example, "PACK7" is sent as sentence ID1 with the argument ",PACK7".
            sendSentence(QStringLiteral("ID1"), QLatin1Char(',') + text, 20, 200);
            return;
        }
        prompter()->showMessage(
            tr("\"Battery ID\" must be between 1 and 16 characters long.<br/>NOTE: To set \"Battery ID\" mandatory "
               "login with the second-level password <br/>")
            + (printable ? QString() : tr("<br/>It must not contain commas or control characters.")));
    }
}
