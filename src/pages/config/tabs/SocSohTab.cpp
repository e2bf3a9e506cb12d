// The SOC / SOH tab: the estimator choice with the settings of the chosen
// estimator only, the distance estimate and the user SOC scaling.
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "ParamConversion.h"
#include "MyGroupBox.h"
#include "SignalWindowTab.h"
#include "SocCustomProfile.h"
#include "TabRows.h"
#include "Tip.h"
#include "WidgetFold.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <array>
#include <iterator>

// The two estimator panels; the index is the estimator type's item value.
std::array<QWidget*, 2> g_estimatorPanels = {nullptr, nullptr};

using namespace ParamConversion;

namespace {

// Bit 30 of parameter 0x1600. All three checkbox rows below edit this bit, under different names.
constexpr uint32_t kSocByVoltageBit = 0x40000000u;

// The tip is a macro so that one row can append an extra sentence to it by literal concatenation
// inside TR.
#define ADJUST_BY_VOLTAGE_TIP                                                                                          \
    "When enabled, SOC is corrected from the Cell Voltage/SOC table by linear interpolation<br>when the pack has "     \
    "been idle for the adjustment period of the table region the voltage lies in:<br>the current stays below the "     \
    "current threshold and the cell temperatures stay between the thresholds.<br>The default table is for "            \
    "typical 100 Ah LiFePO4 cells."

// Rows 1 to 7 of "SOC Adjustment By Voltage Settings"; the two variants of
// the adjustment flag share row 3.
const struct
{
    // gridRow is the row in the box's grid. Two rows share row 3, so both variants of the
    // adjustment flag occupy the same cells.
    int gridRow;
    // Each row is added with addTabRow; the look depends on whether its kind is CheckBox.
    TabRow row;
} kSocAdjustmentRows[] = {
    {1,
     {0x1600, kSocByVoltageBit, "BF31_ADJUST_SOC_AT_LOW_VOLT_WARNING", CheckBox, Plain, -1, 1, 0, 1, nullptr,
      TR("Reduce SOC at Under-Voltage"), 78,
      TR("If this function is enabled, SOC is set to a value that can be configured below<br>if \"Under-Voltage\" "
         "power reduction occurs. Also, if \"Under-Voltage\" protection<br>occurs, SOC is set to 0%")}},
    {2,
     {0x0022, 0, "SOC at low volt. warn.", LineEdit, Plain, 0, 100, 0, 1, "%", TR("SOC at Low Volt. Warn.:"), 78,
      TR("SOC set when the \"Under-Voltage\" power reduction occurs<br>(the minimum cell voltage reaches the Low "
         "Voltage Warning threshold)")}},
    {3,
     {0x1600, kSocByVoltageBit, "BF31_ADJUST_SOC_BY_VOLTAGE 2", CheckBox, Plain, -1, 1, 0, 1, nullptr,
      TR("Adjust SOC by Cell Voltage:"), 79, TR(ADJUST_BY_VOLTAGE_TIP)}},
    {3,
     {0x1600, kSocByVoltageBit, "BF31_ADJUST_SOC_BY_VOLTAGE 3", CheckBox, Plain, -1, 1, 0, 1, nullptr,
      TR("Adjust SOC by Cell Voltage:"), 80,
      TR(ADJUST_BY_VOLTAGE_TIP "<br>The thresholds are fixed at 0.5C, 10 °C and 30 °C.")}},
    {4,
     {0x0064, 0, "SOC Adjustment Lower Temperature Threshold", LineEdit, Plain, -100, 155, -100, 1, "°C",
      TR("Lower Temperature Threshold:"), 79,
      TR("SOC is adjusted only while the minimum cell temperature stays above this threshold")}},
    {5,
     {0x0065, 0, "SOC Adjustment Upper Temperature Threshold", LineEdit, Plain, -100, 155, -100, 1, "°C",
      TR("Upper Temperature Threshold:"), 79,
      TR("SOC is adjusted only while the maximum cell temperature stays below this threshold")}},
    {6,
     {0x0066, 0, "SOC Adjustment Current Threshold", LineEdit, Plain, 0.0, 1.0, 0, 0.01, "C-rate",
      TR("Current Threshold:"), 79,
      TR("SOC is adjusted only while the current stays below this fraction of the 1C current")}},
    {7,
     {0x0102, 0, "Cbat Value", LineEdit, Real, 0.1, 6553.5, 0, 0.1, "Ah", TR("Cell Capacity:"), 110,
      TR("Internal capacity of brand new cell - Cbat")}},
};

// 0x0501 is two bytes on the wire: its range stops at 65535. The two
// variants of the pulses share their row.
const TabRow kDistanceRows[] = {
    {0x0501, 0, "Pulses per distance unit", LineEdit, Real, 1, 65535, 0, 1, " ", TR("Pulses per Distance Unit:"), 2,
     TR("Number of speed sensor pulses per distance unit")},
    {0x0607, 0, "Pulses per distance unit New", LineEdit, Real, 1, 4294967295.0, 0, 1, " ",
     TR("Pulses per Distance Unit:"), 3, TR("Number of speed sensor pulses per distance unit")},
    {0x0503, 0, "Distance unit name", LineEdit, TwoChars, 0, 65535, 0, 1, " ", TR("Distance Unit Name:"), 4,
     TR("Sets the name of distance units for information purposes.<br>It does not affect any calculations.")},
    {0x0400, 0, "Distance safety margin", LineEdit, Plain, 0, 100, 0, 1, "%", TR("Estimate Safety Margin:"), 5,
     TR("Sets the left distance estimate safety margin in % of total range of fully charged pack.<br>This value is "
        "subtracted from estimated left distance.<br>Recommended value is 5-15%.")},
};

// Both limits are real numbers from 0 to 100 percent, in steps of 0.01.
const TabRow kUserSocRows[] = {
    {0x01E2, 0, "Min SoC Range", LineEdit, Real, 0.0, 100.0, 0, 0.01, "%", TR("0% User SoC from Real SOC:"), 143,
     TR("User SOC 0% limit of Real SOC value.")},
    {0x01E4, 0, "Max SoC Range", LineEdit, Real, 0.0, 100.0, 0, 0.01, "%", TR("100% User SoC from Real SOC:"), 143,
     TR("User SOC 100% limit of Real SOC value.")},
};

// The Cell Voltage/SOC table: five points, an adjustment period between two.
void addSocTable(ConfigPage* page, QGridLayout* grid, int ws)
{
    // The table group sits at grid row 8, spanning three columns, below the rows 1 to 7 placed by
    // kSocAdjustmentRows.
    auto* table = new MyGroupBox(ConfigPage::tr("Cell Voltage/SOC Table"));
    table->setObjectName(QStringLiteral("not_bold"));
    page->registerFeatureGroup(table, false);
    grid->addWidget(table, 8, 0, 1, 3);
    auto* tableGrid = new QGridLayout(table);
    // Every table widget, labels included, is registered under 81, the same value the table's
    // editors are created with.
    auto addTableCell = [&](QWidget* w, int row, int column, Qt::Alignment align = Qt::Alignment()) {
        page->registerFeatureWidget(w, 81, 0);
        tableGrid->addWidget(w, row, column, align);
    };
    const QString periodTip = ConfigPage::tr(
        "Idle time needed before SOC is adjusted in this table region; it also sets how often it is adjusted "
        "there.<br>0 disables adjustment in the region. Periods shorter than the time needed to move between the "
        "two points at 0.5C<br>are not recommended (for example at least 1440 seconds for the 0 % to 20 % region).");
    // The rows step by two: points k=1 to 5 land on rows 8, 10, 12, 14 and 16, and the periods on
    // rows 9, 11, 13 and 15. SOC ids are 0x0053 to 0x0057 and voltage ids 0x001B to 0x001F. Period
    // ids step by two: 0x0158, 0x015A, 0x015C and 0x015E.
    for (int k = 1; k <= 5; ++k) {
        const int row = 6 + 2 * k;
        QWidget* soc = page->createParamWidget(QString("SOC at Voltage %1").arg(k), LineEdit, 0x0052 + k, Plain, 0, 100,
                                               0, 1, nullptr, 81);
        new Tip(soc, ConfigPage::tr("SOC of table point %1").arg(k), 0, 200, 10000, 0);
        soc->setFixedWidth(3 * ws / 4);
        addTableCell(new QLabel(ConfigPage::tr("SOC:")), row, 0);
        addTableCell(soc, row, 1);
        addTableCell(new QLabel(ConfigPage::tr("%")), row, 2);
        QWidget* voltage = page->createParamWidget(QString("Voltage at SOC %1").arg(k), LineEdit, 0x001A + k, Plain,
                                                   2.00, 4.55, 200, 0.01, nullptr, 81);
        new Tip(voltage, ConfigPage::tr("Cell voltage of table point %1").arg(k), 0, 200, 10000, 0);
        voltage->setFixedWidth(ws);
        addTableCell(new QLabel(ConfigPage::tr("Cell Voltage:")), row, 3);
        addTableCell(voltage, row, 4);
        addTableCell(new QLabel(ConfigPage::tr("V")), row, 5);
        // Five points have only four gaps between them, so the last point gets no period.
        if (k == 5)
            break;
        QWidget* period = page->createParamWidget(QString("SOC Adjust Period %1").arg(k), LineEdit, 0x0156 + 2 * k,
                                                  Plain, 0, 65535, 0, 1, nullptr, 81);
        new Tip(period, periodTip, 0, 200, 10000, 0);
        period->setFixedWidth(ws);
        addTableCell(new QLabel(ConfigPage::tr("Adjustment Period:")), row + 1, 3, Qt::AlignRight);
        addTableCell(period, row + 1, 4, Qt::AlignCenter);
        addTableCell(new QLabel(ConfigPage::tr("s")), row + 1, 5);
    }
}

// The box goes into a WidgetFold, and the fold, not the box, is what gets registered and returned.
// Column 0 stretches; column 2 stretches only when stretchUnitColumn is set.
QWidget* buildSimpleGroup(ConfigPage* page, const QString& title, int editorWidth, const TabRow* rows,
                          std::size_t count, bool stretchUnitColumn)
{
    auto* box = new MyGroupBox(title);
    auto* grid = new QGridLayout(box);
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(1, editorWidth);
    if (stretchUnitColumn)
        grid->setColumnStretch(2, 1);
    auto* fold = new WidgetFold(box);
    page->registerFeatureGroup(fold, false);
    RowLook look;
    look.captionAlign = look.editorAlign = look.unitAlign = Qt::AlignLeft;
    int row = 0;
    // addTabRow places each row at the current row index. The index is not advanced after id
    // 0x0501, so the next row, 0x0607, lands on the same cells. This affects only the distance
    // rows.
    for (std::size_t i = 0; i < count; ++i) {
        addTabRow(page, grid, row, rows[i], look);
        // Alternatives for different firmware share their cells.
        if (rows[i].id != 0x0501)
            ++row;
    }
    return fold;
}

} // namespace

