// The CAN tab: the control unit's own CAN settings.
#include "ConfigPage.h"

#include "ConfigParam.h"
#include "MyGroupBox.h"
#include "ParamConversion.h"
#include "ParamIds.h"
#include "SignalWindowTab.h"
#include "TabRows.h"
#include "Tip.h"
#include "TypedEntry.h"
#include "WidgetFold.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>

using namespace ParamConversion;

namespace {

// Words with one enable flag per bit.
using paramid::FlagWord0;
using paramid::FlagWord1;
using paramid::FlagWord2;

// Marks a row tied to no feature in the rows' feature position; most of the bus flag rows use it,
// while the TM4 flag uses feature 1 and the master/slave flags use 7.
constexpr int kNoFeature = -1;
// Read with the unit's basic parameters: every unit has its CAN1 speed and
// its own CAN id base, and the device actions depend on both.
constexpr int kUnitBasics = 33;

// Shared by the CAN1 and CAN2 speed rows. QT_TRANSLATE_NOOP only registers the text under the
// ConfigPage context for translation; here it stays a plain untranslated char pointer.
const char* const kSpeedTip = QT_TRANSLATE_NOOP(
    "ConfigPage",
    "Bit rate of the CAN interface.<br><font color=\"red\">NOTE: Requires BMS restart to take effect.<br>"
    "Before changing the CAN speed, all Kepo CAN devices must be connected to the bus and configured.<br>"
    "Default CAN speed of Kepo CAN devices is 250 kbps.</font>");

// The speed boxes hold a speed code; 1 Mbps is code 0.
void addSpeedItems(QWidget* box)
{
    // The texts run from slowest to fastest while the codes run the other way. Item i gets code 5
    // - i, so 50 kbps is code 5, 250 kbps is code 3 and 1 Mbps is code 0.
    const char* texts[] = {"50 kbps", "125 kbps", "250 kbps", "500 kbps", "800 kbps", "1 Mbps"};
    // The bound of 6 must match the number of texts above, or the loop reads past the array.
    for (int i = 0; i < 6; ++i)
        ConfigPage::addComboItem(box, ConfigPage::tr(texts[i]), 5 - i);
}

// Interface boxes store 0 for CAN1 and 1 for CAN2 as their item values.
void addInterfaceItems(QWidget* box)
{
    ConfigPage::addComboItem(box, ConfigPage::tr("CAN1"), 0);
    ConfigPage::addComboItem(box, ConfigPage::tr("CAN2"), 1);
}

// "BMS CAN Bus Parameters".
const TabRow kBusRows[] = {
    {FlagWord0, 0x00000200, "ENABLE_CAN", CheckBox, Plain, -1, 1, 0, 1, nullptr, "Enable CAN:", kNoFeature,
     "Enables CAN interface for transmission and reception.<br>NOTE: Requires BMS restart to take effect.", 0},
    {0x0C02, 0, "CAN speed", ComboBox, Plain, 0, 6, 0, 1, nullptr, "CAN1 Speed:", kUnitBasics, kSpeedTip,
     TabRow::kNotRegistered},
    {0x0C95, 0, "CAN2 Speed", ComboBox, Plain, 0, 6, 0, 1, nullptr, "CAN2 Speed:", 113, kSpeedTip},
    {FlagWord0, 0x00000400, "BF11_PERIODIC_CAN_BROADCAST", CheckBox, Plain, -1, 1, 0, 1, nullptr,
     "Periodic Data Broadcast:", kNoFeature, "Enables periodic broadcast of the BMS data on CAN.",
     TabRow::kNotRegistered},
    {0x0C8C, 0, "CAN Broadcast Period", LineEdit, Real, 0.1, 25.5, 0, 0.1, "s", "CAN Broadcast Period:", 112,
     "Period of the CAN data broadcast in seconds.", TabRow::kNotRegistered},
    {FlagWord0, 0x00080000, "BF20_BROADCAST_INDIVIDUAL_CELLS", CheckBox, Plain, -1, 1, 0, 1, nullptr,
     "Broadcast Each Cell Value:", kNoFeature,
     "Enables broadcasting of each cell values along with overall status.\nNOTE: Use with caution as it may "
     "increase system load on bigger battery systems.",
     TabRow::kNotRegistered},
    {FlagWord1, 0x00000400, "BF43_BROADCAST_TM4_NEURO_MESSAGES", CheckBox, Plain, -1, 1, 0, 1, nullptr,
     "Broadcast TM4 NEURO Messages:", 1, nullptr},
    {FlagWord0, 0x00000800, "BF12_USE_EXTENDED_CAN_IDS", CheckBox, Plain, -1, 1, 0, 1, nullptr, "Use Extended 29bit ID:",
     kNoFeature, "Check to use extended 29 bit CAN ids instead of basic 11 bit ids.", TabRow::kNotRegistered},
    {FlagWord0, 0x00004000, "BF15_CAN_TRANSPARENT", CheckBox, Plain, -1, 1, 0, 1, nullptr,
     "Send to RS232/USB:", kNoFeature,
     "Enables the transmission of received CAN messages to corresponding serial interface sentences \"CN1...\" "
     "(see manual for format).",
     TabRow::kNotRegistered},
    {FlagWord2, 0x00000020, "BF70_ONLY_MS_CAN_MESSAGES", CheckBox, Plain, -1, 1, 0, 1, nullptr, "Only M/S messages",
     kNoFeature,
     "Disables CN1 message retransmission except for Master/Slave<br>status messages (when \"Send to "
     "RS232/USB:\" is checked).",
     TabRow::kNotRegistered},
    {0x0D00, 0, "BMS CAN ID Base", HexLineEdit, CanId13, 0, 8191, 0, 1, nullptr, "CAN ID Base:", kUnitBasics,
     "CAN ID Base address in HEX.<br>For extended 29 bit ID it represents upper 13 bits of ID.<br>For basic 11 "
     "bit ID it this a base address number",
     TabRow::kNotRegistered, TabRow::kNoGroup, 0x0000, 0x1FFF},
};

// "KEPO CAN Modules Parameters": widget group 10 is shown only for units
// that have cell modules of their own.
const TabRow kDeviceBaseRow = {
    0x0D03,
    0,
    "CC_CAN_PERIPHERALS_BASE_ADDRESS",
    HexLineEdit,
    CanId13,
    0,
    8191,
    0,
    1,
    nullptr,
    "Device CAN ID Base:",
    6,
    "CAN Identifier base, allocated for communication with Kepo BMS <br>internal peripherals. For "
    "extended 29 bit ID it represents upper <br>13 bits of ID. For basic 11 bit ID it this a base "
    "address number.",
    TabRow::kSameFeature,
    10,
    0x0000,
    0x1FFF};

// Every CANopen row is tied to feature 106, so the group shows or hides as one. The Node Id row's
// range of 1 to 127 is also enforced by a validator in createCanopenGroup.
const TabRow kCanopenRows[] = {
    {0x0C88, 0, "Enable CANopen protocol", CheckBox, Plain, -1, 1, 0, 1, nullptr, "Enable CANopen Support", 106,
     "Enables the CANopen protocol of the BMS."},
    {0x0C89, 0, "BMS Node Id", LineEdit, Plain, 1, 127, 0, 1, nullptr, "BMS Node Id:", 106,
     "CANopen Node Id which will be set for Y5 BMS.<br>Available Ids: 1 - 127"},
    {0x0D8A, 0, "CANopen Node Heartbeat Period", LineEdit, Plain, 0, 65530, 0, 1, "ms", "Heartbeat period:", 106,
     "CANopen Node heartbeat period in milliseconds. Possible values: 0 - 65530.<br>If period is set to 0 "
     "milliseconds, then heartbeat will be stopped.<br>Any positive value will re-enable heartbeat."},
    {0x0CA0, 0, "Enable NMT Master", CheckBox, Plain, -1, 1, 0, 1, nullptr, "Enable NMT Master", 106,
     "Makes the BMS the CANopen NMT master of the bus."},
};

// The id rows use 29-bit CAN ids. Their value maximum is 536870911, which is 0x1FFFFFFF, the
// largest 29-bit number, and their raw range ends at that same value.
const TabRow kMasterSlaveRows[] = {
    {FlagWord0, 0x00800000, "BF24_ENABLE_MASTER_SLAVE", CheckBox, Plain, -1, 1, 0, 1, nullptr, "Enable Master/Slave:", 7,
     "Enables the master/slave link between control units."},
    {0x1E00, 0, "MS2_BROADCAST_ID", HexLineEdit, CanId29, 0, 536870911, 0, 1, nullptr, "KeepAlive ID:", 7,
     "CAN id of the master/slave keep-alive message.", 7, TabRow::kNoGroup, 0, 0x1FFFFFFF},
    {0x1EA6, 0, "MS2_SYSTEM_STATUS_ID1", HexLineEdit, CanId29, 0, 536870911, 0, 1, nullptr, "System Status ID 1:", 8,
     "CAN id of the first system status message.", 8, TabRow::kNoGroup, 0, 0x1FFFFFFF},
    {0x1EAA, 0, "MS2_SYSTEM_STATUS_ID2", HexLineEdit, CanId29, 0, 536870911, 0, 1, nullptr, "System Status ID 2:", 8,
     "CAN id of the second system status message.", 8, TabRow::kNoGroup, 0, 0x1FFFFFFF},
    {FlagWord0, 0x01000000, "BF25_MS2_USE_EXT_IDS_FOR_KEEPALIVE", CheckBox, Plain, -1, 1, 0, 1, nullptr,
     "Use Extended 29bit ID:", 7,
     "Check to use extended 29 bit CAN id instead of basic 11 bits.<br>If Master/Slave functionality is "
     "enabled, this parameter is also<br>used for CAN messages in battery parameters CAN protocol"},
};

// This is a ComboBox row, but it gets no items of its own here. addCanRow fills it with the speed
// list because its id is 0x1C04.
const TabRow kSplitterSpeedRow = {0x1C04,
                                  0,
                                  "MS2_COMMON_BUS_SPEED",
                                  ComboBox,
                                  Plain,
                                  0,
                                  6,
                                  0,
                                  1,
                                  nullptr,
                                  "Common Bus Speed:",
                                  7,
                                  "Bus speed of the CAN splitters' common bus.",
                                  9};

// All five rows hang on feature 113, the same feature as the CAN2 speed. Their boxes get the
// CAN1/CAN2 items from the callback in createCanInterfaceGroup, not from the table.
const TabRow kInterfaceRows[] = {
    {0x0C8D, 0, "Broadcast Interface", ComboBox, Plain, 0, 3, 0, 1, nullptr, "Broadcast Interface:", 113,
     "CAN interface that carries the BMS data broadcast."},
    {0x0C8E, 0, "Charger Interface", ComboBox, Plain, 0, 3, 0, 1, nullptr, "Charger Interface:", 113,
     "CAN interface that carries the charger messages."},
    {0x0C8F, 0, "CGM Interface", ComboBox, Plain, 0, 3, 0, 1, nullptr, "CGM Interface:", 113,
     "CAN interface that carries the cell group modules."},
    {0x0C90, 0, "Master/Slave Interface", ComboBox, Plain, 0, 3, 0, 1, nullptr, "Master/Slave Interface:", 113,
     "CAN interface that carries the master/slave link."},
    {0x0C91, 0, "EVCC Interface", ComboBox, Plain, 0, 3, 0, 1, nullptr, "EVCC Interface:", 113,
     "CAN interface that carries the EVCC messages."},
};

// Gives caption, editor and unit the same alignment. Left is the default. Passing an empty
// Qt::Alignment leaves placement to the layout, as the CANopen group does.
RowLook canLook(Qt::Alignment align = Qt::AlignLeft)
{
    RowLook look;
    look.captionAlign = look.editorAlign = look.unitAlign = align;
    return look;
}

// The speed boxes get their speeds; the CAN1 and CAN2 speeds' long tips
// open below them.
PlacedRow addCanRow(ConfigPage* page, QGridLayout* grid, int row, const TabRow& r, RowLook look = canLook())
{
    // Only the CAN1 and CAN2 speed rows get tip placement 3. The splitter speed row keeps the
    // default even though it gets the same items.
    if (r.id == 0x0C02 || r.id == 0x0C95)
        look.tipPlacement = 3;
    // The row is placed first, because the speed items can only go into the editor that addTabRow
    // returns.
    const PlacedRow placed = addTabRow(page, grid, row, r, look);
    // Matches the CAN1 speed (0x0C02), the CAN2 speed (0x0C95) and the splitter bus speed
    // (0x1C04). All three store the same speed codes.
    if (r.id == 0x0C02 || r.id == 0x0C95 || r.id == 0x1C04)
        addSpeedItems(placed.editor);
    return placed;
}

// Column 0 takes all spare width. Column 1 is held to at least w. Because every CAN group passes
// the same w, their editor columns line up.
QGridLayout* newGrid(MyGroupBox* box, int w)
{
    auto* grid = new QGridLayout;
    box->setLayout(grid);
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(1, w);
    return grid;
}

// A group in a fold that hides when none of its rows shows.
WidgetFold* foldedGroup(ConfigPage* page, const QString& title, int w, QGridLayout** grid)
{
    // The group box is wrapped in a fold. The fold, not the box, is registered as the feature
    // group, so it hides as a whole.
    auto* box = new MyGroupBox(title);
    auto* fold = new WidgetFold(box);
    page->registerFeatureGroup(fold, false);
    *grid = newGrid(box, w);
    return fold;
}

// A folded group of rows, one under another; each row's editor (null where
// its feature is missing) is handed to finish.
template <std::size_t N, typename Finish>
WidgetFold* foldedRows(ConfigPage* page, const QString& title, int w, const TabRow (&rows)[N], RowLook look,
                       Finish finish)
{
    // Starts null and is set by foldedGroup before it is used.
    QGridLayout* grid = nullptr;
    WidgetFold* fold = foldedGroup(page, title, w, &grid);
    int row = 0;
    // Rows go to grid rows 0, 1, 2… in table order. finish runs right after each row is placed, so
    // it can add items or validators before the next row exists.
    for (const TabRow& r : rows)
        finish(r, addCanRow(page, grid, row++, r, look).editor);
    return fold;
}

} // namespace

