#include "canConfig.h"

#include "CanDeviceCatalog.h"
#include "CanLog.h"

#include <algorithm>

using namespace route;

namespace {
// Every device takes a block of four identifiers from base + 8 on (the
// current sensor and the secondary ids sit below). A block past the end of
// the identifier space would wrap onto other devices' identifiers.
bool blocksFit(quint16 base, bool extended, int blocks)
{
    if (blocks <= 0)
        return true;
    const quint64 lastOffset = 8 + 4 * quint64(blocks) - 1;
    if (extended)
        return base <= 0x1FFF && lastOffset <= 0xFFFF;
    return quint64(base) + lastOffset <= 0x7FF;
}
// The last identifier of those blocks, unmasked.
quint64 lastIdNeeded(quint16 base, bool extended, int blocks)
{
    const quint64 lastOffset = 8 + 4 * quint64(qMax(blocks, 1)) - 1;
    return extended ? (quint64(base) << 16) + lastOffset : quint64(base) + lastOffset;
}
constexpr quint8 kFirstModuleSequence = 4;
constexpr unsigned kSortingTicks = 300;
} // namespace

quint32 canConfig::allocatedId(quint16 base, bool extended, quint32 offset)
{
    return extended ? (quint32(base) << 16) + offset : (quint32(base) + offset) & 0x7FF;
}

// The lists stay as they are while a commit runs: the job indexes them.
void canConfig::clearCommitLists()
{
    if (m_commitRunning)
        return;
    m_commitTypes.clear();
    m_commitSerials.clear();
    m_commitStatus.clear();
    m_commitCells.clear();
    m_commitIds.clear();
    m_commitFound.clear();
    m_unassignedTypes.clear();
    m_unassignedSerials.clear();
}

void canConfig::addCommitDevice(quint16 typeId, quint32 serial, bool found)
{
    if (m_commitRunning)
        return;
    m_commitFound.append(found);
    m_commitTypes.append(typeId);
    m_commitSerials.append(serial);
    m_commitStatus.append(CommitPending);
    m_commitCells.append(0);
    m_commitIds.append(0);
}

void canConfig::addUnassignedDevice(quint16 typeId, quint32 serial)
{
    if (m_commitRunning)
        return;
    m_unassignedTypes.append(typeId);
    m_unassignedSerials.append(serial);
}

bool canConfig::commitDeviceResult(quint8 index, quint8& status, quint32& serial, quint16& typeId, quint8& cellCount,
                                   quint16& identifier) const
{
    if (index >= m_commitTypes.size())
        return false;
    status = m_commitStatus.at(index);
    serial = m_commitSerials.at(index);
    typeId = m_commitTypes.at(index);
    cellCount = m_commitCells.at(index);
    identifier = m_commitIds.at(index);
    return true;
}

// The reason is kept before the failure status goes out: the page reads it
// there.
bool canConfig::idsFitOrRefuse(const char* job, CanDeviceOperation operation, quint16 baseId, bool extended,
                               int blocks)
{
    m_startRefusal = StartRefusal::None;
    m_jobEnd = CanJobSession::Running;
    if (blocksFit(baseId, extended, blocks))
        return true;
    qCDebug(lcCanJobs, "%s: identifiers from base %04X do not fit", job, unsigned(baseId));
    m_startRefusal = StartRefusal::IdsDoNotFit;
    m_lastIdNeeded = lastIdNeeded(baseId, extended, blocks);
    emit sigCanDeviceOperationStatus(CanOpFailed, operation);
    return false;
}

bool canConfig::startCommit(quint16 baseId, bool extended, quint8 speedCode)
{
    if (!mayStart("commit"))
        return false;
    m_commitResultsValid = false;
    if (!idsFitOrRefuse("commit", CanOpCommit, baseId, extended, m_commitTypes.size() + m_unassignedTypes.size()))
        return false;
    if (!enterConfigModeFor("commit", CanOpCommit))
        return false;
    emit sigCanDeviceOperationStatus(CanOpStarted, CanOpCommit);
    m_commit.base = baseId;
    m_commit.extended = extended;
    m_commit.speed = speedCode;
    m_commit.stage = Commit::Start;
    m_commitRunning = true;
    return true;
}

