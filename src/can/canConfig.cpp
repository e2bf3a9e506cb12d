#include "canConfig.h"

#include "CanDeviceCatalog.h"
#include "CanLinkServices.h"
#include "CanLog.h"
#include "ConfigModeOwner.h"
#include "InstanceSlot.h"
#include "ParamIds.h"
#include "UserQuestion.h"

#include <QProgressBar>
#include <QProgressDialog>

Q_LOGGING_CATEGORY(lcCanJobs, "bms.can")

canConfig* g_canConfig = nullptr;

canConfig::canConfig(std::unique_ptr<CanLinkServices> link) : QObject(nullptr), m_link(std::move(link))
{
    if (!m_link)
        m_link = std::make_unique<HandlerCanLink>(nullptr);
    m_progress = new QProgressDialog;
    m_progressBar = new QProgressBar(m_progress);
    m_progress->setBar(m_progressBar);
    m_progress->setLabelText(QStringLiteral("canConfigCommitProgress"));
    m_progress->cancel();
    connect(m_progress, &QProgressDialog::canceled, this, [this] { m_progressHidden = true; });
    g_canConfig = this;
}

canConfig::~canConfig()
{
    releaseInstance(g_canConfig, this);
    ConfigModeOwner::release(ConfigModeOwner::CanJobs);
    delete m_progress;
}

bool canConfig::isBusy() const
{
    return m_starting || m_commitRunning || m_singleRunning || m_query.active || m_speedChangeRunning
           || m_discoveryRunning || m_splitterRunning;
}

// --- frames

void canConfig::sendSentence(const QString& name, const QString& parameters,
                             const std::function<void(bool written)>& outcome)
{
    // Dropped while unlinked or during the unit's own firmware transfer: the
    // waiting step then runs into its time-out. A job's frame never reaches a
    // later session, nor another unit.
    if ((isBusy() && jobSessionEnded()) || !m_link->canSend()) {
        if (outcome)
            outcome(false);
        return;
    }
    m_link->sendSentenceTold(name, parameters, 20, outcome);
}

void canConfig::sendCanFrame(quint32 id, const quint8* data, quint8 length, bool extended)
{
    // The wait for its answer starts once its bytes are out.
    sendSentence(QStringLiteral("CN1,"), cantunnel::composeParameters(id, data, length, extended), m_wait.sent());
}

void canConfig::sendRoute(const QByteArray& bytes)
{
    sendCanFrame(route::kRequestId, reinterpret_cast<const quint8*>(bytes.constData()), quint8(bytes.size()), true);
}

void canConfig::sendModule(const QByteArray& bytes)
{
    sendCanFrame(m_query.requestId, reinterpret_cast<const quint8*>(bytes.constData()), quint8(bytes.size()),
                 m_query.extended);
}

void canConfig::processSentence(const QString& line)
{
    // Another session's lines answer nothing the jobs asked.
    if (jobSessionEnded())
        return;
    CanTunnelFrame f;
    if (!cantunnel::parseLine(line, f))
        return;
    const quint8* d = f.data.data();

    // A reply cut short (or with unreadable digits) before the values its
    // step reads answers nothing: read as zeros, a missing status byte would
    // confirm what the device may have refused.
    if (route::isRouteReply(f) && f.given >= route::replyBytesRead(d[0])) {
        noteAnswer();
        const bool listening = m_discoveryRunning || m_splitterRunning || m_speedChangeRunning;
        if (listening)
            onDiscoverReply(d, f.length);
        const quint8 code = d[0];
        if (code < m_replies.size()) {
            RouteReply& r = m_replies[code];
            if (code == route::LegacyDiscover) {
                r.received = true;
                r.typeId = route::le16(d + 2);
                r.serial = route::le32(d + 4);
            } else if ((code >= 0x01 && code <= 0x07) || code == 0x0B) {
                r.received = true;
                r.status = d[2];
                r.byte3 = d[3];
                if (code == route::ReadBaseId)
                    r.value = route::le32(d + 4);
                if (code == route::SetCanSpeed)
                    takeSpeedAnswer(d[2]);
            } else if (code == route::ReadVersion) {
                r.received = true;
                r.value = route::le32(d + 2);
            }
        }
    }

    if (m_query.active) {
        const quint32 id = cantunnel::maskId(f.id, m_query.extended);
        const int read = m_query.awaited == module::CellCount ? 2 : 4;
        if (id == m_query.replyId && d[0] == m_query.sequence && f.given >= read) {
            if (m_query.awaited == module::CellCount) {
                // (An enumeration answers when the module's work is done:
                // that tells nothing of how late the unit answers.)
                noteAnswer();
                m_query.cellCount = d[1];
                m_query.replied = true;
            } else if (m_query.awaited == module::Gen2Operation) {
                for (int i = 0; i < 4; ++i)
                    m_query.gen2Reply[size_t(i)] = d[1 + i];
                m_query.replied = true;
            }
        }
        if (id == m_query.errorId)
            m_query.error = true;
    }

    if (m_sort.repliesEnabled)
        takeSortingReplies(f);
}

