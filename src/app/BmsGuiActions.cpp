// Port row, menu entries, access level, the log and the close handler.
#include "BmsGui.h"

#include "Communicator.h"
#include "CommunicatorSelector.h"
#include "ConfigPage.h"
#include "ConfigurationRestore.h"
#include "CISAConfig.h"
#include "ConfigParamLoader.h"
#include "DonglePort.h"
#include "ExternalComponentsPage.h"
#include "KepoBootloader.h"
#include "Log.h"
#include "PortList.h"
#include "StartupRules.h"
#include "StatisticsPage.h"
#include "StatusPage.h"
#include "TempBreakOutBoardSupport.h"
#include "ToshibaSCiBModuleConfig.h"
#include "UpdatePage.h"
#include "Y5CanFwUpdater.h"
#include "Y5ProtocolHandler.h"
#include "canConfig.h"
#include "WindowKeys.h"
#include "myTabWidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QMetaMethod>
#include <QScopedValueRollback>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

void BMS_GUI::writeLog(const QString& text, int level)
{
    m_log.write(text, level);
}

void BMS_GUI::showLogProblem(const QString& path, const QString& error)
{
    if (m_closing || m_destroying || m_logProblemShowing)
        return;
    m_logProblemShowing = true;
    UserQuestion box;
    box.kind = UserQuestion::Warning;
    box.title = tr("Log file");
    box.text = tr("The log file %1 cannot be written: %2.\n\nLog lines wait in memory until it can be written; past "
                  "%3 lines the oldest are dropped. Choose another directory with \"Choose Log File Directory\" in "
                  "the Options menu, or switch \"Write Log\" off.")
                   .arg(QDir::toNativeSeparators(path), error)
                   .arg(LogWriter::kMaxPendingLines);
    m_dialogs->warning(box);
    m_logProblemShowing = false;
}

void BMS_GUI::slotWriteLogAction()
{
    m_writeLogEnabled = m_writeLogAction->isChecked();
    QSettings().setValue(QStringLiteral("WriteLog"), m_writeLogAction->isChecked());
}

void BMS_GUI::slotChooseLogDir()
{
    const QString dir = m_dialogs->chooseDirectory(this, tr("Open Directory"), m_log.requestedDir());
    if (dir.isEmpty())
        return;
    m_log.setRequestedDir(dir);
    QSettings().setValue(QStringLiteral("LogFileDir"), dir);
}

void BMS_GUI::slotActivePollingAction()
{
    QSettings().setValue(QStringLiteral("ActivePolling"), m_activePollingAction->isChecked());
    m_statusPage->setPollingEnabled(m_activePollingAction->isChecked());
}

void BMS_GUI::slotExportStatistics()
{
    const bool exported = m_statisticsPage->exportStatistics(false);
    // A failed export keeps the one before it, and the entry with it.
    m_importStatisticsAction->setEnabled(statisticsImportOffered());
    if (exported)
        return;
    QString text = tr("Exporting statistic values failed.\nPlease try again.");
    const QString why = m_statisticsPage->lastExportProblem();
    if (!why.isEmpty())
        text += QLatin1String("\n\n") + why;
    m_dialogs->information(this, text);
}

void BMS_GUI::slotImportStatistics()
{
    if (!StatisticsPage::manualStoreHoldsStatistics()) {
        m_importStatisticsAction->setEnabled(false);
        m_dialogs->information(this, tr("There are no exported statistics to import."));
        return;
    }
    // Damaged saved values, and values of another unit the user does not
    // want in this one, are refused before the unit is touched.
    if (!m_statisticsPage->checkSavedStatistics(false))
        return;
    // Nothing to blame on the unit when none answers.
    if (!m_protocolHandler->isConnected()) {
        m_dialogs->information(this, tr("The statistics import was not started: no BMS answers on the port. "
                                        "Nothing was sent; the saved statistics are kept."));
        return;
    }
    // The import enters the unit's configuration mode for its writes and
    // leaves it after them, as one job: a cut one says in its one box where
    // the unit's mode stands, and the unit is taken out of it once it
    // answers again.
    m_statisticsPage->importStatistics(false, true);
    m_importStatisticsAction->setEnabled(statisticsImportOffered());
}