bool canConfig::startSingleModuleCommit(quint8 moduleIndex, quint16 typeId, quint32 serial, quint8 cellCount,
                                        quint16 baseId, bool extended, quint8 speedCode)
{
    if (!mayStart("single module commit"))
        return false;
    if (!idsFitOrRefuse("single module commit", CanOpSingleModuleCommit, baseId, extended, moduleIndex + 1))
        return false;
    if (!enterConfigModeFor("single module commit", CanOpSingleModuleCommit))
        return false;
    showCommitProgress(QStringLiteral("Single CGM"));
    emit sigCanDeviceOperationStatus(CanOpStarted, CanOpSingleModuleCommit);
    m_single.module = moduleIndex;
    m_single.setup.typeId = typeId;
    m_single.setup.serial = serial;
    m_single.cells = cellCount;
    m_single.base = baseId;
    m_single.extended = extended;
    m_single.speed = speedCode;
    m_single.stage = Single::Start;
    m_single.failed = false;
    m_singleRunning = true;
    return true;
}

void canConfig::setSortingAnswer(quint8 which, quint8 answer)
{
    if (which == 0) {
        m_sort.sortAnswered = true;
        m_sort.sortAnswer = answer;
    } else if (which == 1) {
        m_sort.retryAnswered = true;
        m_sort.retryAnswer = answer;
    } else {
        qCDebug(lcCanJobs, "unknown response received %u", unsigned(which));
        m_sort.sortAnswered = m_sort.retryAnswered = true;
        m_sort.sortAnswer = m_sort.retryAnswer = 0;
        return;
    }
    qCDebug(lcCanJobs, "sorting ack received %u %u", unsigned(which), unsigned(answer));
}

void canConfig::cancelGen2Operation(quint8 which)
{
    if (which != 1)
        m_sort.cancelEnumeration = true;
    if (which != 0)
        m_sort.cancelSorting = true;
}

// A failure of the current device. A device of the commit list keeps it in
// its entry and the job ends failed. An unassigned one that does not answer
// (a module taken off the strings may have left the bus) fails nothing; one
// that answered and then did not take its identifiers or the speed is on
// the bus as it was, and the job ends failed.
void canConfig::recordCommitFailure(quint8 status)
{
    m_commit.deviceFailed = true;
    if (m_commit.fromCommitList) {
        m_commit.anyFailed = true;
        m_commitStatus[m_commit.current] = status;
        m_commitCells[m_commit.current] = 0;
        if (status == CommitEnterFailed || status == CommitBaseIdFailed || status == CommitSecondaryIdFailed)
            m_commitIds[m_commit.current] = 0;
    } else if (status == CommitBaseIdFailed || status == CommitSecondaryIdFailed || status == CommitSpeedFailed) {
        m_commit.anyFailed = true;
        m_unassignedFailures.append({m_commit.device.typeId, m_commit.device.serial, status});
    }
}

void canConfig::finishCommit()
{
    m_commitRunning = false;
    m_commit.stage = Commit::Start;
    m_commitResultsValid = true;
    leaveConfigMode();
    releaseConfigMode();
    keepDevicesLeftInMode(false);
    emit sigCanDeviceOperationStatus(m_commit.anyFailed ? CanOpFailed : CanOpFinished, CanOpCommit);
    tellIfNotLeft();
}

// --- a device's identifiers and speed, shared by both commits

