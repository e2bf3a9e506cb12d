// Devices a commit asked into their configuration mode and that never
// confirmed leaving it (the link went, the unit restarted, the device did
// not answer the leave): kept by the serial of the unit they hang on, and
// taken out of the mode at the start of the next job on that unit, before
// any frame of that job. A device in the mode takes every identifier, speed
// and parameter request, addressed to it or not.
#include "canConfig.h"

#include "CanDeviceCatalog.h"
#include "CanLog.h"
#include "DevicesAwaitingFirmware.h"
#include "ModeTakeBack.h"
#include "UnitLines.h"

using namespace route;

namespace {
QString idText(quint32 id, bool extended)
{
    return QString::asprintf(extended ? "0x%08X" : "0x%03X", unsigned(id));
}

// "MWB140 SN 20002", with what it may have taken while in the mode.
QString deviceText(const canConfig::DeviceInMode& d)
{
    QStringList held;
    if (d.baseIdSent)
        held << QStringLiteral("the CAN identifier ") + idText(d.baseId, d.extended);
    if (d.secondaryIdSent)
        held << QStringLiteral("the second identifier ") + idText(d.secondaryId, d.extended);
    if (d.speedSent)
        held << QStringLiteral("the new CAN speed");
    QString text = canDevicePartNumber(d.typeId) + QStringLiteral(" SN %1").arg(d.serial);
    if (held.isEmpty())
        return text + QStringLiteral(" (with the identifiers it had)");
    const QString last = held.takeLast();
    return text + QStringLiteral(" (it may hold ")
           + (held.isEmpty() ? last : held.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last)
           + QLatin1Char(')');
}

QString devicesText(const QVector<canConfig::DeviceInMode>& devices)
{
    QStringList names;
    for (const canConfig::DeviceInMode& d : devices)
        names << deviceText(d);
    return names.join(QStringLiteral(", "));
}

bool sameDevice(const canConfig::DeviceInMode& a, const canConfig::DeviceInMode& b)
{
    return a.typeId == b.typeId && a.serial == b.serial;
}
} // namespace

QVector<canConfig::DeviceInMode> canConfig::devicesLeftInMode(const QString& unitSerial) const
{
    QVector<DeviceInMode> devices;
    if (unitSerial.isEmpty())
        return devices;
    for (const auto& left : m_leftInMode)
        if (unitlines::sameSerial(left.first, unitSerial))
            devices << left.second;
    return devices;
}

void canConfig::noteDeviceEntering(quint16 typeId, quint32 serial, bool extended)
{
    DeviceInMode d;
    d.typeId = typeId;
    d.serial = serial;
    d.extended = extended;
    for (const DeviceInMode& in : qAsConst(m_inMode))
        if (sameDevice(in, d))
            return;
    m_inMode << d;
}

void canConfig::noteDeviceOut(quint16 typeId, quint32 serial)
{
    settleFrameNotes(false);
    DeviceInMode d;
    d.typeId = typeId;
    d.serial = serial;
    for (int i = m_frameNotes.size() - 1; i >= 0; --i)
        if (m_frameNotes.at(i).entering && m_frameNotes.at(i).typeId == typeId && m_frameNotes.at(i).serial == serial)
            m_frameNotes.remove(i);
    for (int i = m_inMode.size() - 1; i >= 0; --i)
        if (sameDevice(m_inMode.at(i), d))
            m_inMode.remove(i);
}

void canConfig::noteUnaddressedRequest(quint8 code, quint32 value)
{
    for (DeviceInMode& d : m_inMode) {
        if (code == SetBaseId) {
            d.baseIdSent = true;
            d.baseId = value;
        } else if (code == SetSecondaryId) {
            d.secondaryIdSent = true;
            d.secondaryId = value;
        } else if (code == SetCanSpeed) {
            d.speedSent = true;
            d.speed = quint8(value);
        }
    }
}