// Builds two columns of three groups each. The bus and modules groups return bare boxes and are
// wrapped in folds here; the other four already return folds.
SignalWindowTab* ConfigPage::createCanTab(QWidget* parent)
{
    // Computed once so every group lines up its editor column on the same width.
    const int w = tabEditorWidth();
    return makeColumnsTab(
        parent,
        {{new WidgetFold(createCanBusGroup(w)), new WidgetFold(createCanModulesGroup(w)), createCanopenGroup(w)},
         {createCanMasterSlaveGroup(w), createCanSplitterGroup(w), createCanInterfaceGroup(w)}},
        0);
}

// Walks kBusRows in order, adjusting the look row by row. It keeps pointers to the CAN1 speed box
// and the extended-id check box as members. Both are null when the editor is missing or of another
// type, because qobject_cast of null yields null.
QWidget* ConfigPage::createCanBusGroup(int w)
{
    auto* box = new MyGroupBox(tr("BMS CAN Bus Parameters"));
    registerFeatureGroup(box, false);
    QGridLayout* grid = newGrid(box, w);
    int row = 0;
    for (const TabRow& r : kBusRows) {
        // A fresh look for each row, so the caption change for the id base row does not carry over
        // to later rows.
        RowLook look = canLook();
        // Only the CAN ID Base row (0x0D00) has its caption alignment cleared to the layout
        // default.
        if (r.id == 0x0D00)
            look.captionAlign = {};
        QWidget* editor = addCanRow(this, grid, row++, r, look).editor;
        // In this table, mask 0x00000800 matches only the extended 29-bit id flag. The widened
        // rows are the two speeds, the broadcast period, that flag and the id base.
        if (editor && (r.id == 0x0C02 || r.id == 0x0C95 || r.id == 0x0C8C || r.mask == 0x00000800 || r.id == 0x0D00))
            editor->setMinimumWidth(w);
        // Each branch tests a row that appears once in kBusRows, so each member is set at most
        // once per call.
        if (r.id == 0x0C02)
            can1SpeedBox = qobject_cast<QComboBox*>(editor);
        else if (r.id == FlagWord0 && r.mask == 0x00000800)
            extendedIdBox = qobject_cast<QCheckBox*>(editor);
        else if (r.id == FlagWord1)
            if (auto* check = qobject_cast<QCheckBox*>(editor))
                check->setChecked(false);
    }
    return box;
}

