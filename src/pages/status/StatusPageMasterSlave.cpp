/*
 * Builds and feeds the master/slave tab: a summary line with serial, state and role labels above a
 * fixed table of kMasterSlaveRows by kMasterSlaveColumns items. parseMasterSlaveStatus and
 * parseMasterSlaveNetworkFrame decode incoming sentences with the StatusLogic helpers and write
 * the table rows or the summary labels; each one stamps its own watch. On each timer tick, either
 * part is blanked when its watch runs out. masterSlaveItems must already hold item objects before
 * createMasterSlaveTab runs, since it clears them and hands them to the table.
 */
#include "StatusPage.h"

#include "MainWindowServices.h"
#include "SignalWindowTab.h"
#include "Y5ProtocolHandler.h"

#include <QAbstractItemView>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace StatusLogic;

namespace {

// heading is shown untranslated in the table header; hover is passed through tr and set as the
// tooltip of every cell in that column.
struct Column
{
    const char* heading;
    const char* hover;
};

// The array index is the table column. Columns 0 to 4 are shown for every row, 5 to 14 only for
// full rows, and 15 to 20 are the extended columns that masterSlaveExtColumns controls.
const Column kColumns[kMasterSlaveColumns] = {
    {"Serial Number", QT_TRANSLATE_NOOP("StatusPage", "Serial Number of BMS")},
    {"Status", QT_TRANSLATE_NOOP("StatusPage", "Status of BMS: Master or Slave")},
    {"CAN ID Base", QT_TRANSLATE_NOOP("StatusPage", "BMS ID Base")},
    {"String", QT_TRANSLATE_NOOP("StatusPage", "BMS String number")},
    {"Contactor", QT_TRANSLATE_NOOP("StatusPage", "BMS Contactor status")},
    {"Total Volt", QT_TRANSLATE_NOOP("StatusPage", "Total voltage")},
    {"Min Volt", QT_TRANSLATE_NOOP("StatusPage", "Minimum cell voltage")},
    {"Max Volt", QT_TRANSLATE_NOOP("StatusPage", "Maximum cell voltage")},
    {"Avg Volt", QT_TRANSLATE_NOOP("StatusPage", "Average cell voltage")},
    {"Min Temp", QT_TRANSLATE_NOOP("StatusPage", "Minimum cell temperature")},
    {"Max Temp", QT_TRANSLATE_NOOP("StatusPage", "Maximum cell temperature")},
    {"Avg Temp", QT_TRANSLATE_NOOP("StatusPage", "Average cell temperature")},
    {"Min Bal", QT_TRANSLATE_NOOP("StatusPage", "Minimum cell balancing rate")},
    {"Max Bal", QT_TRANSLATE_NOOP("StatusPage", "Maximum cell balancing rate")},
    {"Avg Bal", QT_TRANSLATE_NOOP("StatusPage", "Average cell balancing rate")},
    {"Min Ext Temp", QT_TRANSLATE_NOOP("StatusPage", "Minimum external cell temperature")},
    {"Max Ext Temp", QT_TRANSLATE_NOOP("StatusPage", "Maximum external cell temperature")},
    {"Avg Ext Temp", QT_TRANSLATE_NOOP("StatusPage", "Average external cell temperature")},
    {"Min Bal Curr", QT_TRANSLATE_NOOP("StatusPage", "Minimum cell balancing current")},
    {"Max Bal Curr", QT_TRANSLATE_NOOP("StatusPage", "Maximum cell balancing current")},
    {"Avg Bal Curr", QT_TRANSLATE_NOOP("StatusPage", "Average cell balancing current")},
};

// The widest texts a column shows (as decodeMasterSlaveRow writes them).
QStringList widestMasterSlaveValues(int column)
{
    // Each case formats the texts a column can show at its widest. The temperature columns 9 to 11
    // and 15 to 17 fall to the default case, which measures two texts so the wider one sets the
    // width.
    switch (column) {
    case 0:
        return {msDecimalText(0xFFFFFFFFu)};
    case 1:
        return {msRoleText(0), msRoleText(1)};
    case 2:
        return {msCanIdText(0x1FFFFFFFu)};
    case 3:
        return {msDecimalText(99)};
    case 4:
        return {msContactorText(0), msContactorText(1)};
    case 5:
        return {msVoltageText(199999)};
    case 6:
    case 7:
    case 8:
        return {msCellVoltageText(255, 2.0)};
    case 12:
    case 13:
    case 14:
        return {msBalancingRateText(255)};
    case 18:
    case 19:
    case 20:
        return {msCurrentText(99999)};
    default: // temperatures
        return {msTemperatureText(1), msTemperatureText(0)};
    }
}

} // namespace

