/*
 * Implements the shared base of the device pages: tracking the transport, sending through the main
 * window's protocol handler, and a registry that shows or hides widgets by firmware features. The
 * transport pointer is replaced whenever CommunicatorSelector announces a new one, possibly from
 * another thread, so it is atomic and its writes are locked. Sends go through sendingHandler, and
 * those that cannot go out are reported through the handler's own not-sent signal. Visibility runs
 * in three steps: each entry is shown or hidden by a predicate, variants sharing a grid cell are
 * thinned to the newest, and the window lays out again.
 */
#include "BasePage.h"

#include "Communicator.h"
#include "CommunicatorSelector.h"
#include "FeatureSupportTable.h"
#include "Log.h"
#include "MainWindowServices.h"
#include "Param.h"
#include "SentenceMaps.h"
#include "UnitLines.h"
#include "Y5ProtocolHandler.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHash>
#include <QMap>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <stdexcept>
#include <tuple>

BasePage::BasePage(CSntcMap* sentenceMap, Communicator* communicator, QWidget* parent,
                   FeatureSupportTable* featureTable)
    : QWidget(parent), m_featureTable(featureTable), m_sentenceMap(sentenceMap)
{
    // Thrown before the selector is connected, so a page that fails to build never hears a change.
    if (!communicator)
        throw std::invalid_argument("Communicator object is null");
    m_communicator = communicator;
    // Follow every change of transport; a change without one keeps ours.
    connect(
        CommunicatorSelector::instance(), &CommunicatorSelector::CommunicatorChanged, this,
        [this](CommunicatorSelector::Selection, AbstractCommunicator* next) {
            if (next)
                setCommunicator(next);
        },
        Qt::DirectConnection);
}

BasePage::~BasePage()
{
    // Each group deletes its own entries; the widgets are not deleted here.
    qDeleteAll(m_featureGroups);
}

void BasePage::processSentence(const QString&) {}

void BasePage::connectionStatusChanged(bool) {}

void BasePage::applicationFocusChanged(QWidget*, QWidget*) {}

void BasePage::setCommunicator(Communicator* communicator)
{
    // The mutex orders concurrent writers; readers load the atomic without it.
    QMutexLocker lock(&m_communicatorMutex);
    m_communicator = communicator;
}

Y5ProtocolHandler* BasePage::protocolHandler() const
{
    return m_window ? m_window->protocolHandler() : nullptr;
}

namespace {
// What the user asked of the unit, as the handler tells it apart: neither a
// query (the polls ask again) nor a CAN job's sentence, sent from the GUI
// thread.
bool isUsersSentence(const QString& text)
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Calls from another thread, queries ending in '?', and any call made with no application
    // object never count as the user's.
    if (!app || QThread::currentThread() != app->thread() || text.endsWith(QLatin1Char('?')))
        return false;
    return !unitlines::isJobsOwnSentence(text);
}
} // namespace

Y5ProtocolHandler* BasePage::sendingHandler() const
{
    if (!m_communicator)
        return nullptr;
    Y5ProtocolHandler* handler = protocolHandler();
    // The port belongs to the updater while the unit's firmware is written.
    return handler && !handler->updateRunning ? handler : nullptr;
}

void BasePage::reportNotSent(const QString& text) const
{
    // Told as the handler tells of a sentence it gave up, so the window says
    // it in the same box.
    if (Y5ProtocolHandler* handler = protocolHandler())
        emit handler->sigUserSentenceNotSent(maskSecrets(QStringLiteral("<-") + text).mid(2), handler->deviceSerial());
}

void BasePage::sendSentence(const QString& name, const QString& parameters, unsigned delayMs, int timeoutMs)
{
    Q_UNUSED(timeoutMs)
    Y5ProtocolHandler* handler = sendingHandler();
    if (!handler) {
        // Only a dropped sentence the user asked for is reported; polls and job sentences vanish
        // silently.
        if (isUsersSentence(name + parameters))
            reportNotSent(name + parameters);
        return;
    }
    // The delay is passed on; the time-out is not.
    handler->sendSentence(name, parameters, delayMs);
    // A reset, also one typed as a whole sentence, restarts the unit logged
    // out.
    if (unitlines::isReset(name) && m_window)
        m_window->unitWasReset();
}

