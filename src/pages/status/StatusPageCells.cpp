/*
 * Builds the Cells tab and drives its polling. Three panes (voltages, temperatures, balancing) sit
 * in a vertical splitter whose layout is kept in the application settings. Each pane is a grid of
 * summary values over a bar graph, all bound through addStatusParam to fields of status sentences.
 * Alternative views are put in widget groups (2 and 3 for temperatures, 4 and 5 for balancing),
 * and one of each pair is shown. runCellsGate keeps the cells timer running only while the Cells
 * tab can be seen and no full parameter read is going on; each tick of that timer then asks for
 * one sentence of the cycle in slotCellsTimerTimeoutEvent.
 */
#include "StatusPage.h"

#include "CCellsGraph.h"
#include "CellStringLayout.h"
#include "GroupedCellsGraph.h"
#include "Param.h"
#include "SignalWindowTab.h"
#include "myTabWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Written on every splitter move and read back once, when the tab is built.
const char* const kSplitterKey = "GraphSplitterSize";

// Shared by both temperature graphs so that they color alike.
void setTemperatureColors(CCellsGraph* g)
{
    g->setAlarmColoring(true);
    g->setAlarmBlending(true);
    g->setAlarmRange(1000, 4000);
    g->setBarColors(QColor(185, 5, 4), QColor(212, 129, 128), QColor(153, 1, 0));
    g->setAlarmColors(QColor(0, 180, 204), QColor(127, 207, 218), QColor(0, 140, 158));
}

// The value scale: its limits, the least span it shows, the least span of
// the bars (around their values) and whether it stays at the limits.
void setScale(CCellsGraph* g, float rangeMin, float rangeMax, float minSpan, float minHalfSpan, bool fixedRange)
{
    g->rangeMin = rangeMin;
    g->rangeMax = rangeMax;
    g->minSpan = minSpan;
    g->minHalfSpan = minHalfSpan;
    g->fixedRange = fixedRange;
}

// One summary value: caption right-aligned at column col, value beside it.
struct Summary
{
    QString caption;
    const char* value;
    const char* sentence;
    int field;
    int offset;
    double scale;
    int decimals;
    const char* unit;
};

// Relies on addStatusParam filling p, since the unit is set on the returned Param. With a negative
// group the caption and value join no widget group.
void addSummary(StatusPage* page, QGridLayout* grid, int row, int col, const Summary& s, int group)
{
    Param* p = nullptr;
    QWidget* v = page->addStatusParam(QLatin1String(s.value), QLatin1String(s.sentence), s.field,
                                      ParamValueType::UnsignedScaled, s.offset, s.scale, s.decimals,
                                      ParamWidgetKind::Label, &p);
    p->unit = QString::fromUtf8(s.unit);
    auto* c = new QLabel(s.caption);
    if (group >= 0) {
        page->addToWidgetGroup(c, group);
        page->addToWidgetGroup(v, group);
    }
    grid->addWidget(c, row, col, Qt::AlignRight);
    grid->addWidget(v, row, col + 1);
}

// A row of summaries, two columns each, from column 0.
void addSummaryRow(StatusPage* page, QGridLayout* grid, int row, std::initializer_list<Summary> items, int group)
{
    // Each summary takes a caption column and a value column, so four summaries fill columns 0 to
    // 7, the same span as the graphs below them.
    int col = 0;
    for (const Summary& s : items) {
        addSummary(page, grid, row, col, s, group);
        col += 2;
    }
}

void addPaneTitle(QGridLayout* grid, const QString& title, Qt::Alignment alignment)
{
    grid->addWidget(new QLabel(title), 0, 0, 1, 4, alignment);
}