SignalWindowTab* StatusPage::createMasterSlaveTab(QWidget* parent)
{
    auto* tab = new SignalWindowTab(parent);
    auto* layout = new QVBoxLayout;
    auto* grid = new QGridLayout;
    msSerialLabel = new QLabel;
    msStateLabel = new QLabel;
    msRoleLabel = new QLabel;
    grid->addWidget(new QLabel(tr("Splitter S/N")), 0, 0, Qt::AlignLeft);
    grid->addWidget(msSerialLabel, 0, 1, Qt::AlignLeft);
    grid->setColumnMinimumWidth(1, 20);
    grid->addWidget(new QLabel(tr(" Status:")), 0, 2, Qt::AlignLeft);
    grid->addWidget(msStateLabel, 0, 3, Qt::AlignLeft);
    grid->setColumnMinimumWidth(3, 200);
    grid->addWidget(msRoleLabel, 0, 4, Qt::AlignLeft);
    grid->setColumnMinimumWidth(4, 200);
    grid->addWidget(new QLabel, 0, 5, Qt::AlignLeft);
    grid->setColumnStretch(5, 1);
    layout->addLayout(grid);

    // Accessible name, no drag or drop, no editing and single selection make the table a read-only
    // display.
    masterSlaveTable = new QTableWidget(kMasterSlaveRows, kMasterSlaveColumns);
    // A screen reader names it by what it lists: its rows hold no text yet.
    masterSlaveTable->setAccessibleName(tr("BMS units of the master/slave system"));
    masterSlaveTable->setDragEnabled(false);
    masterSlaveTable->viewport()->setAcceptDrops(false);
    masterSlaveTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    masterSlaveTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // Headings in two lines, each column as wide as its heading's longer
    // line or its widest value: the table fits the window's width on a
    // screen 1366 pixels wide.
    QStringList headings;
    for (const Column& c : kColumns) {
        QString heading = QLatin1String(c.heading);
        // Example: for "Min Ext Temp" the last space is at index 7, so the heading becomes "Min
        // Ext" over "Temp". "Status" has no space, lastIndexOf gives -1, and it stays on one line.
        const int space = int(heading.lastIndexOf(QLatin1Char(' ')));
        if (space > 0)
            heading[space] = QLatin1Char('\n');
        headings << heading;
    }
    masterSlaveTable->setHorizontalHeaderLabels(headings);
    // Widths are measured with a default QFont, and each column gets a 16-pixel margin on top of
    // its widest text.
    const QFontMetrics fm{QFont()};
    for (int c = 0; c < kMasterSlaveColumns; ++c) {
        int width = 0;
        for (const QString& line : headings.at(c).split(QLatin1Char('\n')))
            width = std::max(width, fm.horizontalAdvance(line));
        for (const QString& value : widestMasterSlaveValues(c))
            width = std::max(width, fm.horizontalAdvance(value));
        masterSlaveTable->setColumnWidth(c, width + 16);
        // Fixed resize mode keeps these computed widths; the user cannot drag them.
        masterSlaveTable->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
    }
    for (int r = 0; r < kMasterSlaveRows; ++r) {
        for (int c = 0; c < kMasterSlaveColumns; ++c) {
            // Each stored item is cleared, placed in its cell (QTableWidget::setItem takes
            // ownership) and given its column's translated tooltip. Every row starts hidden until
            // a status sentence tells how many units there are.
            masterSlaveItems[r][c]->setText(QString());
            masterSlaveTable->setItem(r, c, masterSlaveItems[r][c]);
            masterSlaveItems[r][c]->setData(Qt::ToolTipRole, tr(kColumns[c].hover));
        }
        masterSlaveTable->hideRow(r);
    }
    // The room of its columns and rows shown: where the screen has it, no
    // column hides behind a scroll bar.
    masterSlaveTable->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    layout->addWidget(masterSlaveTable);
    tab->setLayout(layout);
    return tab;
}