void BasePage::sendSentenceTold(const QString& name, const QString& parameters, unsigned delayMs,
                                std::function<void(bool sent)> sent)
{
    const QString text = name + parameters;
    Y5ProtocolHandler* handler = sendingHandler();
    if (!handler) {
        // Unlike sendSentence, every dropped sentence is reported here, and sent hears false at
        // once in the caller's thread.
        reportNotSent(text);
        if (sent)
            sent(false);
        return;
    }
    // The outcome comes from the output thread (or at once from this one);
    // the page hears it in its own, and not once it is gone.
    const QPointer<BasePage> page(this);
    // text and sent are copied into the callback, which may run after this call has returned.
    handler->sendSentenceTold(name, parameters, delayMs, [page, text, sent](bool written) {
        // Queued to the application object, so the lambda runs in the GUI thread even when the
        // output thread reports the result.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [page, text, sent, written] {
                // A page destroyed meanwhile gets no report and sent is not called.
                if (!page)
                    return;
                if (!written)
                    page->reportNotSent(text);
                if (sent)
                    sent(written);
            },
            Qt::QueuedConnection);
    });
}

void BasePage::sendRawSentence(const QString& text)
{
    // The atomic is loaded once, so a transport change between the check and the write cannot
    // switch targets.
    if (Communicator* c = m_communicator)
        c->writeSentence(text);
}

QWidget* BasePage::registerFeatureGroup(QWidget* widget, bool keep)
{
    // The page owns the group; the widget may be null for a group that only collects entries.
    auto* group = new FeatureWidgetGroup;
    group->widget = widget;
    group->keep = keep;
    m_featureGroups.append(group);
    // Returned unchanged, so a call can stand where the widget is used.
    return widget;
}

QWidget* BasePage::registerFeatureWidget(QWidget* widget, int featureId, int mode)
{
    // A page registers its group first; without one the entry gets a group
    // of its own that never hides anything.
    if (m_featureGroups.isEmpty())
        registerFeatureGroup(nullptr, true);
    auto* entry = new FeatureWidgetEntry;
    entry->widget = widget;
    entry->featureId = featureId;
    entry->manual = mode == 1;
    // The entry joins the group registered last.
    m_featureGroups.last()->entries.append(entry);
    return widget;
}

bool BasePage::featureSupported(int featureId, const QString& version) const
{
    // A negative id or a missing table counts as unsupported.
    if (featureId < 0 || !m_featureTable)
        return false;
    return m_featureTable->isFeatureSupported(featureId, version);
}

void BasePage::updateFeatureVisibility(const QString& version)
{
    // version is captured by reference; the predicate is used only during this call.
    applyFeatureVisibility([this, &version](int featureId) { return featureSupported(featureId, version); });
}

void BasePage::updateFeatureVisibilityByVersion(const QString& version)
{
    applyFeatureVisibility([this, &version](int featureId) {
        return featureId >= 0 && m_featureTable && m_featureTable->isSupportedByVersion(featureId, version);
    });
}

void BasePage::applyFeatureVisibility(const std::function<bool(int)>& supported)
{
    for (FeatureWidgetGroup* group : qAsConst(m_featureGroups)) {
        bool anyShown = false;
        for (FeatureWidgetEntry* entry : qAsConst(group->entries)) {
            if (!entry->widget)
                continue;
            // Unsupported entries are hidden whether manual or not; supported manual ones are left
            // as they are and do not count as shown.
            if (!supported(entry->featureId)) {
                entry->widget->hide();
            } else if (!entry->manual) {
                entry->widget->show();
                anyShown = true;
                // A shown entry brings its group's widget back, but only once that widget has a
                // parent.
                if (group->widget && group->widget->parentWidget())
                    group->widget->show();
            }
        }
        // Example: a group with one unsupported entry and one supported manual entry has none
        // shown and is hidden unless keep is set; a group with a null widget is never touched.
        if (!anyShown && !group->keep && group->widget)
            group->widget->hide();
    }
    // Runs after the pass above, so only widgets it left shown compete for a cell.
    keepNewestVariantPerCell();
    if (m_window)
        m_window->relayout(window());
}

