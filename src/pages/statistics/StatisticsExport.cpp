// The export of the unit's statistics into a settings store and their import
// back into a unit. The sentence pump writes each received statistics
// sentence into the store while StatisticsExportFlags ask for it; the page
// only asks, waits and compares.
//
// What the unit sends goes into a capture group of the store first. The
// store's own sentences (its export) change only once a capture is whole and
// every value in it reads back: a failed or damaged capture leaves the
// previous export as it was.
#include "StatisticsPage.h"

#include "FeatureSupportTable.h"
#include "JobRunner.h"
#include "MainWindowServices.h"
#include "SessionMark.h"
#include "StatisticsLogic.h"
#include "UnitBeliefs.h"
#include "Y5ProtocolHandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopedValueRollback>
#include <QTimer>
#include <QPointer>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

namespace {
constexpr int kRequestAttempts = 3;
// A series' first line is awaited this long after its request (the unit may
// answer seconds late), each further line this long after the one before.
constexpr int kFirstLineLimitMs = 2500;
constexpr int kNextLineLimitMs = 1000;
constexpr unsigned kSendDelayMs = 20;
const QString kMarker = QStringLiteral("Statistics");
const QString kSerialKey = QLatin1String(kStatisticsSerialKey);
// When the export was made (ISO 8601, local time); stores of earlier
// versions have none.
const QString kExportedAtKey = QStringLiteral("ExportedAt");
// Where the pump puts what the unit sends during a request.
const QString kCaptureGroup = QStringLiteral("Statistics Capture");
// Sentences a box names; more are counted.
constexpr int kNamedValues = 12;
// How long an export waits for the unit to say who it is once its
// statistics are read (the question is repeated each second).
constexpr int kIdentifyLimitMs = 3000;

std::unique_ptr<QSettings> openStore(bool automatic)
{
    if (automatic)
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(QLatin1String(kStatisticsOrganisation),
                                       QLatin1String(kManualStatisticsStore));
}

bool isManualStore(const QSettings& store)
{
    return store.applicationName() == QLatin1String(kManualStatisticsStore);
}

bool isStatisticsKey(const QString& key)
{
    return key.startsWith(QLatin1String("SS1")) || key.startsWith(QLatin1String("SS2"));
}

// The store's own sentences (its export), in key order.
QStringList statisticsKeys(const QSettings& store)
{
    QStringList keys;
    for (const QString& key : store.childKeys())
        if (isStatisticsKey(key))
            keys.append(key);
    keys.sort();
    return keys;
}

// The sentences of the series the unit sent into the capture group.
QStringList capturedKeys(QSettings& store, const QString& name)
{
    store.beginGroup(kCaptureGroup);
    QStringList keys;
    for (const QString& key : store.childKeys())
        if (key.startsWith(name))
            keys.append(key);
    store.endGroup();
    keys.sort();
    return keys;
}

QStringList capturedKeys(QSettings& store)
{
    return capturedKeys(store, QStringLiteral("SS1")) + capturedKeys(store, QStringLiteral("SS2"));
}

void clearCapture(QSettings& store, const QString& name)
{
    store.beginGroup(kCaptureGroup);
    for (const QString& key : store.childKeys())
        if (key.startsWith(name))
            store.remove(key);
    store.endGroup();
}

void removeKeys(QSettings& store, const QStringList& keys)
{
    for (const QString& key : keys)
        store.remove(key);
}

// The export a store holds, with what says where it came from.
struct SavedExport
{
    QStringList sentences;
    bool marked = false;
    bool hasSerial = false;
    quint32 serial = 0;
    // The serial recorded is no number (the store was damaged): it names no
    // unit, and is told as the store holds it.
    bool serialDamaged = false;
    QString serialRecord;
    QDateTime exportedAt; // invalid: not recorded
};

SavedExport readExport(const QSettings& store)
{
    SavedExport e;
    e.sentences = statisticsKeys(store);
    e.marked = store.contains(kMarker);
    e.hasSerial = store.contains(kSerialKey);
    bool serialOk = false;
    e.serial = store.value(kSerialKey).toUInt(&serialOk);
    e.serialDamaged = e.hasSerial && !serialOk;
    e.serialRecord = store.value(kSerialKey).toString();
    e.exportedAt = QDateTime::fromString(store.value(kExportedAtKey).toString(), Qt::ISODate);
    return e;
}

bool holdsExport(const SavedExport& e)
{
    return e.marked || !e.sentences.isEmpty();
}

bool isUnitsOwn(const SavedExport& e, quint32 unit)
{
    return e.hasSerial && !e.serialDamaged && e.serial == unit;
}

// An export not yet imported that another unit's export would replace waits
// in a group of its own unit's; the store's top level keeps the format
// stored files have always had.
const QString kUnitGroupPrefix = QStringLiteral("Unit ");

QString unitGroup(bool hasSerial, quint32 serial)
{
    return kUnitGroupPrefix + (hasSerial ? QString::number(serial) : QStringLiteral("unknown"));
}

QStringList unitGroups(QSettings& store)
{
    QStringList groups;
    for (const QString& group : store.childGroups())
        if (group.startsWith(kUnitGroupPrefix))
            groups.append(group);
    groups.sort();
    return groups;
}

// Writes the export where the store stands (its top level or a group).
void putExport(QSettings& store, const SavedExport& e)
{
    removeKeys(store, statisticsKeys(store));
    if (e.marked)
        store.setValue(kMarker, 0);
    else
        store.remove(kMarker);
    for (const QString& key : e.sentences)
        store.setValue(key, 0);
    if (e.serialDamaged)
        store.setValue(kSerialKey, e.serialRecord); // not made into a number it never was
    else if (e.hasSerial)
        store.setValue(kSerialKey, e.serial);
    else
        store.remove(kSerialKey);
    if (e.exportedAt.isValid())
        store.setValue(kExportedAtKey, e.exportedAt.toString(Qt::ISODate));
    else
        store.remove(kExportedAtKey);
}

SavedExport readGroup(QSettings& store, const QString& group)
{
    store.beginGroup(group);
    const SavedExport e = readExport(store);
    store.endGroup();
    return e;
}

// The top level's export moves into its unit's group.
void parkExport(QSettings& store)
{
    SavedExport e = readExport(store);
    if (!holdsExport(e))
        return;
    const QString group = unitGroup(e.hasSerial && !e.serialDamaged, e.serial);
    store.remove(group);
    store.beginGroup(group);
    putExport(store, e);
    store.endGroup();
    putExport(store, SavedExport());
}

// A unit's group becomes the top level's export.
void unparkExport(QSettings& store, const QString& group)
{
    const SavedExport e = readGroup(store, group);
    store.remove(group);
    putExport(store, e);
}

// Replaces the store's export with this one. One unit's newer export
// replaces its older; another unit's is never lost: in the manual store it
// waits in its unit's group, from the automatic one (an update whose values
// never went back) it moves to the manual store, where "Import Statistics"
// offers it. False when a store could not be written.
bool writeExport(QSettings& store, const SavedExport& e)
{
    const SavedExport before = readExport(store);
    const bool sameUnit = e.hasSerial && before.hasSerial && !before.serialDamaged && before.serial == e.serial;
    if (holdsExport(before) && !sameUnit) {
        if (isManualStore(store)) {
            parkExport(store);
        } else {
            std::unique_ptr<QSettings> manual = openStore(false);
            if (!writeExport(*manual, before))
                return false;
        }
    }
    if (e.hasSerial)
        store.remove(unitGroup(true, e.serial));
    putExport(store, e);
    store.sync();
    return store.status() == QSettings::NoError;
}

SavedExport newExport(const QStringList& sentences, quint32 serial)
{
    SavedExport e;
    e.sentences = sentences;
    e.marked = true;
    e.hasSerial = true;
    e.serial = serial;
    e.exportedAt = QDateTime::currentDateTime();
    return e;
}

void removeExport(QSettings& store)
{
    removeKeys(store, statisticsKeys(store));
    store.remove(kMarker);
    store.remove(kSerialKey);
    store.remove(kExportedAtKey);
    store.remove(kCaptureGroup);
    store.sync();
}

// Before an import: the connected unit's own export, when the store keeps
// one, is the one offered; with none at the top level, a waiting one is.
void bringForward(QSettings& store, bool unitKnown, quint32 unit)
{
    const SavedExport top = readExport(store);
    if (unitKnown && !(top.hasSerial && top.serial == unit) && unitGroups(store).contains(unitGroup(true, unit))) {
        parkExport(store);
        unparkExport(store, unitGroup(true, unit));
    } else if (!holdsExport(top)) {
        const QStringList waiting = unitGroups(store);
        if (!waiting.isEmpty())
            unparkExport(store, waiting.first());
    }
    store.sync();
}

QString namedList(const QStringList& items)
{
    QString text;
    for (int i = 0; i < items.size() && i < kNamedValues; ++i)
        text += items.at(i) + QLatin1Char('\n');
    if (items.size() > kNamedValues)
        text += StatisticsPage::tr("and %1 more").arg(items.size() - kNamedValues) + QLatin1Char('\n');
    return text;
}

QString serialText(quint32 serial)
{
    return QStringLiteral("SN:%1").arg(serial);
}

QString exportedWhen(const SavedExport& e)
{
    return e.exportedAt.isValid() ? e.exportedAt.toString(QStringLiteral("yyyy-MM-dd hh:mm"))
                                  : StatisticsPage::tr("date not recorded");
}

// An export as a choice names it: its unit and when it was made.
QString exportName(const SavedExport& e)
{
    const QString unit = e.serialDamaged ? QStringLiteral("\"%1\"").arg(e.serialRecord)
                         : e.hasSerial   ? serialText(e.serial)
                                         : StatisticsPage::tr("an unknown control unit");
    return StatisticsPage::tr("%1 (exported %2)").arg(unit, exportedWhen(e));
}

// Where the saved statistics come from, beside the connected unit.
QString exportOrigin(const SavedExport& e, quint32 unit)
{
    QString from;
    if (e.serialDamaged)
        from = StatisticsPage::tr("The saved statistics name the control unit they were exported from as \"%1\", "
                                  "which is not a serial number; the connected control unit is %2.")
                   .arg(e.serialRecord, serialText(unit));
    else if (e.hasSerial)
        from = StatisticsPage::tr("The saved statistics were exported from the control unit %1; the connected "
                                  "control unit is %2.")
                   .arg(serialText(e.serial), serialText(unit));
    else
        from = StatisticsPage::tr("The saved statistics do not say which control unit they were exported from (an "
                                  "earlier version saved them); the connected control unit is %1.")
                   .arg(serialText(unit));
    if (e.exportedAt.isValid())
        from += QLatin1Char(' ') + StatisticsPage::tr("They were exported %1.").arg(exportedWhen(e));
    return from;
}

// The sentences an import could not write back, each with why.
QStringList damagedSentences(const QStringList& keys)
{
    QStringList damaged;
    for (const QString& key : keys) {
        const QString problem = StatisticsLogic::savedSentenceProblem(key);
        if (!problem.isEmpty())
            damaged << key + QLatin1String(": ") + problem;
    }
    return damaged;
}

uint8_t captureBit(const QString& name, bool manual)
{
    if (name == QLatin1String("SS2"))
        return manual ? StatisticsPage::ExportManualSs2 : StatisticsPage::ExportAutoSs2;
    return manual ? StatisticsPage::ExportManualSs1 : StatisticsPage::ExportAutoSs1;
}
// After a failed export: the unit's own earlier export and the other
// units' exports the store keeps.
QString keptExportsText(QSettings& store, quint32 serial)
{
    const SavedExport top = readExport(store);
    SavedExport own;
    QStringList others;
    if (isUnitsOwn(top, serial))
        own = top;
    else if (holdsExport(top) && top.hasSerial && !top.serialDamaged)
        others << serialText(top.serial);
    for (const QString& group : unitGroups(store)) {
        if (group == unitGroup(true, serial))
            own = readGroup(store, group);
        else if (group == unitGroup(false, 0))
            others << StatisticsPage::tr("an unknown control unit");
        else
            others << QStringLiteral("SN:") + group.mid(kUnitGroupPrefix.size());
    }
    const QString list = others.join(QStringLiteral(", "));
    QString text;
    if (holdsExport(own) && others.isEmpty())
        text = StatisticsPage::tr("The statistics exported before from the control unit %1 are kept.")
                   .arg(serialText(own.serial));
    else if (holdsExport(own))
        text = StatisticsPage::tr("The statistics exported before from the control unit %1 are kept, and so are "
                                  "those of %2.")
                   .arg(serialText(own.serial), list);
    else if (!others.isEmpty())
        text = StatisticsPage::tr("The statistics exported before from %1 are kept.").arg(list);
    else if (holdsExport(top))
        text = StatisticsPage::tr("The statistics exported before are kept.");
    return text.isEmpty() ? text : QLatin1String("\n\n") + text;
}

// The saved values move whole into the manual store, where "Import
// Statistics" offers them.
void moveToManualStore(QSettings& store, const SavedExport& e, MainWindowServices* window)
{
    std::unique_ptr<QSettings> manual = openStore(false);
    writeExport(*manual, e);
    removeExport(store);
    if (window)
        window->enableStatisticsImport();
}

} // namespace

