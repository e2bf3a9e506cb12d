/*
 * Builds the Sensors, SOC/SOH, CAN Devices and Debug tabs of the Status page and handles the Debug
 * tab's controls. Value panels are grids inside group boxes wrapped in a WidgetFold and registered
 * as feature groups. Their rows come either from row declarations through addRow, or from counted
 * rows that read consecutive fields of one sentence onto consecutive grid rows. columnsTab places
 * the finished folds side by side. The Debug tab's buttons and line edit send sentences through
 * sendSentence and sendRawSentence.
 */
#include "StatusPage.h"

#include "Param.h"
#include "SignalWindowTab.h"
#include "StatusRows.h"
#include "WidgetFold.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// Column 0 stretches, column 1 is at least 5 pixels wide and column 2 at least valueWidth.
QGridLayout* valueGrid(int valueWidth)
{
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(1, 5);
    grid->setColumnMinimumWidth(2, valueWidth);
    return grid;
}

// The sentence's next field as a label on the grid's next row, captioned,
// with its unit; both counters move on.
struct ValueRow
{
    // The look shared by every counted row of one panel: the ParamValueType for addStatusParam,
    // the decimals shown, and the feature passed to addMeasureUnitLabel.
    int type;
    int decimals;
    int feature;
};

// Offset 0 and scale 1 pass the field through unchanged, and no Param is returned, so no value
// names are attached. Incrementing field and row after each call makes successive calls read
// fields 0, 1, 2… onto grid rows 0, 1, 2….
void addCountedValueRow(StatusPage& page, const QString& name, const QString& caption, const QString& unit,
                        const QString& sentence, const ValueRow& look, int& field, QGridLayout* grid, int& row)
{
    QWidget* value =
        page.addStatusParam(name, sentence, field, look.type, 0, 1.0, look.decimals, ParamWidgetKind::Label, nullptr);
    page.addMeasureUnitLabel(grid, row, caption, value, unit, look.feature);
    ++field;
    ++row;
}

// A tab of columns side by side, each topped up with a stretch, the whole
// kept to the left.
SignalWindowTab* columnsTab(QWidget* parent, std::initializer_list<std::initializer_list<QWidget*>> columns)
{
    auto* tab = new SignalWindowTab(parent);
    auto* outer = new QHBoxLayout;
    for (const auto& widgets : columns) {
        auto* column = new QVBoxLayout;
        for (QWidget* w : widgets)
            column->addWidget(w);
        column->addStretch(1);
        outer->addLayout(column);
    }
    outer->addStretch(1);
    tab->setLayout(outer);
    return tab;
}

} // namespace

// Here the group box itself is registered as the feature group, and callers wrap it in a
// WidgetFold afterwards. createFoldedValueBox registers the fold instead. Rows are added without
// left alignment.
QGroupBox* StatusPage::createRowsPanel(const QString& title, const QVector<StatusRowDecl>& rows, int valueWidth)
{
    QGridLayout* grid = valueGrid(valueWidth);
    auto* box = new QGroupBox(title);
    registerFeatureGroup(box, false);
    box->setLayout(grid);
    for (const StatusRowDecl& r : rows)
        addRow(grid, r, false);
    return box;
}

// grid is an out parameter: the caller receives the empty grid and fills it after the fold is
// returned.
WidgetFold* StatusPage::createFoldedValueBox(const QString& title, int valueWidth, QGridLayout*& grid)
{
    grid = valueGrid(valueWidth);
    auto* box = new QGroupBox(title);
    auto* fold = new WidgetFold(box);
    registerFeatureGroup(fold, false);
    box->setLayout(grid);
    return fold;
}

// --- Sensors

SignalWindowTab* StatusPage::createSensorsTab(QWidget* parent)
{
    QWidget* analog = new WidgetFold(createRowsPanel(tr("Analog Current Sensor Diag."), analogCurrentSensorRows(), 45));
    QWidget* can = new WidgetFold(createRowsPanel(tr("CAN Current Sensor Readings"), canCurrentSensorRows(), 45));
    return columnsTab(parent, {{analog}, {can}});
}

// --- SOC / SOH

