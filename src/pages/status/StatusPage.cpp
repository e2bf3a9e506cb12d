#include "StatusPage.h"

#include "CCellsGraph.h"
#include "CellStringLayout.h"
#include "Communicator.h"
#include "CommunicatorSelector.h"
#include "FeatureSupportTable.h"
#include "GroupedCellsGraph.h"
#include "Param.h"
#include "SentenceLoader.h"
#include "SentenceMaps.h"
#include "SignalWindowTab.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"
#include "UnitLines.h"

#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTabBar>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QVector>

#include <functional>
#include <memory>

using namespace StatusLogic;

StatusPage::MeasureUnitLabel::MeasureUnitLabel(const QString& unitTemplate)
    : QLabel(QString(unitTemplate).remove(QStringLiteral("[DU]")))
    , unitTemplate(unitTemplate)
{
}

StatusPage::MeasureUnitLabel::~MeasureUnitLabel() = default;

StatusPage::StatusPage(CSntcMap* sentenceMap, Communicator* communicator, QWidget* parent,
                       FeatureSupportTable* featureTable)
    : BasePage(sentenceMap, communicator, parent, featureTable)
{
    setObjectName(QStringLiteral("StatusPage"));
    moduleVersionRequests = 0;
    for (auto& row : masterSlaveItems)
        for (auto*& item : row)
            item = new QTableWidgetItem;

    QList<QWidget*> pages;
    QStringList titles;
    createTabPages(parent, pages, titles);
    createTabWidget(pages, titles);
    createPageLayout();
    connectTabDocking();
    setDistanceUnit(QString());
    connect(this, &StatusPage::sigWriteLog, this, &StatusPage::slotWriteLog);
    createTimers();
    connect(tabWidget, &QTabWidget::currentChanged, this, &StatusPage::slotCurrentTabChanged);
    startLoadingWatch();

    masterSlaveExtColumns = false;
    masterSlaveActive = false;
    // The Master/Slave tab comes back only with the version reply of a unit
    // that has one.
    const int msIndex = tabWidget->indexOf(masterSlaveTab);
    if (msIndex >= 0)
        tabWidget->removeTabAt(msIndex);
}

void StatusPage::createTabPages(QWidget* parent, QList<QWidget*>& pages, QStringList& titles)
{
    pages << createGeneralTab(parent);
    titles << tr("General");
    pages << createCellsTab(parent);
    titles << tr("Cells");
    pages << createSensorsTab(parent);
    titles << tr("Sensors");
    pages << createSocSohTab(parent);
    titles << tr("SOC / SOH");
    pages << createCanDevicesTab(parent);
    titles << tr("CAN Devices");

    masterSlaveFramePrefix = QStringLiteral("CN1,19B4FFFF");
    masterSlaveTab = createMasterSlaveTab(parent);
    pages << masterSlaveTab;
    titles << tr("Master/Slave");
}

// Ctrl+0 to Ctrl+5 select the tabs, in page order.
void StatusPage::createTabWidget(const QList<QWidget*>& pages, const QStringList& titles)
{
    QList<QShortcut*> shortcuts;
    for (int i = 0; i < pages.size(); ++i) {
        auto* s = new QShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(i), QKeySequence::NativeText), this);
        s->setContext(Qt::WindowShortcut);
        shortcuts << s;
    }

    tabWidget = new myTabWidget(pages, titles, &shortcuts, this);
    tabWidget->setDocumentMode(false);
    tabWidget->setPageLook();
    tabBar = tabWidget->tabBar();
}

// Above the tabs, shown only while the poller waits for the unit to leave
// its configuration mode: the values below are not refreshed.
void StatusPage::createPageLayout()
{
    m_pollWaitNote = new QLabel(tr("The BMS is in configuration mode: its status is not asked for until it leaves "
                                   "that mode."),
                                this);
    m_pollWaitNote->setObjectName(QStringLiteral("pollWaitNote"));
    m_pollWaitNote->setWordWrap(true);
    m_pollWaitNote->hide();
    auto* layout = new QVBoxLayout;
    layout->addWidget(m_pollWaitNote);
    layout->addWidget(tabWidget);
    setLayout(layout);
}