void canConfig::rememberDeviceInMode(const QString& unit, const DeviceInMode& device)
{
    for (auto& left : m_leftInMode)
        if (unitlines::sameSerial(left.first, unit) && sameDevice(left.second, device)) {
            // What it took this time comes on top of what it may hold.
            DeviceInMode& d = left.second;
            if (device.baseIdSent) {
                d.baseIdSent = true;
                d.baseId = device.baseId;
            }
            if (device.secondaryIdSent) {
                d.secondaryIdSent = true;
                d.secondaryId = device.secondaryId;
            }
            if (device.speedSent) {
                d.speedSent = true;
                d.speed = device.speed;
            }
            d.extended = device.extended;
            return;
        }
    m_leftInMode.append({unit, device});
}

void canConfig::keepDevicesLeftInMode(bool sessionEnded)
{
    settleFrameNotes(true);
    m_devicesLeftText.clear();
    if (m_inMode.isEmpty())
        return;
    const QVector<DeviceInMode> left = m_inMode;
    m_inMode.clear();
    qCDebug(lcCanJobs) << "devices left in their configuration mode:" << devicesText(left);
    // Only a unit known by its serial: another unit is never sent the leave.
    if (m_jobUnit.isEmpty()) {
        m_devicesLeftText = QStringLiteral("The CAN devices %1 may still be in their configuration mode: switch "
                                           "their supply off and on before the next CAN job.")
                                .arg(devicesText(left));
        return;
    }
    for (const DeviceInMode& d : left)
        rememberDeviceInMode(m_jobUnit, d);
    const QString unit = ModeTakeBack::serialText(m_jobUnit);
    const QString next = QStringLiteral("the next CAN job on the BMS SN %1 takes them out of it before anything "
                                        "else.")
                             .arg(unit);
    if (sessionEnded && m_jobEnd == CanJobSession::UnitRestarted)
        m_devicesLeftText = QStringLiteral("The CAN devices do not restart with the BMS: %1 may still be in their "
                                           "configuration mode, taking the identifiers and speed meant for other "
                                           "devices; ")
                                .arg(devicesText(left))
                            + next;
    else
        m_devicesLeftText = QStringLiteral("The CAN devices %1 may still be in their configuration mode; ")
                                .arg(devicesText(left))
                            + next;
}

// A device left in its mode that a whole discovery did not find is not on
// the bus: nothing is sent to it. One found answering the version query
// with the mode's marker is in the mode, whoever left it there.
void canConfig::forgetDevicesNotFound()
{
    const QString unit = m_link->unitSerial();
    if (unit.isEmpty())
        return;
    for (int i = m_leftInMode.size() - 1; i >= 0; --i) {
        const auto& left = m_leftInMode.at(i);
        if (unitlines::sameSerial(left.first, unit)
            && !m_lastFound.contains({left.second.typeId, left.second.serial}))
            m_leftInMode.remove(i);
    }
    for (int i = 0; i < m_discTypes.size() && i < m_discVersions.size(); ++i)
        if (m_discVersions.at(i) == kConfigModeMarker) {
            DeviceInMode d;
            d.typeId = m_discTypes.at(i);
            d.serial = m_discSerials.value(i);
            rememberDeviceInMode(unit, d);
        }
}

void canConfig::beginTakeBack(int operation)
{
    m_takeBack = TakeBack();
    m_takeBack.devices = devicesLeftInMode(m_jobUnit);
    if (m_takeBack.devices.isEmpty())
        return;
    m_takeBack.operation = operation;
    m_takeBack.running = true;
    clearStepStates();
}

