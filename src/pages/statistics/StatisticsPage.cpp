/*
 * Builds a page with two tabs, a statistics list and an event log, each with copy and clear
 * buttons, and keeps them filled by polling the unit. Two timers send "SS1,?" and "LG1,?" queries,
 * and applyTimerRule decides which of them run from the outer page index, the current tab and
 * whether each tab is docked. connectionStatusChanged and setAccessEnabled set the link and access
 * flags, which updateControls turns into enabled states. The clear buttons ask through replaceable
 * dialog callbacks and check that the same unit session still lasts before sending. The first
 * recognised version reply per connection fixes the hardware kind and shows, hides or renames rows
 * and event texts by feature support.
 */
#include "StatisticsPage.h"

#include "FeatureSupportTable.h"
#include "MyEventsView.h"
#include "Param.h"
#include "SentenceMaps.h"
#include "SessionMark.h"
#include "SignalWindowTab.h"
#include "StatisticsView.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"
#include "UnitLines.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

namespace {
// Period of both polling timers; each timeout sends at most one query.
constexpr int kPollIntervalMs = 1000;
// Passed as the delay argument with every sentence this page sends.
constexpr unsigned kSendDelayMs = 20;

// Gives a list view the page's common look: the colour becomes its palette and the name its
// accessible name. With NoSelection no rows can be picked, so copying goes through collectText
// over all visible rows.
void setUpView(QTreeView* view, const QString& colour, const QString& name)
{
    view->setAlternatingRowColors(true);
    // A stop of the keyboard: the arrows and Page Up/Down scroll its rows,
    // as the mouse does.
    view->setFocusPolicy(Qt::StrongFocus);
    view->setAccessibleName(name);
    view->setAnimated(true);
    view->setPalette(QPalette(QColor(colour)));
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setContentsMargins(0, 0, 0, 0);
    // All columns show; the rows scroll inside the page, so a short screen
    // keeps the buttons below the list and the side list in reach.
    view->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Expanding);
}

// A tab of one list with its copy and clear buttons below it.
struct ViewTab {
    SignalWindowTab* tab;
    QGridLayout* grid;
    QPushButton* copy;
    QPushButton* clear;
};

// Builds a tab whose grid owns the view, spanning five columns in row 0 with a large stretch so it
// takes the spare height. The buttons sit in row 1 at columns 0 and 1, which leaves columns 2 to 4
// for extras such as the statistics note. Callers connect the returned buttons themselves.
ViewTab viewTab(QTreeView* view, const QString& colour, const QString& name, const QString& clearText)
{
    ViewTab t;
    t.tab = new SignalWindowTab;
    t.grid = new QGridLayout(t.tab);
    setUpView(view, colour, name);
    t.grid->addWidget(view, 0, 0, 1, 5);
    t.grid->setRowStretch(0, 100);
    t.copy = new QPushButton(StatisticsPage::tr("Copy to Clipboard"));
    t.clear = new QPushButton(clearText);
    t.grid->addWidget(t.copy, 1, 0);
    t.grid->addWidget(t.clear, 1, 1);
    return t;
}
} // namespace