void StatusPage::connectTabDocking()
{
    connect(tabWidget, QOverload<int>::of(&myTabWidget::tabDocked), this, &StatusPage::slotCurrentTabChanged);
    // A tab docked back is a new tab: the Master/Slave one takes the enabled
    // state the unit's configuration gave it while it was a window.
    connect(tabWidget, QOverload<int>::of(&myTabWidget::tabDocked), this, [this]() {
        if (tabWidget->indexOf(masterSlaveTab) >= 0)
            tabWidget->setTabEnabledFor(masterSlaveTab, masterSlaveTabEnabled);
    });
}

// Neither timer runs yet: the cells gate starts the one, enabled master/slave
// operation the other.
void StatusPage::createTimers()
{
    cellsTimer = new QTimer;
    connect(cellsTimer, &QTimer::timeout, this, &StatusPage::slotCellsTimerTimeoutEvent);
    cellsStep = 0;
    masterSlaveTimer = new QTimer;
    connect(masterSlaveTimer, &QTimer::timeout, this, &StatusPage::slotMasterSlaveTimerTimeoutEvent);
}

void StatusPage::startLoadingWatch()
{
    loadingWatch = new QTimer(this);
    connect(loadingWatch, &QTimer::timeout, this, [this]() {
        if (parametersLoadingNow() != loadingSeen)
            slotParametersLoadingChanged();
    });
    loadingWatch->start(250);
}

StatusPage::~StatusPage()
{
    delete cellsTimer;
    delete masterSlaveTimer;
    shutDownSentenceLoaders();
    for (auto& row : masterSlaveItems)
        for (QTableWidgetItem* item : row)
            delete item;
    // The root map keeps pointers only and is not used for dispatch once the
    // pages are gone.
    qDeleteAll(statusParams);
}

void StatusPage::setHooks(const Hooks& h)
{
    hooks = h;
}

// --- binding

QWidget* StatusPage::addStatusParam(const QString& caption, const QString& sentence, int field, int valueType,
                                    int offset, double scale, int decimals, int widgetKind, Param** out)
{
    QWidget* w = createPlainParamWidget(widgetKind);
    if (widgetKind == ParamWidgetKind::CellsGraph)
        w = new CCellsGraph;
    else if (widgetKind == ParamWidgetKind::GroupedCellsGraph)
        w = new GroupedCellsGraph;
    Param* p = createDisplayParam(caption, sentence, field, valueType, offset, scale, decimals, widgetKind, w,
                                  m_sentenceMap);
    statusParams.append(p);
    if (out)
        *out = p;
    return w;
}

QWidget* StatusPage::addStatusParamToWidget(const QString& caption, const QString& sentence, int field, int valueType,
                                            int offset, double scale, int decimals, int widgetKind, QWidget* widget,
                                            Param** out)
{
    Param* p = nullptr;
    QWidget* made = addStatusParam(caption, sentence, field, valueType, offset, scale, decimals, widgetKind, &p);
    if (out)
        *out = p;
    if (!widget)
        return made;
    delete made;
    p->widget = widget;
    return widget;
}

namespace {

// Draws "…" where a value of a linked unit has not come yet: a unit beside
// nothing reads as a value that is missing, or cut.
class ComingMark : public QObject
{
public:
    ComingMark(QLabel* value, std::function<bool()> linked) : QObject(value), linked(std::move(linked))
    {
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(mark()) + 2);
        value->installEventFilter(this);
    }

    static QString mark() { return QStringLiteral("\u2026"); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* value = static_cast<QLabel*>(watched);
        if (event->type() != QEvent::Paint || !value->text().isEmpty() || !linked())
            return false;
        QPainter painter(value);
        painter.setPen(value->palette().color(QPalette::Disabled, QPalette::WindowText));
        painter.drawText(value->contentsRect(), int(Qt::AlignRight | Qt::AlignVCenter), mark());
        return true;
    }

private:
    std::function<bool()> linked;
};

} // namespace

void StatusPage::setSohShown(bool shown)
{
    for (QWidget* w : {static_cast<QWidget*>(sohLabel), sohCaption, sohUnit})
        if (w)
            w->setVisible(shown);
}