canConfig::SetupEvent canConfig::stepDeviceSetup(DeviceSetup& s)
{
    switch (s.step) {
    case DeviceSetup::Enter: {
        const quint8 r = routeEnterConfigMode(s.typeId, s.serial);
        // Asked into the mode: it may be in it until it confirms leaving.
        if (r == StepSent)
            noteFrameEntering(s.typeId, s.serial, s.extended);
        if (r == StepFailed) {
            // Not one of its requests answered: it did not enter.
            noteDeviceOut(s.typeId, s.serial);
            return SetupEvent::NotEntered;
        }
        if (r == StepDone)
            s.step = DeviceSetup::SetBaseId;
        return SetupEvent::Running;
    }
    case DeviceSetup::SetBaseId: {
        const quint8 r = routeSetBaseId(s.newBase, s.extended);
        if (r == StepSent)
            noteFrameRequest(route::SetBaseId, s.newBase);
        return setupStepDone(s, r, DeviceSetup::SetSecondaryId, CommitBaseIdFailed);
    }
    case DeviceSetup::SetSecondaryId: {
        const quint8 r = routeSetSecondaryId(s.newSecondary, s.extended);
        if (r == StepSent)
            noteFrameRequest(route::SetSecondaryId, s.newSecondary);
        return setupStepDone(s, r, DeviceSetup::SetSpeed, CommitSecondaryIdFailed);
    }
    case DeviceSetup::SetSpeed: {
        const quint8 r = routeSetCanSpeed(s.speed);
        if (r == StepSent)
            noteFrameRequest(route::SetCanSpeed, s.speed);
        return setupStepDone(s, r, DeviceSetup::Leave, CommitSpeedFailed);
    }
    case DeviceSetup::Leave: {
        const quint8 r = routeLeaveConfigMode(s.typeId, s.serial);
        if (r == StepDone) {
            noteDeviceOut(s.typeId, s.serial);
            s.retries = 0;
            return SetupEvent::Left;
        }
        if (r == StepFailed)
            return SetupEvent::LeaveRefused;
        if (r == StepNoReply && failedTwice(s.retries))
            return SetupEvent::LeaveUnanswered;
        return SetupEvent::Running;
    }
    }
    return SetupEvent::Running;
}

// A set step, tried twice. After a second failure the leave request still
// goes out: the device must not stay in its configuration mode.
canConfig::SetupEvent canConfig::setupStepDone(DeviceSetup& s, quint8 result, DeviceSetup::Step next,
                                               CommitDeviceStatus failure)
{
    switch (withRetry(result, s.retries)) {
    case StepDone:
        s.step = next;
        return SetupEvent::Running;
    case StepFailed:
        s.failure = failure;
        s.step = DeviceSetup::Leave;
        return SetupEvent::StepFailed;
    default:
        return SetupEvent::Running;
    }
}

// --- configuration commit

// Unassigned devices first (their results are not kept), then the commit
// list: each device gets its identifiers and the speed; a group module then
// its cell count, and second-generation modules are sorted at the end.
void canConfig::processCommit()
{
    Commit& c = m_commit;
    switch (c.stage) {
    case Commit::Start:
        c.remainingCommit = m_commitTypes.size();
        c.remainingUnassigned = m_unassignedTypes.size();
        c.nextCommit = c.nextUnassigned = c.current = c.groupModules = 0;
        c.retries = 0;
        c.sequence = kFirstModuleSequence;
        c.anyFailed = false;
        c.sortingUnfinished = false;
        m_commitStop = CommitStop();
        m_unassignedFailures.clear();
        m_sort = Sorting();
        m_gen2Ids.clear();
        m_gen2Count = int(std::count_if(m_commitTypes.cbegin(), m_commitTypes.cend(), canDeviceIsGen2GroupModule));
        m_gen2Index = 0;
        c.stage = Commit::NextDevice;
        break;
    case Commit::NextDevice:
        takeNextCommitDevice();
        break;
    case Commit::SetUpDevice:
        setUpCommitDevice();
        break;
    case Commit::EnumerateCells: {
        const quint8 r = enumerateCgm(c.device.newBase, c.sequence, c.extended);
        if (r == StepDone || r == StepFailed) {
            qCDebug(lcCanJobs, r == StepDone ? "cgm2 enum finished %04X;" : "cgm2 enum timeout %04X;",
                    unsigned(c.device.newBase));
            ++c.sequence;
            c.stage = Commit::AskCellCount;
            emit sigCGMGen2StatusUpdate(0, r == StepDone ? 1 : 2, uint32_t(m_gen2Index), uint32_t(m_gen2Count));
        }
        break;
    }
    case Commit::AskCellCount: {
        const quint8 r = askCellCountTwice(c.device.newBase, c.sequence, c.extended, c.retries);
        if (r == StepDone) {
            m_commitCells[c.current] = m_cellCount;
            m_commitStatus[c.current] = CommitConfigured;
            m_commitIds[c.current] = quint16(c.device.newBase & 0xFFFF);
            c.stage = Commit::WriteCellCount;
        } else if (r == StepFailed) {
            recordCommitFailure(CommitPending);
            c.stage = Commit::NextDevice;
        }
        break;
    }
    case Commit::WriteCellCount:
        sendModuleRequest(c.device.newBase, c.extended, c.sequence, module::SetCellCount, m_commitCells.at(c.current));
        c.stage = Commit::CommitModule;
        break;
    case Commit::CommitModule:
        sendModuleRequest(c.device.newBase, c.extended, c.sequence, module::Commit, 0x00);
        c.stage = Commit::NextDevice;
        break;
    case Commit::SortCells: {
        const quint8 r = processSorting();
        if (r == SortAllDone || r == SortOver)
            c.stage = Commit::Finish;
        break;
    }
    case Commit::Finish:
        finishCommit();
        break;
    }
}

