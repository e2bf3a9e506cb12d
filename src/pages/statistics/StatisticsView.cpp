/*
 * Shows a unit's statistics as a three-column tree of fixed rows (description, value, additional
 * info), filled one reply at a time. Each reply "index,value,info,time" is in hex, and its index
 * picks the row. The row table gives each row's value and info formats, and the scale table turns
 * a raw value into a number and a unit. The row at kVariantRow is hidden and carries a byte whose
 * bits switch the first eight rows to a larger unit; replies for the rows it governs are kept so
 * that a later byte can format them again. The size hint is cached against every input it depends
 * on, including a counter of text changes, and is measured again only when one of them differs.
 */
#include "StatisticsView.h"

#include "StatisticsText.h"

#include <QDateTime>
#include <QLocale>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStandardItem>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>

namespace {
using VF = StatisticValueFormat;
using IF = StatisticInfoFormat;

// One row's fixed layout: its description (a translation key below kVariantRow), how its value
// field is read and how its info field is read.
struct RowDefinition
{
    const char* description;
    VF value;
    IF info;
};

// Rows 0 to 49 are translated, 50 to 61 are not.
const RowDefinition kRows[StatisticsView::kRowCount] = {
    {QT_TRANSLATE_NOOP("StatisticsView", "Total discharge *"), VF::Charge, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Total charge *"), VF::Charge, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Total discharge energy *"), VF::Energy, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Total charge energy *"), VF::Energy, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Total discharge time *"), VF::Time, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Total charge time *"), VF::Time, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Total distance *"), VF::Distance, IF::Unused},
    {QT_TRANSLATE_NOOP("StatisticsView", "Master clear count *"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Max Discharge Current"), VF::Current, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Max Charge Current"), VF::Current, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Min Cell Voltage"), VF::CellVoltage, IF::Cell},
    {QT_TRANSLATE_NOOP("StatisticsView", "Max Cell Voltage"), VF::CellVoltage, IF::Cell},
    {QT_TRANSLATE_NOOP("StatisticsView", "Max Cell Voltage Difference"), VF::VoltageDiff, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Min Pack Voltage"), VF::PackVoltage, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Max Pack Voltage"), VF::PackVoltage, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "Min Cell Temperature"), VF::Temperature, IF::Cell},
    {QT_TRANSLATE_NOOP("StatisticsView", "Max Cell Temperature"), VF::Temperature, IF::Cell},
    {QT_TRANSLATE_NOOP("StatisticsView", "Max Temperature Difference"), VF::TemperatureDiff, IF::None},
    {QT_TRANSLATE_NOOP("StatisticsView", "BMS starts count"), VF::FromInfo, IF::PowerUp},
    {QT_TRANSLATE_NOOP("StatisticsView", "Cell under-voltage protection count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Cell over-voltage protection count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Discharge over-current protection count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Charge over-current protection count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Overheat protection count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Leakage protection count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "No cell comm. protection count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Low voltage power reduction count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "High current power reduction count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "High temperature power reduction count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Charger connect count"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Charger disconnect count"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Pre-heat stage count"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Pre-charge stage count"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Main charge stage count"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Balancing stage count"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Charging finished count"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Charging error occurred"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Charging retry count"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Trips count"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Charge restarts count"), VF::FromInfo, IF::Count},
    {QT_TRANSLATE_NOOP("StatisticsView", "Master/Slave configuration error count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Master/Slave common CAN Bus failure count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Master/Slave internal CAN Bus failure count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Master/Slave configuration mismatch count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Master/Slave common CAN Bus malfunction count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Cell overheat protection count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "High cell temperature\npower reduction count"), VF::FromInfo, IF::Event},
    {QT_TRANSLATE_NOOP("StatisticsView", "Min Cell Temperature"), VF::Temperature, IF::Cell},
    {QT_TRANSLATE_NOOP("StatisticsView", "Max Cell Temperature"), VF::Temperature, IF::Cell},
    {QT_TRANSLATE_NOOP("StatisticsView", "Max Cell Temperature Difference"), VF::TemperatureDiff, IF::None},
    {"", VF::FromInfo, IF::None},
    {"No current sensor protection count", VF::FromInfo, IF::Event},
    {"Heater activation count", VF::FromInfo, IF::Count},
    {"Pack under-voltage protection count", VF::FromInfo, IF::Event},
    {"CAN Comm watchdog timeout count", VF::FromInfo, IF::Event},
    {"Pack over-voltage protection count", VF::FromInfo, IF::Event},
    {"Cell under-heat protection count", VF::FromInfo, IF::Event},
    {"Cell voltage deviation protection count", VF::FromInfo, IF::Event},
    {"Pack voltage deviation protection count", VF::FromInfo, IF::Event},
    {"Cell module under-heat protection count", VF::FromInfo, IF::Event},
    {"External temperature sensor loss protection count", VF::FromInfo, IF::Event},
    {"Cell Wire Break protection count", VF::FromInfo, IF::Event},
};

// Info formats whose info field holds a count; for these rows formatValue shows that count instead
// of the value field.
bool usesCount(IF f)
{
    return f == IF::PowerUp || f == IF::Event || f == IF::Count;
}

// Value formats of measured quantities; an all-F value for these means never measured and leaves
// the cell empty.
bool isMeasurement(VF f)
{
    return f == VF::CellVoltage || f == VF::VoltageDiff || f == VF::PackVoltage || f == VF::Temperature
        || f == VF::TemperatureDiff;
}

// A value ready to print: the number, its digits after the point, and the unit suffix.
struct ShownValue
{
    double number = 0;
    int decimals = 0;
    QString unit;
};

// value = (raw + offset) / divisor. The totals have a larger unit, with two
// decimals, when the row's variant bit is set (variantDivisor 0: none).
struct ValueScale
{
    VF format;
    double offset;
    double divisor;
    int decimals;
    const char* unit; // UTF-8
    double variantDivisor;
    const char* variantUnit;
};

// Worked example: a CellVoltage raw of 125 gives (125 + 200) / 100 = 3.25 V; a Temperature raw of
// 125 gives (125 - 100) / 1 = 25 °C; a Charge raw of 12345 with its variant bit gives 12345 / 100
// = 123.45 kAh.
const ValueScale kValueScales[] = {
    {VF::CellVoltage, 200, 100, 2, " V", 0, nullptr},
    {VF::VoltageDiff, 0, 100, 2, " V", 0, nullptr},
    {VF::PackVoltage, 0, 100, 2, " V", 0, nullptr},
    {VF::Temperature, -100, 1, 0, " °C", 0, nullptr},
    {VF::TemperatureDiff, 0, 1, 0, " °C", 0, nullptr},
    {VF::Current, 0, 10, 1, " A", 0, nullptr},
    {VF::Charge, 0, 1, 0, " Ah", 100, " kAh"},
    {VF::Energy, 0, 1, 0, " Wh", 100, " kWh"},
    // Units of 10 s with the variant bit: raw / 360 hours.
    {VF::Time, 0, 1, 0, " s", 360, " h"},
    {VF::Distance, 0, 1, 0, " pulses", 0, nullptr},
};

// Finds the first scale entry for the format; with lowCellVoltages a CellVoltage raw of 125 gives
// (125 + 100) / 100 = 2.25 V instead of 3.25 V.
ShownValue shownValue(VF format, uint raw, bool variant, bool lowCellVoltages)
{
    for (const ValueScale& s : kValueScales) {
        if (s.format != format)
            continue;
        // The variant path divides the raw value alone, with no offset and always two decimals; a
        // variant bit on a format without a variantDivisor, such as Distance, falls through to the
        // base unit.
        if (variant && s.variantDivisor != 0)
            return {raw / s.variantDivisor, 2, QString::fromUtf8(s.variantUnit)};
        // Cell voltages of SCiB and LTO cells start at 1 V, not at 2 V.
        const double offset = format == VF::CellVoltage && lowCellVoltages ? 100 : s.offset;
        return {(double(raw) + offset) / s.divisor, s.decimals, QString::fromUtf8(s.unit)};
    }
    return {double(raw), 0, QString()}; // Plain and FromInfo
}

} // namespace

// Builds every row up front, so a row's index is the reply's index. Items are enabled but neither
// selectable nor editable. m_entries and m_rowTexts hold one slot per row, so every later check
// against kRowCount also bounds them.
StatisticsView::StatisticsView(QWidget* parent) : QTreeView(parent)
{
    m_entries.resize(kRowCount);
    m_rowTexts.reserve(kRowCount);
    m_model = new QStandardItemModel(0, 3, this);
    m_model->setHorizontalHeaderLabels({tr("Description"), tr("Value"), tr("Additional info")});
    for (int i = 0; i < kRowCount; ++i) {
        StatisticEntry& e = m_entries[i];
        // Rows from kVariantRow on show their table text as written, untranslated.
        e.description = i < kVariantRow ? tr(kRows[i].description) : QString::fromLatin1(kRows[i].description);
        e.valueFormat = kRows[i].value;
        e.infoFormat = kRows[i].info;
        QList<QStandardItem*> row{new QStandardItem(e.description), new QStandardItem, new QStandardItem};
        for (QStandardItem* item : row)
            item->setFlags(Qt::ItemIsEnabled);
        m_model->appendRow(row);
        m_rowTexts.append(QString());
    }
    setModel(m_model);
    // Any model change bumps m_textsChanged, one of the HintInputs, so the cached size hint is
    // measured again on the next call.
    const auto textsChanged = [this] { ++m_textsChanged; };
    connect(m_model, &QAbstractItemModel::dataChanged, this, textsChanged);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, textsChanged);
    connect(m_model, &QAbstractItemModel::modelReset, this, textsChanged);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, textsChanged);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, textsChanged);
    // The variant row only carries the unit byte and is never shown.
    setRowHidden(kVariantRow, QModelIndex(), true);
    setRootIsDecorated(false);
    setAlternatingRowColors(true);
    setColumnWidth(0, 210);
    setColumnWidth(1, 80);
    // Runs after the fixed width is set, so a description wider than 210 pixels widens column 0
    // from the start.
    fitDescriptionColumn();
}