// --- what frames did to the devices

void canConfig::noteFrameEntering(quint16 typeId, quint32 serial, bool extended)
{
    FrameNote n;
    n.entering = true;
    n.typeId = typeId;
    n.serial = serial;
    n.extended = extended;
    n.fate = m_wait.lastFate();
    m_frameNotes << n;
    settleFrameNotes(false);
}

void canConfig::noteFrameRequest(quint8 code, quint32 value)
{
    FrameNote n;
    n.code = code;
    n.value = value;
    n.speedChange = m_speedChangeRunning && code == route::SetCanSpeed;
    n.fate = m_wait.lastFate();
    m_frameNotes << n;
    settleFrameNotes(false);
}

void canConfig::settleFrameNotes(bool final)
{
    // Frames go out in the order they were sent: a note waits for those
    // before it.
    while (!m_frameNotes.isEmpty()) {
        const FrameNote& n = m_frameNotes.first();
        const FrameWait::Fate fate = FrameWait::fateOf(n.fate);
        if (fate == FrameWait::Held && !final)
            return;
        if (fate == FrameWait::Written) {
            if (n.entering)
                noteDeviceEntering(n.typeId, n.serial, n.extended);
            else
                noteUnaddressedRequest(n.code, n.value);
            if (n.speedChange)
                for (const DeviceInMode& d : qAsConst(m_inMode))
                    if (!m_speed.sentTo.contains(d.serial))
                        m_speed.sentTo << d.serial;
        }
        m_frameNotes.removeFirst();
    }
}

// --- configuration mode of the control unit

bool canConfig::enterConfigMode(qint32 target)
{
    struct Guard
    {
        bool& flag;
        bool old;
        explicit Guard(bool& f) : flag(f), old(f) { flag = true; }
        ~Guard() { flag = old; }
    } guard(m_modeChanging);

    if (jobSessionEnded())
        return false;
    if (m_link->featureBitmapValid()) {
        const bool extended = m_link->paramValue(paramid::FlagWord0) & (1u << 11);
        const quint32 a = m_link->paramValue(paramid::DeviceCanBase) & 0x1FFF;
        const quint32 b = m_link->paramValue(paramid::UnitCanBase) & 0x1FFF;
        if (target == -1) {
            if (extended)
                m_filters = {0x9FFF0000u, a << 16, b << 16, 0x1FFFFFFFu, 0x1FFFFFFFu};
            else
                m_filters = {0, 0, 0, 0, 0};
        } else if (target < -1) {
            m_filters = {0x9FFF0000u, a << 16, b << 16, quint32(target), 0x1FFFFFFFu};
        } else {
            const quint32 t = quint32(target);
            m_filters = {0x1FFu, t, t + 1, t + 2, t + 3};
        }
        if (m_link->setCanConfigMode(true, m_filters))
            return true;
        // A unit that started again during the wait (or a session that
        // ended) did not refuse: asked now for the plain mode, it would take
        // it with no job left to give it back.
        if (jobSessionEnded())
            return false;
    }
    return m_link->setConfigModeIfConnected(true);
}