// The next unassigned device, else the next device of the commit list that
// takes identifiers (group modules and the current sensor; any other stays
// pending); none left: on to the sorting.
void canConfig::takeNextCommitDevice()
{
    Commit& c = m_commit;
    c.retries = 0;
    c.deviceFailed = false;
    DeviceSetup& d = c.device;
    if (c.remainingUnassigned > 0) {
        const int j = c.nextUnassigned++;
        --c.remainingUnassigned;
        d = DeviceSetup{};
        d.typeId = m_unassignedTypes.at(j);
        d.serial = m_unassignedSerials.at(j);
        c.fromCommitList = false;
        c.followUp = false;
        const quint32 n = quint32(m_commitTypes.size());
        d.newBase = allocatedId(c.base, c.extended, 8 + 4 * (n + quint32(j)));
        d.newSecondary = allocatedId(c.base, c.extended, 6);
    } else if (c.remainingCommit > 0) {
        const int i = c.nextCommit++;
        --c.remainingCommit;
        c.current = i;
        d = DeviceSetup{};
        d.typeId = m_commitTypes.at(i);
        d.serial = m_commitSerials.at(i);
        c.fromCommitList = true;
        if (!m_commitFound.value(i, true)) {
            // Called in vain: it would only fail after its time-outs.
            m_commitStatus[i] = CommitNotFound;
            c.anyFailed = true;
            clearStepStates();
            return;
        }
        if (canDeviceIsGroupModule(d.typeId)) {
            d.newBase = allocatedId(c.base, c.extended, 8 + 4 * quint32(c.groupModules));
            d.newSecondary = allocatedId(c.base, c.extended, 7);
            ++c.groupModules;
            c.followUp = true;
        } else if (d.typeId == kCanCurrentSensorType) {
            d.newBase = allocatedId(c.base, c.extended, 1);
            d.newSecondary = allocatedId(c.base, c.extended, 0);
            c.followUp = false;
        } else {
            clearStepStates();
            return; // left as it is (pending)
        }
    } else {
        c.stage = Commit::SortCells;
        return;
    }
    d.extended = c.extended;
    d.speed = c.speed;
    clearStepStates();
    c.stage = Commit::SetUpDevice;
}

