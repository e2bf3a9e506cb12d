// Building the window and wiring the pages, the CAN objects and the link.
#include "BmsGui.h"

#include "CISAConfig.h"
#include "BluetoothCommunicator.h"
#include "CanJobsLink.h"
#include "CommunicatorSelector.h"
#include "CurrentPageStack.h"
#include "CurrentSensorActions.h"
#include "ConfigPage.h"
#include "ConfigPageLink.h"
#include "DebugLevels.h"
#include "ElidingComboBox.h"
#include "ElidingLabel.h"
#include "WindowTitles.h"
#include "ExternalComponentsPage.h"
#include "IsaSensorService.h"
#include "KepoBootloader.h"
#include "Param.h"
#include "Log.h"
#include "StartupRules.h"
#include "StatisticsPage.h"
#include "StatisticsPageLink.h"
#include "StatusPage.h"
#include "StatusPageLink.h"
#include "Tip.h"
#include "ToshibaSCiBModuleConfig.h"
#include "UpdatePage.h"
#include "UpdatePageJoin.h"
#include "Y5CanFwUpdater.h"
#include "Y5CanProtocolHandler.h"
#include "Y5FwUpdater.h"
#include "Y5ProtocolHandler.h"
#include "canConfig.h"
#include "myTabWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QThread>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

bool Menu::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        if (QAction* a = activeAction())
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), a->toolTip(), this);
    } else {
        QToolTip::hideText();
    }
    return QMenu::event(e);
}

static QPalette backgroundPalette(const QPalette& base)
{
    QPalette p(base);
    p.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(QStringLiteral("#f0f0f0")), Qt::SolidPattern));
    return p;
}

BMS_GUI::BMS_GUI(QWidget* parent)
    : QMainWindow(parent),
      m_questionAsker([this](const UserQuestion& q) { return m_dialogs->askYesNo(q); },
                      [this] {
                          m_obsoleteDeclined = true;
                          close();
                      },
                      [this](const UserQuestion& q) { return m_dialogs->askChoice(q); },
                      [this](const UserQuestion& q) { m_dialogs->warning(q); }),
      m_log(LogWriter::Hooks{
                               [this] { return m_writeLogEnabled.load(); },
                               [this] { return m_protocolHandler && m_protocolHandler->isConnected(); },
                               [this](const QString& line) {
                                   if (StatusPage* page = m_statusPage)
                                       page->writeLog(line);
                               },
                               [] { return QDateTime::currentDateTime(); },
                               [this](const QString& path, const QString& error) {
                                   // Said in the GUI thread: the thread that logs goes on.
                                   QMetaObject::invokeMethod(
                                       this, [this, path, error] { showLogProblem(path, error); },
                                       Qt::QueuedConnection);
                               }})
{
    // Window flags go first: setting them re-creates the window, which on a
    // built window restyles every widget in it.
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    // Until the Options menu exists the stored "Write Log" decides.
    m_writeLogEnabled = QSettings().value(QStringLiteral("WriteLog"), true).toBool();
    m_portCombo = new ElidingComboBox;

    Communicator* c = createLinkObjects();
    initDebugLevels();
    startLog();
    QHBoxLayout* portRow = buildFrame();
    createPages(c);
    createCanJobs();

    createPageList();
    m_pageList->setCurrentRow(0);

    connect(m_portCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &BMS_GUI::slotBMSIdxChanged);
    // Choosing the entry already shown starts a stopped link again too.
    connect(m_portCombo, QOverload<int>::of(&QComboBox::activated), this, [this] { restartStoppedLink(); });
    createPortRow(portRow);
    putSideListAndPortRowLast();
    for (QWidget* page : {static_cast<QWidget*>(m_statusPage), static_cast<QWidget*>(m_statisticsPage),
                          static_cast<QWidget*>(m_updatePage)})
        followTabDocking(page);

    createMenus();
    fillPump();

    setMenuBar(m_mainMenuBar);

    setWindowTitle(QLatin1String(kApplicationName));

    wirePages();
    connectCommunicator();
    connect(
        CommunicatorSelector::instance(), &CommunicatorSelector::CommunicatorChanged, this,
        [this](CommunicatorSelector::Selection kind, AbstractCommunicator* next) {
            slotCommunicatorChanged(int(kind), next);
        },
        Qt::DirectConnection);

    // A field the focus leaves, anywhere in the application, commits its edit.
    connect(qApp, &QApplication::focusChanged, this, &BMS_GUI::focusChanged);
    titleUntitledWindows(this);

    slotListUpdate_();
    startTransportThread();

    m_handlerThread->start(QThread::InheritPriority);
}

