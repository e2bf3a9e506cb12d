#include "CanDeviceJobs.h"

#include "CanDeviceCatalog.h"
#include "CanOperations.h"
#include "ModeTakeBack.h"
#include "canConfig.h"

#include <QCoreApplication>
#include <QMap>
#include <QThread>

// What did work stays; the devices that did not are named after it.
const char* const kCanCommitFailed = "CAN Devices Configuration has failed.\nPlease retry CAN Devices Configuration.";

ConfigModeOwner::Holder CanDeviceJobs::blocker() const
{
    if (m_service && m_service->isBusy())
        return ConfigModeOwner::CanJobs;
    return ConfigModeOwner::heldAgainst(ConfigModeOwner::CanJobs);
}

void CanDeviceJobs::pauseAfterReset(int ms) const
{
    if (m_resetPause)
        m_resetPause(ms);
    else
        QThread::msleep(ulong(ms));
}

// Why a commit of either kind did not start; empty when it did.
static QString commitRefusalText(const canConfig* service, bool extended)
{
    if (!service)
        return QString();
    switch (service->startRefusal()) {
    case canConfig::StartRefusal::IdsDoNotFit: {
        return QStringLiteral("\n\nThe CAN identifiers of the devices do not fit: from the device CAN ID base "
                              "they reach 0x")
               + QString::asprintf("%08llX", static_cast<unsigned long long>(service->commitLastIdNeeded()))
               + QStringLiteral(", past the last identifier 0x")
               + QString::asprintf("%08X", extended ? 0x1FFFFFFFu : 0x7FFu)
               + QStringLiteral(".\nChoose a lower \"Device CAN ID Base:\".");
    }
    case canConfig::StartRefusal::ConfigModeRefused:
        return QStringLiteral("\n\n") + ConfigModeOwner::notEnteredText(QStringLiteral("the devices"));
    case canConfig::StartRefusal::DevicesInMode:
        return QStringLiteral("\n\nNothing was sent to the devices. ") + service->devicesLeftText();
    default: return QString();
    }
}

void CanDeviceJobs::setControlsEnabled(bool on)
{
    setButtons(on);
    m_view->setDragDropEnabled(on);
}

// A commit is offered only for what a discovery has found since the load,
// and never past the cell limit.
bool CanDeviceJobs::commitOffered() const
{
    return m_discoveryDone && m_view->totalCellCount() <= kMaxCells;
}

void CanDeviceJobs::setButtons(bool on)
{
    on = on && m_view->editingAllowed();
    m_view->setDiscoverEnabled(on);
    m_view->setCommitEnabled(on && commitOffered());
}

void CanDeviceJobs::refreshButtons()
{
    const bool jobRuns = (m_service && m_service->isBusy()) || speedAfterSensor >= 0;
    setButtons(!jobRuns);
}

void CanDeviceJobs::operationStatus(int status, int operation)
{
    // No per-module commit while a job holds the bus.
    if (operation <= CanOpSpeedChange && (status == CanOpStarted || status == CanOpFinished || status == CanOpFailed))
        m_view->setModuleCommitButtonsEnabled(status != CanOpStarted);
    if (status == CanOpStarted)
        operationStarted(operation);
    else if (status == CanOpFinished)
        operationFinished(operation);
    else if (status == CanOpFailed)
        operationFailed(operation);
}

void CanDeviceJobs::operationStarted(int operation)
{
    switch (operation) {
    case CanOpDiscovery:
        m_view->setBusyCursor(true);
        if (m_service)
            m_service->showDiscoveryProgress();
        m_view->clearListedDevices();
        setControlsEnabled(false);
        break;
    case CanOpCommit:
    case CanOpFirmwareUpdate: setControlsEnabled(false); break;
    case CanOpSingleModuleCommit: setButtons(false); break;
    case CanOpSpeedChange:
        m_view->setBusyCursor(true);
        setControlsEnabled(false);
        break;
    default: break;
    }
}