CCellsGraph* buildVoltagePane(StatusPage* page, QGridLayout* grid)
{
    addPaneTitle(grid, StatusPage::tr("Voltages"), Qt::AlignLeft);
    // Group -1: these voltage summaries are in no view group. Total takes offset 0 while the other
    // three take 200.
    addSummaryRow(page, grid, 1,
                  {{StatusPage::tr("Min:"), "Min Voltage", "BV1", 1, 200, 0.01, 2, " V"},
                   {StatusPage::tr("Max:"), "Max Voltage", "BV1", 2, 200, 0.01, 2, " V"},
                   {StatusPage::tr("Avg:"), "Avg Voltage", "BV1", 3, 200, 0.01, 2, " V"},
                   {StatusPage::tr("Total:"), "Total Voltage", "BV1", 4, 0, 0.01, 2, " V"}},
                  -1);
    // The cast holds because the CellsGraph widget kind makes addStatusParam return a CCellsGraph.
    // Cell values start at field 3 of BV2.
    auto* graph = static_cast<CCellsGraph*>(page->addStatusParam(QStringLiteral("Cells Voltages"),
                                                                 QStringLiteral("BV2"), 3, ParamValueType::Cells, 200,
                                                                 0.01, 3, ParamWidgetKind::CellsGraph, nullptr));
    // The scale runs from 2 to 5 and shows at least 0.5 of span. Bars span at least 0.05 around
    // their values, and the range may move.
    setScale(graph, 2.0f, 5.0f, 0.5f, 0.05f, false);
    graph->decimals = {2};
    graph->units = QStringList{QStringLiteral(" V")};
    graph->setAlarmColoring(true);
    graph->setAlarmBlending(true);
    graph->setAlarmRange(280, 365);
    graph->setWireBreakMarks(true);
    graph->setMinimumHeight(60);
    graph->setEnabled(true);
    grid->addWidget(graph, 2, 0, 1, 8);
    grid->setRowStretch(2, 1);
    return graph;
}

// Two alternative views: one value a cell (group 2), or internal and
// external side by side (group 3).
void buildTemperaturePane(StatusPage* page, QGridLayout* grid, GroupedCellsGraph** grouped, CCellsGraph** cells)
{
    addPaneTitle(grid, StatusPage::tr("Temperatures"), Qt::AlignLeft | Qt::AlignTop);
    grid->setRowMinimumHeight(0, 20);
    // degUtf8 holds the bytes that d points to. Summary::unit is a plain char pointer, so degUtf8
    // must live until the last addSummaryRow call below has copied it into a Param.
    const QString deg = QString::fromUtf8(" \u00b0C");
    const QByteArray degUtf8 = deg.toUtf8();
    const char* const d = degUtf8.constData();
    // Rows 1 and 3 (group 3) caption BT1 as internal and BT3 as external. Row 2 (group 2) binds
    // the same BT1 fields again under plain captions for the single view. That makes two Params
    // with each caption, and getStatusValueText finds the first.
    addSummaryRow(page, grid, 1,
                  {{StatusPage::tr("Internal Min:"), "Min Temperature", "BT1", 1, -100, 1.0, 0, d},
                   {StatusPage::tr("Internal Max:"), "Max Temperature", "BT1", 2, -100, 1.0, 0, d},
                   {StatusPage::tr("Internal Avg:"), "Avg Temperature", "BT1", 3, -100, 1.0, 0, d}},
                  3);
    addSummaryRow(page, grid, 2,
                  {{StatusPage::tr("Min:"), "Min Temperature", "BT1", 1, -100, 1.0, 0, d},
                   {StatusPage::tr("Max:"), "Max Temperature", "BT1", 2, -100, 1.0, 0, d},
                   {StatusPage::tr("Avg:"), "Avg Temperature", "BT1", 3, -100, 1.0, 0, d}},
                  2);
    addSummaryRow(page, grid, 3,
                  {{StatusPage::tr("External Min:"), "Min Temperature", "BT3", 1, -100, 1.0, 0, d},
                   {StatusPage::tr("External Max:"), "Max Temperature", "BT3", 2, -100, 1.0, 0, d},
                   {StatusPage::tr("External Avg:"), "Avg Temperature", "BT3", 3, -100, 1.0, 0, d}},
                  3);

    auto* box = new QVBoxLayout;
    // One grouped graph is fed by two sentences: BT2 here, then BT4 into the same widget through
    // addStatusParamToWidget. Its factors, decimals, units and labels are set only after both
    // bindings.
    auto* g = static_cast<GroupedCellsGraph*>(
        page->addStatusParam(QStringLiteral("Cells Temperatures"), QStringLiteral("BT2"), 3, ParamValueType::Cells,
                             -100, 1.0, 0, ParamWidgetKind::GroupedCellsGraph, nullptr));
    setScale(g, -40.0f, 150.0f, 10.0f, 4.0f, false);
    g->setGroupSize(2);
    g->setMinimumHeight(60);
    setTemperatureColors(g);
    page->addStatusParamToWidget(QStringLiteral("Cells Temperatures"), QStringLiteral("BT4"), 3, ParamValueType::Cells,
                                 -100, 1.0, 0, ParamWidgetKind::GroupedCellsGraph, g);
    g->valueFactors = {1.0f, 1.0f, 1.0f};
    g->decimals = {0, 0, 0};
    g->units = QStringList{deg, deg};
    // The second value of each cell is the external one; updateTemperatureGroups tests exactly
    // that value (index 1).
    g->valueLabels = QStringList{StatusPage::tr("Internal "), StatusPage::tr("External ")};
    page->addToWidgetGroup(g, 3);
    box->addWidget(g);

    // The single-value graph gets its own Param on BT2, so both views are filled from the same
    // sentence.
    auto* c = static_cast<CCellsGraph*>(
        page->addStatusParam(QStringLiteral("Cells Temperatures"), QStringLiteral("BT2"), 3, ParamValueType::Cells,
                             -100, 1.0, 0, ParamWidgetKind::CellsGraph, nullptr));
    setScale(c, -50.0f, 100.0f, 10.0f, 4.0f, false);
    c->units = QStringList{deg};
    setTemperatureColors(c);
    c->setMinimumHeight(60);
    page->addToWidgetGroup(c, 2);
    box->addWidget(c);
    // Both temperature graphs share row 5 through one box. Only the widget group that is made
    // visible shows its graph.
    grid->addLayout(box, 5, 0, 1, 8);
    grid->setRowStretch(5, 1);
    *grouped = g;
    *cells = c;
}