SignalWindowTab* ConfigPage::createSocSohTab(QWidget* parent)
{
    auto* tab = new SignalWindowTab(parent);
    // The editor width for the lower two groups is the width of "999999.9  " in the application
    // font.
    const int wt = QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("999999.9  "));
    auto* grid = new QGridLayout;
    // The estimator group spans both columns. The stretch on column 2 and row 2 keeps the groups
    // packed at the top left.
    grid->addWidget(new WidgetFold(createBatteryEstimatorGroup(tab)), 0, 0, 1, 2);
    grid->setColumnStretch(2, 1);
    grid->addWidget(createDistanceGroup(wt), 1, 0);
    grid->addWidget(createUserSocGroup(wt), 1, 1);
    grid->setRowStretch(2, 1);
    tab->setLayout(grid);
    return tab;
}

QGroupBox* ConfigPage::createBatteryEstimatorGroup(QWidget* tab)
{
    auto* box = new MyGroupBox(tr("Battery Estimator Parameters"));
    registerFeatureGroup(box, true);
    auto* grid = new QGridLayout(box);

    // The cast assumes that the ComboBox kind makes a QComboBox.
    auto* combo = static_cast<QComboBox*>(
        createParamWidget("SOC estimator type", ComboBox, 0x2000, Plain, 0, 2, 0, 1, nullptr, 110));
    socEstimatorCombo = combo;
    new Tip(combo, tr("SOC estimator algorithm type"), 3, 200, 10000, 0);
    // Item values 0 and 1 are added in order, so each item's index equals its value and also its
    // index into g_estimatorPanels.
    addComboItem(combo, QStringLiteral("Legacy SOC adjustment algorithm"), 0);
    addComboItem(combo, QStringLiteral("SOC/SOH algorithm v1"), 1);
    // Readable before any value arrives, unlike the other editors.
    combo->setStyleSheet(QStringLiteral("QComboBox{color: black; background: white;}"));
    combo->setCurrentIndex(0);
    combo->setMinimumWidth(200);
    combo->setMinimumHeight(25);
    // activated fires on a user's choice or an explicit emit, but not on setCurrentIndex. A value
    // set from code therefore does not switch the panels here.
    connect(combo, QOverload<int>::of(&QComboBox::activated), this, [](int index) {
        // An index outside 0 to 1 hides both panels; a null panel is skipped.
        for (int j = 0; j < int(g_estimatorPanels.size()); ++j) {
            if (g_estimatorPanels[j])
                g_estimatorPanels[j]->setVisible(j == index);
        }
    });

    auto* caption = new QLabel(tr("Battery Estimator Type:"));
    registerFeatureWidget(caption, 110, 0);
    registerFeatureWidget(combo, 110, 0);
    auto* row0 = new QHBoxLayout;
    row0->addWidget(caption);
    row0->addWidget(combo, 0, Qt::AlignLeft);
    row0->addStretch(1);
    grid->addLayout(row0, 0, 0);

    // Both panels are stored before the emit below, so the lambda finds them.
    auto* profile = new SocCustomProfile(this, tab);
    g_estimatorPanels[1] = profile;
    grid->addWidget(profile, 1, 0);
    QGroupBox* legacy = createSocAdjustmentGroup();
    g_estimatorPanels[0] = legacy;
    grid->addWidget(legacy, 2, 0);

    combo->setEnabled(true);
    // Emitting activated applies the first visibility: index 0 shows the legacy panel and hides
    // the profile.
    emit combo->activated(combo->currentIndex());
    combo->repaint();
    return box;
}