QString StatisticsPage::captureKey(const QString& line) const
{
    ++m_capturedLines;
    return m_captureGroup.isEmpty() ? line : m_captureGroup + QLatin1Char('/') + line;
}

bool StatisticsPage::unitSerial(quint32* serial) const
{
    const Y5ProtocolHandler* handler = protocolHandler();
    bool ok = false;
    *serial = handler ? handler->deviceSerial().toUInt(&ok, 16) : 0;
    return ok;
}

namespace {
// A series' lines as they come: the wait goes on while they do.
class SeriesWait
{
public:
    explicit SeriesWait(int lines) : m_linesSeen(lines) { m_waited.start(); }
    bool goesOn(int lines)
    {
        if (lines != m_linesSeen) {
            m_linesSeen = lines;
            m_lastLineMs = m_waited.elapsed();
        }
        return m_waited.elapsed() < (m_lastLineMs < 0 ? kFirstLineLimitMs : m_lastLineMs + kNextLineLimitMs);
    }

private:
    QElapsedTimer m_waited;
    int m_linesSeen;
    qint64 m_lastLineMs = -1;
};

// How often a read going on beside the window looks at what came.
constexpr int kLookMs = 5;
} // namespace

void StatisticsPage::askSeries(const QString& name, QSettings& store)
{
    clearCapture(store, name);
    // A series that ended without all its indexes cleared the flags.
    if (StatisticsExportFlags == 0)
        StatisticsExportFlags |= captureBit(name, isManualStore(store));
    sendSentence(name, QStringLiteral(",?"), kSendDelayMs);
}

