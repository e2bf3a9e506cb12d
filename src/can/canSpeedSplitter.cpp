#include "canConfig.h"

#include "CanLog.h"
#include "ConfigModeOwner.h"
#include "UserQuestion.h"

#include <algorithm>

using namespace route;

namespace {
constexpr int kSplitterTimeouts = 9;
constexpr unsigned kSpeedAnswerTicks = 17; // as long as any route step waits
const QString kSplitterName = QStringLiteral("CAN Splitter");

bool isSplitterType(quint16 typeId)
{
    return typeId == 3 || typeId == 8 || typeId == 13 || typeId == 15;
}
} // namespace

// --- CAN speed change

bool canConfig::startSpeedChange(quint8 speedCode)
{
    if (!mayStart("speed change"))
        return false;
    // A start that fails says nothing of an earlier change.
    m_speed = SpeedChange{};
    m_speed.speed = speedCode;
    m_speedDevicesText.clear();
    if (!enterConfigModeFor("speed change", CanOpSpeedChange))
        return false;
    emit sigCanDeviceOperationStatus(CanOpStarted, CanOpSpeedChange);
    clearDiscoverLists();
    m_speedChangeRunning = true;
    return true;
}

// Three legacy discoveries, then every device is entered (last to first),
// one set-speed request reaches all of them, and every device is left.
void canConfig::processSpeedChange()
{
    SpeedChange& s = m_speed;
    switch (s.stage) {
    case SpeedChange::Start:
        clearDiscoverLists();
        s.scan = LegacyScan{};
        s.stage = SpeedChange::ScanDevices;
        break;
    case SpeedChange::ScanDevices:
        if (scanDevices(s.scan, 3))
            s.stage = SpeedChange::SortFound;
        break;
    case SpeedChange::SortFound:
        sortDiscoverList();
        s.firstPass = true;
        s.remaining = m_discSerials.size();
        s.stage = s.remaining == 0 ? SpeedChange::Finish : SpeedChange::NextDevice;
        break;
    case SpeedChange::NextDevice:
        takeNextSpeedDevice();
        break;
    case SpeedChange::EnterDevice: {
        // A device that does not enter is passed over. One asked into its
        // mode may be in it until it confirms leaving.
        const quint8 r = routeEnterConfigMode(s.typeId, s.serial);
        if (r == StepSent)
            noteFrameEntering(s.typeId, s.serial, false);
        if (r == StepFailed) {
            s.passedOver << s.serial;
            noteDeviceOut(s.typeId, s.serial);
        } else if (r == StepDone) {
            ++s.entered;
        }
        if (r == StepDone || r == StepFailed)
            s.stage = SpeedChange::NextDevice;
        break;
    }
    case SpeedChange::SetSpeed: {
        // Failed twice (refused, or not answered by every device entered):
        // the devices are released anyway, and the job then ends as failed.
        const quint8 r = withRetry(setSpeedOnEveryDevice(), s.retries);
        if (r == StepFailed)
            s.speedFailed = true;
        if (r != StepWaiting)
            startSecondSpeedPass();
        break;
    }
    case SpeedChange::LeaveDevice: {
        // Any answer, or none, goes on to the next device; one that did not
        // confirm leaving stays noted in its mode.
        const quint8 r = routeLeaveConfigMode(s.typeId, s.serial);
        if (r == StepDone)
            noteDeviceOut(s.typeId, s.serial);
        if (r >= StepDone)
            s.stage = SpeedChange::NextDevice;
        break;
    }
    case SpeedChange::Finish:
        // Configuration mode left before anyone hears of the end.
        m_speedChangeRunning = false;
        s.stage = SpeedChange::Start;
        leaveConfigMode();
        releaseConfigMode();
        keepDevicesLeftInMode(false);
        composeSpeedDevicesText();
        emit sigCanDeviceOperationStatus(s.speedFailed ? CanOpFailed : CanOpFinished, CanOpSpeedChange);
        // A failure's box says it; a finished change is followed by the
        // unit's reset, which ends its configuration mode.
        if (!s.speedFailed && !m_speedDevicesText.isEmpty())
            warnUser(m_asker, QStringLiteral("CAN speed"), m_speedDevicesText);
        break;
    }
}