void CanDeviceJobs::operationFinished(int operation)
{
    switch (operation) {
    case CanOpDiscovery:
        if (m_service)
            m_service->hideProgress();
        setButtons(true);
        showDiscovered();
        m_view->setDragDropEnabled(true);
        m_view->setBusyCursor(false);
        // Devices found in their configuration mode: said, with when they
        // are taken out of it.
        if (m_service && !m_service->devicesLeftText().isEmpty())
            showOutcome(m_service->devicesLeftText(), true);
        break;
    case CanOpCommit:
        m_view->endGen2Progress();
        finishCommit(false);
        m_view->setDragDropEnabled(true);
        m_view->setBusyCursor(false);
        break;
    case CanOpSingleModuleCommit:
        m_view->setBusyCursor(false);
        showOutcome(QStringLiteral("CGM configuration finished.\n"), false);
        setButtons(true);
        break;
    case CanOpFirmwareUpdate: setControlsEnabled(true); break;
    case CanOpSpeedChange:
        speedBeforeChange = -1;
        setControlsEnabled(true);
        m_view->resetUnit();
        pauseAfterReset(1000);
        m_view->reconnect();
        m_view->setBusyCursor(false);
        break;
    case CanOpSensorDiscovery: m_view->setBusyCursor(false); break;
    case CanOpSensorConfig:
        m_view->setBusyCursor(false);
        // The sensor has the new speed: the devices follow.
        if (speedAfterSensor >= 0) {
            const int code = speedAfterSensor;
            speedAfterSensor = -1;
            startDeviceSpeedChange(quint8(code), true);
        }
        break;
    default: break;
    }
}

// A CAN job of a link session that ended, or during which the unit started
// again: one box says so, and the controls are as the link leaves them (the
// tab empties with the link, and comes back with the next unit's reading).
bool CanDeviceJobs::operationEndedWithSession(int operation)
{
    const char* failed = nullptr;
    switch (operation) {
    case CanOpDiscovery: failed = "CAN Devices Discovery has failed."; break;
    case CanOpCommit: failed = "CAN Devices Configuration has failed."; break;
    case CanOpSingleModuleCommit: failed = "CGM Configuration has failed."; break;
    case CanOpSpeedChange: failed = "CAN speed change has failed."; break;
    default: return false;
    }
    if (!m_service || !m_service->endedWithSession())
        return false;
    m_view->setBusyCursor(false);
    m_service->hideProgress();
    m_view->endGen2Progress();
    const CanJobSession::End end = m_service->jobEnd();
    // One box: the job and why it ended, how far it had come, which speed
    // each side holds, and what was left in which mode until when.
    QStringList lines{QString::fromLatin1(failed), CanJobSession::endText(end, QStringLiteral("the devices")),
                      m_service->jobProgressText()};
    // The unit holds the new speed: it is the unit's to tell when it answers
    // again, nothing is written back into it.
    if (operation == CanOpSpeedChange)
        lines << speedSidesText(end);
    speedBeforeChange = -1;
    if (m_view->isLinked())
        setControlsEnabled(true);
    lines << m_service->modeLeftText() << m_service->devicesLeftText();
    // A retry needs a unit that answers.
    lines << (end == CanJobSession::UnitRestarted ? QStringLiteral("Please retry.")
                                                  : QStringLiteral("Connect the BMS again and retry."));
    lines.removeAll(QString());
    m_view->showBox(lines.join(QLatin1Char('\n')), true);
    return true;
}

QString CanDeviceJobs::speedSidesText(CanJobSession::End end) const
{
    const int code = m_service->speedChangeCode();
    const QString unit = ModeTakeBack::serialText(m_service->jobUnit());
    QString text = QStringLiteral("The BMS SN %1 keeps the new CAN1 speed %2, which it runs at %3")
                       .arg(unit, m_view->canSpeedText(code),
                            end == CanJobSession::UnitRestarted ? QStringLiteral("since it started again")
                                                                : QStringLiteral("from its next start"));
    const QString old = speedBeforeChange >= 0 ? m_view->canSpeedText(speedBeforeChange) : QString();
    const QList<quint32> sentTo = m_service->speedSentTo();
    if (sentTo.isEmpty()) {
        text += QStringLiteral("; no CAN device was sent it")
                + (old.isEmpty() ? QStringLiteral(".") : QStringLiteral(": they keep %1.").arg(old));
        if (!old.isEmpty())
            text += QStringLiteral(" Once the BMS answers again, set its CAN1 speed back to %1, or to %2 again to "
                                   "move the devices.")
                        .arg(old, m_view->canSpeedText(code));
        return text;
    }
    QStringList serials;
    for (quint32 serial : sentTo)
        serials << QString::number(serial);
    return text
           + QStringLiteral(". It was sent to the CAN devices SN %1 in their configuration mode: any of them that "
                            "took it runs at it")
                 .arg(serials.join(QStringLiteral(", SN ")))
           + (old.isEmpty() ? QString() : QStringLiteral("; the other devices keep %1").arg(old))
           + QStringLiteral(". Once the BMS answers again, set its CAN1 speed again to bring them together.");
}