bool StatisticsPage::seriesEnded(const QString& name, QSettings& store, int attempt, bool* captured)
{
    const bool manual = isManualStore(store);
    const int last = name == QLatin1String("SS2")
        ? StatisticsLogic::kLastSs2Index
        : (m_featureTable ? StatisticsLogic::lastSs1Index(*m_featureTable, deviceFirmwareVersion()) : 39);
    // The pump clears the flags at the last index, also when the series it
    // caught had started before the request: only a whole one counts, and
    // only one whose every value an import could write back.
    const QStringList keys = capturedKeys(store, name);
    const QStringList damaged = damagedSentences(keys);
    *captured = StatisticsExportFlags == 0 && StatisticsLogic::isCompleteSeries(keys, name, last, !manual)
                && damaged.isEmpty();
    if (!*captured && attempt + 1 < kRequestAttempts)
        return false;
    m_captureGroup.clear();
    m_storeRequestRunning = false;
    if (!*captured) {
        clearCapture(store, name);
        // Nothing waits for a series any more: a later poll must not reach
        // the store.
        StatisticsExportFlags = 0;
        m_captureProblem = damaged.isEmpty()
            ? tr("The control unit did not send its statistics whole.")
            : (tr("The control unit sent values that could not be written back:") + QLatin1Char('\n')
               + namedList(damaged))
                  .trimmed();
    }
    return true;
}

bool StatisticsPage::requestStatisticsToStore(const QString& name, QSettings& store)
{
    m_storeRequestRunning = true;
    m_captureGroup = kCaptureGroup;
    bool captured = false;
    for (int attempt = 0;; ++attempt) {
        askSeries(name, store);
        SeriesWait wait(m_capturedLines);
        while (StatisticsExportFlags != 0 && wait.goesOn(m_capturedLines)) {
            // Replies, timers and the pump run; a click waits until the
            // request is over, so no second export or import starts inside.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            QThread::msleep(1);
        }
        if (seriesEnded(name, store, attempt, &captured))
            return captured;
    }
}

void StatisticsPage::requestSeriesThen(const QString& name, QSettings* store, std::function<void(bool)> then)
{
    m_storeRequestRunning = true;
    m_captureGroup = kCaptureGroup;
    // The series' lines are looked at from a timer: the window goes on
    // meanwhile, and its clicks too (an import or export refuses to start
    // while this one reads).
    auto* look = new QTimer(this);
    look->setInterval(kLookMs);
    auto attempt = std::make_shared<int>(0);
    auto wait = std::make_shared<std::unique_ptr<SeriesWait>>();
    const auto ask = [this, name, store, wait] {
        askSeries(name, *store);
        *wait = std::make_unique<SeriesWait>(m_capturedLines);
    };
    connect(look, &QTimer::timeout, this, [this, name, store, look, attempt, wait, ask, then] {
        if (StatisticsExportFlags != 0 && (*wait)->goesOn(m_capturedLines))
            return;
        bool captured = false;
        if (!seriesEnded(name, *store, (*attempt)++, &captured)) {
            ask();
            return;
        }
        look->stop();
        look->deleteLater();
        then(captured);
    });
    ask();
    look->start();
}