void canConfig::setUpCommitDevice()
{
    switch (stepDeviceSetup(m_commit.device)) {
    case SetupEvent::Running:
        break;
    case SetupEvent::StepFailed:
        recordCommitFailure(m_commit.device.failure);
        break;
    case SetupEvent::NotEntered:
        recordCommitFailure(CommitEnterFailed);
        m_commit.stage = Commit::NextDevice;
        break;
    case SetupEvent::LeaveRefused:
        stopAtDeviceLeftInItsMode(CommitLeaveRefused);
        break;
    case SetupEvent::LeaveUnanswered:
        stopAtDeviceLeftInItsMode(CommitPending);
        break;
    case SetupEvent::Left:
        commitDeviceLeft();
        break;
    }
}

// The device may still be in its configuration mode: it would take the
// unaddressed identifier and speed requests of every next device. No other
// device is taken; the job ends as when none is left.
void canConfig::stopAtDeviceLeftInItsMode(quint8 status)
{
    Commit& c = m_commit;
    recordCommitFailure(status);
    CommitStop& stop = m_commitStop;
    stop.stopped = true;
    stop.typeId = c.device.typeId;
    stop.serial = c.device.serial;
    stop.status = status;
    stop.unassigned = !c.fromCommitList;
    stop.firstUnhandled = c.nextCommit;
    stop.othersLeft = c.remainingCommit > 0 || c.remainingUnassigned > 0;
    // Devices of the strings not configured: the commit did not do its work.
    if (c.remainingCommit > 0)
        c.anyFailed = true;
    c.remainingCommit = c.remainingUnassigned = 0;
    c.stage = Commit::NextDevice;
}

// The device took its identifiers and left its configuration mode. A
// device that failed an earlier step keeps that status and gets no module
// requests on identifiers it did not take.
void canConfig::commitDeviceLeft()
{
    Commit& c = m_commit;
    c.retries = 0;
    if (c.deviceFailed) {
        c.stage = Commit::NextDevice;
        return;
    }
    if (c.fromCommitList)
        m_commitStatus[c.current] = CommitConfigured;
    if (!c.followUp || !canDeviceIsGroupModule(c.device.typeId)) {
        c.stage = Commit::NextDevice;
        return;
    }
    if (canDeviceIsGen2GroupModule(c.device.typeId)) {
        m_gen2Ids.append(c.device.newBase);
        m_gen2Extended = c.extended;
        ++m_gen2Index;
        emit sigCGMGen2StatusUpdate(0, 0, uint32_t(m_gen2Index), uint32_t(m_gen2Count));
        c.stage = Commit::EnumerateCells;
    } else {
        c.stage = Commit::AskCellCount;
    }
    // Next stage first: the mode change runs queued events.
    enterConfigMode(qint32(c.extended ? (c.device.newBase | 0x80000000u) : c.device.newBase));
}

// --- cell sorting of the second-generation modules

void canConfig::takeSortingReplies(const CanTunnelFrame& f)
{
    const quint8* d = f.data.data();
    if (f.given < 2 || d[0] > m_sort.sequence || d[1] != module::Sort)
        return;
    const quint32 id = cantunnel::maskId(f.id, m_gen2Extended);
    for (quint32 module : qAsConst(m_gen2Ids)) {
        const quint32 r = cantunnel::maskId(module, m_gen2Extended);
        // A status cut off tells nothing.
        if (id == cantunnel::maskId(r + 1, m_gen2Extended) && f.given >= 4) {
            m_sort.statusReplies.append({r, d[3]});
            return;
        }
        if (id == cantunnel::maskId(r + 2, m_gen2Extended)) {
            m_sort.error = true;
            return;
        }
    }
}

// Every module to sort shares the upper bits of a 29-bit identifier, which
// a module's own filter already passes; 11-bit modules lie apart, and only
// the job's filter passes them all.
bool canConfig::enterSortingConfigMode()
{
    if (m_gen2Ids.isEmpty())
        return true;
    if (m_gen2Extended)
        return enterConfigMode(qint32(m_gen2Ids.first() | 0x80000000u));
    if (m_gen2Ids.size() == 1)
        return enterConfigMode(qint32(m_gen2Ids.first() & 0x7FFu));
    return enterConfigMode(-1);
}