void StatusPage::addMeasureUnitLabel(QGridLayout* grid, int row, const QString& caption, QWidget* value,
                                     const QString& unitTemplate, int featureId)
{
    if (auto* shown = qobject_cast<QLabel*>(value))
        new ComingMark(shown, [this] { return connected; });
    auto* unit = new MeasureUnitLabel(unitTemplate);
    if (unitTemplate.contains(QLatin1String("[DU]")))
        distanceUnitLabels.append(unit);
    auto* label = new QLabel(caption);
    if (featureId != -1) {
        registerFeatureWidget(label, featureId, 0);
        registerFeatureWidget(value, featureId, 0);
        registerFeatureWidget(unit, featureId, 0);
    }
    grid->addWidget(label, row, 0);
    grid->addWidget(value, row, 2, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(unit, row, 3);
    grid->setColumnMinimumWidth(3, 40);
}

QWidget* StatusPage::addToWidgetGroup(QWidget* widget, int group)
{
    QList<QWidget*>& list = widgetGroups[group];
    if (!list.contains(widget))
        list.append(widget);
    return widget;
}

void StatusPage::setWidgetGroupVisible(int group, bool visible)
{
    const auto it = widgetGroups.constFind(group);
    if (it == widgetGroups.cend())
        return;
    for (QWidget* w : *it)
        w->setVisible(visible);
}

bool StatusPage::isWidgetGroupVisible(int group) const
{
    const auto it = widgetGroups.constFind(group);
    if (it == widgetGroups.cend() || it->isEmpty())
        return false;
    // Hidden explicitly, not merely not on screen: the page may not be shown.
    return !it->first()->isHidden();
}

void StatusPage::setDistanceUnit(const QString& unit)
{
    currentDistanceUnit = unit;
    for (MeasureUnitLabel* l : qAsConst(distanceUnitLabels)) {
        QString text = l->unitTemplate;
        const int at = text.indexOf(QLatin1String("[DU]"));
        if (at >= 0)
            text.replace(at, 4, unit);
        l->setText(text);
    }
    update();
}

void StatusPage::slotDistanceUnitChanged()
{
    setDistanceUnit(g_distanceUnit);
}

namespace {

// The property that holds what an editor of this kind shows; none for the graphs.
const char* shownTextProperty(int kind)
{
    switch (kind) {
    case ParamWidgetKind::Label:
    case ParamWidgetKind::LineEdit:
    case ParamWidgetKind::SpinBox:
        return "text";
    case ParamWidgetKind::ComboBox:
        return "currentText";
    case ParamWidgetKind::TextEdit:
        return "plainText";
    default:
        return nullptr;
    }
}

} // namespace

void StatusPage::getStatusValueText(const QString& caption, QString& text) const
{
    const Param* p = nullptr;
    for (const Param* q : statusParams)
        if (q->caption == caption) {
            p = q;
            break;
        }
    if (!p)
        return;
    QWidget* w = p->widget;
    if (const char* shown = shownTextProperty(p->widgetKind)) {
        text = w ? w->property(shown).toString() : QString();
        return;
    }
    auto number = [](float v) { return QString::number(double(v), 'g', 6) + QLatin1Char(' '); };
    switch (p->widgetKind) {
    case ParamWidgetKind::CellsGraph:
        if (auto* g = dynamic_cast<CCellsGraph*>(w))
            for (int s = 0; s < cellStringCount(); ++s)
                for (int c = 0; c < cellsInString(s); ++c)
                    text += number(g->value(s, c));
        break;
    case ParamWidgetKind::GroupedCellsGraph:
        if (auto* g = dynamic_cast<GroupedCellsGraph*>(w))
            for (int s = 0; s < cellStringCount(); ++s)
                for (int c = 0; c < cellsInString(s); ++c)
                    for (int i = 0; i < g->valueCount(s, c); ++i)
                        text += number(g->value(s, c, i));
        break;
    default:
        text.clear();
        break;
    }
}

QString StatusPage::getStatusValueText(const QString& caption) const
{
    QString text;
    getStatusValueText(caption, text);
    return text;
}

// --- link state and the status poller

void StatusPage::connectionStatusChanged(bool c)
{
    connected = c;
    if (c)
        startSentenceLoader();
    else if (sentenceLoader)
        sentenceLoader->setActive(false);
    for (int i = 0; i < statusParams.size(); ++i)
        updateParamWidgetState(i);
    if (!c) {
        hardwareKind = 0;
        hardwareKindKnown = false;
        forgetUnit();
    }
}

// The next unit behind the port may be another: nothing it has not said
// itself is shown for it. The cell layout stays until its configuration
// gives its own, and the timers keep their own rules.
void StatusPage::forgetUnit()
{
    blankMasterSlaveTable();
    blankMasterSlaveSummary();
    masterSlaveTimeoutBase = 0;
    // A unit that never answered "CMV1" made the cycle give it up; the next
    // one is asked again. (The cells timer clears the count only when it
    // ticks while unlinked, and it does not tick with the Cells tab unseen.)
    moduleVersionRequests = 0;

    // Module versions and wire breaks: the only way back to "unknown"
    // versions resets the layout too, so the layout is put back.
    const int strings = cellStringCount();
    QVector<int> cells;
    for (int s = 0; s < strings; ++s)
        cells << cellsInString(s);
    resetCellLayoutForGraph();
    setCellStringCount(strings);
    for (int s = 0; s < strings; ++s)
        setCellsInString(s, cells.at(s));
    clearWireBreakMap();

    // The charger-type rows and the State of Health follow the configuration.
    for (int group : {0, 1, 7})
        setWidgetGroupVisible(group, false);
    setSohShown(true);
}

void StatusPage::updateParamWidgetState(int i)
{
    Param* p = statusParams.at(i);
    QWidget* w = p->widget;
    if (!w)
        return;
    if (connected) {
        Y5ProtocolHandler* h = protocolHandler();
        if (!(h && h->isBootMode()))
            w->setEnabled(true);
        return;
    }
    if (p->widgetKind == ParamWidgetKind::Label)
        static_cast<QLabel*>(w)->setText(QString());
    w->setEnabled(false);
}

void StatusPage::startSentenceLoader()
{
    if (m_loadersShutDown)
        return;
    SentenceLoader::Hooks h;
    CSntcMap* map = m_sentenceMap;
    h.sentenceNames = [map]() { return map->sentenceNames(); };
    h.send = [this](const QString& name, const QString& parameters, unsigned delayMs) {
        sendSentence(name, parameters, delayMs, 0);
    };
    h.canUpdateBusy = hooks.canUpdateBusy;
    h.parametersLoading = hooks.parametersLoading;
    h.configModeActive = [this]() {
        Communicator* c = communicator();
        return c && c->isConfigModeActive();
    };
    h.firmwareUpdating = [this]() {
        Y5ProtocolHandler* handler = protocolHandler();
        return handler && handler->isFirmwareUpdating();
    };

    // A poller of an earlier connection may still be ending: it is told to
    // stop and forgotten here; its own thread's end deletes it.
    if (sentenceLoader) {
        sentenceLoader->setActive(false);
        sentenceLoader->setPollingEnabled(false);
    }

    auto* loader = new SentenceLoader(h);
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("Sentence Loader Thread"));
    loader->moveToThread(thread);
    sentenceLoader = loader;
    sentenceLoaderThread = thread;
    connect(thread, &QThread::started, loader, &SentenceLoader::pollAllSentences_, Qt::QueuedConnection);
    connect(loader, &SentenceLoader::done, thread, &QThread::quit, Qt::QueuedConnection);
    // The pointer is cleared in the GUI thread, and only while it still is
    // this poller; the objects are deleted here once the thread has ended,
    // so nothing the page holds ever points at a deleted poller.
    connect(loader, &SentenceLoader::done, this, [this, loader]() {
        if (sentenceLoader == loader)
            sentenceLoader = nullptr;
        if (!sentenceLoader)
            m_pollWaitNote->hide();
    }, Qt::QueuedConnection);
    connect(loader, &SentenceLoader::waitingForMode, this, [this, loader](bool waiting) {
        if (sentenceLoader == loader)
            m_pollWaitNote->setVisible(waiting);
    }, Qt::QueuedConnection);
    connect(thread, &QThread::finished, this, [this, loader, thread]() {
        // Already cleaned up by a shutdown while this call was queued.
        if (pollers.removeAll(qMakePair(loader, thread)) == 0)
            return;
        if (sentenceLoader == loader)
            sentenceLoader = nullptr;
        if (sentenceLoaderThread == thread)
            sentenceLoaderThread = nullptr;
        thread->wait();
        delete loader;
        delete thread;
    }, Qt::QueuedConnection);
    pollers.append(qMakePair(loader, thread));
    loader->setPollingEnabled(activePolling);
    loader->setActive(connected);
    thread->start();
}