bool StatisticsPage::captureUnitStatistics(QSettings& store, bool automatic, bool ss1, bool ss2)
{
    bool ok = true;
    if (ss1) {
        StatisticsExportFlags |= automatic ? ExportAutoSs1 : ExportManualSs1;
        ok = requestStatisticsToStore(QStringLiteral("SS1"), store);
    }
    if (ok && ss2) {
        StatisticsExportFlags |= automatic ? ExportAutoSs2 : ExportManualSs2;
        ok = requestStatisticsToStore(QStringLiteral("SS2"), store);
    }
    return ok;
}

void StatisticsPage::captureUnitStatisticsThen(QSettings* store, bool automatic, bool ss1, bool ss2,
                                               std::function<void(bool)> then)
{
    const QPointer<StatisticsPage> page(this);
    const auto second = [page, store, automatic, ss2, then](bool ok) {
        if (!page)
            return;
        if (!ok || !ss2) {
            then(ok);
            return;
        }
        page->StatisticsExportFlags |= automatic ? ExportAutoSs2 : ExportManualSs2;
        page->requestSeriesThen(QStringLiteral("SS2"), store, then);
    };
    if (!ss1) {
        second(true);
        return;
    }
    StatisticsExportFlags |= automatic ? ExportAutoSs1 : ExportManualSs1;
    requestSeriesThen(QStringLiteral("SS1"), store, second);
}

void StatisticsPage::identifyAnsweringUnitThen(std::function<void(bool, quint32)> then)
{
    // As the handler's identifyAnsweringUnit, going on from a timer: the
    // linked unit's answer to a question asked here, or the unit of a
    // session begun meanwhile.
    constexpr qint64 kAskAgainMs = 1000;
    constexpr quint64 kNotAsked = std::numeric_limits<quint64>::max();
    struct Probe
    {
        quint64 session = 0;
        // The linked unit's answers counted when this query went out: only
        // an answer after it can be the reply to it.
        std::shared_ptr<std::atomic<quint64>> answersAtQuery =
            std::make_shared<std::atomic<quint64>>(std::numeric_limits<quint64>::max());
        QElapsedTimer clock;
        qint64 askedMs = -kAskAgainMs;
        // A query already out (the link's own) is answered first, for a
        // second at most.
        qint64 seenQuery = -1;
        qint64 seenQueryAtMs = 0;
    };
    const auto probe = std::make_shared<Probe>();
    Y5ProtocolHandler* h = protocolHandler();
    probe->session = h ? h->linkSession() : 0;
    probe->clock.start();
    m_storeRequestRunning = true;
    auto* look = new QTimer(this);
    look->setInterval(kLookMs);
    const auto end = [this, look, then](bool identified, quint32 serial) {
        look->stop();
        look->deleteLater();
        m_storeRequestRunning = false;
        then(identified, serial);
    };
    const auto step = [this, probe, end] {
        Y5ProtocolHandler* h = protocolHandler();
        if (!h || h->isStopAsked() || probe->clock.elapsed() >= kIdentifyLimitMs) {
            end(false, 0);
            return;
        }
        const quint64 now = h->linkSession();
        const quint64 asked = probe->answersAtQuery->load();
        if (now != 0 && (now != probe->session || (asked != kNotAsked && h->linkedUnitAnswers() > asked))) {
            quint32 serial = 0;
            bool ok = false;
            serial = h->deviceSerial().toUInt(&ok, 16);
            end(ok, ok ? serial : 0);
            return;
        }
        const qint64 lastQuery = h->unit().lastVersionQueryMs();
        bool earlierQueryOut = false;
        if (lastQuery >= 0 && lastQuery > h->unit().lastVersionReplyMs()) {
            if (lastQuery != probe->seenQuery) {
                probe->seenQuery = lastQuery;
                probe->seenQueryAtMs = probe->clock.elapsed();
            }
            earlierQueryOut = probe->clock.elapsed() - probe->seenQueryAtMs < kAskAgainMs;
        }
        if (now != 0 && !earlierQueryOut && probe->clock.elapsed() - probe->askedMs >= kAskAgainMs) {
            probe->askedMs = probe->clock.elapsed();
            // Noted for a query taken by the window's thread too.
            probe->seenQuery = -1;
            const auto answersAtQuery = probe->answersAtQuery;
            h->sendVersionRequest([h, answersAtQuery](bool written) {
                if (written)
                    answersAtQuery->store(h->linkedUnitAnswers());
            });
        }
    };
    connect(look, &QTimer::timeout, this, step);
    look->start();
    step();
}

void StatisticsPage::readCutCauseThen(quint64 session, bool expectedKnown, quint32 expected,
                                      std::function<void(ReadCut, quint32)> then)
{
    identifyAnsweringUnitThen([this, session, expectedKnown, expected, then](bool identified, quint32 answering) {
        Y5ProtocolHandler* handler = protocolHandler();
        if (identified && expectedKnown && answering != expected)
            then(ReadCut::OtherUnit, answering);
        else if (identified && handler && handler->linkSession() == session)
            then(ReadCut::None, answering);
        else
            then(ReadCut::LinkLost, answering);
    });
}

StatisticsPage::ReadCut StatisticsPage::readCutCause(quint64 session, bool expectedKnown, quint32 expected,
                                                     quint32* other)
{
    Y5ProtocolHandler* handler = protocolHandler();
    quint32 answering = 0;
    m_storeRequestRunning = true;
    const bool identified = handler && handler->identifyAnsweringUnit(&answering, kIdentifyLimitMs);
    m_storeRequestRunning = false;
    *other = answering;
    if (identified && expectedKnown && answering != expected)
        return ReadCut::OtherUnit;
    if (identified && handler->linkSession() == session)
        return ReadCut::None;
    return ReadCut::LinkLost;
}