bool BMS_GUI::statisticsImportOffered() const
{
    return m_protocolHandler && m_protocolHandler->isConnected() && !m_protocolHandler->isBootMode()
           && StatisticsPage::manualStoreHoldsStatistics();
}

QString BMS_GUI::runningJobName() const
{
    // Each of these holds the unit in its configuration mode, or writes
    // into the unit or its devices, until it ends on its own.
    if (m_statisticsPage && m_statisticsPage->isImportRunning())
        return tr("The statistics import");
    // The write-back kept across an update stops on the close by itself.
    if (m_pump.jobRunner.isRunning() && m_pump.jobRunner.runningJob() != ConfigurationRestore::jobName()) {
        QString job = m_pump.jobRunner.runningJob();
        if (!job.isEmpty())
            job[0] = job.at(0).toUpper();
        return job;
    }
    // From its factory reset on the unit holds its defaults until the copy
    // is written back; the write-back itself stops cleanly on the close.
    if (m_protocolHandler && m_protocolHandler->restoring)
        return tr("The configuration restore after the firmware update");
    if (m_canConfigurator && m_canConfigurator->isBusy())
        return m_canConfigurator->runningJobName();
    if (g_cisaConfig && g_cisaConfig->isBusy())
        return g_cisaConfig->runningJobName();
    if (m_scibConfig && m_scibConfig->isBusy())
        return tr("The SCiB module discovery");
    if (m_configPage && m_configPage->tempBoardWindow && m_configPage->tempBoardWindow->isBusy())
        return tr("The temperature board power settings operation");
    if (m_extComponentsPage && m_extComponentsPage->displayUnitUpgrading())
        return tr("The firmware upgrade of the display unit");
    return QString();
}

void BMS_GUI::updateStatisticsActions(bool enable)
{
    if (!m_exportStatisticsAction)
        return;
    m_exportStatisticsAction->setEnabled(enable);
    m_importStatisticsAction->setEnabled(enable && StatisticsPage::manualStoreHoldsStatistics());
}

void BMS_GUI::enableStatisticsImport()
{
    if (m_importStatisticsAction)
        m_importStatisticsAction->setEnabled(statisticsImportOffered());
}

void BMS_GUI::unitWasReset()
{
    // Set at once: the version reply after the restart must find it.
    m_protocolHandler->setResetPending(true);
    // The configuration page shows the level and asks for it anew; a page
    // not built yet shows none. Its widgets belong to the GUI thread.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_configPage)
                m_configPage->unitWasReset();
        },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void BMS_GUI::setAccessLevel(int level)
{
    m_statisticsPage->setAccessEnabled(level != 0);
    m_updatePage->setControlsEnabled(level > 1);
    // Offered only at level 2, and then by the charging state: a logout
    // withdraws them at once, a login until the unit says it.
    updateStatisticsActions(false);
    if (level >= 2) {
        // The entries follow the unit's charging state, which without the
        // status polling no line would bring: the unit is asked for it.
        if (m_protocolHandler && m_protocolHandler->isConnected() && !m_protocolHandler->isBootMode())
            m_protocolHandler->sendSentence(QStringLiteral("CS1,"), QStringLiteral("?"), 20);
    }
    m_accessLevel = uint8_t(level);
    if (level == 0) {
        myTabWidget* configTabs = m_configPage ? m_configPage->tabWidget : nullptr;
        for (myTabWidget* tabs : {configTabs, m_updatePage->tabWidget})
            if (tabs)
                for (int i = 0; i < tabs->pageCount(); ++i)
                    if (!tabs->isTabDocked(i))
                        tabs->closeTabWindow(i);
        if (configTabs)
            configTabs->setUndockLocked(true);
    } else if (m_configPage && m_configPage->tabWidget) {
        m_configPage->tabWidget->setUndockLocked(false);
    }
}