// The descriptions show whole: the column is 210 pixels unless a text
// needs more (the longer ones of some firmware).
void StatisticsView::fitDescriptionColumn()
{
    // A description holding a line break is measured line by line, so the widest line sets the
    // width, not the whole text.
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int row = 0; row < kRowCount; ++row) {
        for (const QString& line : m_entries[row].description.split(QLatin1Char('\n')))
            widest = qMax(widest, metrics.horizontalAdvance(line));
    }
    setColumnWidth(0, qMax(210, widest + cellMargin()));
}

int StatisticsView::cellMargin() const
{
    // Horizontal padding of a cell: the style's focus-frame margin plus one, on both sides, plus 8
    // pixels; a margin of 2 gives 2 * 3 + 8 = 14.
    return 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 8;
}

// Compares every input that measuredHint depends on; any difference makes sizeHint measure again.
bool StatisticsView::HintInputs::operator==(const HintInputs& o) const
{
    return style == o.style && columns[0] == o.columns[0] && columns[1] == o.columns[1] && infoHeader == o.infoHeader
        && headerHeight == o.headerHeight && hiddenRows == o.hiddenRows && frame == o.frame
        && scrollBar == o.scrollBar && texts == o.texts && font == o.font;
}

StatisticsView::HintInputs StatisticsView::hintInputs() const
{
    HintInputs in;
    in.font = font();
    in.style = style();
    in.columns[0] = columnWidth(0);
    in.columns[1] = columnWidth(1);
    // The info column has no fixed width: its header's hint is the floor that measuredHint widens.
    in.infoHeader = header()->sectionSizeHint(2);
    in.headerHeight = header()->isHidden() ? -1 : header()->sizeHint().height();
    static_assert(kRowCount <= 64, "one bit per row");
    // The bound of 64 also keeps the shift inside the word if the model ever held more rows than
    // the table.
    for (int row = 0; row < m_model->rowCount() && row < 64; ++row) {
        if (isRowHidden(row, QModelIndex()))
            in.hiddenRows |= quint64(1) << row;
    }
    in.frame = frameWidth();
    in.scrollBar = verticalScrollBar()->sizeHint().width();
    // Records the change counter rather than the texts, so comparing inputs costs one integer
    // instead of every cell.
    in.texts = m_textsChanged;
    return in;
}

