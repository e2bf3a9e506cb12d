#include "CISAConfig.h"

#include "CanLinkServices.h"
#include "CanOperations.h"
#include "CanTunnel.h"
#include "ConfigModeOwner.h"
#include "ModeTakeBack.h"
#include "UnitLines.h"
#include "UserQuestion.h"

#include <QApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcIsa, "bms.isa")

CISAConfig* g_cisaConfig = nullptr;

namespace {
constexpr quint32 kRequestId = 0x411;
constexpr quint32 kReplyId = 0x511;
constexpr quint32 kWaitTicks = 100; // about 3 s
constexpr quint8 kMaxRetries = 2;   // three tries in all
const std::array<quint8, 6> kBitRates{{2, 0, 4, 8, 0, 0}};
// The commands of a settings commit that the sensor answers.
constexpr quint8 kAnsweredCommands = CISAConfig::StopMode | CISAConfig::SetBaseId | CISAConfig::ResultConfig
                                     | CISAConfig::Store | CISAConfig::RunMode;

quint32 be32(const quint8* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}
} // namespace

CISAConfig::CISAConfig(std::unique_ptr<CanLinkServices> link) : QObject(nullptr), m_link(std::move(link))
{
    if (!m_link)
        m_link = std::make_unique<HandlerCanLink>(nullptr);
}

CISAConfig::~CISAConfig()
{
    ConfigModeOwner::release(ConfigModeOwner::CurrentSensor);
}

quint8 CISAConfig::bitRateForSpeed(int speedSetting)
{
    return speedSetting >= 0 && speedSetting < int(kBitRates.size()) ? kBitRates[size_t(speedSetting)] : 0;
}

bool CISAConfig::leaveMode()
{
    const bool old = m_modeChanging;
    m_modeChanging = true;
    // The unit of an ended session left its mode with it, as did a unit that
    // started again; a later session's unit was never put into it.
    const bool notLeft = leaveConfigModeUnconfirmed(*m_link, m_session);
    m_modeChanging = old;
    if (notLeft)
        qCDebug(lcIsa) << "the control unit did not confirm leaving its configuration mode";
    return notLeft;
}

QString CISAConfig::withNotLeft(const QString& text, bool notLeft) const
{
    // Only while the unit that was asked is still the one linked.
    if (!notLeft || m_session.ended(*m_link))
        return text;
    if (text.isEmpty())
        return ConfigModeOwner::notLeftText();
    return text + QStringLiteral("\n\n") + ConfigModeOwner::notLeftText();
}

bool CISAConfig::enterConfigMode()
{
    const bool old = m_modeChanging;
    m_modeChanging = true;
    bool ok = false;
    if (m_link->featureBitmapValid()) {
        m_filters = {0x700, 0x500, 0, 0, 0};
        ok = m_link->setCanConfigMode(true, m_filters);
    }
    if (!ok)
        ok = m_link->setConfigModeIfConnected(true);
    m_modeChanging = old;
    return ok;
}

// Asked before the unit is put into its configuration mode: while another
// job holds that mode the start is refused, and the user hears who holds it.
bool CISAConfig::takeConfigMode(const QString& job, QString* notEntered)
{
    const ConfigModeOwner::Holder other = ConfigModeOwner::heldAgainst(ConfigModeOwner::CurrentSensor);
    if (other != ConfigModeOwner::Nobody) {
        warn(ConfigModeOwner::refusalText(other));
        return false;
    }
    // Still held after a discovery that ended at its found sensor: the unit
    // is in its configuration mode, and a failed entry must not leave it so.
    const bool held = ConfigModeOwner::holder() == ConfigModeOwner::CurrentSensor;
    // The sensor was found in a session that has ended: it is not the one
    // behind the port now.
    if (held && endWithSession())
        return false;
    ConfigModeOwner::take(ConfigModeOwner::CurrentSensor);
    if (!held) {
        m_end = CanJobSession::Running;
        m_session.begin(*m_link);
        m_jobUnit = m_link->unitSerial();
        m_modeHold.take(*m_link, job);
    }
    // The link went (or the unit started again) while the unit was asked:
    // the job belongs to no session.
    const bool entered = enterConfigMode();
    if (entered && !m_session.ended(*m_link))
        return true;
    if (held)
        leaveMode();
    ConfigModeOwner::release(ConfigModeOwner::CurrentSensor);
    if (!entered && !m_session.ended(*m_link)) {
        if (!held)
            m_modeHold.release(*m_link);
        const QString text = ConfigModeOwner::notEnteredText(QStringLiteral("the sensor"));
        if (notEntered)
            *notEntered = text;
        else
            warn(text);
    }
    return false;
}

