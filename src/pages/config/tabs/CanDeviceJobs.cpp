#include "CanDeviceJobs.h"

#include "CanDeviceCatalog.h"
#include "CanOperations.h"
#include "ModeTakeBack.h"
#include "ModuleMappingTables.h"
#include "canConfig.h"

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

// The buttons and the tables' drag and drop together.
void CanDeviceJobs::setControlsEnabled(bool on)
{
    m_view->setButtonsEnabled(on);
    m_view->setDragDropEnabled(on);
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
        m_view->clearFoundDevices();
        setControlsEnabled(false);
        break;
    case CanOpCommit:
    case CanOpFirmwareUpdate: setControlsEnabled(false); break;
    case CanOpSingleModuleCommit: m_view->setButtonsEnabled(false); break;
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
        m_view->setButtonsEnabled(true);
        m_view->showDiscoveredDevices();
        m_view->setDragDropEnabled(true);
        m_view->setBusyCursor(false);
        // Devices found in their configuration mode: said, with when they
        // are taken out of it.
        if (m_service && !m_service->devicesLeftText().isEmpty())
            m_view->showBox(m_service->devicesLeftText(), true);
        break;
    case CanOpCommit:
        m_view->endGen2Progress();
        m_view->finishCommit(false);
        m_view->setDragDropEnabled(true);
        m_view->setBusyCursor(false);
        break;
    case CanOpSingleModuleCommit:
        m_view->setBusyCursor(false);
        m_view->finishSingleModuleCommit();
        break;
    case CanOpFirmwareUpdate: setControlsEnabled(true); break;
    case CanOpSpeedChange:
        speedBeforeChange = -1;
        setControlsEnabled(true);
        m_view->resetUnitAndReconnect();
        m_view->setBusyCursor(false);
        break;
    case CanOpSensorDiscovery: m_view->setBusyCursor(false); break;
    case CanOpSensorConfig:
        m_view->setBusyCursor(false);
        // The sensor has the new speed: the devices follow.
        if (speedAfterSensor >= 0) {
            const int code = speedAfterSensor;
            speedAfterSensor = -1;
            m_view->startDeviceSpeedChange(quint8(code), true);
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
        m_view->showBox(text, true);
    };
    switch (operation) {
    case CanOpDiscovery:
        if (m_service)
            m_service->hideProgress();
        m_view->showBox(QStringLiteral("CAN Devices Discovery has failed.\nPlease retry CAN Devices Discovery."),
                        true);
        setControlsEnabled(true);
        m_view->setBusyCursor(false);
        break;
    case CanOpCommit:
        m_view->setBusyCursor(false);
        m_view->endGen2Progress();
        if (m_service && m_service->commitResultsValid())
            m_view->finishCommit(true);
        else
            m_view->showBox(QString::fromLatin1(kCanCommitFailed)
                                + commitRefusalText(m_service, m_view->extendedIds()),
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
        m_view->showBox(QStringLiteral("CGM Configuration has failed.\nPlease retry.") + why, true);
        m_view->setButtonsEnabled(true);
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

// Reads each device's result: the group modules that took their
// configuration get their records and table cells, the others are marked
// failed and named.
CanDeviceJobs::CommitTally CanDeviceJobs::recordCommittedDevices()
{
    CommitTally tally;
    ConfiguredTable* table = m_view->configuredTable();
    if (!m_service || !table)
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
        quint8 s = 0, p = 0;
        if (!(canDeviceIsGroupModule(type) || unfound) || !table->findDevice(serial, &s, &p, nullptr))
            continue;
        ++tally.placed;
        // A module that did not take its configuration gets no record and
        // adds no cells: what it has is not known. Its cell and its string's
        // header say so (its bus id is not known either: it keeps the one
        // shown).
        if (st != CommitConfigured || unfound) {
            table->placeDeviceAt(type, serial, s, p, CellFailed, 0, table->cell(s, p).id);
            continue;
        }
        m_view->writeModuleRecord(int(tally.written), serial, s, cells);
        tally.cells = quint16(tally.cells + cells);
        table->placeDeviceAt(type, serial, s, p, CellConfirmed, cells, moduleId);
        ++tally.written;
    }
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
    ConfiguredTable* table = m_view->configuredTable();
    if (!failed && tooMany && table && tally.cells != quint16(table->totalCellCount())) {
        m_view->showBox(
            QString::asprintf("Total cell count %u is greater that maximum supported number", unsigned(tally.cells)),
            false);
    }
    // The pack's size follows the committed mapping, not past the limit.
    if (!tooMany && writeMapping)
        m_view->writePackSize(tally.cells);
}