namespace {
QString serialList(const QList<quint32>& serials)
{
    QStringList texts;
    for (quint32 serial : serials)
        texts << QString::number(serial);
    return texts.join(QStringLiteral(", SN "));
}
} // namespace

// The devices the speed change could not count on, for its one box: those
// that did not enter (when the others took the new speed), and those still
// in their configuration mode, with when they are taken out of it; after a
// failure also the unit's own mode when it did not confirm leaving it.
void canConfig::composeSpeedDevicesText()
{
    const SpeedChange& s = m_speed;
    QStringList texts;
    if (!s.speedFailed && !s.passedOver.isEmpty())
        texts << QStringLiteral("These CAN devices did not enter their configuration mode and keep their old CAN "
                                "speed: SN %1.\nSet their speed again, or set it by hand.")
                     .arg(serialList(s.passedOver));
    if (!m_devicesLeftText.isEmpty())
        texts << m_devicesLeftText;
    if (s.speedFailed && m_notLeft && !jobSessionEnded())
        texts << ConfigModeOwner::notLeftText();
    m_notLeft = false;
    m_speedDevicesText = texts.join(QStringLiteral("\n\n"));
}

// The first pass enters the devices from the last to the first, the
// second leaves them in the same order.
void canConfig::takeNextSpeedDevice()
{
    SpeedChange& s = m_speed;
    s.retries = 0;
    if (s.remaining <= 0) {
        s.stage = s.firstPass ? SpeedChange::SetSpeed : SpeedChange::Finish;
        return;
    }
    --s.remaining;
    s.typeId = m_discTypes.value(s.remaining);
    s.serial = m_discSerials.value(s.remaining);
    m_steps.setSpeed = RouteIdle;
    m_steps.enter = EnterIdle;
    m_steps.leave = RouteIdle;
    s.stage = s.firstPass ? SpeedChange::EnterDevice : SpeedChange::LeaveDevice;
}

void canConfig::startSecondSpeedPass()
{
    m_speed.retries = 0;
    m_speed.firstPass = false;
    m_speed.remaining = m_discSerials.size();
    m_speed.stage = SpeedChange::NextDevice;
}

// The request carries no address: every device in its configuration mode
// answers it. The speed is taken once each device that entered has answered
// and none refused; one answer alone would speak for all of them.
quint8 canConfig::setSpeedOnEveryDevice()
{
    SpeedChange& s = m_speed;
    const int expected = std::max(1, s.entered);
    if (!s.speedAsked) {
        s.speedAnswers = 0;
        s.speedConfirmed = 0;
        s.speedRefused = false;
        s.speedAsked = true;
        sendRoute(frameBytes({SetCanSpeed, complement(SetCanSpeed), s.speed}));
        noteFrameRequest(SetCanSpeed, s.speed);
        return StepSent;
    }
    if (!s.speedRefused && s.speedAnswers < expected && stillWaiting(kSpeedAnswerTicks))
        return StepWaiting;
    s.speedAsked = false;
    // A device that confirmed, or gave no answer, may run at the new speed.
    if (s.speedConfirmed > 0 || s.speedAnswers < s.sentTo.size())
        s.mayHoldNew = true;
    if (s.speedRefused)
        return StepFailed;
    return s.speedAnswers >= expected ? StepDone : StepNoReply;
}

void canConfig::takeSpeedAnswer(quint8 status)
{
    if (!m_speedChangeRunning || !m_speed.speedAsked)
        return;
    ++m_speed.speedAnswers;
    if (status != 0)
        m_speed.speedRefused = true;
    else
        ++m_speed.speedConfirmed;
}

// --- CAN Splitter set-up

void canConfig::clearSplitterParams()
{
    m_splitterIds.clear();
    m_splitterValues.clear();
    m_splitterNames.clear();
}

void canConfig::addSplitterParam(quint16 id, quint32 value, const QString& name)
{
    m_splitterIds.append(id);
    m_splitterValues.append(value);
    m_splitterNames.insert(id, name);
}