void CISAConfig::beginJob(Job job, quint8 flags)
{
    emit sigCanDeviceOperationStatus(CanOpStarted, job == Discovery ? CanOpSensorDiscovery : CanOpSensorConfig);
    m_job = job;
    m_stage = Start;
    m_retries = 0;
    m_wait = 0;
    m_failed = false;
    m_pending = flags;
    m_sensorStop = SensorRuns;
}

void CISAConfig::startDiscover(quint8 flags)
{
    if (m_job != NoJob || !takeConfigMode(QStringLiteral("the current sensor discovery")))
        return;
    beginJob(Discovery, flags);
    if (flags & ReadBaseId)
        m_eActiveResultConfig = 0;
}

void CISAConfig::startCommit(quint8 flags)
{
    if (m_serial == 0 || m_job != NoJob || !takeConfigMode(QStringLiteral("the current sensor configuration"))) {
        // The confirmation was meant for this commit only: kept, it would
        // take the next discovery's serial answer for a check and end it
        // without showing the sensor found.
        m_verify = false;
        return;
    }
    beginJob(Configuration, flags);
    m_eActiveResultConfig = 0;
    m_waitForReplies = !(flags & (StopMode | SetBitRate));
    m_pendingChange = false;
    // The commits listen for the answers they do not wait for: the settings
    // commit says which of them did not come, and a speed change whose stop
    // the sensor did not confirm has not moved it.
    m_confirming = !m_waitForReplies && (flags & kAnsweredCommands);
    m_sent = 0;
    m_answered = 0;
    m_confirmed = 0;
    m_listened = 0;
}

void CISAConfig::discardFoundSensor()
{
    if (m_job != NoJob || endWithSession())
        return;
    const bool notLeft = leaveMode();
    ConfigModeOwner::release(ConfigModeOwner::CurrentSensor);
    emit sigCanDeviceOperationStatus(CanOpFinished, CanOpSensorDiscovery);
    const QString text = withNotLeft(QString(), notLeft);
    if (!text.isEmpty())
        warn(text);
}

// No job: the state a new one starts from.
void CISAConfig::resetJob()
{
    m_wait = 0;
    m_pending = 0;
    m_stage = Start;
    m_job = NoJob;
    m_retries = 0;
    m_verify = false;
    m_waitForReplies = true;
    m_failed = false;
    m_confirming = false;
}

void CISAConfig::slotCanProcess()
{
    // A tick delivered inside a configuration-mode wait, or inside a box
    // the job has opened, is skipped: the job never runs its next step
    // behind its own box.
    if (m_modeChanging || m_stepper.inStep() || m_boxOpen)
        return;
    if (m_job == NoJob && restartDue())
        startRestart();
    if (m_job == NoJob)
        return;
    if (endWithSession())
        return;
    m_stepper.tick(*m_link, sender(), [this] { processStep(); });
}

void CISAConfig::slotLinkStatusChanged(int)
{
    if (m_modeChanging || m_stepper.inStep() || m_boxOpen || m_job == NoJob)
        return;
    endWithSession();
}

bool CISAConfig::endWithSession()
{
    const bool running = m_job != NoJob;
    if (!m_session.ended(*m_link)
        || (!running && ConfigModeOwner::holder() != ConfigModeOwner::CurrentSensor))
        return false;
    m_end = m_session.end(*m_link);
    const bool discovery = !running || m_job == Discovery;
    const QString name = running ? runningJobName() : QStringLiteral("The current sensor discovery");
    qCDebug(lcIsa) << "ISA job ended with its link session";
    resetJob();
    ConfigModeOwner::release(ConfigModeOwner::CurrentSensor);
    emit sigCanDeviceOperationStatus(CanOpFailed, discovery ? CanOpSensorDiscovery : CanOpSensorConfig);
    // The unit may still be in the mode the job held, the sensor in its stop
    // mode: said with what becomes of them.
    const QString modeLeft = m_modeHold.leftText(*m_link);
    const QString stopped = stoppedSensorText(true);
    warn(name + QStringLiteral(" has failed.\n") + CanJobSession::endText(m_end, QStringLiteral("the sensor"))
         + (modeLeft.isEmpty() ? QString() : QLatin1Char('\n') + modeLeft)
         + (stopped.isEmpty() ? QString() : QLatin1Char('\n') + stopped) + QStringLiteral("\nPlease retry."));
    return true;
}