// The transport, the protocol handler and the CAN update objects. The
// Bluetooth module page may later switch to the Bluetooth transport.
Communicator* BMS_GUI::createLinkObjects()
{
    BluetoothCommunicator::registerTransport(*CommunicatorSelector::instance());
    Communicator* c = selectSerialTransport();
    m_communicator = c;
    m_protocolHandler = new Y5ProtocolHandler(c);
    // The selector binds the handler to this and every later transport and
    // routes each transport's received bytes to it.
    CommunicatorSelector::instance()->setProtocolHandler(m_protocolHandler);
    m_canProtocolHandler = new Y5CanProtocolHandler(c);
    m_canFwUpdater = new Y5CanFwUpdater(c);
    m_canFwUpdater->setProtocolHandler(m_canProtocolHandler);
    m_protocolHandler->setCanUpdateBusyProbe([u = m_canFwUpdater] { return u->isBusy(); });
    m_protocolHandler->setUserQuestionAsker(&m_questionAsker);
    m_protocolHandler->setFirmwareUpdaterFactory(Y5FwUpdater::factory());
    m_protocolHandler->setKeptRestoreOffer(&m_restoreOffer);
    m_featureTable.setBitmapSource(&m_featureBitmap);
    connect(m_protocolHandler, &Y5ProtocolHandler::sigRefreshPortList, this, &BMS_GUI::refreshPortList,
            Qt::QueuedConnection);

    // The handler's thread; its loop starts last.
    m_handlerThread = new QThread;
    m_handlerThread->setObjectName(QStringLiteral("Y5 Handler Thread"));
    m_protocolHandler->moveToThread(m_handlerThread);
    // The window owns both and deletes them once the thread has ended.
    connect(m_handlerThread, &QThread::started, m_protocolHandler, &Y5ProtocolHandler::run, Qt::QueuedConnection);
    connect(m_protocolHandler, &Y5ProtocolHandler::done, m_handlerThread, &QThread::quit, Qt::DirectConnection);
    // The box only informs: no thread waits for it. The transport raises it
    // from its receive path and must go on reading while the box is open.
    connect(m_protocolHandler, &Y5ProtocolHandler::sigCreateInfoMessageBox, this,
            &BMS_GUI::slotCreateInfoMessageBox, Qt::QueuedConnection);
    return c;
}

// The log: its directory setting, and every log line of the program.
void BMS_GUI::startLog()
{
    QSettings settings;
    m_log.setRequestedDir(settings.value(QStringLiteral("LogFileDir"), QString()).toString());
    g_mainWindow = this;
    g_distanceUnit.clear();
    setLogSink([this](const QString& text, int level) { writeLog(text, level); });
    writeLog(QStringLiteral("KEPO BMS Dadevoz Arezi started"), 0);
    writeLog(QLatin1String(kApplicationVersion), 0);
}

// Side list and page stack in the window's frame; returns the row the
// port controls go into.
QHBoxLayout* BMS_GUI::buildFrame()
{
    m_pageList = new QListWidget;
    m_pageList->setViewMode(QListView::IconMode);
    m_pageList->setIconSize(QSize(77, 77));
    m_pageList->setMovement(QListView::Static);
    m_pageList->setSpacing(10);
    m_pageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pageList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pageList->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // Reached by Tab after the page; a click on it leaves the focus where
    // the user works.
    m_pageList->setFocusPolicy(Qt::TabFocus);
    m_pageList->setAccessibleName(tr("Pages"));
    m_pageList->setContentsMargins(0, 0, 0, 0);
    m_pageList->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
    m_pageList->setObjectName(QStringLiteral("pageList"));
    m_pageStack = new CurrentPageStack;

    // The window's frame first, then the pages into it: a widget moved to
    // another parent is restyled with all it holds, and the pages are most
    // of the window, so each is moved once, not with every level above it.
    auto* pageArea = new QVBoxLayout;
    pageArea->addWidget(m_pageStack);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    pageArea->addLayout(bottom);
    auto* portRow = new QHBoxLayout;
    auto* grid = new QGridLayout;
    grid->addWidget(m_pageList, 0, 0, 2, 1);
    grid->addLayout(portRow, 0, 1);
    grid->addLayout(pageArea, 1, 1);
    m_contentWidget = new QWidget;
    m_contentWidget->setObjectName(QStringLiteral("contentWidget"));
    m_contentWidget->setLayout(grid);
    m_centralScroll = new QScrollArea;
    m_centralScroll->setWidget(m_contentWidget);
    m_centralScroll->setWidgetResizable(true);
    m_centralScroll->setFrameShape(QFrame::NoFrame);
    // No stop of the keyboard's own: it scrolls to the widget Tab reaches.
    m_centralScroll->setFocusPolicy(Qt::NoFocus);
    setCentralWidget(m_centralScroll);
    for (QWidget* w : {static_cast<QWidget*>(m_contentWidget), static_cast<QWidget*>(m_centralScroll),
                       static_cast<QWidget*>(this)}) {
        w->setPalette(backgroundPalette(w->palette()));
        w->setAutoFillBackground(true);
    }
    return portRow;
}