bool StatisticsPage::exportStatistics(bool automatic)
{
    m_exportProblem.clear();
    if (m_storeRequestRunning || m_importRunning)
        return false; // one at a time: they share the flags and the stores
    Y5ProtocolHandler* handler = protocolHandler();
    if (!handler || !handler->isConnected())
        return false;
    const QString version = deviceFirmwareVersion();
    for (const char* refused : {"CAN", "LED", "boot"})
        if (version.startsWith(QLatin1String(refused)))
            return false;
    std::unique_ptr<QSettings> store = openStore(automatic);
    // The export says which unit it belongs to.
    quint32 serial = 0;
    if (!unitSerial(&serial)) {
        const QString kept = readExport(*store).sentences.isEmpty()
            ? QString()
            : QLatin1String("\n\n") + tr("The statistics exported before are kept.");
        m_exportProblem = tr("The control unit has not reported its serial number.") + kept;
        return false;
    }
    const QString kept = keptExportsText(*store, serial);

    // A store that cannot be written would take the values only in memory,
    // and lose them with the program.
    const QString cannotWrite = tr("The statistics could not be written to %1.")
                                    .arg(QDir::toNativeSeparators(store->fileName()));
    if (!store->isWritable()) {
        m_exportProblem = cannotWrite;
        return false;
    }

    store->remove(kCaptureGroup); // what an interrupted run left
    m_captureProblem.clear();
    const quint64 session = handler->linkSession();
    bool ok = captureUnitStatistics(*store, automatic, true, supports(99));
    // A series caught after the cable moved is another unit's. The port may
    // stay open while it moves: the unit answering now must be the one
    // whose serial the export records. A series that did not come whole
    // may be the link's fault, not the unit's.
    quint32 other = 0;
    const ReadCut cut = readCutCause(session, true, serial, &other);
    if (cut == ReadCut::LinkLost)
        m_captureProblem = tr("The link to the BMS was lost while its statistics were read.");
    else if (cut == ReadCut::OtherUnit)
        m_captureProblem = tr("Another control unit, %1, answered while the statistics were read.")
                               .arg(serialText(other));
    ok = ok && cut == ReadCut::None;
    if (!ok) {
        store->remove(kCaptureGroup);
        store->sync();
        m_exportProblem = m_captureProblem + kept;
        return false;
    }
    const QStringList captured = capturedKeys(*store);
    store->remove(kCaptureGroup);
    if (!writeExport(*store, newExport(captured, serial))) {
        m_exportProblem = cannotWrite;
        return false;
    }
    // Another unit's values waiting after an update may have moved to the
    // manual store.
    if (automatic && m_window)
        m_window->enableStatisticsImport();
    store->sync();
    return true;
}

bool StatisticsPage::manualStoreHoldsStatistics()
{
    const std::unique_ptr<QSettings> store = openStore(false);
    return store->contains(kMarker) || !statisticsKeys(*store).isEmpty() || !unitGroups(*store).isEmpty();
}

bool StatisticsPage::checkSavedStatistics(bool automatic)
{
    std::unique_ptr<QSettings> store = openStore(automatic);
    quint32 unit = 0;
    const bool unitKnown = unitSerial(&unit);
    m_checkedUnitKnown = unitKnown;
    m_checkedUnit = unit;
    if (!automatic)
        bringForward(*store, unitKnown, unit);
    // Another unit's values while more wait: the user chooses which.
    bool chosen = false;
    if (!automatic && unitKnown && !isUnitsOwn(readExport(*store), unit)) {
        switch (chooseWaitingExport(*store, unit)) {
        case WaitingChoice::One:
            break;
        case WaitingChoice::Taken:
            chosen = true;
            break;
        case WaitingChoice::NoneTaken:
            return false;
        case WaitingChoice::SessionEnded:
            m_dialogs.critical(tr("Critical!"), SessionMark::endedText(tr("nothing was sent.")));
            return false;
        }
    }
    const SavedExport saved = readExport(*store);
    const QStringList damaged = damagedSentences(saved.sentences);
    if (!(saved.marked || saved.sentences.isEmpty()) || !damaged.isEmpty()) {
        QString text = tr("The saved statistics cannot be imported: nothing was sent to the control unit.");
        if (!saved.marked)
            text += QLatin1String("\n\n")
                    + tr("The store has lost its \"Statistics\" mark, so its values may be incomplete (a file cut "
                         "short loses the mark first).");
        if (!damaged.isEmpty())
            text += QLatin1String("\n\n") + tr("These saved values are damaged:") + QLatin1Char('\n')
                    + namedList(damaged);
        text += QLatin1Char('\n') + tr("Store: %1").arg(QDir::toNativeSeparators(store->fileName()));
        m_dialogs.critical(tr("Critical!"), text);
        return false;
    }
    if (saved.sentences.isEmpty())
        return true; // nothing will be written

    // One unit's lifetime values go into another only when the user says so.
    if (unitKnown && isUnitsOwn(saved, unit))
        return true;
    const QString from = unitKnown ? exportOrigin(saved, unit)
                                   : tr("The connected control unit has not reported its serial number, so it is not "
                                        "known whether the saved statistics belong to it.");
    if (automatic) {
        // After an update they go back only into their own unit; the user
        // may still send them by hand.
        moveToManualStore(*store, saved, m_window);
        m_dialogs.critical(tr("Critical!"), from + QLatin1String("\n\n")
                                                + tr("Nothing was written to the connected control unit. The saved "
                                                     "values are kept for \"Import Statistics\" in the \"Options\" "
                                                     "menu."));
        return false;
    }
    if (!unitKnown) {
        m_dialogs.critical(tr("Critical!"), from + QLatin1String("\n\n") + tr("Nothing was sent to it."));
        return false;
    }
    if (chosen)
        return true;
    const SessionMark asked(protocolHandler());
    if (!m_dialogs.confirm(from + QLatin1String("\n\n")
                           + tr("Write the saved statistics into the control unit %1?").arg(serialText(unit))))
        return false;
    // The Yes names the unit linked as the question showed.
    if (asked.lasts(protocolHandler()))
        return true;
    m_dialogs.critical(tr("Critical!"), SessionMark::endedText(tr("nothing was sent.")));
    return false;
}