void StatusPage::setPollingEnabled(bool enabled)
{
    activePolling = enabled;
    if (sentenceLoader)
        sentenceLoader->setPollingEnabled(enabled);
    else if (enabled && connected)
        startSentenceLoader();
}

void StatusPage::shutDownSentenceLoaders()
{
    m_loadersShutDown = true;
    // Every poller is told to stop first; their waits end at once, a send in
    // progress finishes.
    for (const auto& p : qAsConst(pollers)) {
        p.first->setActive(false);
        p.first->setPollingEnabled(false);
    }
    for (const auto& p : qAsConst(pollers)) {
        p.second->quit();
        p.second->wait();
        delete p.first;
        delete p.second;
    }
    pollers.clear();
    sentenceLoader = nullptr;
    sentenceLoaderThread = nullptr;
}

void StatusPage::stopSentenceLoader()
{
    if (sentenceLoader) {
        sentenceLoader->setPollingEnabled(false);
        sentenceLoader->setActive(false);
    }
}

// --- debug log

void StatusPage::writeLog(const QString& line)
{
    emit sigWriteLog(line);
}

void StatusPage::slotWriteLog(QString line)
{
    if (!debugLogEdit || !logActiveCheck || !logActiveCheck->isChecked())
        return;
    debugLogEdit->moveCursor(QTextCursor::End);
    debugLogEdit->insertPlainText(line);
    debugLogEdit->moveCursor(QTextCursor::End);
    debugLogEdit->ensureCursorVisible();
}