void BMS_GUI::createPages(Communicator* c)
{
    m_statusPage = new StatusPage(&m_rootSentenceMap, c, nullptr, &m_featureTable);
    m_pageStack->addWidget(m_statusPage);
    m_statisticsPage = new StatisticsPage(&m_rootSentenceMap, c, nullptr, &m_featureTable);
    m_pageStack->addWidget(m_statisticsPage);
    // The Configuration page holds most of the window's widgets and shows
    // nothing of the first frame: it is built once that frame is on screen
    // (main asks for it then), or before when anything needs it (configPage()).
    m_configPlaceholder = new QWidget;
    m_pageStack->addWidget(m_configPlaceholder);
    m_updatePage = new UpdatePage(&m_rootSentenceMap, c, nullptr, &m_featureTable);
    m_pageStack->addWidget(m_updatePage);
    // Nothing of it shows in the first frame either, and it is wired to
    // nothing: built after that frame or when first asked for.
    m_extComponentsPlaceholder = new QWidget;
    m_pageStack->addWidget(m_extComponentsPlaceholder);
    for (BasePage* page : {static_cast<BasePage*>(m_statusPage), static_cast<BasePage*>(m_statisticsPage),
                           static_cast<BasePage*>(m_updatePage)})
        page->setWindowServices(this);
    setPinFunctionQuery([this](int function) {
        ConfigPage* page = configPage();
        return page && page->isPinFunctionAssigned(function);
    });
    // What the Status page needs of the pages and objects built after it.
    StatusPage::Hooks statusHooks;
    // A page not yet built loads nothing.
    statusHooks.parametersLoading = [this] { return m_configPage && m_configPage->parametersLoading; };
    const auto ltoSupportEnabled = [this] {
        ConfigPage* page = configPage();
        return page && page->isLtoSupportEnabled();
    };
    statusHooks.ltoSupportEnabled = ltoSupportEnabled;
    statusHooks.canUpdateBusy = [this] { return m_canFwUpdater && m_canFwUpdater->isBusy(); };
    statusHooks.closeMainWindow = [this] { return close(); };
    m_statusPage->setHooks(statusHooks);
    m_statisticsPage->setLtoSupportProbe(ltoSupportEnabled);
}

// The CAN jobs reach the unit through the window's protocol handler and
// read the configuration page's values.
void BMS_GUI::createCanJobs()
{
    const auto pageValue = [this](int id) -> quint32 {
        ConfigPage* page = configPage();
        return page ? page->getParamValue(id) : 0;
    };
    // The plain mode requests of the CAN jobs and of the SCiB discovery go
    // on the window's job runner.
    auto canLink = std::make_unique<HandlerCanLink>(m_protocolHandler, pageValue);
    canLink->setRunner([this] { return &m_pump.jobRunner; });
    m_canConfigurator = new canConfig(std::move(canLink));
    auto scibLink = std::make_unique<HandlerCanLink>(m_protocolHandler);
    scibLink->setRunner([this] { return &m_pump.jobRunner; });
    m_scibConfig = new ToshibaSCiBModuleConfig(std::move(scibLink));
    g_cisaConfig = new CISAConfig(std::make_unique<HandlerCanLink>(m_protocolHandler));
    // Their warnings reach the user as the link's questions do.
    m_canConfigurator->setQuestionAsker(&m_questionAsker);
    g_cisaConfig->setQuestionAsker(&m_questionAsker);
    m_scibConfig->setQuestionAsker(&m_questionAsker);
}

// The pump's targets, in the order they are told.
void BMS_GUI::fillPump()
{
    m_pump.handler = m_protocolHandler;
    m_pump.canUpdateBusy = [updater = m_canFwUpdater] { return updater && updater->isBusy(); };
    joinStatisticsPageToPump(m_statisticsPage, &m_pump, &m_featureTable);
    m_pump.pages = {m_statusPage, m_updatePage}; // the Configuration page goes first once built
    m_pump.canConfigurator = m_canConfigurator;
    m_pump.cisaConfig = g_cisaConfig;
    m_pump.scibConfig = m_scibConfig;
    m_pump.chargingLine = [this](const QString& line) { processCsSentence(line); };
    m_pump.rootMap = [this](const QString& line) { m_rootSentenceMap.dispatch(line); };
    // The Configuration page is told every line.
    m_pump.beforeLines = [this] { configPage(); };
}