StatisticsPage::WaitingChoice StatisticsPage::chooseWaitingExport(QSettings& store, quint32 unit)
{
    // The store's top level first, then each unit's group.
    QStringList candidates;
    if (holdsExport(readExport(store)))
        candidates << QString();
    candidates << unitGroups(store);
    if (candidates.size() < 2)
        return WaitingChoice::One;
    const auto exportAt = [&store](const QString& group) {
        return group.isEmpty() ? readExport(store) : readGroup(store, group);
    };
    const SessionMark asked(protocolHandler());
    // Each once: a No offers the next.
    for (int i = 0; i < candidates.size(); ++i) {
        const SavedExport offered = exportAt(candidates.at(i));
        QStringList later;
        for (int k = i + 1; k < candidates.size(); ++k)
            later << exportName(exportAt(candidates.at(k)));
        QString text = exportOrigin(offered, unit);
        if (!later.isEmpty())
            text += QLatin1String("\n\n")
                    + tr("The saved statistics of other control units wait as well: %1. \"No\" offers the next.")
                          .arg(later.join(QLatin1String(", ")));
        text += QLatin1String("\n\n")
                + tr("Write the saved statistics of %1 into the control unit %2?")
                      .arg(exportName(offered), serialText(unit));
        const bool yes = m_dialogs.confirm(text);
        // The answers name the unit linked as the question showed.
        if (!asked.lasts(protocolHandler()))
            return WaitingChoice::SessionEnded;
        if (!yes)
            continue;
        if (!candidates.at(i).isEmpty()) {
            parkExport(store);
            unparkExport(store, candidates.at(i));
            store.sync();
        }
        return WaitingChoice::Taken;
    }
    return WaitingChoice::NoneTaken;
}

bool StatisticsPage::importStatistics(bool automatic, bool checked)
{
    if (m_storeRequestRunning || m_importRunning)
        return false;
    const auto result = std::make_shared<int>(-1);
    importStatisticsThen(automatic, checked, [result](bool ok) { *result = ok ? 1 : 0; });
    // Not in an event loop of its own: one asked to quit (the program
    // closing) returns at once, before the import has ended.
    while (*result < 0)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    return *result == 1;
}

struct StatisticsPage::ImportRun
{
    bool automatic = false;
    std::unique_ptr<QSettings> store;
    SavedExport savedExport;
    bool withSs2 = false;
    ImportOutcome outcome;
    std::unique_ptr<SessionMark> importing;
    std::function<void(bool)> then;
};

void StatisticsPage::importStatisticsThen(bool automatic, bool checked, std::function<void(bool)> then)
{
    if (m_storeRequestRunning || m_importRunning) {
        then(false);
        return;
    }
    m_importRunning = true;
    const auto done = [this, then](bool ok) {
        m_importRunning = false;
        then(ok);
    };
    // Every saved value is checked before the first is sent, and a store
    // without its mark is a failure that is told, not a success.
    if (!checked && !checkSavedStatistics(automatic)) {
        done(false);
        return;
    }
    const auto run = std::make_shared<ImportRun>();
    run->automatic = automatic;
    run->then = done;
    ImportOutcome& outcome = run->outcome;
    outcome.forUnitKnown = m_checkedUnitKnown;
    outcome.forUnit = m_checkedUnit;
    m_checkedUnitKnown = false;
    run->store = openStore(automatic);
    QSettings& store = *run->store;
    if (!automatic) {
        quint32 unit = 0;
        const bool unitKnown = unitSerial(&unit);
        bringForward(store, unitKnown, unit);
    }
    run->savedExport = readExport(store);
    if (!run->savedExport.marked) {
        done(true);
        return;
    }
    const QStringList& saved = run->savedExport.sentences;
    // A marker without values (an export that never finished): nothing to
    // write back, and no reason to ask the unit and report a failure.
    if (saved.isEmpty()) {
        removeExport(store);
        done(true);
        return;
    }
    run->withSs2 = supports(99) && std::any_of(saved.cbegin(), saved.cend(), [](const QString& k) {
                       return k.startsWith(QLatin1String("SS2"));
                   });

    // The saved values stay in the store until the import is done, so
    // nothing is lost if the program ends in between.
    store.remove(kCaptureGroup);
    outcome.session = protocolHandler() ? protocolHandler()->linkSession() : 0;
    // By hand the unit is read and written in its configuration mode; after
    // an update the restore holds the unit.
    outcome.ok = automatic || enterModeForImport(outcome);
    if (!outcome.ok) {
        importEnd(run);
        return;
    }
    importRead(run);
}

void StatisticsPage::importRead(const ImportRunPtr& run)
{
    // The unit's values before any is written.
    m_captureProblem.clear();
    run->importing = std::make_unique<SessionMark>(protocolHandler());
    const QPointer<StatisticsPage> page(this);
    captureUnitStatisticsThen(run->store.get(), run->automatic, true, run->withSs2, [page, run](bool whole) {
        if (page)
            page->importReadEnded(run, whole);
    });
}