QString CISAConfig::stoppedSensorText(bool cut)
{
    const SensorStop stop = m_sensorStop;
    m_sensorStop = SensorRuns;
    // Unconfirmed, the stop speaks only after a cut: then the sensor is sent
    // its run command anyway, which a running sensor takes as well.
    if (stop == SensorRuns || (stop == StopSent && !cut))
        return QString();
    const QString sensor = m_serial ? QStringLiteral("The current sensor SN %1").arg(m_serial)
                                    : QStringLiteral("The current sensor");
    if (!cut || m_jobUnit.isEmpty())
        return sensor + QStringLiteral(" may still be in its stop mode, not measuring: run the current sensor "
                                       "discovery to start it again.");
    m_restart.pending = true;
    m_restart.unit = m_jobUnit;
    m_restart.after = m_session;
    return sensor + QStringLiteral(" may still be in its stop mode, not measuring: it is sent its run command as "
                                   "soon as the BMS SN %1 answers again. Should that fail too, run the current "
                                   "sensor discovery to start it.")
                        .arg(ModeTakeBack::serialText(m_jobUnit));
}

void CISAConfig::noteSensorRunning()
{
    m_sensorStop = SensorRuns;
    m_restart.pending = false;
}

bool CISAConfig::restartDue() const
{
    // A later session of the same unit (or the unit after its restart),
    // that unit told who it is, and no other job holding its mode.
    return m_restart.pending && m_link->session() != 0 && m_restart.after.ended(*m_link) && !m_link->unitInDoubt()
           && unitlines::sameSerial(m_link->unitSerial(), m_restart.unit) && m_link->canSend()
           && ConfigModeOwner::holder() == ConfigModeOwner::Nobody;
}

void CISAConfig::startRestart()
{
    m_restart.pending = false;
    qCDebug(lcIsa) << "the sensor left in its stop mode is sent its run command";
    QString notEntered;
    if (!takeConfigMode(QStringLiteral("the current sensor restart"), &notEntered)) {
        if (m_session.ended(*m_link)) {
            // The unit went again meanwhile: the next time, then.
            m_restart.pending = true;
            m_restart.after = m_session;
        } else if (!notEntered.isEmpty()) {
            m_sensorStop = StopConfirmed;
            warn(notEntered + QLatin1Char('\n') + stoppedSensorText(false));
        }
        return;
    }
    beginJob(Restart, RunMode);
    m_sensorStop = StopSent;
    m_waitForReplies = true;
    m_confirming = false;
}

QString CISAConfig::runningJobName() const
{
    if (m_job == Discovery)
        return QStringLiteral("The current sensor discovery");
    if (m_job == Configuration)
        return QStringLiteral("The current sensor configuration");
    if (m_job == Restart)
        return QStringLiteral("The current sensor restart");
    return QString();
}

void CISAConfig::sendCanFrame(quint32 id, const quint8* data, quint8 length)
{
    // Nothing of a job reaches a later session, nor another unit.
    if (m_session.ended(*m_link)) {
        m_wait = 0;
        return;
    }
    if (m_link->canSend())
        m_link->sendSentence(QStringLiteral("CN1,"), cantunnel::composeParameters(id & 0x7FF, data, length, false),
                             20);
    m_wait = 0;
}

void CISAConfig::sendRequest(quint8 command)
{
    std::array<quint8, 8> d{};
    const quint8 r = quint8(m_eActiveResultConfig);
    const auto putSerial = [&](int at) {
        for (int i = 0; i < 4; ++i)
            d[size_t(at + i)] = quint8((m_serial >> (24 - 8 * i)) & 0xFF);
    };
    switch (command) {
    case ReadSerial:
        d[0] = 0x7B;
        break;
    case ReadBaseId:
        d[0] = quint8(0x50 + r);
        putSerial(3);
        break;
    case StopMode:
        d = {0x34, 0x00, 0x01};
        break;
    case SetBitRate:
        d = {0x3A, m_bitRate};
        break;
    case SetBaseId:
        d[0] = quint8(0x10 + r);
        d[1] = quint8(m_baseId >> 8);
        d[2] = quint8(m_baseId & 0xFF);
        putSerial(3);
        break;
    case ResultConfig: {
        quint8 m = 0x40;
        quint8 t = 0;
        if (r <= 1) {
            m = 0x42;
            t = r == 0 ? 100 : 200;
        } else if (r <= 3) {
            t = 200;
        }
        d = {quint8(0x20 + r), m, 0x00, t};
        break;
    }
    case Store:
        d[0] = 0x32;
        break;
    case RunMode:
        d = {0x34, 0x01, 0x01};
        break;
    default:
        return;
    }
    sendCanFrame(kRequestId, d.data(), 8);
}