// The hint and its inputs live in mutable members, so this const call may measure again and store
// the result.
QSize StatisticsView::sizeHint() const
{
    HintInputs in = hintInputs();
    // m_measuredHint starts invalid, so the first call always measures.
    if (!m_measuredHint.isValid() || !(in == m_measuredFor)) {
        m_measuredHint = measuredHint();
        m_measuredFor = std::move(in);
    }
    return m_measuredHint;
}

void StatisticsView::changeEvent(QEvent* event)
{
    // A new font, style or palette may measure the rows otherwise.
    ++m_textsChanged;
    QTreeView::changeEvent(event);
}

// Width is the two fixed columns, the widest info text (at least the header's hint), the scroll
// bar's width whether it shows or not, and both frame edges. Height is the header plus each shown
// row's own height, so the hidden variant row takes no room.
QSize StatisticsView::measuredHint() const
{
    const QFontMetrics metrics(font());
    int info = header()->sectionSizeHint(2);
    int height = header()->isHidden() ? 0 : header()->sizeHint().height();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (isRowHidden(row, QModelIndex()))
            continue;
        height += indexRowSizeHint(m_model->index(row, 0));
        info = qMax(info, metrics.horizontalAdvance(m_model->item(row, 2)->text()) + cellMargin());
    }
    const int frame = 2 * frameWidth();
    return QSize(columnWidth(0) + columnWidth(1) + info + verticalScrollBar()->sizeHint().width() + frame,
                 height + frame);
}