BMS_GUI::~BMS_GUI()
{
    const bool closedBefore = m_closing;
    m_destroying = true;
    // Deleting the pages moves the focus: no commit may reach this
    // half-destroyed window.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // The status pollers send through the protocol handler deleted below.
    if (m_statusPage)
        m_statusPage->shutDownSentenceLoaders();
    stopTransport();
    if (m_updatePage) // a CAN device download uses the handler deleted below
        m_updatePage->stopCanDownloads();
    KepoHXTMBootloader::setCanUpdateActiveHook(nullptr);
    disconnect(CommunicatorSelector::instance(), nullptr, this, nullptr);
    // The idle transport outlives the window: it must not keep the handler.
    CommunicatorSelector::instance()->setProtocolHandler(nullptr);
    if (Communicator* idle = CommunicatorSelector::instance()->communicator())
        idle->setProtocolHandler(nullptr);
    // Normally the close handler has ended the handler's thread already (or
    // waited for it in vain); a window destroyed without it gives more time.
    m_questionAsker.close();
    const bool handlerEnded = stopHandlerThread(closedBefore ? kThreadStopWaitMs : 5000);
    setLogSink(nullptr);
    setPinFunctionQuery(nullptr);
    m_featureTable.setBitmapSource(nullptr);
    if (g_mainWindow == this)
        g_mainWindow = nullptr;
    delete g_cisaConfig;
    g_cisaConfig = nullptr;
    delete m_scibConfig;
    delete m_canConfigurator;
    delete m_canFwUpdater;
    delete m_canProtocolHandler;
    if (handlerEnded) {
        delete m_protocolHandler;
        delete m_handlerThread;
    }
    // Otherwise a hung handler thread keeps both; they end with the process.
    delete m_aboutWindow;
}

void BMS_GUI::createPageList()
{
    const QString texts[5] = {tr("Status"), tr("Statistics"), tr("Configuration"), tr("Update"),
                              tr("External\ncomponents")};
    for (int i = 0; i < 5; ++i) {
        auto* item = new QListWidgetItem(m_pageList);
        item->setIcon(QIcon(QStringLiteral(":/images/%1.png").arg(QLatin1String(pageIds[i]))));
        item->setText(texts[i]);
        item->setTextAlignment(Qt::AlignHCenter);
        item->setFlags(Qt::ItemIsEnabled);
    }
    sizePageList();
    connect(m_pageList, &QListWidget::currentItemChanged, this, &BMS_GUI::changePage);
    m_pageList->installEventFilter(this);
    connect(m_pageList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (m_pageList->row(item) == kConfigPageIndex)
            chooseConfigPage();
    });
    m_pageList->item(0)->setIcon(QIcon(QStringLiteral(":/images/%1_selected.png").arg(QLatin1String(pageIds[0]))));
}

void BMS_GUI::sizePageList()
{
    m_pageList->ensurePolished();
    // A row's own size hint would answer for it: measured afresh.
    for (int i = 0; i < m_pageList->count(); ++i)
        m_pageList->item(i)->setSizeHint(QSize());
    // Each row as high as its own text needs ("External\ncomponents" has two lines).
    for (int i = 0; i < m_pageList->count(); ++i)
        m_pageList->item(i)->setSizeHint(QSize(77, m_pageList->sizeHintForRow(i)));
    const int width = m_pageList->sizeHintForColumn(0);
    for (int i = 0; i < m_pageList->count(); ++i) {
        QListWidgetItem* item = m_pageList->item(i);
        item->setSizeHint(QSize(width, item->sizeHint().height()));
    }
    m_pageList->setFixedWidth(width + 21);
    // Every page stays in the list: the window scrolls before the list
    // hides one.
    int height = m_pageList->spacing() + 2 * m_pageList->frameWidth();
    for (int i = 0; i < m_pageList->count(); ++i)
        height += m_pageList->item(i)->sizeHint().height() + m_pageList->spacing();
    m_pageList->setMinimumHeight(height);
    m_pageList->doItemsLayout();
    m_pageList->update();
}