void CISAConfig::processStep()
{
    qCDebug(lcIsa) << "ISA can discover: internal debug, stage" << m_stage;
    if (m_retries > kMaxRetries) {
        qCDebug(lcIsa) << "ISA RETRY:" << m_retries;
        if (m_job == Restart)
            fail(QStringLiteral("The current sensor SN %1 did not answer its run command after the BMS SN %2 "
                                "answered again: it may still be in its stop mode, not measuring. Reconnect the "
                                "sensor, then run the current sensor discovery to start it.")
                     .arg(m_serial)
                     .arg(ModeTakeBack::serialText(m_jobUnit)));
        else
            fail(QStringLiteral("The ISAScale sensor did not answer.\nReconnect sensor and try again."));
        return;
    }
    switch (m_stage) {
    case Start:
        m_stage = SendNext;
        m_retries = 0;
        Q_FALLTHROUGH();
    case SendNext: {
        if (m_pending == 0) {
            m_stage = AllDone;
            break;
        }
        const quint8 command = quint8(m_pending & -m_pending);
        m_lastSent = command;
        m_sent |= command;
        sendRequest(command);
        // A speed change is followed by the devices' reset, not by a run
        // command.
        if (command == StopMode && !(m_pending & SetBitRate) && m_sensorStop == SensorRuns)
            m_sensorStop = StopSent;
        if (m_waitForReplies) {
            m_stage = AwaitAnswer;
        } else {
            m_pending &= quint8(~command);
            m_stage = m_pending ? SendNext : AllDone;
        }
        return;
    }
    case AwaitAnswer:
        if (++m_wait > kWaitTicks) {
            ++m_retries;
            m_stage = SendNext;
        }
        return;
    case AllDone:
    case Failed:
        break;
    }
    if (m_stage == AllDone && m_confirming) {
        // All sent: the answers still on their way are waited for a while.
        const quint8 expected = m_sent & kAnsweredCommands;
        if ((m_answered & expected) != expected && ++m_listened <= kWaitTicks)
            return;
        if ((m_confirmed & expected) != expected) {
            // The page tells what a speed change the sensor did not take
            // leaves: the unit and the devices keep their speed.
            if (m_sent & SetBitRate) {
                m_failed = true;
                endJob();
            } else {
                fail(unconfirmedText());
            }
            return;
        }
    }
    endJob();
}

void CISAConfig::noteLateAnswer(quint8 code, const quint8* d)
{
    const auto take = [this](quint8 command, bool good) {
        if (!(m_sent & command) || (m_answered & command))
            return;
        m_answered |= command;
        if (good)
            m_confirmed |= command;
    };
    switch (code) {
    case StopOrRunAnswer:
        // Stop and run mode have the same answer: the stop is answered first.
        if ((m_sent & StopMode) && !(m_answered & StopMode)) {
            take(StopMode, (d[1] & 0x01) == 0);
            if ((d[1] & 0x01) == 0 && m_sensorStop == StopSent)
                m_sensorStop = StopConfirmed;
        } else if ((m_sent & RunMode) && !(m_answered & RunMode)) {
            take(RunMode, true);
            noteSensorRunning();
        }
        break;
    case CanIdAnswer: take(SetBaseId, d[1] != 0 || d[2] != 0); break;
    case ResultConfigAnswer: take(ResultConfig, (d[1] & 0x42) == 0x42); break;
    case StoreAnswer: take(Store, d[1] == 0); break;
    default: break;
    }
}