// The rates are shown; the currents are fed but stay hidden.
void buildBalancingPane(StatusPage* page, QGridLayout* grid, GroupedCellsGraph** grouped, CCellsGraph** cells)
{
    addPaneTitle(grid, StatusPage::tr("Balancing Currents"), Qt::AlignLeft | Qt::AlignTop);
    grid->setRowMinimumHeight(0, 20);
    // A full-scale byte of 255 reads as 100 %; 128 reads as about 50 %.
    const double rate = 100.0 / 255.0;
    // The rate row is built once per view. Group 5 lands on row 1 and group 4 on row 2, each with
    // its own Params.
    for (int group : {5, 4}) {
        addSummaryRow(page, grid, group == 5 ? 1 : 2,
                      {{StatusPage::tr("Min Rate:"), "Min Balancing", "BB1", 1, 0, rate, 0, " %"},
                       {StatusPage::tr("Max Rate:"), "Max Balancing", "BB1", 2, 0, rate, 0, " %"},
                       {StatusPage::tr("Avg Rate:"), "Avg Balancing", "BB1", 3, 0, rate, 0, " %"},
                       {StatusPage::tr("Threshold:"), "Balancing Threshold", "BB1", 5, 200, 0.01, 2, " V"}},
                      group);
    }
    // The current summaries are shown in the order Min, Avg, Max, which takes fields 1, 3, 2.
    addSummaryRow(page, grid, 3,
                  {{StatusPage::tr("Min Current:"), "Min Balancing Current", "BB3", 1, 0, 0.01, 2, " A"},
                   {StatusPage::tr("Avg Current:"), "Avg Balancing Current", "BB3", 3, 0, 0.01, 2, " A"},
                   {StatusPage::tr("Max Current:"), "Max Balancing Current", "BB3", 2, 0, 0.01, 2, " A"}},
                  5);

    auto* box = new QVBoxLayout;
    auto* g = static_cast<GroupedCellsGraph*>(
        page->addStatusParam(QStringLiteral("Cells Balancing"), QStringLiteral("BB2"), 3, ParamValueType::Cells, 0,
                             rate, 0, ParamWidgetKind::GroupedCellsGraph, nullptr));
    // The range is fixed at 0 to 99, so the bars never rescale.
    setScale(g, 0.0f, 99.0f, 20.0f, 50.0f, true);
    g->units = QStringList{QStringLiteral(" %")};
    g->valueLabels = QStringList{StatusPage::tr("Balancing Rate ")};
    g->setGroupSize(2);
    g->setAlarmColoring(false);
    g->setAlarmBlending(false);
    g->setMinimumHeight(60);
    // BB4 feeds currents into the same grouped graph with scale 0.01, beside the BB2 rates.
    page->addStatusParamToWidget(QStringLiteral("Cells Balancing Currents"), QStringLiteral("BB4"), 3,
                                 ParamValueType::Cells, 0, 0.01, 2, ParamWidgetKind::GroupedCellsGraph, g);
    g->valueFactors = {1.0f, 100.0f};
    g->decimals = {0, 2};
    g->units = QStringList{QStringLiteral(" %"), QStringLiteral(" A")};
    g->valueLabels = QStringList{StatusPage::tr("Balancing Rate "), StatusPage::tr("Balancing Current ")};
    page->addToWidgetGroup(g, 5);
    box->addWidget(g);

    auto* c = static_cast<CCellsGraph*>(page->addStatusParam(QStringLiteral("Cells Balancing"), QStringLiteral("BB2"),
                                                             3, ParamValueType::Cells, 0, rate, 0,
                                                             ParamWidgetKind::CellsGraph, nullptr));
    setScale(c, 0.0f, 99.0f, 20.0f, 50.0f, true);
    c->units = QStringList{QStringLiteral(" %")};
    c->setMinimumHeight(60);
    page->addToWidgetGroup(c, 4);
    box->addWidget(c);
    grid->addLayout(box, 5, 0, 1, 8);
    grid->setRowStretch(5, 1);
    *grouped = g;
    *cells = c;
}

} // namespace