void BMS_GUI::changePage(QListWidgetItem* current, QListWidgetItem* previous)
{
    if (!current)
        current = previous;
    if (!current)
        return;
    if (m_pageList->row(current) == kConfigPageIndex)
        configPage();
    else if (m_pageList->row(current) == kExtComponentsPageIndex)
        extComponentsPage();
    QWidget* left = m_pageStack->currentWidget();
    const QWidget* focused = focusWidget();
    const bool focusInPageLeft = left && focused && left->isAncestorOf(focused);
    m_pageStack->setCurrentIndex(m_pageList->row(current));
    // Qt hands the focus of the page left to the first control of the page
    // shown, a button the next key would press: it goes to the side list,
    // from where the keys walk the pages.
    if (focusInPageLeft && m_pageStack->currentWidget() != left)
        m_pageList->setFocus(Qt::OtherFocusReason);
    emit sigCurrentPageChanged(m_pageStack->currentIndex());
    const int row = m_pageList->row(current);
    const int previousRow = previous ? m_pageList->row(previous) : -1;
    if (row < 0 || previousRow < 0 || row > 4 || previousRow > 4)
        return;
    current->setIcon(QIcon(QStringLiteral(":/images/%1_selected.png").arg(QLatin1String(pageIds[row]))));
    if (previous != current)
        previous->setIcon(QIcon(QStringLiteral(":/images/%1.png").arg(QLatin1String(pageIds[previousRow]))));
}

void BMS_GUI::createPortRow(QHBoxLayout* row)
{
    m_refreshButton = new QPushButton(tr("Refresh"));
    m_refreshButton->setDefault(false);
    m_refreshButton->setAutoDefault(false);
    connect(m_refreshButton, &QPushButton::clicked, this, &BMS_GUI::slotListUpdate_);
    auto* label = m_portLabel = new QLabel(tr("BMS Port:"));
    label->setBuddy(m_portCombo); // its name for a screen reader
    row->addWidget(label, 0, Qt::AlignRight);
    // A long port name never widens the window: it is cut in the box and
    // whole in the box's tip.
    m_portCombo->setMinimumWidth(230);
    const QString choose = tr("Choose \"USB Serial Port\" to <br>connect to KEPO BMS.");
    auto* portTip = new Tip(m_portCombo, choose, 1, 0, 10000, 0);
    auto* ports = static_cast<ElidingComboBox*>(m_portCombo);
    const auto tellWholeName = [ports, portTip, choose] {
        portTip->setText(ports->isElided() ? choose + QStringLiteral("<br>") + ports->currentText().toHtmlEscaped()
                                           : choose);
    };
    connect(ports, &ElidingComboBox::elisionChanged, portTip, tellWholeName);
    connect(ports, &QComboBox::currentTextChanged, portTip, tellWholeName);
    row->addWidget(m_portCombo, 0, Qt::AlignLeft);
    m_refreshButton->setMinimumWidth(150);
    row->addWidget(m_refreshButton, 0, Qt::AlignCenter);
    m_autoConnectBox = new QCheckBox(tr("Auto-connect to BMS"));
    m_autoConnectBox->setTristate(false);
    row->addWidget(m_autoConnectBox, 0, Qt::AlignLeft);
    // Stays in view with auto-connection too: that search finds no port the
    // user could not open either.
    // It takes the row's room and no more: a long text is cut, whole in
    // its tip, and the window keeps the width its pages need.
    m_portProblemLabel = new ElidingLabel;
    m_portProblemLabel->setObjectName(QStringLiteral("portProblem"));
    m_portProblemLabel->setStyleSheet(QStringLiteral("QLabel#portProblem { color: #c00000; }"));
    m_portProblemLabel->hide();
    row->addWidget(m_portProblemLabel, 100);
    row->addStretch(1);
    row->setAlignment(Qt::AlignRight);

    connect(m_autoConnectBox, &QCheckBox::stateChanged, this, [this, label](int state) {
        // The transport stores the choice.
        if (Communicator* c = m_communicator)
            c->setAutoConnection(state != 0);
        else
            QSettings().setValue(QStringLiteral("AutoConnection"), state != 0);
        const bool hide = state >= 1;
        label->setVisible(!hide);
        m_portCombo->setVisible(!hide);
        m_refreshButton->setVisible(!hide);
        // The search found the port the link goes on over: the row shows it
        // (the transport has it already), not an empty choice.
        const int linked = hide ? -1 : linkedPortEntry();
        if (linked >= 0) {
            const QSignalBlocker block(m_portCombo);
            m_portCombo->setCurrentIndex(linked);
        }
        // Ticked again after the link was stopped: the search resumes.
        if (hide)
            restartStoppedLink();
    }, Qt::DirectConnection);

    const bool autoConnection = QSettings().value(QStringLiteral("AutoConnection"), false).toBool();
    m_communicator.load()->setAutoConnection(autoConnection);
    m_autoConnectBox->setChecked(autoConnection);
    const bool hide = autoConnection;
    label->setVisible(!hide);
    m_portCombo->setVisible(!hide);
    m_refreshButton->setVisible(!hide);
}