QString CISAConfig::unconfirmedText() const
{
    static const std::array<std::pair<quint8, const char*>, 5> names{{
        {StopMode, "stop mode"},
        {SetBaseId, "CAN ID"},
        {ResultConfig, "result configuration"},
        {Store, "storing the configuration"},
        {RunMode, "run mode"},
    }};
    QStringList confirmed;
    QStringList missing;
    for (const auto& n : names) {
        if (!(m_sent & n.first))
            continue;
        (m_confirmed & n.first ? confirmed : missing) << QString::fromLatin1(n.second);
    }
    return QStringLiteral("The ISAScale sensor did not confirm its configuration.\nConfirmed: %1.\nNot confirmed: "
                          "%2.\nReconnect sensor and try again.")
        .arg(confirmed.isEmpty() ? QStringLiteral("nothing") : confirmed.join(QStringLiteral(", ")),
             missing.join(QStringLiteral(", ")));
}

void CISAConfig::endJob(const QString& failure)
{
    const int operation = m_job == Discovery ? CanOpSensorDiscovery : CanOpSensorConfig;
    const bool failed = m_failed || m_stage == Failed;
    // A restart's own failure says it all.
    if (m_job == Restart)
        m_sensorStop = SensorRuns;
    const QString stopped = stoppedSensorText(false);
    // A speed change the sensor took is followed by the devices' and the
    // unit's reset, which ends the unit's configuration mode.
    const bool resetFollows = !failed && m_job == Configuration && (m_sent & SetBitRate);
    if (m_stage == Failed)
        qCDebug(lcIsa) << "can discover: end of discovery, stage default";
    qCDebug(lcIsa) << "ISA can discover finished";
    // Reset first: ticks arriving while the mode is left find no job.
    resetJob();
    const bool notLeft = leaveMode() && !resetFollows;
    ConfigModeOwner::release(ConfigModeOwner::CurrentSensor);
    emit sigCanDeviceOperationStatus(failed ? CanOpFailed : CanOpFinished, operation);
    // One box for the job: its failure, the sensor it left stopped, and the
    // mode the unit kept.
    QString said = failure;
    if (!stopped.isEmpty())
        said = said.isEmpty() ? stopped : said + QLatin1Char('\n') + stopped;
    const QString text = withNotLeft(said, notLeft);
    if (!text.isEmpty())
        warn(text);
}

void CISAConfig::fail(const QString& text)
{
    m_failed = true;
    m_stage = Failed;
    endJob(text);
}

void CISAConfig::endQuietly()
{
    m_job = NoJob;
    m_retries = 0;
    m_wait = 0;
    m_stage = AllDone;
}

void CISAConfig::acknowledge(quint8 command)
{
    m_retries = 0;
    m_wait = 0;
    m_pending &= quint8(~command);
    m_stage = m_pending ? SendNext : AllDone;
}

void CISAConfig::negative(const QString& text)
{
    ++m_retries;
    if (m_retries > kMaxRetries) {
        fail(text);
    } else {
        m_stage = SendNext;
        m_wait = 0;
    }
}

void CISAConfig::warn(const QString& text)
{
    // Replies and ticks arriving while the box is open wait for it.
    const bool wasOpen = m_boxOpen;
    m_boxOpen = true;
    if (m_onWarning) {
        m_onWarning(text);
    } else {
        QApplication::restoreOverrideCursor();
        warnUser(m_asker, QStringLiteral("WARNING!"), tr(qPrintable(text)));
    }
    m_boxOpen = wasOpen;
}

void CISAConfig::handleCanReply(const QString& line)
{
    // Its own box is open: what comes meanwhile would open another.
    if (m_boxOpen)
        return;
    CanTunnelFrame f;
    // Another session's lines answer nothing the jobs asked.
    if (m_session.ended(*m_link) || !cantunnel::parseLine(line, f) || (f.id & 0xFFFF) != kReplyId)
        return;
    const quint8* d = f.data.data();
    const quint8 code = d[0];
    // An answer cut short (or with unreadable digits) before the bytes its
    // handler reads answers nothing: read as zeros, the missing bytes would
    // confirm a stop or a store, or bring a sensor with serial 0.
    const auto bytesRead = [](quint8 c) {
        if (c == SerialAnswer)
            return 5;
        if ((c & 0xF8) == CanIdAnswer)
            return 3;
        return (c & 0xF8) == ResultConfigAnswer || c == StoreAnswer || c == StopOrRunAnswer ? 2 : 1;
    };
    if (f.given < bytesRead(code))
        return;
    // The commits that do not wait only note the answers: a late one would
    // put back or take away commands that are still to go out.
    if (m_job != NoJob && !m_waitForReplies) {
        noteLateAnswer(code, d);
        return;
    }
    // The indexed answers count for the result being addressed only.
    const bool indexed = m_eActiveResultConfig >= 0 && m_eActiveResultConfig <= 7;
    if (code == StopOrRunAnswer)
        onStopOrRunAnswer(d);
    else if (indexed && code == quint8(CanIdAnswer + m_eActiveResultConfig))
        onCanIdAnswer(quint16((d[1] << 8) | d[2]));
    else if (indexed && code == quint8(ResultConfigAnswer + m_eActiveResultConfig))
        onResultConfigAnswer(d);
    else if (code == StoreAnswer)
        onStoreAnswer(d);
    else if (code == SerialAnswer)
        onSerialAnswer(be32(d + 1));
}