void StatisticsView::updateGeometries()
{
    QTreeView::updateGeometries();
    // Rows shown or hidden, texts grown: the page asks for the room anew.
    const QSize hint = sizeHint();
    // The layout is told only when the hint really changed, so a refresh that keeps the same size
    // asks nothing of the page.
    if (hint != m_toldHint) {
        m_toldHint = hint;
        updateGeometry();
    }
}

QString StatisticsView::firmwareVersion() const
{
    // With no firmwareVersion callback the version reads empty, so it never names SCiB.
    return m_context.firmwareVersion ? m_context.firmwareVersion() : QString();
}

bool StatisticsView::ltoSupportEnabled() const
{
    // With no callback, LTO support reads as off.
    return m_context.ltoSupportEnabled && m_context.ltoSupportEnabled();
}

// Drops any reply without exactly four fields or with a hex index outside the rows. For example,
// "0A,7D,03,0" sets row 10 (Min Cell Voltage) to 3.25 V with "On cell# 4" and no date, because its
// time is not eight digits.
void StatisticsView::updateStatistics(const QString& reply)
{
    const QStringList parts = reply.split(QLatin1Char(','));
    if (parts.size() != 4)
        return;
    bool ok = false;
    const int index = parts[0].toInt(&ok, 16);
    if (!ok || index < 0 || index >= kRowCount)
        return;
    if (index == kVariantRow) {
        // Only the low byte counts, and an unreadable byte reads as 0. The same byte sent again
        // returns here without formatting anything.
        const uint8_t variant = uint8_t(parts[1].toUInt(nullptr, 16) & 0xFFu);
        if (variant == m_variant)
            return;
        m_variant = variant;
        // The unit sends this byte after the totals it selects the units of:
        // those already shown are read again in the units it names.
        for (int row = 0; row < kVariantRows; ++row)
            if (!m_variantRowReplies[row].isEmpty())
                applyStatistic(row, m_variantRowReplies[row].split(QLatin1Char(',')));
        return;
    }
    // Stored before it is applied, so a variant byte that comes later can format this row again
    // from the same reply.
    if (index < kVariantRows)
        m_variantRowReplies[index] = reply;
    applyStatistic(index, parts);
}

void StatisticsView::applyStatistic(int index, const QStringList& parts)
{
    // parts[2] serves both columns: as the count in the value column and as the cell or event
    // marker in the info column. Callers pass exactly four parts.
    const QString value = formatValue(index, parts[1], parts[2]);
    const QString info = formatAdditionalInfo(index, parts[2], parts[3]);
    m_rowTexts[index] = value + QLatin1Char(' ') + info + QLatin1Char('\n');
    setRowValues(index, value, info);
}