void BMS_GUI::createMenus()
{
    QSettings settings;
    m_mainMenuBar = new QMenuBar;
    auto* options = new Menu(tr("&Options"), m_mainMenuBar);
    options->setPalette(backgroundPalette(options->palette()));

    m_chooseLogDirAction = options->addAction(tr("&Choose Log File Directory"), this, &BMS_GUI::slotChooseLogDir);
    m_chooseLogDirAction->setToolTip(tr("Opens a dialog to choose the directory for log files."));
    m_writeLogAction = options->addAction(tr("&Write Log"), this, &BMS_GUI::slotWriteLogAction);
    m_writeLogAction->setToolTip(tr("Enables or disables BMS communication log recording into local disk."));
    m_writeLogAction->setCheckable(true);
    m_writeLogAction->setChecked(settings.value(QStringLiteral("WriteLog"), true).toBool());
    m_writeLogEnabled = m_writeLogAction->isChecked();
    m_activePollingAction = options->addAction(tr("Active &Polling"), this, &BMS_GUI::slotActivePollingAction);
    m_activePollingAction->setToolTip(tr("Enables or disables active polling of BMS status from Dadevoz Arezi."));
    m_activePollingAction->setCheckable(true);
    m_activePollingAction->setChecked(settings.value(QStringLiteral("ActivePolling"), false).toBool());
    m_statusPage->setPollingEnabled(settings.value(QStringLiteral("ActivePolling"), false).toBool());
    options->addSeparator();
    m_exportStatisticsAction = options->addAction(tr("&Export Statistics"), this, &BMS_GUI::slotExportStatistics);
    m_exportStatisticsAction->setToolTip(
        tr("Stores the statistics values of the currently connected Kepo Control Unit internally\nfor transfer to "
           "another Control Unit. This is usefull when a Control Unit needs to \nbe replaced."));
    m_importStatisticsAction = options->addAction(tr("&Import Statistics"), this, &BMS_GUI::slotImportStatistics);
    m_importStatisticsAction->setToolTip(
        tr("Sends the internally stored statistics values to currently connected Kepo Control Unit."));
    m_importStatisticsAction->setEnabled(statisticsImportOffered());
    m_mainMenuBar->addMenu(options);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        m_screenHeight = g.height();
        m_screenWidth = g.width();
        m_screenMinSide = std::min(m_screenWidth, m_screenHeight);
    }

    auto* help = new Menu(tr("&Help"), m_mainMenuBar);
    help->setPalette(backgroundPalette(help->palette()));
    createAboutWindow();
    m_aboutAction = help->addAction(tr("&About"), this, &BMS_GUI::slotShowAboutWindow_);
    m_mainMenuBar->addMenu(help);

    auto* corner = new QMenuBar(m_mainMenuBar);
    corner->addAction(QLatin1String(kVersionNumber));
    m_mainMenuBar->setCornerWidget(corner, Qt::TopRightCorner);

    // The menus by keyboard: F10 opens the first, Alt and the underlined
    // letter each; the arrows and the letters go on from there.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        const QList<QAction*> menus = m_mainMenuBar->actions();
        if (!menus.isEmpty())
            m_mainMenuBar->setActiveAction(menus.first());
    });
}

void BMS_GUI::wirePages()
{
    // What goes to the Configuration page goes through the window, in the
    // same order among the receivers: the page may not be built yet, and
    // is built for it.
    connect(this, &BMS_GUI::sigCurrentPageChanged, m_statusPage, &StatusPage::slotCurrentPageChanged);
    connect(this, &BMS_GUI::sigCurrentPageChanged, m_statisticsPage, &StatisticsPage::slotCurrentPageChanged);
    connect(this, &BMS_GUI::sigCurrentPageChanged, this, [this](int index) {
        m_configChoicePending = index == kConfigPageIndex && m_pageListKeys;
        if (m_configChoicePending)
            return;
        // Only its own index means something to a page built afresh.
        if (ConfigPage* page = index == kConfigPageIndex ? configPage() : m_configPage)
            page->slotCurrentPageChanged(index);
    });
    UpdatePageServices updateServices;
    updateServices.canJobs = m_canConfigurator;
    updateServices.canUpdater = m_canFwUpdater;
    updateServices.statistics = m_statisticsPage;
    updateServices.portChoice = m_portCombo;
    updateServices.configPage = [this] { return configPage(); };
    // Given back only as the unit's state and the level allow.
    updateServices.enableStatisticsActions = [this](bool allowed) {
        updateStatisticsActions(allowed && !m_charging && m_accessLevel >= 2);
    };
    updateServices.bmsSerialNumber = [this] { return bmsSerialNumber(); };
    updateServices.protocolHandler = m_protocolHandler;
    joinUpdatePage(m_updatePage, updateServices);
    connect(m_statusPage, &StatusPage::sigClose, this, &QWidget::close);

    // Senders that never change: wired once, not again on a transport change.
    // The window hears the version reply first: it keeps the unit's serial.
    connect(m_protocolHandler, &Y5ProtocolHandler::sigReceivedVersionString, this,
            &BMS_GUI::slotReceivedVersionString, Qt::QueuedConnection);
    joinStatusPageToHandler(m_statusPage, m_protocolHandler);
    // The Configuration page is built for what the handler tells it.
    joinConfigPageToHandler(m_protocolHandler, this, [this] { return configPage(); });
    joinStatisticsPageToHandler(m_statisticsPage, m_protocolHandler);
    connect(m_protocolHandler, &Y5ProtocolHandler::sigUserSentenceNotSent, this, &BMS_GUI::slotUserSentenceNotSent,
            Qt::QueuedConnection);
    connect(m_protocolHandler, &Y5ProtocolHandler::sigLeftModeTakenBack, this, &BMS_GUI::slotLeftModeTakenBack,
            Qt::QueuedConnection);
}