// The user is asked first; every module is then asked to sort (request and
// poll), and the job waits until each has reported itself sorted. A sorting
// that times out asks whether to retry.
quint8 canConfig::processSorting()
{
    Sorting& s = m_sort;
    switch (s.stage) {
    case Sorting::AskUser: {
        if (m_gen2Ids.isEmpty()) {
            qCDebug(lcCanJobs) << "nothing to sort! ";
            return SortOver;
        }
        QVector<quint32> unique;
        for (quint32 id : qAsConst(m_gen2Ids))
            if (!unique.contains(id))
                unique.append(id);
        m_gen2Ids = unique;
        s.sortAnswered = s.retryAnswered = false;
        s.stage = Sorting::AwaitAnswer;
        emit sigCanDeviceSortingRequest(0);
        return SortWaiting;
    }
    case Sorting::AwaitAnswer:
        if (!s.sortAnswered)
            return SortWaiting;
        if (s.sortAnswer) {
            qCDebug(lcCanJobs, "procees with sorting, %u", unsigned(m_gen2Ids.size()));
            restartSorting();
            return SortWaiting;
        }
        qCDebug(lcCanJobs) << "do not sort, user said so!";
        s.repliesEnabled = false;
        s.stage = Sorting::AskUser;
        return SortOver;
    case Sorting::SendRequest:
        if (s.request < m_gen2Ids.size()) {
            const quint32 id = m_gen2Ids.at(s.request);
            qCDebug(lcCanJobs, "sending request to sort for %04X", unsigned(id));
            sendModuleFrame(id, m_gen2Extended, frameBytes({s.sequence, module::Gen2Operation, module::Sort}));
            s.stage = Sorting::SendPoll;
            return SortFrameSent;
        }
        qCDebug(lcCanJobs) << "end of base id list, lets wait for acks";
        s.stage = Sorting::AwaitSorted;
        return SortWaiting;
    case Sorting::SendPoll:
        sendModuleFrame(m_gen2Ids.at(s.request), m_gen2Extended, frameBytes({s.sequence, module::Poll}));
        ++s.request;
        s.stage = Sorting::SendRequest;
        return SortFrameSent;
    case Sorting::AwaitSorted:
        return awaitSorted();
    case Sorting::AwaitRetryAnswer:
        if (!s.retryAnswered)
            return SortWaiting;
        if (s.retryAnswer) {
            qCDebug(lcCanJobs) << "retry sorting";
            restartSorting();
            return SortWaiting;
        }
        qCDebug(lcCanJobs) << "do not retry with sorting;";
        // The cells are not sorted: the commit did not do all it set out to.
        m_commit.anyFailed = true;
        m_commit.sortingUnfinished = true;
        m_gen2Ids.clear();
        s.repliesEnabled = false;
        s.stage = Sorting::AskUser;
        return SortOver;
    }
    s.stage = Sorting::AskUser;
    return SortWaiting;
}

void canConfig::restartSorting()
{
    Sorting& s = m_sort;
    s.request = 0;
    s.finished.clear();
    s.sequence = 0;
    s.repliesEnabled = true;
    s.statusReplies.clear();
    s.error = false;
    s.stage = Sorting::SendRequest;
    emit sigCGMGen2StatusUpdate(1, 0, 0, uint32_t(m_gen2Ids.size()));
    // The unit still filters for the module configured last: it must pass
    // the answers of every module sorted. (Next stage set first: the mode
    // change runs queued events.)
    if (!enterSortingConfigMode())
        qCDebug(lcCanJobs) << "sorting: the unit's filter could not be set";
}

// Sorting progress to the page: 1 while running, 4 when over (done or
// given up).
void canConfig::sortingProgress(uint32_t state)
{
    emit sigCGMGen2StatusUpdate(1, state, uint32_t(m_sort.finished.size()), uint32_t(m_gen2Ids.size()));
}