// Answers to commands that are not pending (late answers of the commits,
// which do not wait) change nothing.
void CISAConfig::onStopOrRunAnswer(const quint8* d)
{
    if ((m_pending & StopMode) && m_lastSent == StopMode) {
        if ((d[1] & 0x01) == 0) {
            if (m_sensorStop == StopSent)
                m_sensorStop = StopConfirmed;
            acknowledge(StopMode);
        } else {
            negative(QStringLiteral("ISAScale Failed switching to STOP mode."));
        }
    } else if ((m_pending & RunMode) && m_lastSent == RunMode) {
        noteSensorRunning();
        acknowledge(RunMode);
    }
}

void CISAConfig::sendNextIndex()
{
    m_retries = 0;
    ++m_eActiveResultConfig;
    m_wait = 0;
    m_stage = SendNext;
}

// The answer to reading the base id, or to setting it for one result.
void CISAConfig::onCanIdAnswer(quint16 id)
{
    if (m_pending & ReadBaseId) {
        if (id == 0) {
            negative(QStringLiteral("ISAScale Failed geting Base CAN ID.\nReconnect sensor and try again."));
            return;
        }
        // The id the user typed is already the sensor's: the rest of the
        // settings still go out.
        const bool same = m_verify && id == m_baseId;
        m_baseId = id;
        m_verify = false;
        m_pending = same ? quint8(StopMode | ResultConfig | Store | RunMode) : quint8(m_pending & ~ReadBaseId);
        m_retries = 0;
        m_wait = 0;
        m_stage = m_pending ? SendNext : AllDone;
        if (m_onCanId)
            m_onCanId(id);
    } else if (m_pending & SetBaseId) {
        if (id == 0) {
            negative(QStringLiteral("ISAScale Failed setting CAN ID.\nReconnect sensor and try again."));
            return;
        }
        if (m_eActiveResultConfig < 7) {
            sendNextIndex();
        } else {
            acknowledge(SetBaseId);
        }
    }
}

// The result configuration goes out for the results 0 to 7 in turn.
void CISAConfig::onResultConfigAnswer(const quint8* d)
{
    if (!(m_pending & ResultConfig))
        return;
    if (m_eActiveResultConfig <= 1 && (d[1] & 0x42) != 0x42)
        negative(QStringLiteral("ISAScale Failed result Config.\nReconnect sensor and try again."));
    else if (m_eActiveResultConfig < 7)
        sendNextIndex();
    else
        acknowledge(ResultConfig);
}

void CISAConfig::onStoreAnswer(const quint8* d)
{
    if (!(m_pending & Store))
        return;
    if (d[1] == 0)
        acknowledge(Store);
    else
        negative(QStringLiteral("ISAScale Failed to STORE configuration.\nReconnect sensor and try again."));
}

// The sensor's serial: the one expected (a commit's check), or a sensor
// found, which the user is asked about.
void CISAConfig::onSerialAnswer(quint32 s)
{
    if (m_verify && s == m_serial) {
        m_eActiveResultConfig = 0;
        m_verify = false;
        acknowledge(ReadSerial);
        return;
    }
    if (m_serial != 0) {
        m_verify = false;
        m_pending = 0;
        m_serial = s;
        endQuietly();
    } else {
        m_serial = s;
        m_pending &= quint8(~ReadSerial);
        if (m_pending == 0) {
            endQuietly();
        } else {
            m_retries = 0;
            m_wait = 0;
            m_stage = SendNext;
        }
    }
    if (m_onSerial) {
        // The "Sensor found" question is the job's own box.
        const bool wasOpen = m_boxOpen;
        m_boxOpen = true;
        m_onSerial(s);
        m_boxOpen = wasOpen;
    }
}