void StatusPage::addEstimatorRow(const QString& caption, const QString& unit, const QString& sentence, int& field,
                                 int decimals, QGridLayout* grid, int& row)
{
    // Every estimator row uses the same parameter name and feature 110, so only the caption tells
    // the rows apart. Values are Float with the decimals passed in.
    addCountedValueRow(*this, QStringLiteral("Last RpCp reactive resistance"), caption, unit, sentence,
                       {ParamValueType::Float, decimals, 110}, field, grid, row);
}

WidgetFold* StatusPage::createCellStateGroup(int width)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = createFoldedValueBox(tr("Cell State Estimate"), width, grid);
    int field = 0;
    int row = 0;
    // Cell State Estimate takes SE1 fields 0 to 4 with five decimals, for example SoC from field 0
    // on row 0 and Vp1 from field 4 on row 4.
    for (const EstimatorRowDecl& r : cellStateEstimateRows())
        addEstimatorRow(QString::fromUtf8(r.caption), QString::fromUtf8(r.unit), QStringLiteral("SE1"), field, 5, grid,
                        row);
    return fold;
}

SignalWindowTab* StatusPage::createSocSohTab(QWidget* parent)
{
    QWidget* battery = new WidgetFold(createRowsPanel(tr("Battery State Estimate"), batteryStateRows(), 45));
    QWidget* cells = createCellStateGroup(45);
    // The right column stays empty.
    return columnsTab(parent, {{battery, cells}, {}});
}

// --- CAN Devices

SignalWindowTab* StatusPage::createCanDevicesTab(QWidget* parent)
{
    // Every state label reads a CG1 field as HexFlags and receives the device-state names for
    // values 0 to 4.
    auto state = [this](const QString& caption, int field) {
        Param* p = nullptr;
        QWidget* w = addStatusParam(caption, QStringLiteral("CG1"), field, ParamValueType::HexFlags, 0, 1, 0,
                                    ParamWidgetKind::Label, &p);
        applyStatusNames(p, StatusNames::DeviceState);
        return w;
    };

    auto* sensorGrid = new QGridLayout;
    auto* sensorBox = new QGroupBox(tr("Current Sensor"));
    sensorBox->setLayout(sensorGrid);
    auto* sensorFold = new WidgetFold(sensorBox);
    registerFeatureGroup(sensorFold, false);
    // The caption and the state label are both registered under feature 97, mode 0, so they show
    // and hide together. registerFeatureWidget returns the widget, so it can be added to the grid
    // directly.
    sensorGrid->addWidget(registerFeatureWidget(new QLabel(tr("Current Sensor:")), 97, 0), 0, 0, Qt::AlignLeft);
    sensorGrid->addWidget(registerFeatureWidget(state(QStringLiteral("Current Sensor State"), 0), 97, 0), 0, 1,
                          Qt::AlignLeft);
    sensorGrid->setColumnStretch(2, 100);

    auto* moduleGrid = new QGridLayout;
    auto* moduleBox = new QGroupBox(tr("Cells Group Modules"));
    moduleBox->setLayout(moduleGrid);
    // Unlike sensorFold, the module fold is not registered as a feature group.
    auto* moduleFold = new WidgetFold(moduleBox);
    moduleGrid->setColumnStretch(3, 1);
    moduleGrid->setColumnStretch(7, 1);
    moduleGrid->setColumnMinimumWidth(4, 30);
    // Modules 1 to 16 fill grid columns 0 to 3 and modules 17 to 32 fill columns 5 to 8, with
    // column 4 as a 30-pixel gap. Example: module 20 goes to row 3, column 5, with its state from
    // CG1 field 40 and its cell count from field 41.
    for (int n = 1; n <= 32; ++n) {
        const int row = (n - 1) % 16;
        const int c = n <= 16 ? 0 : 5;
        moduleGrid->addWidget(new QLabel(tr("Group Module ") + QString::asprintf("%d:", n)), row, c, Qt::AlignLeft);
        moduleGrid->addWidget(state(QStringLiteral("Group Module %1 State").arg(n), 2 * n), row, c + 1, Qt::AlignLeft);
        moduleGrid->addWidget(new QLabel(tr("Cells: ")), row, c + 2, Qt::AlignLeft);
        Param* p = nullptr;
        QWidget* cells = addStatusParam(QStringLiteral("Group Module %1 Cells").arg(n), QStringLiteral("CG1"),
                                        2 * n + 1, ParamValueType::HexFlags, 0, 1, 0, ParamWidgetKind::Label, &p);
        // With the CellCount names, a cell count of zero reads "None".
        applyStatusNames(p, StatusNames::CellCount);
        moduleGrid->addWidget(cells, row, c + 3, Qt::AlignLeft);
    }

    return columnsTab(parent, {{sensorFold, moduleFold}});
}