StatisticsPage::StatisticsPage(CSntcMap* sentenceMap, Communicator* communicator, QWidget* parent,
                               FeatureSupportTable* featureTable)
    : BasePage(sentenceMap, communicator, parent, featureTable)
{
    setObjectName(QStringLiteral("StatisticsPage"));
    // Default confirmation makes No the default button, so pressing Enter does not clear anything.
    m_dialogs.confirm = [](const QString& text) {
        QMessageBox box(QMessageBox::Question, QString(), text, QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    m_dialogs.critical = [this](const QString& title, const QString& text) {
        QMessageBox::critical(this, title, text, QMessageBox::Ok);
    };

    // The cast holds because addStatisticsParam returns a new StatisticsView for this widget kind;
    // going through it also registers the view as a Param for sentence SS1.
    m_statisticsView = static_cast<StatisticsView*>(addStatisticsParam(
        tr("Statistics View"), QStringLiteral("SS1"), -1, 0, 0, 1.0, 0, ParamWidgetKind::StatisticsView));
    // The cell-voltage offset follows the unit's firmware and the
    // configuration page's LTO setting.
    m_statisticsView->setContext({[this] { return deviceFirmwareVersion(); },
                                  [this] { return m_ltoSupportEnabled && m_ltoSupportEnabled(); }});
    const ViewTab statistics = viewTab(m_statisticsView, QStringLiteral("#1fb5ad"), tr("Statistics"),
                                           tr("Clear Statistics"));
    m_copyStatistics = statistics.copy;
    m_clearStatistics = statistics.clear;
    // Column 3 of the button row, right-aligned, clear of the two buttons.
    statistics.grid->addWidget(new QLabel(tr("* these statistics cannot be cleared")), 1, 3, Qt::AlignRight);

    m_eventsView = static_cast<MyEventsView*>(addStatisticsParam(
        tr("Event Log View"), QStringLiteral("LG1"), -1, 0, 0, 1.0, 0, ParamWidgetKind::EventsView));
    const ViewTab events = viewTab(m_eventsView, QStringLiteral("#1FB5AD"), tr("Events Log"), tr("Clear Events Log"));
    m_copyEvents = events.copy;
    m_clearEvents = events.clear;

    const QList<QWidget*> pages{statistics.tab, events.tab};
    const QStringList titles{tr("Statistics"), tr("Events")};
    // Tab order matters: applyTimerRule takes index 0 as statistics and index 1 as events.
    m_tabs = myTabWidget::fillPage(this, pages, titles);

    // The timers have no parent; the destructor deletes them.
    m_statisticsTimer = new QTimer;
    m_eventsTimer = new QTimer;
    connect(m_eventsTimer, &QTimer::timeout, this, &StatisticsPage::slotEventsTimerTimerTimeoutEvent);
    connect(m_statisticsTimer, &QTimer::timeout, this, &StatisticsPage::slotStatisticsTimerTimeoutEvent);
    connect(m_copyStatistics, &QPushButton::clicked, this, &StatisticsPage::slotCopyToClipboardPressed);
    connect(m_copyEvents, &QPushButton::clicked, this, &StatisticsPage::slotCopyToClipboardPressed);
    connect(m_clearStatistics, &QPushButton::clicked, this, &StatisticsPage::slotClearStatisticsPressed);
    connect(m_clearEvents, &QPushButton::clicked, this, &StatisticsPage::slotClearEventsLogPressed);
    connect(m_tabs, &QTabWidget::currentChanged, this, &StatisticsPage::slotCurrentTabChanged);
    // Docking or undocking a tab reruns the timer rule, because an undocked tab keeps polling
    // whatever tab is current.
    connect(m_tabs, QOverload<int>::of(&myTabWidget::tabDocked), this, &StatisticsPage::slotCurrentTabChanged);

    // Views need only the link, while the clear buttons also need access; updateControls applies
    // both rules to the starting flags.
    m_linkWidgets = {m_statisticsView, m_eventsView};
    m_accessWidgets = {m_clearStatistics, m_clearEvents};
    updateControls();
}

StatisticsPage::~StatisticsPage()
{
    // Parentless timers are deleted by hand, and every Param in m_params was allocated by
    // addStatisticsParam.
    delete m_statisticsTimer;
    delete m_eventsTimer;
    // The root map keeps pointers only; it dispatches nothing once the pages
    // are gone.
    qDeleteAll(m_params);
}

// Replaces each callback only when it is set, so a Dialogs with one member filled swaps just that
// one.
void StatisticsPage::setDialogs(const Dialogs& dialogs)
{
    if (dialogs.confirm)
        m_dialogs.confirm = dialogs.confirm;
    if (dialogs.critical)
        m_dialogs.critical = dialogs.critical;
}

// For the two view kinds the widget returned and bound to the Param is a new view of that kind;
// for any other kind it is the one createPlainParamWidget made. The Param goes into m_params,
// which the destructor deletes, and into out when out is non-null.
QWidget* StatisticsPage::addStatisticsParam(const QString& displayName, const QString& sentenceName, int fieldIndex,
                                            int valueType, int offset, double scale, int decimals, int widgetKind,
                                            Param** out)
{
    QWidget* w = createPlainParamWidget(widgetKind);
    if (widgetKind == ParamWidgetKind::EventsView)
        w = new MyEventsView;
    else if (widgetKind == ParamWidgetKind::StatisticsView)
        w = new StatisticsView;
    Param* p = createDisplayParam(displayName, sentenceName, fieldIndex, valueType, offset, scale, decimals,
                                  widgetKind, w, m_sentenceMap);
    m_params.append(p);
    if (out)
        *out = p;
    return w;
}

// Takes the fourth comma field of the handler's version line, so "a,BMS2,b,2.2.0" gives "2.2.0";
// with no handler the result is empty.
QString StatisticsPage::deviceFirmwareVersion() const
{
    const Y5ProtocolHandler* handler = protocolHandler();
    return handler ? handler->versionLine().section(QLatin1Char(','), 3, 3) : QString();
}

// False without a feature table; otherwise the table decides from the id and the current firmware.
bool StatisticsPage::supports(int featureId) const
{
    return m_featureTable && m_featureTable->isFeatureSupported(featureId, deviceFirmwareVersion());
}

void StatisticsPage::updateControls()
{
    for (QWidget* w : qAsConst(m_linkWidgets))
        w->setEnabled(m_linkUp);
    for (QWidget* w : qAsConst(m_accessWidgets))
        w->setEnabled(m_linkUp && m_accessEnabled);
}

// A link in boot mode counts as down: the views are emptied and disabled, but the timers stop only
// on a full disconnect, and their timeouts send nothing while m_linkUp is false.
void StatisticsPage::connectionStatusChanged(bool linked)
{
    connected = linked;
    const Y5ProtocolHandler* handler = protocolHandler();
    m_linkUp = linked && !(handler && handler->isBootMode());
    updateControls();
    if (!m_linkUp) {
        m_statisticsView->clearValues();
        m_eventsView->clearEvents();
    }
    if (!linked) {
        // Forgetting the hardware kind lets the next version reply lay the rows out again for
        // whatever unit connects.
        hardwareKind = 0;
        hardwareKindKnown = false;
        if (m_statisticsTimer->isActive())
            m_statisticsTimer->stop();
        if (m_eventsTimer->isActive())
            m_eventsTimer->stop();
    }
}

void StatisticsPage::setAccessEnabled(bool enabled)
{
    m_accessEnabled = enabled;
    updateControls();
}

// page is the outer page index, and this page is index 1. A timer runs while its tab is current on
// a shown page, or always while its tab is undocked. Undocking the statistics tab moves events to
// index 0. Example: page 1, both docked, current tab 1 gives statistics off and events on. start
// restarts a timer that is already running.
void StatisticsPage::applyTimerRule(int page)
{
    const bool statisticsDocked = m_tabs->isTabDocked(0);
    const bool eventsDocked = m_tabs->isTabDocked(1);
    const bool statisticsOn = (page == 1 && m_tabs->currentIndex() == 0) || !statisticsDocked;
    const int eventsTabIndex = statisticsDocked ? 1 : 0;
    const bool eventsOn = (page == 1 && m_tabs->currentIndex() == eventsTabIndex) || !eventsDocked;
    for (auto [timer, on] : {std::pair<QTimer*, bool>{m_statisticsTimer, statisticsOn}, {m_eventsTimer, eventsOn}}) {
        if (on)
            timer->start(kPollIntervalMs);
        else if (timer->isActive())
            timer->stop();
    }
}

void StatisticsPage::slotCurrentPageChanged(int index)
{
    // The list opens at its first row, wherever it was left or moved while
    // the page was away (squeezed to nothing, its rows measured anew).
    if (index == 1 && m_statisticsView)
        m_statisticsView->scrollToTop();
    // Any index other than 1 stops the timers of docked tabs; undocked tabs keep polling.
    applyTimerRule(index);
}

// Passes 1 as the page, treating this page as shown whenever its tabs change or dock.
void StatisticsPage::slotCurrentTabChanged(int)
{
    applyTimerRule(1);
}

void StatisticsPage::slotStatisticsTimerTimeoutEvent()
{
    // Statistics queries pause while m_storeRequestRunning is set; the event query does not check
    // that flag.
    if (m_linkUp && !m_storeRequestRunning)
        sendSentence(QStringLiteral("SS1,"), QStringLiteral("?"), kSendDelayMs);
}

void StatisticsPage::slotEventsTimerTimerTimeoutEvent()
{
    if (m_linkUp)
        sendSentence(QStringLiteral("LG1,"), QStringLiteral("?"), kSendDelayMs);
}

// Marks the session before the modal question, so a unit that changes while the dialog is open is
// caught. Returns true only when the user agrees and the same session still lasts; otherwise it
// shows the warning and returns false.
bool StatisticsPage::confirmInSession(const QString& question)
{
    const SessionMark asked(protocolHandler());
    if (!m_dialogs.confirm(question))
        return false;
    // Another unit's log and statistics are not cleared for this one's.
    if (asked.lasts(protocolHandler()))
        return true;
    m_dialogs.critical(tr("Warning"), SessionMark::endedText(tr("nothing was cleared.")));
    return false;
}

void StatisticsPage::slotClearEventsLogPressed()
{
    if (!confirmInSession(tr("Do you really want to clear all log events?")))
        return;
    // The view empties once the clear has gone out: a clear that never
    // reached the unit leaves its log there, and on the screen.
    sendSentenceTold(QStringLiteral("LG1,"), QStringLiteral("c"), kSendDelayMs, [this](bool sent) {
        if (sent)
            m_eventsView->clearEvents();
    });
}

// Unlike the event log, the statistics view is not emptied here; its values change only when later
// polls are answered.
void StatisticsPage::slotClearStatisticsPressed()
{
    if (confirmInSession(tr("Do you really want to clear all statistics?")))
        sendSentence(QStringLiteral("SS1,"), QStringLiteral("c"), kSendDelayMs);
}

// Only visible rows are written, so rows hidden for this unit are left out. kept.value gives an
// empty string past the end of the list. A value is appended as it is, and an empty one is
// replaced by a line break.
QString StatisticsPage::collectText() const
{
    QString text = QStringLiteral("Statistics:\n");
    const QStringList& kept = m_statisticsView->keptRowTexts();
    for (int row = 0; row < StatisticsView::kRowCount; ++row) {
        if (m_statisticsView->isRowHidden(row, QModelIndex()))
            continue;
        // A row without a value yet still ends its line.
        const QString value = kept.value(row);
        text += m_statisticsView->rowDescription(row) + QLatin1String(": ")
            + (value.isEmpty() ? QStringLiteral("\n") : value);
    }
    text += QLatin1String("\nEvents:\n") + m_eventsView->allText();
    return text;
}

void StatisticsPage::slotCopyToClipboardPressed()
{
    QClipboard* clipboard = QApplication::clipboard();
    // Clears the clipboard before setting the new text.
    clipboard->clear();
    clipboard->setText(collectText());
}

void StatisticsPage::slotReceivedVersionString(QString line)
{
    // Runs in effect once per connection: after a kind is known, replies are ignored until a
    // disconnect resets it.
    if (!unitlines::isWellFormedVersionReply(line) || hardwareKindKnown)
        return;
    const QStringList fields = line.split(QLatin1Char(','));
    const QString hardware = fields.value(1);
    // BMS1 hardware, or firmware starting with "2.0", gives kind 1; otherwise BMS2 or BMS3 gives
    // kind 2. Example: "x,BMS3,y,2.0.5" gives kind 1 because the firmware test comes first. Any
    // other reply leaves the kind unknown so a later reply can try again.
    uint8_t kind = 0;
    if (hardware == QLatin1String("BMS1"))
        kind = 1;
    else if (fields[3].startsWith(QLatin1String("2.0")))
        kind = 1;
    else if (hardware == QLatin1String("BMS2") || hardware == QLatin1String("BMS3"))
        kind = 2;
    if (kind == 0)
        return;
    hardwareKind = kind;
    hardwareKindKnown = true;

    StatisticsView* view = m_statisticsView;
    const QString version = deviceFirmwareVersion();
    // Rows 40 to 44 show only for kind 2 with feature 98 and firmware not starting with
    // "2.1.0_RC1".
    const bool masterSlave = kind == 2 && supports(98) && !version.startsWith(QLatin1String("2.1.0_RC1"));
    for (int row = 40; row <= 44; ++row)
        view->setRowHidden(row, QModelIndex(), !masterSlave);

    // Units that measure cell modules name them in these rows and events.
    struct Texts {
        int index;
        const char* modules;
        const char* cells;
    };
    static const Texts kRowTexts[] = {
        {23, QT_TR_NOOP("Cell module overheat protection count"), QT_TR_NOOP("Overheat protection count")},
        {28, QT_TR_NOOP("High cell module temperature\npower reduction count"),
         QT_TR_NOOP("High temperature power reduction count")},
        {15, QT_TR_NOOP("Min cell module temperature"), QT_TR_NOOP("Min Cell Temperature")},
        {16, QT_TR_NOOP("Max cell module temperature"), QT_TR_NOOP("Max Cell Temperature")},
        {17, QT_TR_NOOP("Max cell module temperature difference"), QT_TR_NOOP("Max Temperature Difference")},
    };
    static const Texts kEventTexts[] = {
        {12, QT_TR_NOOP("Cell module temperature critically high"), QT_TR_NOOP("Cells temperature critically high")},
        {13, QT_TR_NOOP("Critically high cell module temperature recovered"),
         QT_TR_NOOP("Critical high temperature recovered")},
        {20, QT_TR_NOOP("Warning: High cell module temperature - reducing power"),
         QT_TR_NOOP("Warning: High temperature - reducing power")},
        {21, QT_TR_NOOP("Power reduction due to high cell module temperature recovered"),
         QT_TR_NOOP("Power reduction due to high temperature recovered")},
    };
    // Feature 62 picks the module wording, shows rows 45 to 49 and names rows 47 and 48 with the
    // cell texts.
    const bool modules = supports(62);
    for (const Texts& t : kRowTexts)
        view->setRowDescription(t.index, tr(modules ? t.modules : t.cells));
    for (const Texts& t : kEventTexts)
        m_eventsView->setEventText(t.index, tr(modules ? t.modules : t.cells));
    if (modules) {
        view->setRowDescription(47, tr("Min Cell Temperature"));
        view->setRowDescription(48, tr("Max Cell Temperature"));
    }
    for (int row = 45; row <= 49; ++row)
        view->setRowHidden(row, QModelIndex(), !modules);
    // Rows 51 and 52 share feature 67 and row 53 follows feature 72, while the variant row stays
    // hidden for every unit.
    const bool rows51and52 = supports(67);
    view->setRowHidden(51, QModelIndex(), !rows51and52);
    view->setRowHidden(52, QModelIndex(), !rows51and52);
    view->setRowHidden(53, QModelIndex(), !supports(72));
    view->setRowHidden(StatisticsView::kVariantRow, QModelIndex(), true);
}