// Each pane's grid is wrapped in its own widget so the splitter can size the three panes
// separately.
SignalWindowTab* StatusPage::createCellsTab(QWidget* parent)
{
    auto* tab = new SignalWindowTab(parent);
    graphSplitter = new QSplitter(Qt::Vertical);
    auto* outer = new QGridLayout;
    outer->setSpacing(0);
    auto* vGrid = new QGridLayout;
    auto* tGrid = new QGridLayout;
    auto* bGrid = new QGridLayout;
    cellVoltageGraph = buildVoltagePane(this, vGrid);
    buildTemperaturePane(this, tGrid, &groupedTemperatureGraph, &cellTemperatureGraph);
    buildBalancingPane(this, bGrid, &groupedBalancingGraph, &cellBalancingGraph);

    for (QGridLayout* grid : {vGrid, tGrid, bGrid}) {
        auto* w = new QWidget;
        grid->setContentsMargins(2, 2, 2, 2);
        w->setLayout(grid);
        graphSplitter->addWidget(w);
    }
    // The state is saved on every move, so the last layout survives a restart.
    connect(graphSplitter, &QSplitter::splitterMoved, this, [this]() {
        QSettings().setValue(QLatin1String(kSplitterKey), graphSplitter->saveState());
    });
    outer->addWidget(graphSplitter, 1, 0);
    // The state is restored only after all three panes are in the splitter, so their saved sizes
    // have widgets to apply to. With no saved value the splitter keeps its default sizes.
    const QVariant saved = QSettings().value(QLatin1String(kSplitterKey));
    if (saved.isValid())
        graphSplitter->restoreState(saved.toByteArray());
    tab->setLayout(outer);

    // The tab starts with the single temperature view (group 2) and the rate-only balancing view
    // (group 4). Nothing in this file shows group 5.
    setWidgetGroupVisible(3, false);
    setWidgetGroupVisible(2, true);
    setWidgetGroupVisible(5, false);
    setWidgetGroupVisible(4, true);
    // With a direct connection the views switch inside the graph's data update, before the
    // sentence that fed it has been fully handled.
    connect(groupedTemperatureGraph, &CCellsGraph::dataUpdated, this, &StatusPage::updateTemperatureGroups,
            Qt::DirectConnection);
    return tab;
}

// --- the cells timer gate and the cell polling cycle

bool StatusPage::parametersLoadingNow() const
{
    // An unset hook counts as "not loading".
    return hooks.parametersLoading && hooks.parametersLoading();
}

void StatusPage::slotCurrentPageChanged(int page)
{
    // The page is remembered so that later tab changes and load changes gate the timer for the
    // page actually shown.
    lastPage = page;
    runCellsGate(page);
}