// --- Debug (built only by tests)

void StatusPage::addDiagnosticCounterRow(const QString& caption, const QString& unit, const QString& sentence,
                                         int& field, QGridLayout* grid, int& row)
{
    // Diagnostic counters use the caption as the parameter name, HexFlags with no decimals, and
    // feature 0.
    addCountedValueRow(*this, caption, caption, unit, sentence, {ParamValueType::HexFlags, 0, 0}, field, grid, row);
}

WidgetFold* StatusPage::createCanDriverDiagnosticsPanel(int valueWidth)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = createFoldedValueBox(tr("CAN Driver Diagnostics"), valueWidth, grid);
    // Six rows read DG1 fields 0 to 5 onto grid rows 0 to 5. Only the drop ratio row has a unit,
    // "%".
    static const char* const rows[][2] = {{"CAN Rx Buffer Overflow cnt", ""},  {"CAN Rx Message count", ""},
                                          {"Dropped/Received Msg Ratio", "%"}, {"CAN Tx Buffer Overflow cnt", ""},
                                          {"MCP Rx Buffer0 Overflow cnt", ""}, {"MCP Rx Buffer1 Overflow cnt", ""}};
    int field = 0;
    int row = 0;
    for (const auto& r : rows)
        addDiagnosticCounterRow(QLatin1String(r[0]), QLatin1String(r[1]), QStringLiteral("DG1"), field, grid, row);
    return fold;
}

WidgetFold* StatusPage::createCanDriverResponseDiagnosticsPanel(int valueWidth)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = createFoldedValueBox(tr("CAN Driver Response Diagnostics"), valueWidth, grid);
    static const char* const single[] = {
        "diagSRespReceivedInvalidGroupId_",  "diagSRespCannotFit_",          "diagSRespReceiveRetries_",
        "diagSRespMaxRetriesLevel_",         "diagSRespMaxRetriesExceeded_", "diagSRespMaxRetriesExceededPlus_",
        "diagSRespNotAllResponsesCollected_", "diagSRespReceivedOKResponse_", "diagSRespReceivedWrongSequence_",
        "diagSRespReceivedErrorResponse_"};
    static const char* const multi[] = {
        "diagMRespResponseWithNoData_",       "diagMRespResponseNotReceived_",
        "diagMRespCollectedIncorrectValuesNumber_", "diagMRespReceivedOutOfBoundsPackets_",
        "diagMRespReceivedOKResponses_",      "diagMRespReceivedBadMessageLength_",
        "diagMRespReceivedOKForWrongSequence_", "diagMRespReceivedErrorResponse_"};
    grid->addWidget(new QLabel(tr("Single Response:")), 0, 0);
    int field = 0;
    // Row 0 holds the heading. The ten single counters read DG2 fields 0 to 9 onto rows 1 to 10,
    // and row 11 is a blank spacer. The heading sits on row 12, and the eight multi counters read
    // DG3 fields 0 to 7 onto rows 13 to 20. field restarts at 0 because each block reads its own
    // sentence.
    int row = 1;
    for (const char* c : single)
        addDiagnosticCounterRow(QLatin1String(c), QString(), QStringLiteral("DG2"), field, grid, row);
    grid->addWidget(new QLabel, 11, 0);
    grid->addWidget(new QLabel(tr("Multi Response:")), 12, 0);
    field = 0;
    row = 13;
    for (const char* c : multi)
        addDiagnosticCounterRow(QLatin1String(c), QString(), QStringLiteral("DG3"), field, grid, row);
    return fold;
}