void BMS_GUI::createAboutWindow()
{
    m_aboutWindow = new QWidget;
    m_aboutWindow->setWindowTitle(tr("About"));
    auto* layout = new QVBoxLayout(m_aboutWindow);
    m_aboutWindow->resize(320, 240);
    m_aboutWindow->move((m_screenWidth - 320) / 2, (m_screenHeight - 240) / 2);
    auto* logo = new QLabel;
    const int h = m_screenMinSide > 0 ? m_screenMinSide / 10 : 100;
    logo->setPixmap(QPixmap(QStringLiteral(":/images/kepoLogo.png")).scaledToHeight(h, Qt::SmoothTransformation));
    layout->addWidget(logo);
    layout->addWidget(new QLabel(QStringLiteral("KEPO Y5 Dadevoz Arezi %1<br>KEPO battery management systems")
                                     .arg(QLatin1String(kVersionNumber))));
    auto* link = new QLabel(QStringLiteral("<a href=\"https://www.example.com/\">www.example.com</a>"));
    link->setOpenExternalLinks(true);
    layout->addWidget(link);
    layout->addWidget(new QLabel(tr("All rights reserved.")));
    layout->addStretch(1);
    // Closed by a key as well as by the title bar: Escape, or Close.
    auto* close = new QPushButton(tr("Close"));
    connect(close, &QPushButton::clicked, m_aboutWindow, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignRight);
    closeWithEscape(m_aboutWindow);
    QPalette p = m_aboutWindow->palette();
    p.setColor(QPalette::Window, QColor(QStringLiteral("#f0f0f0")));
    m_aboutWindow->setPalette(p);
    m_aboutWindow->setAutoFillBackground(true);
}

void BMS_GUI::slotShowAboutWindow_()
{
    // Opened before and minimised or left behind the main window, it would
    // otherwise stay out of sight: "About" would seem to do nothing.
    m_aboutWindow->setWindowState((m_aboutWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_aboutWindow->show();
    m_aboutWindow->raise();
    m_aboutWindow->activateWindow();
}

void BMS_GUI::slotCreateInfoMessageBox(QString text)
{
    // Queued: nobody waits for it. While the program ends no box is shown.
    if (m_closing)
        return;
    m_dialogs->information(nullptr, text);
}

void BMS_GUI::setDialogs(WindowDialogs* dialogs)
{
    m_dialogs = dialogs ? dialogs : MessageBoxDialogs::instance();
}

QAction* BMS_GUI::addQuitAction()
{
    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    addAction(quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    return quit;
}

void BMS_GUI::refillPortCombo()
{
    m_portCombo->clear();
    // The dongle speaks its own protocol: it is the Bluetooth link's, never a
    // control unit's port.
    for (const PortEntry& p : withoutDongle(availableSerialPorts()))
        if (!p.name.isEmpty())
            m_portCombo->addItem(portEntryText(p));
}

void BMS_GUI::refreshPortList()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { refreshPortList(); }, Qt::QueuedConnection);
        return;
    }
    // The entry in use stays chosen, without telling the transport again.
    const QString current = m_portCombo->currentText();
    const QSignalBlocker block(m_portCombo);
    refillPortCombo();
    m_portCombo->setCurrentIndex(m_portCombo->findText(current));
}

void BMS_GUI::slotListUpdate_()
{
    if ((m_configPage && m_configPage->paramLoader) || m_protocolHandler->isFirmwareUpdating()
        || m_canFwUpdater->isBusy()) {
        QToolTip::showText(m_refreshButton->mapToGlobal(QPoint(0, 0)),
                           tr("Cannot refresh comport list<br>while loading parameters<br>or updating"),
                           m_refreshButton);
        return;
    }
    {
        const QSignalBlocker block(m_portCombo);
        refillPortCombo();
        // A working link keeps its port while the port is still listed.
        const int linked = linkedPortEntry();
        m_portCombo->setCurrentIndex(linked);
        if (linked >= 0)
            return;
    }
    slotBMSIdxChanged(-1);
}