void canConfig::removeDuplicateSplitterParams()
{
    QVector<std::pair<quint16, quint32>> pairs;
    const int n = std::min(m_splitterIds.size(), m_splitterValues.size());
    for (int i = 0; i < n; ++i)
        pairs.append({m_splitterIds.at(i), m_splitterValues.at(i)});
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    m_splitterIds.clear();
    m_splitterValues.clear();
    for (const auto& p : qAsConst(pairs)) {
        m_splitterIds.append(p.first);
        m_splitterValues.append(p.second);
    }
}

void canConfig::startSplitterConfig()
{
    if (isBusy()) {
        emit sigCanSplitterConfigFinish(SplitterLeaveUnanswered);
        return;
    }
    // Another service holds the unit's configuration mode: no result, the
    // caller sees nothing running and names the holder.
    if (!mayStart("CAN Splitter"))
        return;
    removeDuplicateSplitterParams();
    showCommitProgress(kSplitterName);
    if (!enterConfigModeToStart(CanOpSplitterSetUp)) {
        // Not left open with nothing behind it, and the page hears why.
        hideProgress();
        emit sigCanSplitterConfigFinish(m_jobEnd == CanJobSession::UnitRestarted ? SplitterUnitRestarted
                                        : m_jobEnd != CanJobSession::Running     ? SplitterLinkLost
                                                                                 : SplitterLeaveUnanswered);
        return;
    }
    m_splitter = Splitter{};
    m_splitterRunning = true;
}

void canConfig::finishSplitter(int result)
{
    updateProgress(0, QStringLiteral("Leaving BMS configuration mode..."), kSplitterName);
    leaveConfigMode();
    hideProgress();
    m_splitterRunning = false;
    m_splitter.stage = Splitter::Start;
    releaseConfigMode();
    keepDevicesLeftInMode(false);
    emit sigCanSplitterConfigFinish(result);
    tellIfNotLeft();
}

// Two legacy discoveries; the first CAN Splitter found is entered, given
// every parameter in turn and left.
void canConfig::processCanSplitterConfig()
{
    Splitter& s = m_splitter;
    switch (s.stage) {
    case Splitter::Start:
        s = Splitter{};
        clearDiscoverLists();
        s.stage = Splitter::ScanDevices;
        break;
    case Splitter::ScanDevices:
        if (!s.scan.listening)
            updateProgress(0, QStringLiteral("Starting CAN devices discovery..."), kSplitterName);
        if (scanDevices(s.scan, 2))
            s.stage = Splitter::FindSplitter;
        break;
    case Splitter::FindSplitter:
        findSplitter();
        break;
    case Splitter::EnterSplitter: {
        updateProgress(0, QStringLiteral("Entering CAN Splitter configuration mode..."), kSplitterName);
        const quint8 r = routeEnterConfigMode(s.typeId, s.serial);
        if (r == StepSent)
            noteFrameEntering(s.typeId, s.serial, false);
        if (r == StepDone) {
            s.stage = Splitter::NextParameter;
        } else if (r == StepFailed) {
            s.result = SplitterNotEntered;
            noteDeviceOut(s.typeId, s.serial);
            leaveSplitter();
        }
        break;
    }
    case Splitter::NextParameter:
        if (s.index < m_splitterIds.size()) {
            s.timeouts = 0;
            m_steps.setParam = RouteIdle;
            s.stage = Splitter::SetParameter;
        } else {
            updateProgress(0, QStringLiteral("All CAN Splitter parameters sent."), kSplitterName);
            leaveSplitter();
        }
        break;
    case Splitter::SetParameter:
        setSplitterParameter();
        break;
    case Splitter::LeaveSplitter: {
        updateProgress(100, QStringLiteral("Leaving CAN Splitter configuration mode..."), kSplitterName);
        const quint8 r = routeLeaveConfigMode(s.typeId, s.serial);
        if (r == StepDone)
            noteDeviceOut(s.typeId, s.serial);
        if (r == StepFailed)
            s.result = SplitterLeaveRefused;
        else if (r == StepNoReply)
            s.result = SplitterLeaveUnanswered;
        if (r >= StepDone)
            s.stage = Splitter::Finish;
        break;
    }
    case Splitter::Finish:
        finishSplitter(s.result);
        break;
    }
}

void canConfig::leaveSplitter()
{
    m_steps.leave = RouteIdle;
    m_splitter.stage = Splitter::LeaveSplitter;
}