namespace {

// The latest first version of a feature's rows; 0 for a feature the unit
// alone reports.
uint32_t newestStart(const FeatureSupportTable& table, int featureId)
{
    uint32_t newest = 0;
    // A feature may have several rows; the highest parsed first version wins, and 0 is returned
    // when there is none.
    for (const FeatureSupportRecord& row : table.rows().values(featureId))
        newest = std::max(newest, parseFirmwareVersion(row.firstVersion));
    return newest;
}

} // namespace

void BasePage::keepNewestVariantPerCell()
{
    if (!m_featureTable)
        return;
    QHash<QWidget*, int> featureOf;
    // Only automatic entries compete; for a widget registered twice, the later entry's feature is
    // used.
    for (const FeatureWidgetGroup* group : qAsConst(m_featureGroups))
        for (const FeatureWidgetEntry* entry : group->entries)
            if (entry->widget && !entry->manual)
                featureOf.insert(entry->widget, entry->featureId);
    // findChildren searches all descendants, so nested grids are covered too.
    for (QGridLayout* grid : findChildren<QGridLayout*>()) {
        // The shown feature widgets of each cell, in the order they were placed.
        QMap<std::tuple<int, int, int, int>, QList<QWidget*>> cells;
        for (int i = 0; i < grid->count(); ++i) {
            QWidget* w = grid->itemAt(i)->widget();
            if (!w || w->isHidden() || !featureOf.contains(w))
                continue;
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            // Widgets compete only when row, column and both spans are all equal.
            cells[std::make_tuple(row, column, rows, columns)] << w;
        }
        for (const QList<QWidget*>& cell : qAsConst(cells)) {
            if (cell.size() < 2)
                continue;
            QWidget* newest = cell.first();
            // Only a strictly greater start replaces, so on a tie the widget placed first stays.
            // Example: starts of 10 and 20 keep the second and hide the first.
            for (QWidget* w : cell)
                if (newestStart(*m_featureTable, featureOf.value(w))
                    > newestStart(*m_featureTable, featureOf.value(newest)))
                    newest = w;
            // Widgets hidden here come back only when applyFeatureVisibility shows them again.
            for (QWidget* w : cell)
                if (w != newest)
                    w->hide();
        }
    }
}

bool BasePage::isWidgetUnsupported(QWidget* widget) const
{
    QString version;
    if (Y5ProtocolHandler* handler = protocolHandler()) {
        // The version is the fourth comma-separated field of the version line; with fewer fields
        // or no handler it stays empty.
        const QStringList fields = handler->versionLine().split(QLatin1Char(','));
        if (fields.size() >= 4)
            version = fields.at(3);
    }
    for (const FeatureWidgetGroup* group : m_featureGroups) {
        // A group widget is unsupported only when none of its entries is supported; the first
        // group or entry that names the widget decides.
        if (group->widget && group->widget == widget) {
            for (const FeatureWidgetEntry* entry : group->entries)
                if (featureSupported(entry->featureId, version))
                    return false;
            return true;
        }
        for (const FeatureWidgetEntry* entry : group->entries)
            if (entry->widget == widget)
                return !featureSupported(entry->featureId, version);
    }
    // A widget that was never registered counts as unsupported.
    return true;
}

QWidget* BasePage::createPlainParamWidget(int widgetKind)
{
    // The new widget has no parent; the caller takes ownership.
    switch (widgetKind) {
    case ParamWidgetKind::Label:
        return new QLabel;
    case ParamWidgetKind::LineEdit:
        return new QLineEdit;
    case ParamWidgetKind::SpinBox:
        return new QSpinBox;
    case ParamWidgetKind::ComboBox:
        return new QComboBox;
    case ParamWidgetKind::TextEdit:
        return new QPlainTextEdit;
    default:
        return nullptr;
    }
}

Param* BasePage::createDisplayParam(const QString& caption, const QString& sentence, int field, int valueType,
                                    int offset, double scale, int decimals, int widgetKind, QWidget* w,
                                    CSntcMap* map)
{
    auto* p = new Param;
    p->caption = caption;
    p->sentenceName = sentence;
    p->fieldIndex = field;
    p->valueType = valueType;
    p->offset = offset;
    p->scale = scale;
    p->decimals = decimals;
    p->widgetKind = widgetKind;
    p->widget = w;
    // Edit state starts at 0.
    p->editState = 0;
    if (w)
        w->setEnabled(false);
    // The map keeps p as the handler of this sentence and field.
    if (map)
        map->addHandler(sentence, field, p);
    return p;
}