int BMS_GUI::linkedPortEntry() const
{
    Communicator* c = m_communicator;
    const QString linkedPort = (c && c->linked) ? portNameFromEntry(c->portName()) : QString();
    if (linkedPort.isEmpty())
        return -1;
    for (int i = 0; i < m_portCombo->count(); ++i) {
        const QString name = portNameFromEntry(m_portCombo->itemText(i));
        if (name == linkedPort || portSystemLocation(name) == linkedPort)
            return i;
    }
    return -1;
}

void BMS_GUI::slotBMSIdxChanged(int index)
{
    Communicator* c = m_communicator;
    if (!c)
        return;
    if (restartStoppedLink())
        return;
    c->selectPort(index < 0 ? QString() : m_portCombo->currentText());
}

bool BMS_GUI::restartStoppedLink()
{
    // A link stopped by "No" to the obsolete-firmware question stays stopped
    // until the user chooses a port: a new transport then searches the
    // port row's choice (it takes it before its thread starts).
    Communicator* c = m_communicator;
    if (m_closing || !c || !c->isStopRequested())
        return false;
    CommunicatorSelector* selector = CommunicatorSelector::instance();
    if (selector->currentSelection() != CommunicatorSelector::Serial || !selector->select(CommunicatorSelector::Serial))
        return false;
    startTransportThread();
    return true;
}

void BMS_GUI::selectPortByText(const QString& text)
{
    for (int i = 0; i < m_portCombo->count(); ++i) {
        if (m_portCombo->itemText(i).contains(text)) {
            m_portCombo->setCurrentIndex(i);
            return;
        }
    }
}

// --- language

static QString restartForLanguageText()
{
    return QStringLiteral("Please restart the Dadevoz Arezi to activate new language.");
}

void BMS_GUI::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange) {
        const QString name = QLocale::system().name();
        const int cut = name.lastIndexOf(QLatin1Char('_'));
        changeLanguage(cut >= 0 ? name.left(cut) : name);
    } else if (event->type() == QEvent::LanguageChange) {
        m_dialogs->information(nullptr, restartForLanguageText());
    }
    QMainWindow::changeEvent(event);
}

void BMS_GUI::changeLanguage(const QString& code)
{
    QLocale::setDefault(QLocale(code));
    QSettings().setValue(QStringLiteral("language"), code);
    m_dialogs->information(nullptr, restartForLanguageText());
}

void BMS_GUI::slotLanguageChanged(QAction* action)
{
    if (action)
        changeLanguage(action->data().toString());
}

// --- shutdown

// Disconnects every signal the object's own class (below base) declares.
static void disconnectOwnSignals(QObject* sender, const QMetaObject& base)
{
    const QMetaObject* mo = sender->metaObject();
    for (int i = base.methodCount(); i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() == QMetaMethod::Signal)
            QObject::disconnect(sender, m, nullptr, QMetaMethod());
    }
}

bool BMS_GUI::stopHandlerThread(int waitMs)
{
    if (!m_handlerThread)
        return true;
    QElapsedTimer timer;
    timer.start();
    // The keep-alive loop clears its stop flag when it begins: ask until it
    // has ended. Events keep flowing, so the handler's last queued messages
    // are delivered and nothing it waits for is held.
    while (m_handlerThread->isRunning() && timer.elapsed() < waitMs) {
        m_protocolHandler->requestStop();
        m_handlerThread->quit();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        m_handlerThread->wait(10);
    }
    return !m_handlerThread->isRunning();
}

void BMS_GUI::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    if (refusedWhileWorking(event))
        return;
    if (!m_quitConfirmed && !m_dialogs->confirmQuit(this)) {
        event->ignore();
        return;
    }
    if (closesAfterRestoreStops(event))
        return;
    shutDown();
    event->accept();
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