// --- reactions

QString StatusPage::currentVersionLine() const
{
    Y5ProtocolHandler* h = protocolHandler();
    return h ? h->versionLine() : QString();
}

bool StatusPage::isFeatureSupportedNow(int featureId) const
{
    return m_featureTable && m_featureTable->isFeatureSupported(featureId, firmwareVersion(currentVersionLine()));
}

void StatusPage::slotReceivedVersionString(QString line)
{
    const KindDecision d = decideHardwareKind(line, hardwareKind, hardwareKindKnown);
    if (!d.examined)
        return;
    hardwareKind = uint8_t(d.kind);
    hardwareKindKnown = d.known;
    // An undocked tab is a window of its own: it is shown, with no tab to restore.
    const bool shown = tabWidget->indexOf(masterSlaveTab) >= 0 || masterSlaveTab->isWindow();
    if (d.tab == MasterSlaveTabAction::Remove && shown) {
        // A unit without a master/slave network has no such view, in a
        // window either: closing the window docks the page back (its tab
        // would reappear whenever it is closed later), and the tab goes.
        if (masterSlaveTab->isWindow())
            masterSlaveTab->close();
        tabWidget->removeTabAt(tabWidget->indexOf(masterSlaveTab));
    } else if (d.tab == MasterSlaveTabAction::Restore && !shown)
        tabWidget->restoreTab(masterSlaveTab);
}

void StatusPage::slotConfigParamUpdate(int id, uint32_t value)
{
    switch (id) {
    case CellsPeriodId:
        cellsPeriod = cellsPeriodFor(value);
        break;
    case MasterSlaveTimeoutId:
        masterSlaveTimeoutBase = uint16_t(value & 0xFFFFu);
        break;
    case MasterSlaveConfigId: {
        const MasterSlaveDecision d =
            masterSlaveFor(value, hardwareKind, hardwareKindKnown, isFeatureSupportedNow(75));
        masterSlaveExtColumns = d.extColumns;
        setMasterSlaveExtColumnsVisible(d.extColumns);
        masterSlaveActive = d.active;
        if (d.setTabEnabled) {
            masterSlaveTabEnabled = d.active;
            tabWidget->setTabEnabledFor(masterSlaveTab, d.active);
        }
        if (d.active)
            masterSlaveTimer->start(500);
        else if (masterSlaveTimer->isActive())
            masterSlaveTimer->stop();
        break;
    }
    case ChargerTypeId:
        for (const auto& call : chargerTypeGroupCalls(value, isFeatureSupportedNow(17)))
            setWidgetGroupVisible(call.first, call.second);
        break;
    case MasterSlaveFrameId:
        masterSlaveFramePrefix = framePrefixFor(value);
        break;
    default:
        break;
    }
}