bool canConfig::mayStart(const char* job) const
{
    if (isBusy()) {
        qCDebug(lcCanJobs) << job << ": refused, another CAN job runs";
        return false;
    }
    const ConfigModeOwner::Holder other = ConfigModeOwner::heldAgainst(ConfigModeOwner::CanJobs);
    if (other != ConfigModeOwner::Nobody) {
        qCDebug(lcCanJobs) << job << ": refused," << ConfigModeOwner::holderName(other) << "holds configuration mode";
        return false;
    }
    // Its mode requests would wait behind that job, and its frames go
    // between that job's lines: nothing is sent.
    if (!runnerJob().isEmpty()) {
        qCDebug(lcCanJobs) << job << ": refused," << runnerJob() << "holds the job runner";
        return false;
    }
    return true;
}

QString canConfig::runnerBusyText() const
{
    const QString job = runnerJob();
    if (job.isEmpty())
        return QString();
    return QStringLiteral("Another job writes to the BMS now (%1): nothing was sent. Try again once it has ended.")
        .arg(job);
}

bool canConfig::enterConfigModeToStart(int operation)
{
    if (!ConfigModeOwner::take(ConfigModeOwner::CanJobs))
        return false;
    m_jobEnd = CanJobSession::Running;
    m_startRefusal = StartRefusal::None;
    m_jobSession.begin(*m_link);
    m_jobUnit = m_link->unitSerial();
    m_inMode.clear();
    m_frameNotes.clear();
    m_answerLagMs = 0;
    m_progressText.clear();
    m_devicesLeftText.clear();
    m_modeHold.take(*m_link, jobName(operation));
    m_starting = true;
    bool ok = enterConfigMode(-1);
    m_starting = false;
    // The link went (or the unit started again) while the unit was asked:
    // the job belongs to no session. A request that went out may still have
    // put the unit into the mode: the hold stays with it.
    const CanJobSession::End end = m_jobSession.end(*m_link);
    if (end != CanJobSession::Running) {
        m_jobEnd = end;
        if (ok)
            qCDebug(lcCanJobs, "job start: the link session ended while the configuration mode was entered");
        ok = false;
    } else if (!ok) {
        m_modeHold.release(*m_link);
    }
    if (!ok)
        releaseConfigMode();
    else
        beginTakeBack(operation);
    return ok;
}

QString canConfig::jobName(int operation)
{
    switch (operation) {
    case CanOpDiscovery: return QStringLiteral("the CAN device discovery");
    case CanOpCommit: return QStringLiteral("the CAN Devices commit");
    case CanOpSingleModuleCommit: return QStringLiteral("the CGM commit");
    case CanOpSpeedChange: return QStringLiteral("the CAN speed change");
    case CanOpSplitterSetUp: return QStringLiteral("the CAN Splitter set-up");
    default: return QStringLiteral("a CAN device operation");
    }
}

QString canConfig::runningJobName() const
{
    int operation = -2;
    if (m_commitRunning)
        operation = CanOpCommit;
    else if (m_singleRunning)
        operation = CanOpSingleModuleCommit;
    else if (m_discoveryRunning)
        operation = CanOpDiscovery;
    else if (m_speedChangeRunning)
        operation = CanOpSpeedChange;
    else if (m_splitterRunning)
        operation = CanOpSplitterSetUp;
    else if (!isBusy())
        return QString();
    QString name = jobName(operation);
    name[0] = name.at(0).toUpper();
    return name;
}

bool canConfig::enterConfigModeFor(const char* job, CanDeviceOperation operation)
{
    if (enterConfigModeToStart(operation))
        return true;
    // Said, so that a page waiting for the outcome does not wait forever.
    qCDebug(lcCanJobs, "%s: the control unit refused its configuration mode", job);
    m_startRefusal = StartRefusal::ConfigModeRefused;
    emit sigCanDeviceOperationStatus(CanOpFailed, operation);
    return false;
}

void canConfig::releaseConfigMode()
{
    if (!(m_starting || m_commitRunning || m_singleRunning || m_discoveryRunning || m_speedChangeRunning
          || m_splitterRunning))
        ConfigModeOwner::release(ConfigModeOwner::CanJobs);
}

void canConfig::leaveConfigMode()
{
    // The unit of an ended session left its mode with it, as did a unit that
    // started again; a later session's unit was never put into it.
    const bool old = m_modeChanging;
    m_modeChanging = true;
    m_notLeft = leaveConfigModeUnconfirmed(*m_link, m_jobSession);
    m_modeChanging = old;
    if (m_notLeft)
        qCDebug(lcCanJobs, "the control unit did not confirm leaving its configuration mode");
}