SignalWindowTab* StatusPage::createDebugTab(QWidget* parent)
{
    auto* tab = new SignalWindowTab(parent);
    // The vertical splitter lets the user share height between the upper part (controls and
    // message log) and the lower part (debug output).
    auto* splitter = new QSplitter(Qt::Vertical);
    auto* layout = new QVBoxLayout;
    layout->addWidget(splitter);
    tab->setLayout(layout);

    auto* upper = new QWidget;
    auto* grid = new QGridLayout(upper);
    startTestsButton = new QPushButton(tr("Start Tests"));
    connect(startTestsButton, &QPushButton::clicked, this, &StatusPage::slotStartTestsPressed);
    grid->addWidget(startTestsButton, 0, 0);
    logActiveCheck = new QCheckBox(tr("Log Active"));
    logActiveCheck->setChecked(true);
    logActiveCheck->setToolTip(tr("Enables or disables display of BMS messages in below window.") +
                               QStringLiteral("\r\n") +
                               tr("Note: it does not control messages sending from control unit."));
    grid->addWidget(logActiveCheck, 1, 0);
    auto* sendRow = new QHBoxLayout;
    sendRow->addWidget(new QLabel(tr("Send Sentence:")));
    sendSentenceEdit = new QLineEdit;
    sendSentenceEdit->setToolTip(tr("Enter BMS Y5 serial protocol command with parameters and press Enter to send."));
    connect(sendSentenceEdit, &QLineEdit::returnPressed, this, &StatusPage::slotSendSentenceSubmitted);
    sendRow->addWidget(sendSentenceEdit);
    grid->addLayout(sendRow, 1, 2);
    sendResetButton = new QPushButton(tr("Send Reset Command"));
    connect(sendResetButton, &QPushButton::clicked, this, &StatusPage::slotSendResetCmdPressed);
    grid->addWidget(sendResetButton, 1, 3);
    sendHashButton = new QPushButton(tr("Send #"));
    connect(sendHashButton, &QPushButton::clicked, this, &StatusPage::slotSendHashPressed);
    grid->addWidget(sendHashButton, 1, 4);
    debugLogEdit = new QPlainTextEdit;
    debugLogEdit->setReadOnly(true);
    debugLogEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Only the last 1000 lines are kept; QPlainTextEdit drops the oldest blocks beyond the
    // maximum.
    debugLogEdit->setMaximumBlockCount(1000);
    grid->addWidget(debugLogEdit, 2, 0, 1, 5);
    splitter->addWidget(upper);

    auto* lower = new QWidget;
    auto* lowerGrid = new QGridLayout(lower);
    debugActiveCheck = new QCheckBox(tr("Debug Active"));
    debugActiveCheck->setChecked(true);
    debugActiveCheck->setToolTip(tr("Enables or disables display of debug messages in below window.") +
                                 QStringLiteral("\r\n") +
                                 tr("Note: it does not control debug messages sending from control unit."));
    connect(debugActiveCheck, &QCheckBox::clicked, this, &StatusPage::slotDebugActivePressed);
    lowerGrid->addWidget(debugActiveCheck, 0, 0);
    // The cast relies on ParamWidgetKind::TextEdit making addStatusParam return a QPlainTextEdit.
    debugEdit = static_cast<QPlainTextEdit*>(addStatusParam(QStringLiteral("Debug"), QStringLiteral("DB1"), -1,
                                                            ParamValueType::Text, 0, 1, 0, ParamWidgetKind::TextEdit,
                                                            nullptr));
    debugEdit->setReadOnly(true);
    debugEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The "blocked" property starts false to match the Debug Active box, which starts checked;
    // slotDebugActivePressed keeps the two in step afterwards.
    debugEdit->setProperty("blocked", false);
    lowerGrid->addWidget(debugEdit, 1, 0);
    splitter->addWidget(lower);
    return tab;
}

void StatusPage::slotStartTestsPressed()
{
    // Every sendSentence call on this tab passes the same 20 and 200. The reset sends RS1 with no
    // argument.
    sendSentence(QStringLiteral("TST1,"), QStringLiteral("1"), 20, 200);
}

void StatusPage::slotSendResetCmdPressed()
{
    sendSentence(QStringLiteral("RS1,"), QString(), 20, 200);
}

void StatusPage::slotSendHashPressed()
{
    // "#" goes out through sendRawSentence rather than sendSentence.
    sendRawSentence(QStringLiteral("#"));
}

void StatusPage::slotDebugActivePressed()
{
    // Both widgets exist only once createDebugTab has run. A checked box leaves the output
    // unblocked.
    if (debugEdit && debugActiveCheck)
        debugEdit->setProperty("blocked", !debugActiveCheck->isChecked());
}

void StatusPage::slotSendSentenceSubmitted()
{
    // The line is sent as typed, with no argument, and the edit keeps its text afterwards.
    if (sendSentenceEdit)
        sendSentence(sendSentenceEdit->text(), QString(), 20, 200);
}