void StatusPage::applyLithiumTitanate(bool lto)
{
    const int from = lto ? 200 : 100;
    const int to = lto ? 100 : 200;
    for (Param* p : qAsConst(statusParams)) {
        if (p->offset != from || p->scale != 0.01)
            continue;
        p->offset = to;
        if (p->widgetKind == ParamWidgetKind::CellsGraph)
            if (auto* g = dynamic_cast<CCellsGraph*>(p->widget)) {
                g->rangeMin = lto ? 1.0f : 2.0f;
                g->rangeMax = lto ? 4.0f : 5.0f;
            }
    }
}

void StatusPage::processSentence(const QString& s)
{
    if (masterSlaveActive) {
        if (s.startsWith(QLatin1String("MS2,")) && s.count(QLatin1Char(',')) >= 2)
            parseMasterSlaveStatus(s);
        if (s.startsWith(masterSlaveFramePrefix))
            parseMasterSlaveNetworkFrame(s);
    }
    // A slow unit's feature report comes after its link was announced: the
    // rows follow the report whenever it arrives, not the version table.
    if (unitlines::kindOf(s) == LineKind::Features) {
        Y5ProtocolHandler* h = protocolHandler();
        if (h && h->isConnected() && !h->isBootMode() && h->isFeatureBitmapValid())
            updateFeatureVisibility(firmwareVersion(currentVersionLine()));
    }
    if (unitlines::isWellFormedVersionReply(s))
        applyLithiumTitanate(isLithiumTitanate(s, hooks.ltoSupportEnabled && hooks.ltoSupportEnabled()));
    if (s.startsWith(QLatin1String("CMV1"))) {
        const ModuleVersions m = parseModuleVersions(s);
        if (!m.ok) {
            qDebug().noquote() << m.debugText;
        } else {
            if (m.string >= cellStringCount() - 1)
                moduleVersionRequests = 0;
            for (int i = 0; i < m.versions.size(); ++i)
                setCellModuleVersion(m.string, m.firstPosition + i, m.versions.at(i));
        }
    }
    if (s.startsWith(QLatin1String("BW1"))) {
        qDebug().noquote() << s;
        const WireBreaks w = parseWireBreaks(s);
        if (!w.ok) {
            qDebug().noquote() << w.debugText;
        } else if (w.clearAll) {
            clearWireBreakMap();
        } else {
            for (int k = 0; k < w.words.size(); ++k)
                setWireBreakWord(w.string, w.firstWord + k, w.words.at(k));
        }
    }
}

// --- obsolete firmware

void StatusPage::slotObsoleteVersionDialog()
{
    // The window puts the question to the user through the protocol
    // handler's question asker; the page then has nothing to do. With a
    // question of its own (hooks) the page asks itself.
    if (!hooks.askObsoleteFirmware)
        return;
    Y5ProtocolHandler* h = protocolHandler();
    if (hooks.askObsoleteFirmware()) {
        if (h) {
            h->obsoleteAccepted = true;
            h->obsoleteAnswered = true;
        }
        return;
    }
    declineObsoleteFirmware();
}

bool StatusPage::askObsoleteFirmwareBox()
{
    QMessageBox box(QMessageBox::Information, QString(),
                    tr("Firmware version of the connected Kepo BMS Control Unit is obsolete and no longer "
                       "supported,and needs to be updated. Do you wish to put the connected Kepo BMS Control Unit "
                       "into bootloader mode? (Pressing \"No\" will terminate Kepo BMS Dadevoz Arezi)"),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void StatusPage::declineObsoleteFirmware()
{
    // The waiting transport is released before the window's close handler
    // runs: that handler waits for the transport's thread to end, which it
    // could not while the answer was still outstanding. With "Quit"
    // cancelled the link stays stopped until the user chooses a port.
    Y5ProtocolHandler* h = protocolHandler();
    if (h) {
        h->obsoleteAccepted = false;
        h->obsoleteAnswered = true;
    }
    if (hooks.closeMainWindow)
        hooks.closeMainWindow();
}
