// Construction, and the reading of all parameters through the loader.
#include "ConfigPage.h"

#include "CanJobsSide.h"
#include "ScibJobsSide.h"
#include "SplitterSide.h"
#include "CellStringLayout.h"
#include "Communicator.h"

#include "ConfigParam.h"
#include "ConfigPageLink.h"
#include "ConfigParamLoader.h"
#include "InputNames.h"
#include "MainWindowServices.h"
#include "ParamIds.h"
#include "TemperatureCalibrationWindow.h"
#include "TypedEntry.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QThread>

#include <utility>

ConfigPage::ConfigPage(CSntcMap* sentenceMap, Communicator* communicator, QWidget* parent,
                       FeatureSupportTable* featureTable)
    : BasePage(sentenceMap, communicator, parent, featureTable),
      m_canJobsSide(std::make_unique<CanJobsSide>(this)),
      m_canJobs(m_canJobsSide.get()),
      m_scibJobsSide(std::make_unique<ScibJobsSide>(this)),
      m_scibJobs(m_scibJobsSide.get()),
      m_splitterSide(std::make_unique<SplitterSide>(this)),
      m_splitterSetUp(m_splitterSide.get())
{
    setObjectName(QStringLiteral("ConfigPage"));
    m_fileLoad.setLog([this](const QString& text) {
        if (m_window)
            m_window->writeLog(text, 0);
    });
    // In the order of CanIdValidator: 29-bit, 11-bit, 13-bit, 11-bit.
    for (int digits : {8, 3, 4, 3})
        m_canIdValidators << new TypedHexValidator(digits, this);

    m_buildingTabs = true;
    buildTabs(parent);
    styleNewEditors();
    // For a screen reader: each editor by its row's caption.
    nameInputsByTheirCaptions(this);

    securityButtons = {loginButton, setPasswordButton, logoutButton, saveButton, loadButton};
    for (int group : kWidgetGroupsHiddenAtStart)
        setWidgetGroupVisible(group, false);
    // The load shows it instead of "CAN Devices" for units that need it.
    const int scibIndex = tabWidget->indexOf(scibTab);
    if (scibIndex >= 0)
        tabWidget->removeTabAt(scibIndex);
    updateButtonsEnabled();
}

ConfigPage::~ConfigPage()
{
    // Deleting the editors below moves the focus: no commit of a page half gone.
    partConfigPageFromFocus(this);
    // Normally the window's close handler has ended the reading already. A
    // reading stopped by a lost link may still be ending its wait: given a
    // moment (bounded) on a busy machine too, rather than left to a clean-up
    // that the ending application may never run.
    if (paramLoader && !ConfigParamLoader::shutdown(paramLoader, 1000)) {
        // A send that hangs: loader and thread go once the thread ends (the
        // loader's hooks keep what they use of this page alive).
        QPointer<ConfigParamLoader> loader = paramLoader;
        QPointer<QThread> thread = loaderThread;
        auto cleanup = [loader, thread] {
            if (!thread)
                return;
            thread->wait();
            delete loader.data();
            delete thread.data();
        };
        if (thread) {
            connect(thread, &QThread::finished, QCoreApplication::instance(), cleanup, Qt::QueuedConnection);
            if (thread->isFinished())
                cleanup();
        }
    }
    delete m_disbalanceWarning;
    delete m_progress; // no parent: it does not go with the page
    delete m_temperatureCalibration;
    // The editors go with the tabs after this: nothing they signal on the
    // way may reach the page's handlers.
    for (const QPointer<QWidget>& editor : qAsConst(m_editors))
        if (editor)
            editor->disconnect(this);
    qDeleteAll(m_params);
    qDeleteAll(m_slots);
}

TemperatureCalibrationWindow* ConfigPage::temperatureCalibrationWindow()
{
    if (!m_temperatureCalibration)
        m_temperatureCalibration = new TemperatureCalibrationWindow(this);
    return m_temperatureCalibration;
}