QString canConfig::takeNotLeftText()
{
    // Only while the unit that was asked is still the one linked.
    const bool tell = m_notLeft && !jobSessionEnded();
    m_notLeft = false;
    return tell ? ConfigModeOwner::notLeftText() : QString();
}

void canConfig::tellIfNotLeft()
{
    const QString text = takeNotLeftText();
    if (!text.isEmpty())
        warnUser(m_asker, QStringLiteral("WARNING!"), text);
}

// --- the tick

void canConfig::slotCanProcess()
{
    // A tick delivered inside a configuration-mode wait, or inside a box or
    // question opened by a step, is skipped; the job goes on with the next.
    if (m_modeChanging || m_reportingRefusal || m_inTick)
        return;
    if (jobArmed() && jobSessionEnded()) {
        endJobsOfEndedSession();
        return;
    }
    // A frame held on its way has not started its wait; one gone out has.
    m_wait.observe(m_link->nowMs());
    settleFrameNotes(false);
    // Until the unit says who it is no step goes on: a frame might reach
    // another unit, and a step's time-out would blame a device for the
    // unit's own silence. A unit that does not answer ends its session.
    if (jobArmed() && m_link->unitInDoubt())
        return;
    if (!m_tickPacer.take(sender()))
        return;
    {
        struct InTick
        {
            bool& flag;
            explicit InTick(bool& f) : flag(f) { flag = true; }
            ~InTick() { flag = false; }
        } inTick(m_inTick);
        // Devices an earlier job left in their mode leave it before the
        // job's own first frame.
        if (m_takeBack.running) {
            if (jobArmed())
                processTakeBack();
            else
                m_takeBack.running = false;
        } else {
            stepArmedJobs();
        }
    }
    // The session may have ended inside a wait or a box of this tick.
    endJobsOfEndedSession();
}

void canConfig::stepArmedJobs()
{
    if (m_commitRunning)
        processCommit();
    if (m_singleRunning)
        processSingleModuleCommit();
    if (m_discoveryRunning)
        processDiscovery();
    if (m_speedChangeRunning)
        processSpeedChange();
    if (m_splitterRunning)
        processCanSplitterConfig();
}

void canConfig::slotLinkStatusChanged(int)
{
    endJobsOfEndedSession();
}

bool canConfig::jobArmed() const
{
    return m_commitRunning || m_singleRunning || m_discoveryRunning || m_speedChangeRunning || m_splitterRunning
           || m_query.active;
}

void canConfig::endJobsOfEndedSession()
{
    const CanJobSession::End end = m_jobSession.end(*m_link);
    if (!jobArmed() || end == CanJobSession::Running)
        return;
    if (m_modeChanging || m_reportingRefusal || m_inTick || m_starting)
        return;
    qCDebug(lcCanJobs, "the link session ended or the unit restarted: the CAN jobs of that session end as failed");
    m_progressText = progressOfArmedJobs();
    QVector<int> failed;
    if (m_commitRunning)
        failed << CanOpCommit;
    if (m_singleRunning)
        failed << CanOpSingleModuleCommit;
    if (m_discoveryRunning)
        failed << CanOpDiscovery;
    if (m_speedChangeRunning)
        failed << CanOpSpeedChange;
    const bool splitter = m_splitterRunning;
    m_commitRunning = m_singleRunning = m_discoveryRunning = m_speedChangeRunning = m_splitterRunning = false;
    m_query.active = false;
    m_sort.repliesEnabled = false;
    m_commit.stage = Commit::Start;
    m_single.stage = Single::Start;
    m_single.failed = false;
    m_disc.stage = Discovery::Start;
    m_speed.stage = SpeedChange::Start;
    m_splitter.stage = Splitter::Start;
    m_sort.stage = Sorting::AskUser;
    m_takeBack.running = false;
    clearStepStates();
    m_jobEnd = end;
    keepDevicesLeftInMode(true);
    // Neither the results nor the devices of a job cut short stand for the bus.
    m_commitResultsValid = false;
    if (failed.contains(CanOpDiscovery))
        clearDiscoverLists();
    m_jobEnd = end;
    releaseConfigMode();
    hideProgress();
    for (int operation : qAsConst(failed))
        emit sigCanDeviceOperationStatus(CanOpFailed, operation);
    if (splitter)
        emit sigCanSplitterConfigFinish(end == CanJobSession::UnitRestarted ? SplitterUnitRestarted : SplitterLinkLost);
}