// Holds the single device id base row. Both the box and the row itself sit in widget group 10, so
// that group controls the box's visibility.
QWidget* ConfigPage::createCanModulesGroup(int w)
{
    auto* box = new MyGroupBox(tr("KEPO CAN Modules Parameters"));
    registerFeatureGroup(box, true); // only widget group 10 hides it
    QGridLayout* grid = newGrid(box, w);
    // The box must join group 10 before its row is added.
    addToWidgetGroup(box, 10);
    // Kept as a member. It is null if the row has no editor or the editor is not a QLineEdit.
    deviceBaseIdEdit = qobject_cast<QLineEdit*>(addCanRow(this, grid, 0, kDeviceBaseRow).editor);
    return box;
}

// Uses the empty alignment, unlike the other CAN groups, which align left.
QWidget* ConfigPage::createCanopenGroup(int w)
{
    return foldedRows(this, tr("CANopen Parameters"), w, kCanopenRows, canLook(Qt::Alignment()),
                      [](const TabRow& r, QWidget* editor) {
                          // Whole numbers from 1 to 127; a key it refuses is said at the field.
                          if (r.id == 0x0C89)
                              if (auto* edit = qobject_cast<QLineEdit*>(editor))
                                  edit->setValidator(new TypedNumberValidator(1, 127, 0, edit));
                      });
}