// Columns 15 to 20 are toggled together. parseMasterSlaveStatus re-applies them from
// masterSlaveExtColumns on every full row, so this call lasts only until the next full row unless
// that flag agrees.
void StatusPage::setMasterSlaveExtColumnsVisible(bool visible)
{
    for (int c = 20; c >= 15; --c)
        masterSlaveTable->setColumnHidden(c, !visible);
}

// The cell voltage offset depends on the handler's version line (an empty string when there is no
// handler) and on the ltoSupportEnabled hook, which counts only when it is set and returns true. A
// sentence that does not decode changes nothing, and its watch is not refreshed.
void StatusPage::parseMasterSlaveStatus(const QString& sentence)
{
    Y5ProtocolHandler* h = protocolHandler();
    const double offset =
        msCellVoltageOffset(h ? h->versionLine() : QString(), hooks.ltoSupportEnabled && hooks.ltoSupportEnabled());
    const MasterSlaveRow row = decodeMasterSlaveRow(sentence, offset);
    if (!row.decoded)
        return;
    msTableWatch.heard();
    // Full rows show columns 5 to 14, with 15 to 20 following the extended-columns flag. Short
    // rows hide 5 to 20, which leaves only columns 0 to 4.
    if (row.full) {
        for (int c = 5; c <= 14; ++c)
            masterSlaveTable->setColumnHidden(c, false);
        for (int c = 15; c <= 20; ++c)
            masterSlaveTable->setColumnHidden(c, !masterSlaveExtColumns);
    } else {
        for (int c = 5; c <= 20; ++c)
            masterSlaveTable->setColumnHidden(c, true);
    }
    // Row visibility follows row.count. With a count of 3, rows 0 to 2 show and the rest hide,
    // while any text they still hold stays in the items.
    for (int r = 0; r < kMasterSlaveRows; ++r)
        masterSlaveTable->setRowHidden(r, r >= row.count);
    // A row number outside the table writes nothing.
    if (row.row < 0)
        return;
    // Only as many cells as there are texts are written, and the row's other cells keep their old
    // text. This relies on decodeMasterSlaveRow keeping row.row below kMasterSlaveRows and the
    // texts within the column count.
    for (int c = 0; c < row.texts.size(); ++c)
        masterSlaveItems[row.row][c]->setText(row.texts.at(c));
}

void StatusPage::parseMasterSlaveNetworkFrame(const QString& sentence)
{
    const NetworkFrame f = decodeNetworkFrame(sentence);
    if (!f.used)
        return;
    // The serial is always replaced, even by an empty text. State and role change only when the
    // frame carries them (a non-null string), so earlier texts otherwise stay.
    msNetworkWatch.heard();
    msSerialLabel->setText(f.serial);
    if (!f.state.isNull())
        msStateLabel->setText(f.state);
    if (!f.role.isNull())
        msRoleLabel->setText(f.role);
}

// Stops the table watch, empties every item and hides every row. Column visibility is left as the
// last status sentence set it.
void StatusPage::blankMasterSlaveTable()
{
    msTableWatch.giveUp();
    for (auto& row : masterSlaveItems)
        for (QTableWidgetItem* item : row)
            item->setText(QString());
    for (int r = 0; r < kMasterSlaveRows; ++r)
        masterSlaveTable->hideRow(r);
}

void StatusPage::blankMasterSlaveSummary()
{
    msNetworkWatch.giveUp();
    msSerialLabel->clear();
    msStateLabel->clear();
    msRoleLabel->clear();
}

// Both watches share one limit derived from masterSlaveTimeoutBase but run out separately. A
// silent table can therefore be blanked while the summary keeps its texts, and the reverse.
void StatusPage::slotMasterSlaveTimerTimeoutEvent()
{
    const int limit = masterSlaveTickLimit(masterSlaveTimeoutBase);
    if (msTableWatch.runsOut(limit))
        blankMasterSlaveTable();
    if (msNetworkWatch.runsOut(limit))
        blankMasterSlaveSummary();
}