void StatusPage::slotCurrentTabChanged(int)
{
    // A tab docked back (its window closed) or a tab change made by the page
    // itself can happen while the main window shows another page: the Cells
    // tab is then no more seen than before, so the gate runs for the page
    // shown. On the Status page that is page 0.
    runCellsGate(lastPage);
}

void StatusPage::slotParametersLoadingChanged()
{
    runCellsGate(lastPage);
}

// loadingSeen records the flag last acted on, so the loading watch can tell when it changes.
void StatusPage::runCellsGate(int page)
{
    loadingSeen = parametersLoadingNow();
    // When tab 0 is docked out into its own window, the remaining tabs shift down and Cells moves
    // from index 1 to index 0.
    const int cellsIndex = tabWidget->isTabDocked(0) ? 1 : 0;
    // A Cells tab docked into its own window (tab 1) counts as visible on any page.
    const bool visible = (page == 0 && tabWidget->currentIndex() == cellsIndex) || !tabWidget->isTabDocked(1);
    // The interval is cellsPeriod times 100 ms; for example, a period of 5 ticks every 500 ms.
    // Starting again restarts a timer that is already running.
    if (visible && !loadingSeen)
        cellsTimer->start(int(cellsPeriod) * 100);
    else if (cellsTimer->isActive())
        cellsTimer->stop();
}

void StatusPage::requestCells(const char* name)
{
    // For example, "BV2" becomes the sentence "BV2," with "?" as its value.
    sendSentence(QLatin1String(name) + QLatin1Char(','), QStringLiteral("?"), 20, 200);
}

// Each tick sends at most one request. The step is advanced before the switch, and the following
// cases send it back to 0 to close the cycle. While disconnected the step is kept but the
// module-version count is reset, so the next link asks for CMV1 again.
void StatusPage::slotCellsTimerTimeoutEvent()
{
    if (!connected) {
        moduleVersionRequests = 0;
        return;
    }
    const int s = cellsStep;
    cellsStep = s + 1;
    switch (s) {
    case 0:
        // The count runs 0 to 4, so CMV1 is asked only five times per link. After that, step 0
        // ticks send nothing.
        if (moduleVersionRequests <= 4) {
            requestCells("CMV1");
            ++moduleVersionRequests;
        }
        break;
    case 1:
        requestCells("BW1");
        break;
    case 2:
        requestCells("BV2");
        break;
    case 3:
        requestCells("BT2");
        break;
    case 4:
        requestCells("BB2");
        // Without feature 34 the cycle ends at BB2, and BT4 and BB4 are never asked for. With the
        // feature but no extended columns it runs 0 to 5, then returns to 0.
        if (!isFeatureSupportedNow(34))
            cellsStep = 0;
        break;
    case 5:
        requestCells("BT4");
        if (!masterSlaveExtColumns)
            cellsStep = 0;
        break;
    case 6:
        requestCells("BB4");
        cellsStep = 0;
        break;
    // Any other step value restarts the cycle.
    default:
        cellsStep = 0;
        break;
    }
}

// Counts the cells over all strings and how many lack a valid external value (index 1). For
// example, two strings of 8 cells, all invalid, gives 16 of 16, so the single view is kept. With
// no strings, 0 equals 0 and the single view is kept as well.
void StatusPage::updateTemperatureGroups()
{
    int total = 0;
    int invalid = 0;
    for (int s = 0; s < cellStringCount(); ++s) {
        const int n = cellsInString(s);
        total += n;
        for (int p = 0; p < n; ++p)
            if (!groupedTemperatureGraph->isValid(s, p, 1))
                ++invalid;
    }
    // One valid external value is enough to show the grouped view, but only when feature 34 is
    // supported. Groups are switched only when the other view is currently shown, so repeated
    // updates change nothing.
    if (invalid != total && isFeatureSupportedNow(34)) {
        if (isWidgetGroupVisible(2)) {
            setWidgetGroupVisible(2, false);
            setWidgetGroupVisible(3, true);
        }
    } else if (isWidgetGroupVisible(3)) {
        setWidgetGroupVisible(2, true);
        setWidgetGroupVisible(3, false);
    }
}