// One device at a time: the addressed leave, sent again once unanswered;
// then, once it confirmed, its version query: where the device is comes
// from that answer, not from the leave alone (a device in its bootloader
// answers the leave and stays there).
void canConfig::processTakeBack()
{
    TakeBack& t = m_takeBack;
    if (t.index >= t.devices.size()) {
        finishTakeBack();
        return;
    }
    const DeviceInMode& d = t.devices.at(t.index);
    const QString name = canDevicePartNumber(d.typeId) + QStringLiteral(" SN %1").arg(d.serial);
    const auto forget = [this, &d] {
        for (int i = m_leftInMode.size() - 1; i >= 0; --i)
            if (unitlines::sameSerial(m_leftInMode.at(i).first, m_jobUnit) && sameDevice(m_leftInMode.at(i).second, d))
                m_leftInMode.remove(i);
    };
    if (!t.asking) {
        const quint8 r = routeLeaveConfigMode(d.typeId, d.serial);
        if (r == StepDone) {
            t.asking = true;
        } else if (r == StepFailed || r == StepNoReply) {
            t.notLeft << d;
            ++t.index;
        }
        return;
    }
    const quint8 r = routeReadSoftwareVersion(d.typeId, d.serial);
    if (r != StepDone && r != StepFailed)
        return;
    t.asking = false;
    ++t.index;
    if (r == StepFailed) {
        t.notLeft << d;
    } else if (m_versionRead != kConfigModeMarker) {
        forget();
        t.left << name;
    } else if (d.typeId > 15) {
        // Out of its configuration mode by its own word, yet answering with
        // the marker: its CANopen bootloader, which takes no identifier.
        forget();
        t.inBootloader << name;
    } else {
        // A route device's bootloader is its configuration mode.
        t.notLeft << d;
    }
}

void canConfig::finishTakeBack()
{
    TakeBack& t = m_takeBack;
    t.running = false;
    clearStepStates();
    const QString unit = ModeTakeBack::serialText(m_jobUnit);
    QStringList said;
    if (!t.left.isEmpty())
        said << QStringLiteral("The CAN devices %1, left in their configuration mode on the BMS SN %2, were taken out "
                               "of it before %3.")
                    .arg(t.left.join(QStringLiteral(", ")), unit, jobName(t.operation));
    if (!t.inBootloader.isEmpty())
        said << DevicesAwaitingFirmware::text(t.inBootloader);
    if (!t.notLeft.isEmpty()) {
        QVector<DeviceInMode> others;
        QStringList awaiting;
        for (const DeviceInMode& d : qAsConst(t.notLeft)) {
            if (DevicesAwaitingFirmware::awaits(d.typeId, d.serial))
                awaiting << canDevicePartNumber(d.typeId) + QStringLiteral(" SN %1").arg(d.serial);
            else
                others << d;
        }
        if (!others.isEmpty())
            said << QStringLiteral("The CAN devices %1 did not confirm leaving their configuration mode: they may "
                                   "take the identifiers and speed meant for other devices. Switch their supply off "
                                   "and on, then retry.")
                        .arg(devicesText(others));
        if (!awaiting.isEmpty())
            said << DevicesAwaitingFirmware::text(awaiting)
                        + (awaiting.size() == 1 ? QStringLiteral(" Until then it may take the identifiers and speed "
                                                                 "meant for other devices.")
                                                : QStringLiteral(" Until then they may take the identifiers and "
                                                                 "speed meant for other devices."));
        // Identifiers, speed or parameters sent now would reach them too.
        if (t.operation != CanOpDiscovery) {
            m_devicesLeftText = said.join(QLatin1Char('\n'));
            abandonJobBeforeItsFrames(t.operation);
            return;
        }
    }
    const QString text = said.join(QLatin1Char('\n'));
    qCDebug(lcCanJobs) << "devices taken out of their configuration mode:" << text;
    emit sigDevicesTakenBack(text, t.notLeft.isEmpty() && t.inBootloader.isEmpty());
}

void canConfig::abandonJobBeforeItsFrames(int operation)
{
    m_startRefusal = StartRefusal::DevicesInMode;
    m_commitResultsValid = false;
    m_commitRunning = m_singleRunning = m_speedChangeRunning = m_splitterRunning = false;
    m_commit.stage = Commit::Start;
    m_single.stage = Single::Start;
    m_speed.stage = SpeedChange::Start;
    m_splitter.stage = Splitter::Start;
    clearStepStates();
    leaveConfigMode();
    releaseConfigMode();
    hideProgress();
    if (operation == CanOpSplitterSetUp)
        emit sigCanSplitterConfigFinish(SplitterLeaveUnanswered);
    else
        emit sigCanDeviceOperationStatus(CanOpFailed, operation);
    tellIfNotLeft();
}