void StatisticsPage::importReadEnded(const ImportRunPtr& run, bool whole)
{
    ImportOutcome& outcome = run->outcome;
    const bool forUnitKnown = outcome.forUnitKnown;
    const quint32 forUnit = outcome.forUnit;
    const QPointer<StatisticsPage> page(this);
    if (!whole) {
        // Not the unit's fault when the link went, or another unit answers.
        readCutCauseThen(outcome.session, forUnitKnown, forUnit, [page, run](ReadCut cut, quint32 other) {
            if (!page)
                return;
            run->outcome.cut = cut;
            run->outcome.otherUnit = other;
            if (cut == ReadCut::LinkLost)
                page->m_captureProblem =
                    tr("The link to the BMS was lost while its statistics were read: nothing was sent.");
            else if (cut == ReadCut::OtherUnit)
                page->m_captureProblem =
                    tr("Another control unit, %1, answers now: nothing was sent.").arg(serialText(other));
            page->importReadFailed(run);
        });
        return;
    }
    // The values read are another unit's once the cable moved: nothing of
    // this unit's store goes into it.
    if (!run->importing->lasts(protocolHandler())) {
        m_captureProblem = tr("The link to the BMS changed while its statistics were read: nothing was sent.");
        importReadFailed(run);
        return;
    }
    // The port may stay open while the cable moves: the values read may be
    // another unit's, and nothing goes out until the unit the saved values
    // were checked for says it is the one answering.
    identifyAnsweringUnitThen([page, run, forUnitKnown, forUnit](bool identified, quint32 answering) {
        if (!page)
            return;
        const bool other =
            !run->importing->lasts(page->protocolHandler()) || (identified && (!forUnitKnown || answering != forUnit));
        if (!other && identified) {
            page->importWrite(run);
            return;
        }
        run->outcome.cut = other ? ReadCut::OtherUnit : ReadCut::LinkLost;
        if (other)
            page->m_captureProblem =
                forUnitKnown
                    ? tr("Another control unit answers now, not %1: nothing was sent.").arg(serialText(forUnit))
                    : tr("The link to the BMS changed while its statistics were read: nothing was sent.");
        else
            page->m_captureProblem =
                tr("The control unit did not say who it is after its statistics were read: nothing was sent.");
        page->importReadFailed(run);
    });
}

void StatisticsPage::importReadFailed(const ImportRunPtr& run)
{
    run->outcome.ok = false;
    run->outcome.why = m_captureProblem; // what the failure box adds
    leaveModeForImport(run->outcome);
    importEnd(run);
}

void StatisticsPage::importWrite(const ImportRunPtr& run)
{
    ImportOutcome& outcome = run->outcome;
    outcome.why = m_captureProblem;
    const bool automatic = run->automatic;
    const QStringList device = capturedKeys(*run->store);
    const bool clearAdded = automatic && supports(100);
    QStringList written; // saved sentences sent back, as the unit must now report them
    Job job;
    job.name = automatic ? tr("the statistics import after the firmware update") : tr("the statistics import");
    // Only into the unit the saved values were checked for.
    if (outcome.forUnitKnown)
        job.forSerial = QString::number(outcome.forUnit, 16).toUpper();
    // After an update the restore holds the unit; by hand the import holds
    // its configuration mode already, and leaves it after the values.
    job.heldMode = outcome.modeHold;
    for (const auto& send : StatisticsLogic::restoreSentences(run->savedExport.sentences, device, clearAdded)) {
        if (send.second.isEmpty())
            written << QStringLiteral("SS") + send.first.mid(2);
        job.steps << JobStep::send(send.first, send.second, send.first);
    }
    if (!automatic)
        job.steps << JobStep::leaveMode();
    const QPointer<StatisticsPage> page(this);
    runImportJobThen(job, [page, run, written](std::shared_ptr<JobLedger> ended) {
        if (!page)
            return;
        ImportOutcome& outcome = run->outcome;
        if (!ended) {
            outcome.ok = false;
            outcome.why = tr("Another job writes to the BMS now: nothing was sent.");
            page->importEnd(run);
            return;
        }
        if (!ended->isDone()) {
            outcome.ok = false;
            outcome.cutJob = ended;
            page->importEnd(run);
            return;
        }
        // The unit does not answer a write-back: reading the series again is
        // what shows that it took each value.
        if (written.isEmpty())
            page->importEnd(run);
        else
            page->importCheckTaken(run, written);
    });
}

void StatisticsPage::importCheckTaken(const ImportRunPtr& run, const QStringList& written)
{
    auto writes = [&written](const char* name) {
        return std::any_of(written.cbegin(), written.cend(),
                           [name](const QString& w) { return w.startsWith(QLatin1String(name)); });
    };
    m_captureProblem.clear();
    const QPointer<StatisticsPage> page(this);
    captureUnitStatisticsThen(
        run->store.get(), run->automatic, writes("SS1"), writes("SS2"), [page, run, written](bool whole) {
            if (!page)
                return;
            ImportOutcome& outcome = run->outcome;
            outcome.ok = whole;
            // What was read back may be another unit's, or nothing came
            // because the link went: only the unit written to, still
            // answering, tells what it took.
            page->readCutCauseThen(
                outcome.session, outcome.forUnitKnown, outcome.forUnit, [page, run, written](ReadCut cut, quint32 other) {
                    if (!page)
                        return;
                    ImportOutcome& outcome = run->outcome;
                    outcome.cut = cut;
                    outcome.otherUnit = other;
                    if (cut != ReadCut::None) {
                        outcome.ok = false;
                        outcome.sentBeforeCut = written.size();
                    } else if (!outcome.ok) {
                        outcome.why =
                            tr("The control unit did not send its statistics whole after the values were written.");
                    } else {
                        const QStringList now = capturedKeys(*run->store);
                        QStringList notTaken;
                        for (const QString& w : written)
                            if (!now.contains(w))
                                notTaken << w;
                        if (!notTaken.isEmpty()) {
                            outcome.ok = false;
                            outcome.why = tr("The control unit did not take these values:") + QLatin1Char('\n')
                                          + namedList(notTaken);
                        }
                    }
                    page->importEnd(run);
                });
        });
}

void StatisticsPage::importEnd(const ImportRunPtr& run)
{
    QSettings& store = *run->store;
    const ImportOutcome& outcome = run->outcome;
    store.remove(kCaptureGroup);
    store.sync();
    if (!outcome.ok) {
        // The saved values end up in the manual store (a manual import left
        // them there untouched), whole and alone: an older manual export
        // there would be written back with them.
        if (run->automatic)
            moveToManualStore(store, run->savedExport, m_window);
        reportImportFailure(run->automatic, outcome, exportName(run->savedExport));
        run->then(false);
        return;
    }
    removeExport(store);
    run->then(true);
}