QString CanDeviceJobs::failedSpeedText() const
{
    QStringList lines{QStringLiteral("CAN speed change has failed.")};
    const QList<quint32> sentTo = m_service ? m_service->speedSentTo() : QList<quint32>();
    if (sentTo.isEmpty() || !m_service->speedMayBeHeld()) {
        lines << QStringLiteral("The devices keep their CAN speed, and so does the control unit.");
    } else {
        // One that confirmed it, or gave no answer, may have taken it.
        QStringList serials;
        for (quint32 serial : sentTo)
            serials << QString::number(serial);
        lines << QStringLiteral("The control unit goes back to the CAN speed it had. The new speed was sent to the "
                                "CAN devices SN %1 in their configuration mode, and not every one took it: any that "
                                "did runs at it until the CAN1 speed is set again.")
                     .arg(serials.join(QStringLiteral(", SN ")));
    }
    if (m_service && m_service->startRefusal() == canConfig::StartRefusal::DevicesInMode)
        lines << m_service->devicesLeftText();
    else if (m_service)
        lines << m_service->speedDevicesText();
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

void CanDeviceJobs::operationFailed(int operation)
{
    if (operationEndedWithSession(operation))
        return;
    // A speed change that did not happen: the controls come back, the unit
    // returns to the speed before the change, and the user is told why.
    auto abandonSpeedChange = [this](const QString& text) {
        m_view->setBusyCursor(false);
        setControlsEnabled(true);
        if (speedBeforeChange >= 0)
            m_view->putCanSpeedBack(speedBeforeChange);
        speedBeforeChange = -1;
        showOutcome(text, true);
    };
    switch (operation) {
    case CanOpDiscovery:
        if (m_service)
            m_service->hideProgress();
        showOutcome(QStringLiteral("CAN Devices Discovery has failed.\nPlease retry CAN Devices Discovery."), true);
        setControlsEnabled(true);
        m_view->setBusyCursor(false);
        break;
    case CanOpCommit:
        m_view->setBusyCursor(false);
        m_view->endGen2Progress();
        if (m_service && m_service->commitResultsValid())
            finishCommit(true);
        else
            showOutcome(QString::fromLatin1(kCanCommitFailed) + commitRefusalText(m_service, m_view->extendedIds()),
                        true);
        setControlsEnabled(true);
        break;
    case CanOpSingleModuleCommit: {
        m_view->setBusyCursor(false);
        QString why = commitRefusalText(m_service, m_view->extendedIds());
        // The module may be left in its configuration mode: said with what
        // becomes of it.
        if (why.isEmpty() && m_service && !m_service->devicesLeftText().isEmpty())
            why = QLatin1Char('\n') + m_service->devicesLeftText();
        showOutcome(QStringLiteral("CGM Configuration has failed.\nPlease retry.") + why, true);
        setButtons(true);
        break;
    }
    case CanOpFirmwareUpdate:
        m_view->setBusyCursor(false);
        setControlsEnabled(true);
        break;
    case CanOpSensorConfig:
        // The sensor keeps its speed: so do the devices and the unit.
        if (speedAfterSensor >= 0) {
            speedAfterSensor = -1;
            m_view->setModuleCommitButtonsEnabled(true);
            // Ended with its link session (the sensor's service said so): the
            // speed is the unit's to tell when it answers again, and nothing
            // is written back into whichever unit answers next.
            if (m_view->sensorJobSessionEnded()) {
                speedBeforeChange = -1;
                m_view->setBusyCursor(false);
                setControlsEnabled(true);
                break;
            }
            abandonSpeedChange(QStringLiteral("The current sensor did not take the new CAN speed.\nThe CAN1 "
                                              "speed is not changed."));
        }
        break;
    case CanOpSpeedChange:
        // The devices did not take the new speed: the unit goes back to
        // theirs rather than lose them at its next start.
        abandonSpeedChange(failedSpeedText());
        break;
    default: break;
    }
}

static QString commitFailureText(quint8 status)
{
    switch (status) {
    case CommitEnterFailed: return QStringLiteral("did not enter its configuration mode");
    case CommitBaseIdFailed: return QStringLiteral("did not take its CAN identifier");
    case CommitSecondaryIdFailed: return QStringLiteral("did not take its second CAN identifier");
    case CommitSpeedFailed: return QStringLiteral("did not take the CAN speed");
    case CommitLeaveRefused: return QStringLiteral("did not leave its configuration mode");
    case CommitNotFound:
        return QStringLiteral("was not found on the CAN bus by the last discovery: it was not called (check its "
                              "cable, then \"Discover Devices\"; or take it off its string)");
    default: return QStringLiteral("did not answer");
    }
}

// The cell of a serial: the lowest position in the highest string that
// holds it, as the table finds it.
static bool findPlaced(const QVector<CanModulePlace>& placed, quint32 serial, CanModulePlace* at)
{
    bool found = false;
    for (const CanModulePlace& c : placed)
        if (c.serial == serial && (!found || c.string > at->string)) {
            *at = c;
            found = true;
        }
    return found;
}

// Reads each device's result: the group modules that took their
// configuration get their records and table cells, the others are marked
// failed and named.
CanDeviceJobs::CommitTally CanDeviceJobs::recordCommittedDevices()
{
    CommitTally tally;
    if (!m_service)
        return tally;
    const int n = m_service->commitDeviceCount();
    const unsigned records = unsigned(m_view->moduleRecordCount());
    const canConfig::CommitStop& stop = m_service->commitStop();
    // Devices the commit stopped before were not asked: one line says so.
    const int unhandled = stop.stopped ? stop.firstUnhandled : n;
    // The current sensors come first in the list: every entry is read, up
    // to the module records.
    for (int i = 0; i < n && i < 256 && tally.placed < records; ++i) {
        quint8 st = 0, cells = 0;
        quint32 serial = 0;
        quint16 type = 0, canId = 0;
        if (!m_service->commitDeviceResult(quint8(i), st, serial, type, cells, canId))
            continue;
        // A module of the unit's stored mapping that no discovery found has
        // no type: the commit could not reach it.
        const bool unfound = type == 0;
        if (unfound)
            tally.failures << QStringLiteral("Module SN: %1 was not found on the CAN bus").arg(serial);
        else if (st != CommitConfigured && i < unhandled)
            tally.failures << canDevicePartNumber(type) + QStringLiteral(" SN: %1 ").arg(serial)
                                  + commitFailureText(st);
        const quint16 moduleId = quint16((int(canId) - 8) / 4 + 1);
        CanModulePlace at;
        if (!(canDeviceIsGroupModule(type) || unfound) || !findPlaced(m_view->placedModules(), serial, &at))
            continue;
        ++tally.placed;
        // A module that did not take its configuration gets no record and
        // adds no cells: what it has is not known. Its cell and its string's
        // header say so (its bus id is not known either: it keeps the one
        // shown).
        if (st != CommitConfigured || unfound) {
            m_view->placeModule({type, serial, at.string, at.position, 0, at.id}, CanCell::Failed);
            continue;
        }
        m_view->writeModuleRecord(int(tally.written), serial, at.string, cells);
        tally.cells = quint16(tally.cells + cells);
        m_view->placeModule({type, serial, at.string, at.position, cells, moduleId}, CanCell::Confirmed);
        ++tally.written;
    }
    for (const canConfig::UnassignedFailure& f : m_service->unassignedFailures())
        tally.failures << canDevicePartNumber(f.typeId) + QStringLiteral(" SN: %1 ").arg(f.serial)
                              + commitFailureText(f.status);
    if (stop.stopped && stop.unassigned)
        tally.failures << canDevicePartNumber(stop.typeId) + QStringLiteral(" SN: %1 ").arg(stop.serial)
                              + commitFailureText(stop.status);
    if (stop.stopped && stop.othersLeft)
        tally.failures << QStringLiteral("The remaining devices were not configured.");
    return tally;
}

// The unit's mapping holds the modules that took their configuration, and
// the pack's cell count is theirs; when none did, the unit keeps the mapping
// it had (nothing empty is written).
void CanDeviceJobs::storeCommittedMapping(const CommitTally& tally, bool failed)
{
    const bool writeMapping = tally.written > 0;
    if (writeMapping)
        m_view->setModuleCount(tally.written);
    const bool tooMany = tally.cells > kMaxCells;
    // The table has already said so when it holds that total itself.
    if (!failed && tooMany && tally.cells != quint16(m_view->totalCellCount())) {
        m_view->showBox(
            QString::asprintf("Total cell count %u is greater that maximum supported number", unsigned(tally.cells)),
            false);
    }
    // The pack's size follows the committed mapping, not past the limit.
    if (!tooMany && writeMapping)
        m_view->writePackSize(tally.cells);
}

// --- the user's actions

static QString tr(const char* text)
{
    return QCoreApplication::translate("ConfigPage", text);
}

// The IVT-S sensor's own code for each of our speed codes; 0: it cannot.
static constexpr int kIvtSpeeds[] = {2, 0, 4, 8, 0, 0};

// A commit without a module on the strings would write an empty pack.
static const char* const kNothingMapped = "No CAN Group Module is placed on the strings.\nPlace the modules, then "
                                          "commit the configuration.";

bool CanDeviceJobs::refuseWhileRunning()
{
    const ConfigModeOwner::Holder holder = blocker();
    if (holder != ConfigModeOwner::Nobody) {
        m_view->showBox(ConfigModeOwner::refusalText(holder), false);
        return true;
    }
    const QString runnerBusy = m_service ? m_service->runnerBusyText() : QString();
    if (runnerBusy.isEmpty())
        return false;
    m_view->showBox(runnerBusy, false);
    return true;
}

bool CanDeviceJobs::actionAllowed()
{
    const SessionMark asked = m_view->markSession();
    return !m_view->chargingWarned() && m_view->confirmConfigMode() && m_view->answerHolds(asked);
}

// A device commit gives the devices the speed the unit itself runs its
// CAN1 bus at, as last read from or written to it, never a guessed one. The
// box may show an edit not yet sent.
bool CanDeviceJobs::commitMayStart(quint8* speedCode, const std::function<bool()>& mappingRefused)
{
    if (refuseWhileRunning() || (mappingRefused && mappingRefused()))
        return false;
    if (!m_view->unitCanSpeed(speedCode)) {
        m_view->showBox(QStringLiteral("The CAN1 speed of the control unit is not known.\nLoad the configuration "
                                       "from the unit, then commit again."),
                        false);
        return false;
    }
    if (!actionAllowed() || (mappingRefused && mappingRefused()))
        return false;
    m_view->setBusyCursor(true);
    return true;
}

// A commit's start: the controls wait for its report; one that did not
// start gives them back and names a job that took the bus meanwhile.
void CanDeviceJobs::followCommitStart(bool started)
{
    setButtons(false);
    if (started)
        return;
    m_view->setBusyCursor(false);
    setButtons(true);
    refuseWhileRunning();
}

void CanDeviceJobs::discover()
{
    if (!m_service)
        return;
    if (refuseWhileRunning() || !actionAllowed())
        return;
    m_view->setBusyCursor(true);
    const bool commitWasEnabled = m_view->commitEnabled();
    setButtons(false);
    if (!m_service->startDiscovery(m_view->legacyDiscovery())) {
        // Nothing started: what the last discovery found stays, and so do
        // the controls. A job that took the bus meanwhile is named.
        m_view->setBusyCursor(false);
        m_view->setDiscoverEnabled(true);
        m_view->setCommitEnabled(commitWasEnabled);
        refuseWhileRunning();
        return;
    }
    m_view->clearListedDevices();
    m_view->setAllCellsUnconfirmed();
    sensorSerials.clear();
}

bool CanDeviceJobs::refuseMapping()
{
    const QVector<CanModulePlace> placed = m_view->placedModules();
    if (placed.isEmpty()) {
        m_view->showBox(QString::fromLatin1(kNothingMapped), false);
        return true;
    }
    // A module sits on one string: the unit's mapping would name it twice,
    // and the module would take the second place's identifiers.
    quint32 twice = 0;
    int string = -1;
    if (m_view->placedTwice(&twice, &string)) {
        const QString where = string < 0 ? QStringLiteral("on more than one string")
                                         : QStringLiteral("more than once on string %1").arg(string);
        m_view->showBox(QStringLiteral("CAN Group Module SN: %1 is placed %2.\nTake it off all but one, then commit "
                                       "the configuration.")
                            .arg(twice)
                            .arg(where),
                        false);
        return true;
    }
    return false;
}

void CanDeviceJobs::commit()
{
    if (!m_service)
        return;
    // Asked again after the questions: a load ending meanwhile empties the
    // table.
    quint8 speed = 0;
    if (!commitMayStart(&speed, [this] { return refuseMapping(); }))
        return;
    m_service->clearCommitLists();
    for (quint32 serial : qAsConst(sensorSerials))
        m_service->addCommitDevice(kCanCurrentSensorType, serial);
    for (const CanModulePlace& c : m_view->placedModules()) {
        // A module of the stored mapping no discovery named (no type) is
        // told apart by the commit's end.
        m_service->addCommitDevice(c.type, c.serial,
                                   c.type == 0 || m_service->foundByLastDiscovery(c.type, c.serial));
    }
    // Only what the discovery found on the bus: a module taken off the
    // strings that has left the bus would only be called in vain.
    for (const CanListedDevice& d : m_view->listedDevices())
        if (m_service->foundByLastDiscovery(d.type, d.serial))
            m_service->addUnassignedDevice(d.type, d.serial);
    followCommitStart(m_service->startCommit(m_view->deviceBaseId(), m_view->extendedIds(), speed));
}

void CanDeviceJobs::commitModule(int index)
{
    if (index < 0 || index >= m_view->moduleRecordCount())
        return;
    quint8 speed = 0;
    if (!m_service || !commitMayStart(&speed))
        return;
    quint16 type = 0;
    quint32 serial = 0;
    quint8 cells = 0;
    // What the row shows: the user's typing counts before it is written.
    m_view->moduleRow(index, &type, &serial, &cells);
    // The record keeps the low 16 bits: a placed module with those bits
    // gives its whole serial.
    for (const CanModulePlace& c : m_view->placedModules())
        if (c.type != 0 && (c.serial & 0xFFFFu) == serial)
            serial = c.serial;
    followCommitStart(m_service->startSingleModuleCommit(quint8(index), type, serial, cells, m_view->deviceBaseId(),
                                                         m_view->extendedIds(), speed));
}

void CanDeviceJobs::sortingRequest(quint8 request)
{
    if (!m_service)
        return;
    if (request > 1) {
        m_service->setSortingAnswer(2, false);
        return;
    }
    // The enumeration is over: its window does not stay under the question.
    m_view->endGen2Progress();
    const int answer = m_view->askSorting(request);
    if (answer == 1)
        m_service->setSortingAnswer(request, true);
    else if (answer == 0)
        m_service->setSortingAnswer(request, false);
    else
        m_service->setSortingAnswer(2, false);
}

void CanDeviceJobs::gen2Status(quint32 operation, quint32 stage, quint32 done, quint32 total)
{
    const int percent = total ? int(done * 100u / total) : 0;
    if (operation == 0 || operation == 1) {
        const QString label = operation == 0 ? tr("Enumerating cells") : tr("Sorting cells");
        const quint32 lastStage = operation == 0 ? 1 : 3;
        if (stage == 0) {
            // An enumeration starts per module: the modules before it are done.
            m_view->showGen2Progress(label, operation == 0 && done > 0 && total ? int((done - 1) * 100u / total) : 0,
                                     true);
        } else if (stage <= lastStage) {
            m_view->showGen2Progress(label, percent, false);
        } else {
            m_view->showGen2Progress(label, 100, false);
            m_view->endGen2Progress();
        }
    } else if (m_service) {
        m_service->cancelGen2Operation(quint8(operation));
    }
}

bool CanDeviceJobs::findMapped(quint32 serial, int* string, int* position) const
{
    const QVector<CanModulePlace> placed = m_view->placedModules();
    CanModulePlace at;
    if (!findPlaced(placed, serial, &at)) {
        // A module read back from the unit's mapping carries only the low 16
        // bits of its serial and no type: the highest string first.
        bool found = false;
        for (const CanModulePlace& c : placed)
            if (c.type == 0 && c.serial == (serial & 0xFFFFu) && (!found || c.string > at.string)) {
                at = c;
                found = true;
            }
        if (!found)
            return false;
    }
    *string = at.string;
    *position = at.position;
    return true;
}

// The module id a device's CAN base identifier gives (four identifiers for
// each device, after the first eight).
static quint16 canModuleId(quint32 base)
{
    return quint16(((base - 8u) >> 2) + 1u);
}

namespace {
struct DiscoveredCanDevice
{
    quint16 type = 0;
    quint32 serial = 0;
    quint32 base = 0;
    quint8 cells = 0;
};
} // namespace

// What the last discovery found, in its order.
static QVector<DiscoveredCanDevice> discoveredCanDevices(canConfig* service)
{
    QVector<DiscoveredCanDevice> found;
    for (int i = 0; i < service->discoverListSize() && i < 256; ++i) {
        DiscoveredCanDevice d;
        quint32 version = 0;
        if (!service->discoverListEntry(quint8(i), d.type, d.serial, version, d.base, d.cells))
            break;
        found.append(d);
    }
    return found;
}

// Group modules the last discovery found answering on one CAN identifier:
// the unit cannot tell their cells apart, and neither is confirmed. Both
// are marked, one box names them, and the commit that gives each its own
// identifier is offered.
void CanDeviceJobs::markModulesSharingAnId()
{
    QMap<quint32, QVector<QPair<quint16, quint32>>> byId;
    for (const DiscoveredCanDevice& d : discoveredCanDevices(m_service))
        if (canDeviceIsGroupModule(d.type))
            byId[d.base].append({d.type, d.serial});
    QStringList lines;
    for (auto it = byId.cbegin(); it != byId.cend(); ++it) {
        if (it.value().size() < 2)
            continue;
        QStringList names;
        for (const auto& m : it.value()) {
            names << canDevicePartNumber(m.first) + QStringLiteral(" SN %1").arg(m.second);
            int s = 0, p = 0;
            if (findMapped(m.second, &s, &p))
                m_view->setCellState(s, p, CanCell::Failed);
            else
                m_view->markListedFailed(m.second);
        }
        lines << QStringLiteral("The CAN Group Modules %1 answer on one CAN ID (%2): the BMS cannot tell them apart.")
                     .arg(names.join(QStringLiteral(" and ")))
                     .arg(canModuleId(it.key()));
    }
    if (lines.isEmpty())
        return;
    m_view->showCommitHint(CanDevicesView::CommitHint::SharedIds);
    m_view->showBox(lines.join(QLatin1Char('\n'))
                        + QStringLiteral("\nPlace the modules on their strings and press \"Commit Configuration\": "
                                         "it gives each module its own CAN ID."),
                    true);
}

void CanDeviceJobs::showDiscovered()
{
    if (!m_service)
        return;
    m_view->clearListedDevices();
    m_discoveryDone = true;
    for (const DiscoveredCanDevice& d : discoveredCanDevices(m_service)) {
        const quint16 moduleId = canModuleId(d.base);
        if (canDeviceIsGroupModule(d.type)) {
            int s = 0, p = 0;
            if (findMapped(d.serial, &s, &p))
                m_view->placeModule({d.type, d.serial, s, p, d.cells, moduleId},
                                    d.cells != 0 ? CanCell::Confirmed : CanCell::Unconfirmed);
            else
                m_view->addListedDevice(d.type, d.serial, d.cells, moduleId);
        } else {
            if (d.type == kCanCurrentSensorType)
                sensorSerials << d.serial;
            m_view->addListedDevice(d.type, d.serial, 255, moduleId);
        }
    }
    // The discovery is done now: the commit follows the table.
    setButtons(true);
    markModulesSharingAnId();
}

// The CAN ids the devices use from the base on (the module ids follow
// the base, four for each device).
static QString usedAddressText(quint16 base, bool extended, quint8 devices)
{
    quint32 first = 0, last = 0;
    if (extended) {
        first = quint32(base) * 0x10000u + 1u;
        last = quint32(base) * 0x10000u + 4u * devices + 7u;
    } else {
        first = (quint32(base) + 1u) & 0x7FFu;
        last = (quint32(base) + 4u * devices + 7u) & 0x7FFu;
    }
    return QStringLiteral("Internal CAN devices configuration finished.\nUsed CAN Address range is from 0x")
           + QString::asprintf("%08X", first) + QStringLiteral("\nup to 0x") + QString::asprintf("%08X", last)
           + QStringLiteral(". If those addresses are conflicting,\nthen choose different base ID and reconfigure "
                            "CAN Devices");
}

void CanDeviceJobs::finishCommit(bool failed)
{
    if (!m_service)
        return;
    CommitTally tally = recordCommittedDevices();
    if (m_service->sortingUnfinished())
        tally.failures << QStringLiteral("Sorting of cells failed: the cells are not sorted.");
    // A device named as not configured is a failure, whatever the job said.
    failed = failed || !tally.failures.isEmpty();
    storeCommittedMapping(tally, failed);
    // Done once the unit holds the mapping: a value it kept is a failure.
    const QString notStored = m_view->awaitMappingStored();
    if (!notStored.isEmpty()) {
        tally.failures << notStored;
        failed = true;
    }
    const quint8 devices = quint8(tally.placed + unsigned(m_service->unassignedDeviceCount()));
    QString text = usedAddressText(m_view->deviceBaseId(), m_view->extendedIds(), devices);
    // What did work is kept above; the box says which devices did not.
    // Devices the commit could not take out of their mode are named with
    // what becomes of them.
    const QString devicesLeft = m_service->devicesLeftText();
    if (!devicesLeft.isEmpty())
        tally.failures << devicesLeft;
    failed = failed || !devicesLeft.isEmpty();
    if (failed)
        text = QString::fromLatin1(kCanCommitFailed)
               + (tally.failures.isEmpty() ? QString()
                                           : QStringLiteral("\n\n") + tally.failures.join(QLatin1Char('\n')));
    showOutcome(text, failed);
    setButtons(true);
    m_view->showCommitHint(CanDevicesView::CommitHint::Reconfigure);
}

void CanDeviceJobs::showOutcome(const QString& text, bool failure)
{
    const QString notLeft = m_service ? m_service->takeNotLeftText() : QString();
    if (notLeft.isEmpty())
        m_view->showBox(text, failure);
    else
        m_view->showBox(text + QStringLiteral("\n\n") + notLeft, true);
}

void CanDeviceJobs::mappingChanged()
{
    const int total = m_view->totalCellCount();
    if (total > kMaxCells) {
        m_view->setCommitEnabled(false);
        m_view->showCommitHint(CanDevicesView::CommitHint::TooManyCells);
        m_view->showBox(QString::asprintf("Total cell count %u is greater that maximum supported number!",
                                          unsigned(quint16(total))),
                        false);
    } else if (m_discoveryDone) {
        m_view->setCommitEnabled(m_view->editingAllowed());
        m_view->showCommitHint(CanDevicesView::CommitHint::Changed);
    } else {
        m_view->setCommitEnabled(false);
        m_view->showCommitHint(CanDevicesView::CommitHint::DiscoverFirst);
    }
}

// The devices, sensors and discovery of one unit never reach another's
// commit.
void CanDeviceJobs::clearFound()
{
    m_discoveryDone = false;
    sensorSerials.clear();
    setButtons(false);
    m_view->clearTables();
}

// --- the CAN1 speed change

void CanDeviceJobs::changeSpeed(quint8 speedCode)
{
    if (speedWarningOpen)
        return;
    const SessionMark asked = m_view->markSession();
    const int previous = m_view->previousCanSpeed();
    // The new speed is already in the unit: while another job holds the bus
    // (or the unit's configuration mode) the devices and the sensor cannot
    // follow, so the unit goes back to theirs.
    const ConfigModeOwner::Holder holder = blocker();
    const QString runnerBusy = m_service ? m_service->runnerBusyText() : QString();
    if (holder != ConfigModeOwner::Nobody || !runnerBusy.isEmpty()) {
        m_view->putCanSpeedBack(previous);
        m_view->showBox((holder != ConfigModeOwner::Nobody
                             ? ConfigModeOwner::holderName(holder) + QStringLiteral(" is running.")
                             : runnerBusy)
                            + QStringLiteral("\nThe CAN1 speed is not changed."),
                        false);
        return;
    }
    const bool ivt = m_view->ivtSensorChosen();
    const bool ivtRefuses = ivt && (speedCode >= 6 || kIvtSpeeds[speedCode] == 0);
    speedWarningOpen = true;
    const bool confirmed = m_view->confirmSpeedChange(ivtRefuses, previous);
    speedWarningOpen = false;
    if (ivtRefuses || !confirmed) {
        // Refused or cancelled: the devices stay at their speed, and so
        // does the unit.
        m_view->putCanSpeedBack(previous);
        return;
    }
    // The edit went with its link session: the next unit's devices stay.
    if (!m_view->answerHolds(asked) || !m_service)
        return;
    // The devices follow the unit: moved to a speed it did not store, they
    // would be lost to it after the reset.
    if (!m_view->unitStoredCanSpeed(speedCode, asked)) {
        m_view->showBox(tr("The BMS did not store the new CAN1 speed: the CAN devices keep theirs."), true);
        return;
    }
    speedBeforeChange = previous;
    // The current sensor first: it is stopped and given its code of the new
    // speed; the devices follow when its job has ended (one job on the bus
    // at a time). A sensor never discovered starts nothing.
    if (ivt && sensorTakesSpeedFirst(speedCode, previous))
        return;
    startDeviceSpeedChange(speedCode);
}

bool CanDeviceJobs::sensorTakesSpeedFirst(quint8 speedCode, int previous)
{
    if (!m_view->sensorKnown())
        return false;
    if (m_view->startSensorSpeed(quint8(kIvtSpeeds[speedCode]))) {
        speedAfterSensor = speedCode;
        m_view->setBusyCursor(true);
        setButtons(false);
        m_view->setModuleCommitButtonsEnabled(false);
        return true;
    }
    // Not started (the unit refused its configuration mode): the devices
    // moved without the sensor would lose it.
    m_view->putCanSpeedBack(previous);
    speedBeforeChange = -1;
    m_view->showBox(QStringLiteral("The current sensor did not take the new CAN speed.\nThe CAN1 speed is not "
                                   "changed."),
                    true);
    return true;
}

void CanDeviceJobs::startDeviceSpeedChange(quint8 speedCode, bool sensorMoved)
{
    if (!m_service)
        return;
    // A failure to start has already been reported (and undone) through
    // the status; a refusal (a job started meanwhile) has no status.
    if (!m_service->startSpeedChange(speedCode) && speedBeforeChange >= 0) {
        const int previous = speedBeforeChange;
        m_view->putCanSpeedBack(previous);
        speedBeforeChange = -1;
        m_view->setBusyCursor(false);
        setButtons(true);
        m_view->setModuleCommitButtonsEnabled(true);
        const QString runnerBusy = m_service->runnerBusyText();
        QString text = (blocker() == ConfigModeOwner::Nobody && !runnerBusy.isEmpty()
                            ? runnerBusy
                            : ConfigModeOwner::holderName(blocker()) + QStringLiteral(" is running."))
                       + QStringLiteral("\nThe CAN1 speed is not changed.");
        // The sensor cannot be moved back while the bus is taken: say where
        // it is, so that the next change brings everything together.
        if (sensorMoved)
            text += QStringLiteral("\nThe current sensor already uses the new speed: set the CAN1 speed again "
                                   "when the other operation has ended.");
        m_view->showBox(text, false);
    }
}
