/*
 * Shows the unit's event log in a three-column tree view. updateEvents parses one reply line per
 * event, looks up the code's translated text, turns the hex time into UTC and formats the extra
 * value for codes that carry one. addEventRow then writes the row at the event's log index, so
 * lines may arrive in any order and a repeated index overwrites its row. A list of plain-text
 * lines kept in step with the rows feeds allText, and clearEvents empties both. setEventText
 * changes a code's text only for rows added later.
 */
#include "MyEventsView.h"

#include "StatisticsText.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace {

// The event codes' texts; code 0 has none.
const char* const kEventTexts[MyEventsView::kEventCodeCount] = {
    "",
    QT_TRANSLATE_NOOP("MyEventsView", "BMS Started"),
    QT_TRANSLATE_NOOP("MyEventsView", "Lost communication to cells"),
    QT_TRANSLATE_NOOP("MyEventsView", "Established communication to cells"),
    QT_TRANSLATE_NOOP("MyEventsView", "Cells voltage critically low"),
    QT_TRANSLATE_NOOP("MyEventsView", "Critically low cell voltage recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Cells voltage critically high"),
    QT_TRANSLATE_NOOP("MyEventsView", "Critical high voltage recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Discharge current critically high"),
    QT_TRANSLATE_NOOP("MyEventsView", "Discharge critical high current recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Charge current critically high"),
    QT_TRANSLATE_NOOP("MyEventsView", "Charge critical high current recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Cells temperature critically high"),
    QT_TRANSLATE_NOOP("MyEventsView", "Critical high temperature recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Leakage detected"),
    QT_TRANSLATE_NOOP("MyEventsView", "Leakage recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Warning: Low voltage - reducing power"),
    QT_TRANSLATE_NOOP("MyEventsView", "Power reduction due to low voltage recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Warning: High current - reducing power"),
    QT_TRANSLATE_NOOP("MyEventsView", "Power reduction due to high current recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Warning: High temperature - reducing power"),
    QT_TRANSLATE_NOOP("MyEventsView", "Power reduction due to high temperature recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Charger connected"),
    QT_TRANSLATE_NOOP("MyEventsView", "Charger disconnected"),
    QT_TRANSLATE_NOOP("MyEventsView", "Started pre-heating stage"),
    QT_TRANSLATE_NOOP("MyEventsView", "Started pre-charging stage"),
    QT_TRANSLATE_NOOP("MyEventsView", "Started main charging stage"),
    QT_TRANSLATE_NOOP("MyEventsView", "Started balancing stage"),
    QT_TRANSLATE_NOOP("MyEventsView", "Charging finished"),
    QT_TRANSLATE_NOOP("MyEventsView", "Charging error occurred"),
    QT_TRANSLATE_NOOP("MyEventsView", "Retrying charging"),
    QT_TRANSLATE_NOOP("MyEventsView", "Restarting charging"),
    QT_TRANSLATE_NOOP("MyEventsView", "Master/Slave configuration mismatch detected"),
    QT_TRANSLATE_NOOP("MyEventsView", "Master/Slave configuration mismatch recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Master/Slave configuration error"),
    QT_TRANSLATE_NOOP("MyEventsView", "Master/Slave configuration error recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Master/Slave common CAN bus malfunction detected"),
    QT_TRANSLATE_NOOP("MyEventsView", "Master/Slave common CAN bus malfunction recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Master/Slave common CAN bus failure detected"),
    QT_TRANSLATE_NOOP("MyEventsView", "Master/Slave common CAN bus failure recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Master/Slave internal CAN bus failure detected"),
    QT_TRANSLATE_NOOP("MyEventsView", "Master/Slave internal CAN bus failure recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Cell temperature critically high"),
    QT_TRANSLATE_NOOP("MyEventsView", "Critically high cell temperature recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Warning: High cell temperature - reducing power"),
    QT_TRANSLATE_NOOP("MyEventsView", "Power reduction due to high cell temperature recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "No current sensor detected"),
    QT_TRANSLATE_NOOP("MyEventsView", "Detected current sensor"),
    QT_TRANSLATE_NOOP("MyEventsView", "Pack voltage critically low"),
    QT_TRANSLATE_NOOP("MyEventsView", "Critically low pack voltage recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "CAN Communication watchdog timed out"),
    QT_TRANSLATE_NOOP("MyEventsView", "Pack voltage critically high"),
    QT_TRANSLATE_NOOP("MyEventsView", "Critically high pack voltage recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Cell temperature critically low"),
    QT_TRANSLATE_NOOP("MyEventsView", "Critically low cell temperature recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Difference between max and min cell voltages critically high"),
    QT_TRANSLATE_NOOP("MyEventsView", "Critically high difference between max and min cell voltages recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Difference between max and min total voltages critically high"),
    QT_TRANSLATE_NOOP("MyEventsView", "Critically high difference between max and min total voltages recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Cell Module temperature critically low"),
    QT_TRANSLATE_NOOP("MyEventsView", "Critically low cell module temperature recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "External temperature sensor loss detected"),
    QT_TRANSLATE_NOOP("MyEventsView", "External temperature sensor loss recovered"),
    QT_TRANSLATE_NOOP("MyEventsView", "Cell Wire Break detected"),
    QT_TRANSLATE_NOOP("MyEventsView", "Cell Wire Break recovered"),
};

} // namespace

MyEventsView::MyEventsView(QWidget* parent) : QTreeView(parent)
{
    // One entry per code. Index 0 keeps an empty text, and every code not set below keeps the
    // entry's default infoKind.
    m_codes.resize(kEventCodeCount);
    for (int i = 0; i < kEventCodeCount; ++i)
        m_codes[i].text = i == 0 ? QString() : tr(kEventTexts[i]);
    // In the text table, code 22 is "Charger connected" and 23 "Charger disconnected".
    // eventInfoText reports the last discharge energy for the first and the last charge energy for
    // the second.
    m_codes[22].infoKind = 2;
    m_codes[23].infoKind = 1;

    // The model starts with no rows; addEventRow grows it as indexes arrive.
    m_model = new QStandardItemModel(0, 3, this);
    m_model->setHorizontalHeaderLabels({tr("Date / Time"), tr("Event"), tr("Additional info")});
    setModel(m_model);
    setRootIsDecorated(false);
    setAlternatingRowColors(true);
    setColumnWidth(0, 120);
    setColumnWidth(1, 350);
    setColumnWidth(2, 120);
}

void MyEventsView::updateEvents(const QString& reply)
{
    // Expected fields are index, code, parameter and time, all hex. Any other field count is
    // ignored, except an empty reply, which clears the log.
    const QStringList parts = reply.split(QLatin1Char(','));
    if (parts.size() != 4) {
        if (reply.isEmpty())
            clearEvents();
        return;
    }
    bool okIndex = false, okCode = false, okTime = false;
    const int index = parts[0].toInt(&okIndex, 16);
    const int code = parts[1].toInt(&okCode, 16);
    const uint time = parts[3].toUInt(&okTime, 16);
    // Bad hex, an index past kMaxLogIndex or a code outside the table drops the line without
    // touching the view; the parameter is checked later, in eventInfoText.
    if (!okIndex || !okCode || !okTime || index < 0 || index > kMaxLogIndex || code < 0
        || code >= kEventCodeCount)
        return;
    const QString info = eventInfoText(code, parts[2]);
    // The unit counts from 2000-01-01; the sum wraps in 32 bits as on the unit.
    const quint32 unixTime = quint32(time) + kDeviceEpochOffset;
    // Built as UTC, so the view shows the unit's clock with no local offset applied.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(unixTime), Qt::UTC);
    addEventRow(m_model, index, when, m_codes[code].text, info);
}

QString MyEventsView::eventInfoText(int code, const QString& parameter) const
{
    // An empty parameter, or one that isAllF accepts, gives an empty info column.
    if (parameter.isEmpty() || isAllF(parameter))
        return QString();
    bool ok = false;
    const uint value = parameter.toUInt(&ok, 16);
    if (!ok || code < 0 || code >= kEventCodeCount)
        return QString();
    const int kind = m_codes[code].infoKind;
    // Only codes given an infoKind in the constructor carry a value; every other code shows no
    // info.
    if (kind != 1 && kind != 2)
        return QString();
    QString text = QStringLiteral("Last charge energy ");
    // Inserting at 5, right after "Last ", gives "Last discharge energy ".
    if (kind == 2)
        text.insert(5, QLatin1String("dis"));
    // Bit 23 selects the unit. When it is set, the low 23 bits count kWh; when it is clear, the
    // whole value counts Wh. Example: 800010 gives 16 kWh and 1F4 gives 500 Wh.
    if (value & 0x800000u)
        return text + QString::number(value & 0x7FFFFFu) + QLatin1String(" kWh");
    return text + QString::number(value) + QLatin1String(" Wh");
}

void MyEventsView::addEventRow(QStandardItemModel* model, int index, const QDateTime& dateTime,
                               const QString& eventText, const QString& info)
{
    // With no model or a negative index nothing is added, and m_rowTexts is left unchanged too.
    if (!model || index < 0)
        return;
    // Missing lower entries stay as empty rows, added in one step.
    if (model->rowCount() <= index)
        model->insertRows(model->rowCount(), index + 1 - model->rowCount());

    // The copy keeps every row the view shows: a rewritten entry never drops
    // the texts of the rows after it.
    while (m_rowTexts.size() < index + 1)
        m_rowTexts.append(QString());
    // Each line ends in a newline and separates the event text from its info with a tab, ready for
    // allText to join.
    m_rowTexts[index] = dateTime.toString(Qt::TextDate) + QLatin1String(": ") + eventText + QLatin1Char('\t') + info
        + QLatin1Char('\n');

    auto* when = new QStandardItem;
    // Stored as a QDateTime rather than a string, so the view formats the date itself.
    when->setData(dateTime, Qt::DisplayRole);
    auto* what = new QStandardItem(eventText);
    auto* extra = new QStandardItem(info);
    for (QStandardItem* item : {when, what, extra})
        item->setFlags(Qt::ItemIsEnabled);
    // setItem replaces any items already at this index, so a re-sent entry overwrites its row.
    model->setItem(index, 0, when);
    model->setItem(index, 1, what);
    model->setItem(index, 2, extra);
}

void MyEventsView::clearEvents()
{
    m_rowTexts.clear();
    // Both are emptied together, so allText never lists rows the view no longer shows.
    m_model->removeRows(0, m_model->rowCount());
}

void MyEventsView::setEventText(int code, const QString& text)
{
    // Out-of-range codes are ignored, and rows already shown keep their old text.
    if (code >= 0 && code < kEventCodeCount)
        m_codes[code].text = text;
}

QString MyEventsView::eventText(int code) const
{
    return code >= 0 && code < kEventCodeCount ? m_codes[code].text : QString();
}

QString MyEventsView::allText() const
{
    // Each line already ends in a newline and gap rows are empty strings, so joining with nothing
    // gives one line per event in index order.
    return m_rowTexts.join(QString());
}