quint8 canConfig::awaitSorted()
{
    Sorting& s = m_sort;
    if (!s.statusReplies.isEmpty()) {
        m_wait.restart(m_link->nowMs());
        quint8 result = SortWaiting;
        // Each module counts once, however often it reports done.
        for (const auto& reply : qAsConst(s.statusReplies)) {
            if (reply.second == module::kSorted) {
                s.finished.insert(reply.first);
                qCDebug(lcCanJobs, "finished sorting %u of total %u", unsigned(s.finished.size()),
                        unsigned(m_gen2Ids.size()));
            } else {
                qCDebug(lcCanJobs, "sorting status update received %u", unsigned(reply.second));
                result = SortStatusUpdate;
            }
        }
        s.statusReplies.clear();
        if (s.finished.size() >= m_gen2Ids.size()) {
            s.repliesEnabled = false;
            s.stage = Sorting::AskUser;
            sortingProgress(4);
            return SortAllDone;
        }
        sortingProgress(1);
        return result;
    }
    if (s.error) {
        s.error = false;
        qCDebug(lcCanJobs) << "sorting ack error received";
        return SortErrorReply;
    }
    if (stillWaiting(kSortingTicks - 1))
        return SortWaiting;
    m_wait.restart(m_link->nowMs());
    s.stage = Sorting::AwaitRetryAnswer;
    qCDebug(lcCanJobs) << "sorting timeout, not enough ack's received, retry?";
    s.repliesEnabled = false;
    // An answer to an earlier retry question does not answer this one.
    s.retryAnswered = false;
    sortingProgress(4);
    emit sigCanDeviceSortingRequest(1);
    return SortTimedOut;
}

// --- single-module commit

void canConfig::processSingleModuleCommit()
{
    Single& m = m_single;
    switch (m.stage) {
    case Single::Start:
        m.stage = Single::Prepare;
        m.retries = 0;
        m.sequence = kFirstModuleSequence;
        break;
    case Single::Prepare: {
        clearStepStates();
        DeviceSetup& d = m.setup;
        d.step = DeviceSetup::Enter;
        d.retries = 0;
        d.failure = CommitConfigured;
        d.newBase = allocatedId(m.base, m.extended, 8 + 4 * quint32(m.module));
        d.newSecondary = allocatedId(m.base, m.extended, 7);
        d.extended = m.extended;
        d.speed = m.speed;
        m.stage = Single::SetUpModule;
        break;
    }
    case Single::SetUpModule:
        switch (stepDeviceSetup(m.setup)) {
        case SetupEvent::Running:
            break;
        case SetupEvent::StepFailed:
            m.failed = true;
            break;
        case SetupEvent::Left:
            // No module requests on identifiers the module did not take.
            m.stage = m.failed ? Single::Finish : Single::AskCellCount;
            break;
        case SetupEvent::NotEntered:
        case SetupEvent::LeaveRefused:
        case SetupEvent::LeaveUnanswered: // the module never confirmed: not a success
            m.failed = true;
            m.stage = Single::Finish;
            break;
        }
        break;
    case Single::AskCellCount:
        // The cell count written is the caller's, answered or not.
        if (askCellCountTwice(m.setup.newBase, m.sequence, m.extended, m.retries) != StepWaiting)
            m.stage = Single::WriteCellCount;
        break;
    case Single::WriteCellCount:
        sendModuleRequest(m.setup.newBase, m.extended, m.sequence, module::SetCellCount, m.cells);
        m.stage = Single::CommitModule;
        break;
    case Single::CommitModule:
        sendModuleRequest(m.setup.newBase, m.extended, m.sequence, module::Commit, 0x00);
        m.stage = Single::Finish;
        break;
    case Single::Finish: {
        m_singleRunning = false;
        m.stage = Single::Start;
        leaveConfigMode();
        releaseConfigMode();
        hideProgress();
        keepDevicesLeftInMode(false);
        const bool failed = m.failed;
        m.failed = false;
        emit sigCanDeviceOperationStatus(failed ? CanOpFailed : CanOpFinished, CanOpSingleModuleCommit);
        tellIfNotLeft();
        break;
    }
    }
}