ConfigPage* BMS_GUI::configPage() const
{
    // Widgets are made in the GUI thread only, and not for a window being
    // destroyed: there a page not yet built is none.
    if (!m_configPage && !m_destroying && QThread::currentThread() == thread())
        const_cast<BMS_GUI*>(this)->buildConfigPage();
    return m_configPage;
}

void BMS_GUI::putInPlaceOf(QWidget*& placeholder, QWidget* page)
{
    const bool current = m_pageStack->currentWidget() == placeholder;
    m_pageStack->insertWidget(m_pageStack->indexOf(placeholder), page);
    if (current)
        m_pageStack->setCurrentWidget(page);
    m_pageStack->removeWidget(placeholder);
    delete placeholder;
    placeholder = nullptr;
    // A page built late joins the keyboard's walk at its end.
    putSideListAndPortRowLast();
    followTabDocking(page);
}

void BMS_GUI::followTabDocking(QWidget* page)
{
    // A tab docked back joins the walk at its end too.
    for (myTabWidget* tabs : page->findChildren<myTabWidget*>())
        connect(tabs, QOverload<int>::of(&myTabWidget::tabDocked), this, &BMS_GUI::putSideListAndPortRowLast);
}

void BMS_GUI::putSideListAndPortRowLast()
{
    const QList<QWidget*> tail{m_pageList, m_portCombo, m_refreshButton, m_autoConnectBox};
    if (tail.contains(nullptr))
        return;
    // Qt puts no widget after the last of its window's keyboard walk: a
    // hidden stop goes to the very end first, and the port row before it.
    if (!m_walkEnd) {
        m_walkEnd = new QWidget;
        m_walkEnd->setFocusPolicy(Qt::TabFocus);
    }
    m_walkEnd->setParent(nullptr);
    m_walkEnd->setParent(m_contentWidget);
    m_walkEnd->hide();
    // What they hold (a tip) goes with them.
    const auto inTail = [&tail](QWidget* w) {
        return std::any_of(tail.cbegin(), tail.cend(), [w](QWidget* t) { return t == w || t->isAncestorOf(w); });
    };
    // Qt orders only widgets that take the focus.
    QWidget* last = nullptr;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (w->focusPolicy() != Qt::NoFocus && w != m_walkEnd && !inTail(w))
            last = w;
    for (QWidget* next : tail) {
        if (last)
            QWidget::setTabOrder(last, next);
        last = next;
    }
}

ExternalComponentsPage* BMS_GUI::extComponentsPage() const
{
    if (!m_extComponentsPage && !m_destroying && QThread::currentThread() == thread()) {
        auto* self = const_cast<BMS_GUI*>(this);
        self->m_extComponentsPage = new ExternalComponentsPage(nullptr);
        self->putInPlaceOf(self->m_extComponentsPlaceholder, m_extComponentsPage);
    }
    return m_extComponentsPage;
}

void BMS_GUI::buildLaterPages()
{
    configPage();
    extComponentsPage();
}