QString StatisticsView::formatValue(int index, const QString& value, const QString& info) const
{
    if (index < 0 || index >= kRowCount)
        return QString();
    const StatisticEntry& e = m_entries[index];
    ShownValue shown;
    // FromInfo rows skip the value field; their number comes from the count below, or stays 0 with
    // no unit.
    if (e.valueFormat != VF::FromInfo) {
        bool ok = false;
        // An unreadable hex value empties the cell rather than showing a number.
        const uint raw = value.toUInt(&ok, 16);
        if (!ok)
            return QString();
        // A measured value never taken reads all F.
        if (isMeasurement(e.valueFormat) && isAllF(value))
            return QString();
        // Bit n of the variant byte belongs to row n, and rows from 8 on are never switched; a
        // byte of 0x03 puts rows 0 and 1 in kAh.
        const bool variant = index < 8 && (m_variant >> index) & 1u;
        // The lower cell-voltage offset applies when the firmware version names SCiB or LTO
        // support is on.
        const bool lowCellVoltages = e.valueFormat == VF::CellVoltage
            && (firmwareVersion().contains(QLatin1String("SCiB")) || ltoSupportEnabled());
        shown = shownValue(e.valueFormat, raw, variant, lowCellVoltages);
    }
    if (usesCount(e.infoFormat)) {
        bool ok = false;
        const uint count = info.toUInt(&ok, 16);
        if (!ok)
            return QString();
        // A count that was never set shows as 0, while an unset measurement shows an empty cell.
        if (isAllF(info))
            return QStringLiteral("0");
        shown.number = count;
        shown.decimals = 0;
    }
    return QString::number(shown.number, 'f', shown.decimals) + shown.unit;
}

QString StatisticsView::formatAdditionalInfo(int index, const QString& info, const QString& time) const
{
    if (index < 0 || index >= kRowCount)
        return QString();
    QString prefix;
    // An empty or all-F info field adds no prefix. Only Cell, PowerUp and Event rows turn it into
    // words; Count and None rows get none.
    if (!info.isEmpty() && !isAllF(info)) {
        bool ok = false;
        const uint n = info.toUInt(&ok, 16);
        if (!ok)
            return QString();
        switch (m_entries[index].infoFormat) {
        case IF::Cell:
            // Cells are numbered from 1 for the user: an info of 0 reads "On cell# 1".
            prefix = tr("On cell# ") + QString::number(quint64(n) + 1);
            break;
        case IF::PowerUp:
            prefix = tr("Last power-up");
            break;
        case IF::Event:
            prefix = tr("Last event");
            break;
        default:
            break;
        }
    }
    QString when;
    // Only an eight-digit time is read. It counts seconds from the unit's epoch, which
    // kDeviceEpochOffset moves onto the Unix epoch, and is shown in UTC. The joining word depends
    // on whether a prefix came first: "On ..." alone, "Last event on ..." after one.
    if (time.size() == 8 && !isAllF(time)) {
        bool ok = false;
        const uint t = time.toUInt(&ok, 16);
        if (!ok)
            return QString();
        const QDateTime dt = QDateTime::fromSecsSinceEpoch(qint64(t) + kDeviceEpochOffset, Qt::UTC);
        when = (prefix.isEmpty() ? tr("On ") : tr(" on ")) + QLocale::system().toString(dt.date(), QLocale::ShortFormat)
            + tr(" at ") + dt.time().toString(Qt::TextDate);
    }
    return prefix + when;
}

void StatisticsView::setRowValues(int row, const QString& value, const QString& info)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // Setting the DisplayRole emits dataChanged, which bumps the text counter and so invalidates
    // the cached hint.
    m_model->item(row, 1)->setData(value, Qt::DisplayRole);
    m_model->item(row, 2)->setData(info, Qt::DisplayRole);
    // A text wider than its column asks for the room to show it whole.
    if (QFontMetrics(font()).horizontalAdvance(info) + cellMargin() > columnWidth(2))
        updateGeometries();
}

void StatisticsView::clearValues()
{
    // An empty cell is left alone: each change measures its row again.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        // Column 0 keeps its descriptions; only values and info are emptied.
        for (int column : {1, 2}) {
            QStandardItem* item = m_model->item(row, column);
            if (!item->text().isEmpty())
                item->setData(QString(), Qt::DisplayRole);
        }
    }
    for (QString& text : m_rowTexts)
        text.clear();
    for (QString& reply : m_variantRowReplies)
        reply.clear();
    // The units of rows 0 to 7 are the unit's that sent them: the next unit
    // says its own, or has none.
    m_variant = 0;
}

void StatisticsView::setRowDescription(int row, const QString& text)
{
    if (row < 0 || row >= kRowCount)
        return;
    // fitDescriptionColumn measures the entry's description, so the entry and the cell change
    // together before the column is fitted again.
    m_entries[row].description = text;
    m_model->item(row, 0)->setData(text, Qt::DisplayRole);
    fitDescriptionColumn();
}

QString StatisticsView::rowDescription(int row) const
{
    // A row outside the table gives an empty string.
    return row >= 0 && row < kRowCount ? m_entries[row].description : QString();
}