QString canConfig::progressOfArmedJobs() const
{
    QStringList texts;
    if (m_discoveryRunning)
        texts << QStringLiteral("The discovery had heard %1 CAN devices.")
                     .arg(QSet<quint32>(m_discSerials.cbegin(), m_discSerials.cend()).size());
    if (m_commitRunning || m_singleRunning) {
        // Only a device that confirmed leaving its mode holds all it was given.
        QStringList done;
        for (int i = 0; m_commitRunning && i < m_commitStatus.size(); ++i)
            if (m_commitStatus.at(i) == CommitConfigured)
                done << canDevicePartNumber(m_commitTypes.at(i)) + QStringLiteral(" SN %1").arg(m_commitSerials.at(i));
        if (m_singleRunning && m_single.stage > Single::SetUpModule && !m_single.failed)
            done << canDevicePartNumber(m_single.setup.typeId) + QStringLiteral(" SN %1").arg(m_single.setup.serial);
        texts << (done.isEmpty() ? QStringLiteral("No CAN device had confirmed its new identifiers.")
                                 : QStringLiteral("These CAN devices had taken their new identifiers and left their "
                                                  "configuration mode: %1; the BMS's module mapping was not written.")
                                       .arg(done.join(QStringLiteral(", "))));
    }
    if (m_speedChangeRunning)
        texts << QStringLiteral("The speed change had found %1 CAN devices; %2 had entered their configuration mode.")
                     .arg(QSet<quint32>(m_discSerials.cbegin(), m_discSerials.cend()).size())
                     .arg(m_speed.entered);
    if (m_splitterRunning) {
        const Splitter& s = m_splitter;
        if (s.stage < Splitter::EnterSplitter)
            texts << QStringLiteral("No CAN Splitter had been found yet.");
        else if (s.stage == Splitter::EnterSplitter)
            texts << QStringLiteral("The CAN Splitter SN %1 had not confirmed entering its configuration mode.")
                         .arg(s.serial);
        else
            texts << QStringLiteral("The CAN Splitter SN %1 had confirmed %2 of the %3 parameters.")
                         .arg(s.serial)
                         .arg(s.confirmed)
                         .arg(m_splitterIds.size());
    }
    return texts.join(QLatin1Char('\n'));
}

// --- progress dialog

void canConfig::showDiscoveryProgress()
{
    showCommitProgress(QString());
    m_progress->setLabelText(QStringLiteral("CAN device discovery... Looking for devices"));
}

void canConfig::showCommitProgress(const QString& name)
{
    m_progress->reset();
    m_progressHidden = false;
    m_progress->setFixedHeight(100);
    m_progress->setMinimumWidth(400);
    m_progress->setWindowFlags(Qt::Dialog);
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setLabelText(QStringLiteral("Sending configuration to ") + name + QStringLiteral("..."));
    m_progress->setCancelButtonText(QStringLiteral("Hide"));
    m_progressBar->setAlignment(Qt::AlignCenter);
    m_progressBar->setObjectName(QStringLiteral("progressParameters"));
    m_progress->setRange(0, 0);
    m_progress->setValue(0);
    m_progress->show();
}

void canConfig::updateProgress(int percent, const QString& text, const QString& name)
{
    if (m_progressHidden) {
        m_progress->hide();
        return;
    }
    if (percent != 0) {
        m_progress->setRange(0, 100);
        m_progressBar->setFormat(QStringLiteral("%p% Completed"));
        m_progress->setValue(percent);
    }
    m_progress->setLabelText(QStringLiteral("Sending configuration to ") + name + QStringLiteral("...") + text);
}

void canConfig::showProgressAgain()
{
    // Only a job that shows one.
    if (!m_progressHidden || !(m_commitRunning || m_singleRunning || m_discoveryRunning || m_splitterRunning))
        return;
    m_progressHidden = false;
    m_progress->show();
    m_progress->raise();
}

void canConfig::hideProgress()
{
    // cancel() would count as the user's "Hide".
    const bool hidden = m_progressHidden;
    m_progress->cancel();
    m_progressHidden = hidden;
}