void ConfigPage::sendSentence(const QString& name, const QString& parameters, unsigned delayMs, int timeoutMs)
{
    Q_UNUSED(timeoutMs)
    Y5ProtocolHandler* handler = protocolHandler();
    // Nothing goes to the unit while its firmware is written.
    if (!communicator() || !handler || handler->updateRunning)
        return;
    handler->sendSentence(name, parameters, delayMs);
    if (name == QLatin1String("RS1,"))
        unitWasReset();
}

void ConfigPage::sendReset(unsigned delayMs)
{
    Y5ProtocolHandler* handler = protocolHandler();
    if (!handler)
        return;
    handler->sendReset(delayMs);
    unitWasReset();
}

void ConfigPage::unitWasReset()
{
    // The unit starts again logged out: no level is shown until it answers
    // the level query that follows its next version reply.
    if (Y5ProtocolHandler* handler = protocolHandler())
        handler->setResetPending(true);
    // What was typed for the unit's last run is not written into its next.
    dropEndedEdits(true, true);
    resetAccessLevelUi();
}

void ConfigPage::setProtocolHandler(Y5ProtocolHandler* handler)
{
    m_handler = handler;
    if (handler) {
        m_replies.followLink(handler);
        // Queued: told as the banner is read, it comes after the lines before
        // it and before those after it.
        connect(handler, &Y5ProtocolHandler::sigUnitRestarted, this, &ConfigPage::unitRestarted,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }
}

// --- reading all parameters

bool ConfigPage::startParamLoader()
{
    Y5ProtocolHandler* handler = protocolHandler();
    if (paramLoader || !handler)
        return false;

    ConfigParamLoader::Hooks hooks;
    std::shared_ptr<ParamReplyWait> wait = m_replies.sharedWait();
    hooks.sendParamRequest = [handler, wait](int id) { handler->sendParamRequest(quint16(id)); };
    hooks.replyWait = wait.get();
    hooks.asker = m_asker;
    hooks.linkUp = [handler] { return handler->isConnected(); };
    // The flag is cleared here, on done(), not by the loader's thread: the
    // page may be gone by the time a hung loader ends.
    hooks.loadingFlag = nullptr;
    auto* loader = new ConfigParamLoader(std::move(hooks));

    // One parameter per id the connected firmware has.
    loader->queueParams(paramsToLoad(handler->deviceVersion()));

    const auto q = Qt::QueuedConnection;
    connect(loader, &ConfigParamLoader::sigHideProgressBar, this, &ConfigPage::slotHideProgressBar, q);
    connect(loader, &ConfigParamLoader::sigShowProgressBar, this, &ConfigPage::slotShowProgressBar, q);
    connect(loader, &ConfigParamLoader::sigCloseProgressBar, this, &ConfigPage::slotCloseProgressBar, q);
    connect(loader, &ConfigParamLoader::sigSetProgressBar, this, &ConfigPage::slotSetProgressBar, q);
    connect(loader, &ConfigParamLoader::sigDeleteProgressBarObjects, this,
            &ConfigPage::slotDeleteProgressBarObjects, q);
    connect(loader, &ConfigParamLoader::done, this, [this] {
        parametersLoading = false;
        const qint64 reload = std::exchange(m_reloadRunning, -1);
        if (!m_loadStopped)
            return;
        m_loadStopped = false;
        if (reload >= 0)
            m_reloadAfterRestore = reload;
        // The link may have come back before the stopped reading ended: the
        // new unit is offered its load once the ended loader is gone (a new
        // one cannot start beside it).
        const auto offer = [this] {
            if (communicator() && communicator()->linked)
                setConnected(true);
        };
        if (paramLoader)
            connect(paramLoader, &QObject::destroyed, this, offer, q);
        else
            offer();
    }, q);

    createProgressDialog();
    m_loadStopped = false;
    parametersLoading = true;
    paramLoader = loader;
    loaderThread = ConfigParamLoader::start(loader, this);
    connect(loaderThread, &QThread::destroyed, this, [this] { loaderThread = nullptr; });
    return true;
}

bool ConfigPage::waitParamReply(int paramId, const QString& expectedValue, const std::atomic<bool>& stop)
{
    m_replies.wait().expect(paramId, expectedValue);
    return m_replies.wait().wait(stop);
}

// The pack's cell layout follows whichever of the two values arrived last:
// strings = 0x0013 (1 when 0), cells per string = 0x0100 / strings.
void ConfigPage::layoutCellStrings(uint32_t value, int id)
{
    if (id == paramid::CellStrings)
        m_cellStrings = value;
    else
        m_cellCount = value;
    const uint32_t strings = m_cellStrings == 0 ? 1 : m_cellStrings;
    const uint32_t cells = m_cellCount / strings;
    // Above 31 strings the table keeps its old count, and only the strings
    // below it take the new cell count (the setters ignore the rest).
    setCellStringCount(strings <= uint32_t(kMaxCellStrings) ? int(strings) : -1);
    const int rows = int(qMin<uint32_t>(strings, uint32_t(kCellStringRows)));
    for (int i = 0; i < rows; ++i)
        setCellsInString(i, int(qMin<uint32_t>(cells, uint32_t(kMaxCellsInString))));
}

void ConfigPage::createProgressDialog()
{
    delete m_progress;
    m_progressHiddenByUser = false;
    // Without a parent window its modality blocks no window: the user goes on
    // working while the parameters arrive.
    m_progress = new QProgressDialog(tr("Loading parameters from BMS..."), tr("Hide"), 0, 100, nullptr,
                                     Qt::Dialog);
    m_progress->setWindowTitle(tr("Loading parameters"));
    m_progress->setMinimumWidth(400);
    m_progress->setBar(newLoadProgressBar());
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(0);
    m_progress->setAutoClose(true);
    m_progress->setAutoReset(true);
    // "Hide" only hides: the reading goes on. The loader learns it through
    // its flag, never by asking the dialog from its thread.
    connect(m_progress, &QProgressDialog::canceled, this, [this] {
        m_progressHiddenByUser = true;
        if (m_progress)
            m_progress->hide();
        if (paramLoader)
            paramLoader->hideProgress();
    });
    m_progress->setValue(0);
    m_progress->show();
}

void ConfigPage::slotHideProgressBar()
{
    if (m_progress)
        m_progress->hide();
}

void ConfigPage::slotShowProgressBar()
{
    if (m_progress && !m_progressHiddenByUser)
        m_progress->show();
}

void ConfigPage::slotCloseProgressBar()
{
    if (m_progress)
        m_progress->close();
}

namespace {
// The window takes in a line within milliseconds; a busy one within this.
constexpr int kQueuedLinesWaitMs = 2000;
} // namespace

void ConfigPage::slotSetProgressBar(int percent)
{
    // The bar, not the dialog: a shown modal progress dialog processes events
    // on every new value, and on a busy machine each percent's event then
    // runs inside the one before it until the reading ends.
    QProgressBar* bar = m_progress ? m_progress->findChild<QProgressBar*>() : nullptr;
    if (bar && !m_progressHiddenByUser)
        bar->setValue(percent);
    if (percent != 100)
        return;
    // The loader hears the last reply as it arrives, before the window has
    // handled its line: the line waits in the handler's queue, and the turn
    // that takes it in may not even be posted yet. The page takes in what
    // has come before the reading counts as finished.
    QCoreApplication::processEvents();
    QElapsedTimer waited;
    waited.start();
    for (Y5ProtocolHandler* handler = protocolHandler();
         handler && handler->queuedSentenceCount() > 0 && waited.elapsed() < kQueuedLinesWaitMs;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The loader reports 100 only after its last parameter; a reading the
    // lost link stopped may have reported it just before: its dialog goes.
    if (!m_loadStopped)
        finishLoading();
    else if (m_progress)
        m_progress->hide();
}

void ConfigPage::slotDeleteProgressBarObjects()
{
    if (m_progress) {
        m_progress->deleteLater();
        m_progress = nullptr;
    }
}

// --- window and link hooks