bool BMS_GUI::refusedWhileWorking(QCloseEvent* event)
{
    if (m_updatePage && m_updatePage->updateRunning) {
        event->ignore();
        // The flag also holds the window during a CAN device's download.
        const bool canDevice = canModuleBootloaderRunning() || (m_canFwUpdater && m_canFwUpdater->isBusy());
        m_dialogs->information(this, !canDevice
                                         ? tr("The firmware of the Control Unit is being updated.<br>Dadevoz "
                                              "Arezi can be closed when the update has finished.")
                                         : tr("The firmware of a CAN device is being updated.<br>Dadevoz "
                                              "Arezi can be closed when the update has finished."));
        return true;
    }
    // A configuration file is being written into the unit: stopping now
    // would leave it half configured.
    if (m_configPage && m_configPage->isFileLoadRunning()) {
        event->ignore();
        m_dialogs->information(this, tr("A configuration file is being loaded into the Control Unit.<br>Dadevoz "
                                        "Arezi can be closed when loading has finished or has been stopped."));
        // Its progress window, hidden or not, has the "Stop" button.
        m_configPage->showFileLoadProgress();
        return true;
    }
    // A job that would leave the unit in its configuration mode or half
    // written, or the display unit in its boot loader: the window waits for
    // it. Its progress window, hidden or not, shows how far it is.
    const QString job = runningJobName();
    if (job.isEmpty())
        return false;
    event->ignore();
    QString text = tr("%1 is running.<br>Dadevoz Arezi can be closed when it has finished.").arg(job.toHtmlEscaped());
    // A wait for a unit that has gone ends with the user's word.
    if (m_protocolHandler->isWaitingForUnit())
        text += tr("<br>\"Stop waiting\" on the Update page ends its wait for the Control Unit.");
    m_dialogs->information(this, text);
    if (m_canConfigurator)
        m_canConfigurator->showProgressAgain();
    return true;
}

bool BMS_GUI::closesAfterRestoreStops(QCloseEvent* event)
{
    // The configuration kept across a firmware update is being written back:
    // it stops after the value on its way, the rest is kept and offered when
    // that unit answers again, and the window closes once it has stopped.
    if (!m_configPage || !m_configPage->isRestoreWriting())
        return false;
    event->ignore();
    m_quitConfirmed = true;
    m_configPage->stopRestoreWriting();
    // Tried again until the write-back has returned from its wait.
    constexpr int kCloseRetryMs = 50;
    QTimer::singleShot(kCloseRetryMs, this, &QWidget::close);
    return true;
}

void BMS_GUI::shutDown()
{
    m_closing = true;
    // Questions that still arrive are answered No, without a box.
    m_questionAsker.close();

    // Each worker is asked to stop and gets a bounded time; one that does
    // not end (a hung send) is left to end on its own, never terminated.
    if (m_configPage && m_configPage->paramLoader
        && !ConfigParamLoader::shutdown(m_configPage->paramLoader, kThreadStopWaitMs))
        logMessage(QStringLiteral("Parameter loader did not stop in time"), 0);
    disconnectPagesAndWindow();
    if (!stopHandlerThread(kThreadStopWaitMs))
        logMessage(QStringLiteral("Protocol handler did not stop in time"), 0);
    // The status pollers send through the transport that stopTransport
    // deletes: they end first (a send in progress finishes).
    if (m_statusPage)
        m_statusPage->shutDownSentenceLoaders();
    stopTransport();
}

void BMS_GUI::disconnectPagesAndWindow()
{
    for (QObject* page : {static_cast<QObject*>(m_configPage), static_cast<QObject*>(m_statusPage),
                          static_cast<QObject*>(m_statisticsPage), static_cast<QObject*>(m_updatePage)})
        if (page)
            disconnectOwnSignals(page, QWidget::staticMetaObject);
    disconnectOwnSignals(this, QMainWindow::staticMetaObject);
    if (Communicator* c = m_communicator)
        for (QObject* receiver : {static_cast<QObject*>(m_configPage), static_cast<QObject*>(m_statusPage),
                                  static_cast<QObject*>(m_statisticsPage), static_cast<QObject*>(m_updatePage),
                                  static_cast<QObject*>(this)})
            if (receiver)
                disconnect(c, nullptr, receiver, nullptr);
}