QGroupBox* ConfigPage::createSocAdjustmentGroup()
{
    auto* box = new MyGroupBox(tr("SOC Adjustment By Voltage Settings"));
    auto* grid = new QGridLayout(box);
    grid->setColumnStretch(2, 40);
    const int ws = tabEditorWidth();

    setSocButton = new QPushButton(tr("Set State of Charge..."));
    new Tip(setSocButton, tr("Sets the initial State of Charge of the pack."), 1, 200, 10000, 0);
    // By signature: the page's device actions own the slot.
    connect(setSocButton, &QPushButton::clicked, this, &ConfigPage::slotSetSOCPressed);
    registerFeatureWidget(setSocButton, 77, 0);
    // Enabled by the link and the login like the page's other actions.
    actionButtons << setSocButton;
    grid->addWidget(setSocButton, 0, 0, 1, 4);

    // Checkboxes span columns 2 and 3, aligned left. Number editors are aligned right with width
    // ws.
    RowLook flagLook;
    flagLook.editorColumn = 2;
    flagLook.editorColumnSpan = 2;
    flagLook.editorAlign = Qt::AlignLeft;
    RowLook numberLook;
    numberLook.editorAlign = numberLook.unitAlign = Qt::AlignRight;
    numberLook.editorWidth = ws;
    for (const auto& r : kSocAdjustmentRows)
        addTabRow(this, grid, r.gridRow, r.row, r.row.kind == CheckBox ? flagLook : numberLook);
    // The voltage table goes after the rows, at grid row 8.
    addSocTable(this, grid, ws);
    return box;
}

QWidget* ConfigPage::createDistanceGroup(int editorWidth)
{
    // The distance group does not stretch its unit column, while the user SOC group below does.
    return buildSimpleGroup(this, tr("Distance Parameters"), editorWidth, kDistanceRows, std::size(kDistanceRows),
                            false);
}

QWidget* ConfigPage::createUserSocGroup(int editorWidth)
{
    return buildSimpleGroup(this, tr("User SOC config Parameters"), editorWidth, kUserSocRows, std::size(kUserSocRows),
                            true);
}