// These rows need no extra setup, so finish does nothing.
QWidget* ConfigPage::createCanMasterSlaveGroup(int w)
{
    return foldedRows(this, tr("Master/Slave Parameters"), w, kMasterSlaveRows, canLook(),
                      [](const TabRow&, QWidget*) {});
}

// Shows only the common bus speed. The splitter's further id parameters are created here as
// widgets but never added to the grid.
QWidget* ConfigPage::createCanSplitterGroup(int w)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = foldedGroup(this, tr("CAN Splitter Parameters"), w, &grid);
    // The speed box is given a fixed minimum of 80 rather than the shared editor width.
    if (QWidget* editor = addCanRow(this, grid, 0, kSplitterSpeedRow).editor)
        editor->setMinimumWidth(80);
    // Loaded, saved and sent to the splitter by the Master/Slave tab; never shown.
    for (int i = 0; i < 16; ++i)
        createParamWidget(QStringLiteral("MS2_GNR_PURPOSE_ID_%1").arg(i), HexLineEdit, 0x1EB2 + 4 * i, CanId29, 0,
                          536870911, 0, 1, nullptr, 10, false, 0, 0xFFFFFFFFu);
    // Status id 3 continues the 4-byte spacing of ids 1 and 2 (0x1EA6, 0x1EAA), landing at 0x1EAE.
    createParamWidget(QStringLiteral("MS2_SYSTEM_STATUS_ID3"), HexLineEdit, 0x1EAE, CanId29, 0, 536870911, 0, 1,
                      nullptr, 8, false, 0, 0x1FFFFFFF);
    // A 16-bit word: its range is what the word carries.
    createParamWidget(QStringLiteral("MS2_GNR_PURPOSE_ID_ACTV_FLG"), HexLineEdit, 0x1DF2, CanId29, 0, 0xFFFF, 0, 1,
                      nullptr, 10, false, 0, 0xFFFF);
    // The fold is returned so the tab treats this group like the other folded groups.
    return fold;
}

QWidget* ConfigPage::createCanInterfaceGroup(int w)
{
    return foldedRows(this, tr("CAN Interface Assignment"), w, kInterfaceRows, canLook(),
                      [](const TabRow&, QWidget* editor) {
                          // A null editor, where the row's feature is missing, gets neither items
                          // nor a width.
                          if (!editor)
                              return;
                          addInterfaceItems(editor);
                          editor->setMinimumWidth(80);
                      });
}