// The first CAN Splitter of the ordered discover list; none: the job ends.
void canConfig::findSplitter()
{
    Splitter& s = m_splitter;
    updateProgress(0, QStringLiteral("Looking for CAN Splitter among responded devices..."), kSplitterName);
    sortDiscoverList();
    s.index = 0;
    s.stage = Splitter::Finish;
    s.result = SplitterNotFound;
    for (int i = 0; i < m_discTypes.size() && i < m_discSerials.size(); ++i) {
        if (isSplitterType(m_discTypes.at(i))) {
            s.typeId = m_discTypes.at(i);
            s.serial = m_discSerials.at(i);
            s.result = SplitterConfigured;
            m_steps.enter = EnterIdle;
            s.stage = Splitter::EnterSplitter;
            return;
        }
    }
}

// One parameter: a refused one is told to the user and skipped; one without
// an answer is sent again, up to 10 times, before the job gives up.
void canConfig::setSplitterParameter()
{
    Splitter& s = m_splitter;
    const int count = m_splitterIds.size();
    const quint16 id = m_splitterIds.at(s.index);
    const quint32 value = m_splitterValues.at(s.index);
    updateProgress(s.index * 100 / count, QStringLiteral("Setting CAN Splitter parameter 0x%1").arg(id, 0, 16),
                   kSplitterName);
    const quint8 r = routeSetParameter(id, value);
    if (r == StepDone) {
        ++s.index;
        ++s.confirmed;
        s.stage = Splitter::NextParameter;
    } else if (r == StepFailed) {
        ++s.index;
        s.stage = Splitter::NextParameter;
        reportRefusedParameter(QStringLiteral("Error setting CAN Splitter parameter %1 [0x%2] = 0x%3")
                                   .arg(m_splitterNames.value(id))
                                   .arg(id, 0, 16)
                                   .arg(value, 0, 16));
    } else if (r == StepNoReply && ++s.timeouts > kSplitterTimeouts) {
        s.timeouts = 0;
        s.result = SplitterParameterUnanswered;
        leaveSplitter();
    }
}

// The warning holds the tick until the user closes it: ticks arriving
// meanwhile are skipped, so the job neither goes on nor stacks further boxes.
void canConfig::reportRefusedParameter(const QString& text)
{
    m_reportingRefusal = true;
    warnUser(m_asker, kSplitterName, text);
    m_reportingRefusal = false;
}

// --- frames to the CAN current sensor

namespace {
quint32 sensorFrameId(quint32 identifier, bool extended)
{
    return extended ? ((identifier << 16) & 0x1FFFFFFFu) : (identifier & 0x7FFu);
}
} // namespace

// Sent beside any running job: its time-out counter is left alone.
void canConfig::sendSensorFrame(quint32 identifier, bool extended, const quint8* data, quint8 length)
{
    sendSentence(QStringLiteral("CN1,"),
                 cantunnel::composeParameters(sensorFrameId(identifier, extended), data, length, extended));
}

void canConfig::sendCurrentSensorZero(quint32 identifier, bool extended)
{
    const quint8 data[2] = {0x12, 0x05};
    sendSensorFrame(identifier, extended, data, 2);
}

void canConfig::sendCurrentSensorSoc(quint32 identifier, bool extended, quint32 stateOfCharge)
{
    const quint8 data[6] = {0x13,
                            0x03,
                            quint8(stateOfCharge & 0xFF),
                            quint8((stateOfCharge >> 8) & 0xFF),
                            quint8((stateOfCharge >> 16) & 0xFF),
                            quint8((stateOfCharge >> 24) & 0xFF)};
    sendSensorFrame(identifier, extended, data, 6);
}

void canConfig::sendCurrentSensorConfig(quint32 identifier, bool extended, quint8 setting, bool flag, qint16 period)
{
    const quint16 p = quint16(period);
    const quint8 flags = quint8((flag ? 1 : 0) + (period >= 0 ? 4 : 0));
    const quint8 data[6] = {0x14, 0x07, setting, flags, quint8(p & 0xFF), quint8(p >> 8)};
    sendSensorFrame(identifier, extended, data, 6);
}