void StatisticsPage::runImportJobThen(const Job& job, std::function<void(std::shared_ptr<JobLedger>)> then)
{
    if (!m_jobRunner) {
        then(nullptr);
        return;
    }
    const QPointer<StatisticsPage> page(this);
    const bool started = m_jobRunner->start(job, [page, then](const JobLedger& ledger) {
        if (page)
            then(std::make_shared<JobLedger>(ledger));
    });
    if (!started)
        then(nullptr);
}

std::shared_ptr<JobLedger> StatisticsPage::runImportJob(const Job& job)
{
    if (!m_jobRunner)
        return nullptr;
    // The job runs beside the window; the import waits for its end. Not in
    // an event loop of its own: one asked to quit (the program closing)
    // returns at once, before the job has ended.
    std::shared_ptr<JobLedger> ended;
    const bool started = m_jobRunner->start(job, [&ended](const JobLedger& ledger) {
        ended = std::make_shared<JobLedger>(ledger);
    });
    if (!started)
        return nullptr;
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    return ended;
}

bool StatisticsPage::enterModeForImport(ImportOutcome& outcome)
{
    Job job;
    job.name = tr("the statistics import");
    if (outcome.forUnitKnown)
        job.forSerial = QString::number(outcome.forUnit, 16).toUpper();
    job.steps << JobStep::enterMode();
    const std::shared_ptr<JobLedger> ended = runImportJob(job);
    if (!ended) {
        outcome.why = tr("Another job writes to the BMS now: nothing was sent.");
        return false;
    }
    if (!ended->isDone()) {
        // A unit that answers but did not confirm may have taken the request
        // all the same: it is told to leave the mode, and the box says what
        // became of it.
        if (ended->end == JobLedger::End::Unconfirmed && ended->modeHold) {
            ImportOutcome leaving = outcome;
            leaving.modeHold = ended->modeHold;
            leaveModeForImport(leaving);
            ended->modeText = leaving.modeText;
        }
        outcome.cutJob = ended;
        outcome.cutEntering = true;
        return false;
    }
    outcome.modeHold = ended->modeHold;
    return true;
}

void StatisticsPage::leaveModeForImport(ImportOutcome& outcome)
{
    if (!outcome.modeHold)
        return;
    Y5ProtocolHandler* handler = protocolHandler();
    std::shared_ptr<JobLedger> ended;
    // Still linked to its unit: told to leave now; else when it answers again.
    if (handler && handler->isConnected() && handler->linkSession() == outcome.session) {
        Job job;
        job.name = tr("the statistics import");
        if (outcome.forUnitKnown)
            job.forSerial = QString::number(outcome.forUnit, 16).toUpper();
        job.heldMode = outcome.modeHold;
        job.steps << JobStep::leaveMode();
        ended = runImportJob(job);
    }
    if (ended && ended->isDone())
        return;
    outcome.modeText = ended && !ended->modeText.isEmpty()
        ? ended->modeText
        : (handler ? handler->modeTakeBack().text(outcome.modeHold) : QString());
}

void StatisticsPage::reportImportFailure(bool automatic, const ImportOutcome& outcome, const QString& kept)
{
    // Part of the values may be in the unit already: the one box says how
    // far it got, what is kept and what becomes of the unit's mode. A retry
    // writes only what still differs.
    const QString retry = automatic
        ? tr("once the BMS answers again, import them with \"Import Statistics\" in the \"Options\" menu.")
        : tr("once the BMS answers again, choose \"Import Statistics\" once more; values the BMS already holds "
             "are not written again.");
    const QString keptText = tr("The saved statistics of %1 are kept: %2").arg(kept, retry);
    const QString cause = outcome.cut == ReadCut::OtherUnit
        ? tr("another control unit, %1, answers now").arg(serialText(outcome.otherUnit))
        : tr("the link to the BMS was lost");
    const QString modeText = outcome.modeText.isEmpty() ? QString() : QLatin1String("\n\n") + outcome.modeText;
    if (outcome.cutJob) {
        // The job's own account: how far it got by the unit's word, and
        // what became of its mode.
        QStringList parts = outcome.cutJob->text(keptText).split(QLatin1String("\n\n"));
        const bool started = outcome.cutJob->end != JobLedger::End::NotLinked
                             && outcome.cutJob->end != JobLedger::End::NotItsUnit;
        if (outcome.cutEntering && started)
            parts.insert(1, tr("None of its values was sent."));
        m_dialogs.critical(tr("Critical!"), parts.join(QLatin1String("\n\n")));
    } else if (outcome.sentBeforeCut > 0) {
        // The unit does not answer a write-back; the read that would show
        // what it took did not come from it.
        const QString text = tr("\"Import Statistics\" was cut off: %1. The %2 saved values to be written had been "
                                "sent to the BMS, but it did not answer afterwards, so how many of them it took is "
                                "not known.")
                                 .arg(cause)
                                 .arg(outcome.sentBeforeCut);
        m_dialogs.critical(tr("Critical!"), text + QLatin1String("\n\n") + keptText);
    } else if (automatic) {
        m_dialogs.critical(tr("Critical!"), tr("Importing saved statistic values failed.\nPlease try again "
                                               "manually from the\n\"Options\" menu.")
                                                + QLatin1String("\n\n") + outcome.why);
    } else if (outcome.cut != ReadCut::None) {
        // No unit of its own to try again with: the saved values wait for it.
        m_dialogs.critical(tr("Critical!"), tr("Importing saved statistic values failed.") + QLatin1String("\n\n")
                                                + outcome.why + QLatin1String("\n\n") + keptText + modeText);
    } else {
        m_dialogs.critical(tr("Critical!"), tr("Importing saved statistic values failed.\nPlease try again.")
                                                + QLatin1String("\n\n") + outcome.why + modeText);
    }
}