void BMS_GUI::buildConfigPage()
{
    if (m_configPage || m_buildingConfigPage)
        return;
    m_buildingConfigPage = true;
    auto* page = new ConfigPage(&m_rootSentenceMap, m_communicator, nullptr, &m_featureTable);
    m_configPage = page;
    putInPlaceOf(m_configPlaceholder, page);
    page->setProtocolHandler(m_protocolHandler);
    joinConfigPageToPump(page, &m_pump);
    page->setWindowServices(this);
    // The page is built before any CAN job can run (a link builds it).
    joinCanDevices(m_canConfigurator, page);
    joinCanSplitter(m_canConfigurator, page);
    joinScibModules(m_scibConfig, page);
    page->setQuestionAsker(&m_questionAsker);
    joinConfigPageToStatisticsPage(page, m_statisticsPage);
    // The General tab's "Discover" and "Commit" run the IVT-S sensor's jobs;
    // its calibration checks against the current the Status page shows.
    joinCurrentSensorToPage(g_cisaConfig, page);
    // The Status page hears the published values before the Update page.
    joinConfigPageToStatusPage(page, m_statusPage);
    joinUpdatePageToConfiguration(m_updatePage, page);
    // After every completed reading the tabs refresh what they derive from it.
    connect(page, &ConfigPage::sigConfigurationLoaded, page, [page] {
        page->updateMasterSlaveTopology();
        page->loadConfiguredCanDevices();
        page->finishScibLoad();
    });
    if (!m_closing)
        joinConfigPageToTransport(page, m_communicator);

    // What the window has told the other pages of the link, with the
    // features as they were known then.
    if (m_pagesToldLink) {
        if (m_pagesHadBitmap)
            page->updateFeatureVisibility(m_pagesVersion);
        else
            page->updateFeatureVisibilityByVersion(m_pagesVersion);
        page->connectionStatusChanged(m_pagesLinked);
    }
    m_buildingConfigPage = false;
}

void BMS_GUI::connectCommunicator()
{
    Communicator* c = m_communicator;
    const auto q = Qt::QueuedConnection;
    // Before the window hears of a link status: a CAN job of an ended
    // session has failed by the time the pages learn that the link is gone.
    joinCanJobsToTransport(m_canConfigurator, c);
    joinScibModulesToTransport(m_scibConfig, c);
    joinCurrentSensorToTransport(g_cisaConfig, c);
    joinUpdatePageToTransport(m_updatePage, c);
    joinConfigPageToTransport(m_configPage, c);
    connect(c, &CommunicatorBase::sigStatusChanged, this, &BMS_GUI::slotUpdateStatus, q);
    connect(c, &Communicator::sigPortProblem, this, &BMS_GUI::slotPortProblem, q);
    connect(c, &CommunicatorBase::done, this, &BMS_GUI::slotTransportEnded, q);
    connect(c, &CommunicatorBase::sigReceivedSentence, this, &BMS_GUI::slotReceivedSentence, q);
}

void BMS_GUI::focusChanged(QWidget* old, QWidget* now)
{
    if (m_configPage)
        m_configPage->applicationFocusChanged(old, now);
    // The keys went on from the side list into this window: the page they
    // stopped on is chosen.
    if (m_configChoicePending && old == m_pageList && now && now->window() == this)
        chooseConfigPage();
}

void BMS_GUI::chooseConfigPage()
{
    const bool pending = m_configChoicePending;
    m_configChoicePending = false;
    if (pending && m_pageStack->currentIndex() == kConfigPageIndex)
        if (ConfigPage* page = configPage())
            page->slotCurrentPageChanged(kConfigPageIndex);
}

void BMS_GUI::slotReceivedSentence()
{
    m_pump.drain();
}

void BMS_GUI::invalidateLayout(QLayout* layout)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QLayout* nested = item->layout())
            invalidateLayout(nested);
        item->invalidate();
    }
    layout->invalidate();
    layout->activate();
}

void BMS_GUI::relayout(QWidget* widget)
{
    // A window not on screen is laid out once, as it shows: the pages ask
    // for it on every feature update, and each pass measures every widget.
    if (widget && widget->window() == this && !isVisible()) {
        m_relayoutPending = true;
        return;
    }
    relayoutTree(widget);
}

void BMS_GUI::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_relayoutPending)
        relayoutTree(this);
}

void BMS_GUI::relayoutTree(QWidget* widget)
{
    if (!widget)
        return;
    if (widget == this)
        m_relayoutPending = false;
    for (QObject* child : widget->children())
        if (child->isWidgetType())
            relayoutTree(static_cast<QWidget*>(child));
    if (QLayout* layout = widget->layout()) {
        // The main window's own layout does not list its items.
        if (qobject_cast<QMainWindow*>(widget)) {
            layout->invalidate();
            layout->activate();
        } else {
            invalidateLayout(layout);
        }
    }
    widget->updateGeometry();
}

bool HandlerFeatureBitmap::isFeatureBitmapValid() const
{
    const Y5ProtocolHandler* h = *m_handler;
    return h && h->isFeatureBitmapValid();
}

bool HandlerFeatureBitmap::featureBitmapWord(int index, uint32_t* word) const
{
    const Y5ProtocolHandler* h = *m_handler;
    return h && h->featureBitmapWord(index, word);
}
