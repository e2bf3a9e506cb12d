/*
 * Runs a CAN device discovery as a stage machine. startDiscovery enters configuration mode and
 * sets the Start stage, then each processDiscovery call advances one stage. Those stages send wake
 * and request frames, and onDiscoverReply appends each answer's type and serial to shared lists.
 * Once answers stop, the found pairs are deduplicated and sorted, and each device is queried in
 * turn for base identifier, cell count and software version, adding one entry to each of the other
 * four lists. The Finish stage orders all six parallel lists by base identifier, then
 * finishDiscovery leaves configuration mode, records the found pairs and reports the outcome.
 */
#include "canConfig.h"

#include "CanDeviceCatalog.h"
#include "CanLog.h"
#include "ModeTakeBack.h"

#include <QThread>

#include <algorithm>

using namespace route;

namespace {
// Collecting stops waiting for silence once the type list holds more than this many entries; a
// size of 200 or less keeps waiting.
constexpr int kDiscoverListLimit = 200;
// Recorded as the base identifier, with the extended flag set, when a device's base identifier
// read fails for good; orderDiscoverList sorts such devices by this value like any other.
constexpr quint32 kUnknownBaseId = 0x1008;
constexpr int kRequests = 3;       // discovery requests, or legacy ones
constexpr unsigned kSilenceTicks = 10; // after the last answer to a request
// A Gen2 group module's enumeration uses the current sequence and its cell count query the next
// one, e.g. 10 then 11 for the first such module.
constexpr quint8 kFirstSequence = 10;

// Builds code, complement(code) byte pairs, repeated times; times 4 gives eight bytes, as the
// discovery requests use.
QByteArray repeated(quint8 code, int times)
{
    QByteArray b;
    for (int i = 0; i < times; ++i)
        b.append(char(code)).append(char(complement(code)));
    return b;
}
} // namespace

bool canConfig::startDiscovery(bool legacy)
{
    // When either check refuses, nothing is cleared or signalled; the real work happens on later
    // processDiscovery calls, starting from the Start stage set here.
    if (!mayStart("can discover") || !enterConfigModeFor("can discover", CanOpDiscovery))
        return false;
    // Emptied at each start and refilled only on a finished run, so after a failed discovery
    // foundByLastDiscovery answers false for every device.
    m_lastFound.clear();
    emit sigCanDeviceOperationStatus(CanOpStarted, CanOpDiscovery);
    clearDiscoverLists();
    m_disc.stage = Discovery::Start;
    m_disc.legacy = legacy;
    m_discoveryRunning = true;
    return true;
}

bool canConfig::discoverListEntry(quint8 index, quint16& typeId, quint32& serial, quint32& version, quint32& baseId,
                                  quint8& cellCount) const
{
    // Checks five of the lists, not m_discExtended; an index past any of their ends returns false
    // and leaves the outputs untouched.
    if (index >= m_discTypes.size() || index >= m_discSerials.size() || index >= m_discVersions.size()
        || index >= m_discBaseIds.size() || index >= m_discCellCounts.size())
        return false;
    typeId = m_discTypes.at(index);
    serial = m_discSerials.at(index);
    version = m_discVersions.at(index);
    baseId = m_discBaseIds.at(index);
    cellCount = m_discCellCounts.at(index);
    return true;
}

void canConfig::clearDiscoverLists()
{
    m_discTypes.clear();
    m_discSerials.clear();
    m_discVersions.clear();
    m_discBaseIds.clear();
    m_discCellCounts.clear();
    m_discExtended.clear();
}

void canConfig::sortDiscoverList()
{
    qCDebug(lcCanJobs) << "discover list sort";
    qCDebug(lcCanJobs, "pn size %u, sn size %u", unsigned(m_discTypes.size()), unsigned(m_discSerials.size()));
    // Pairs past the shorter list are dropped, and a repeated (serial, type) pair keeps only its
    // first occurrence.
    const int n = std::min(m_discTypes.size(), m_discSerials.size());
    QVector<std::pair<quint32, quint16>> pairs;
    for (int i = 0; i < n; ++i) {
        const std::pair<quint32, quint16> p{m_discSerials.at(i), m_discTypes.at(i)};
        if (!pairs.contains(p))
            pairs.append(p);
    }
    // Orders by the low 16 bits of the serial only, ties keeping answer order; e.g. serials
    // 0x00010005 and 0x00020003 compare as 5 and 3, so the second comes first.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return (a.first & 0xFFFF) < (b.first & 0xFFFF); });
    // Only types and serials are rebuilt; this runs before the per-device reads fill the other
    // four lists.
    m_discTypes.clear();
    m_discSerials.clear();
    for (const auto& p : qAsConst(pairs)) {
        m_discSerials.append(p.first);
        m_discTypes.append(p.second);
    }
    qCDebug(lcCanJobs) << "discover list sort end";
}

void canConfig::onDiscoverReply(const quint8* data, quint8 length)
{
    // The answer code is byte 0, the type identifier is little-endian in bytes 2 to 3 and the
    // serial in bytes 4 to 7.
    Q_UNUSED(length)
    if (data[0] != Discover && data[0] != LegacyDiscover)
        return;
    // Answers are kept only while some job is listening: discovery in either collect stage, or a
    // splitter or speed change job in its device scan, all sharing the type and serial lists.
    const bool taken = (m_discoveryRunning
                        && (m_disc.stage == Discovery::Collect || m_disc.stage == Discovery::LegacyCollect))
                       || (m_splitterRunning && m_splitter.stage == Splitter::ScanDevices && m_splitter.scan.listening)
                       || (m_speedChangeRunning && m_speed.stage == SpeedChange::ScanDevices && m_speed.scan.listening);
    if (!taken)
        return;
    const quint16 typeId = le16(data + 2);
    const quint32 serial = le32(data + 4);
    m_discTypes.append(typeId);
    m_discSerials.append(serial);
    // Each answer is acknowledged and asks for the next device at once.
    if (m_discoveryRunning && m_disc.stage == Discovery::Collect) {
        // Legacy answers are only recorded; LegacyCollect waits for legacyListenOver instead.
        sendRoute(addressed(DiscoverAck, typeId, serial));
        m_disc.stage = Discovery::Request;
    }
}

void canConfig::finishDiscovery(int status)
{
    // Runs for success and failure alike: the mode is left and the running flag cleared before any
    // result is recorded.
    leaveConfigMode();
    m_discoveryRunning = false;
    m_disc.stage = Discovery::Start;
    releaseConfigMode();
    if (status == CanOpFinished) {
        for (int i = 0; i < m_discTypes.size() && i < m_discSerials.size(); ++i)
            m_lastFound.append({m_discTypes.at(i), m_discSerials.at(i)});
        forgetDevicesNotFound();
        // Devices that report themselves in their mode are said with the
        // discovery's outcome, and when they are taken out of it.
        QStringList inMode;
        // A device whose version read returned kConfigModeMarker is listed; the text's advice
        // depends on whether the link reports a unit serial.
        for (int i = 0; i < m_discTypes.size() && i < m_discVersions.size(); ++i)
            if (m_discVersions.at(i) == kConfigModeMarker)
                inMode << canDevicePartNumber(m_discTypes.at(i)) + QStringLiteral(" SN %1").arg(m_discSerials.value(i));
        const QString unit = m_link->unitSerial();
        if (!inMode.isEmpty())
            m_devicesLeftText =
                QStringLiteral("The CAN devices %1 answer in their configuration mode, taking the identifiers and speed "
                               "meant for other devices; ")
                    .arg(inMode.join(QStringLiteral(", ")))
                + (unit.isEmpty() ? QStringLiteral("switch their supply off and on before the next CAN job.")
                                  : QStringLiteral("the next CAN job on the BMS SN %1 takes them out of it before "
                                                   "anything else.")
                                        .arg(ModeTakeBack::serialText(unit)));
    }
    emit sigCanDeviceOperationStatus(status, CanOpDiscovery);
    tellIfNotLeft();
}

bool canConfig::foundByLastDiscovery(quint16 typeId, quint32 serial) const
{
    // Exact (type, serial) match against the pairs recorded by the last finished discovery.
    return m_lastFound.contains({typeId, serial});
}

// Finds the devices (answers to the discovery or the legacy request), then
// reads base identifier, cell count and software version of each in turn.
void canConfig::processDiscovery()
{
    Discovery& d = m_disc;
    // One stage per call; stages waiting on a reply stay put until their step helper reports done
    // or failed.
    switch (d.stage) {
    case Discovery::Start:
        resetDiscovery();
        d.stage = d.legacy ? Discovery::LegacyRequest : Discovery::WakeDevices;
        break;
    case Discovery::WakeDevices:
        wakeDevices();
        d.stage = Discovery::Request;
        break;
    case Discovery::Request:
        requestDevices(false);
        // Blocks the calling thread for 10 ms after each request.
        QThread::msleep(10);
        break;
    case Discovery::Collect:
        // Answers come in through onDiscoverReply.
        if (stillWaiting(kSilenceTicks) && m_discTypes.size() <= kDiscoverListLimit)
            break;
        // Leaves after kSilenceTicks of silence or once more than 200 entries are held; each
        // acknowledged answer goes back through Request, so requests grows with answers as well.
        d.stage = d.requests >= kRequests ? Discovery::SortFound : Discovery::Request;
        break;
    case Discovery::LegacyRequest:
        requestDevices(true);
        break;
    case Discovery::LegacyCollect:
        // After each legacy listening window, asks again until kRequests requests have gone out.
        if (legacyListenOver())
            d.stage = d.requests < kRequests ? Discovery::LegacyRequest : Discovery::SortFound;
        break;
    case Discovery::SortFound:
        sortFoundDevices();
        break;
    case Discovery::NextDevice:
        takeNextDiscoveredDevice();
        break;
    case Discovery::AskBaseId:
        askDiscoveredBaseId();
        break;
    case Discovery::EnumerateCells:
        enumerateDiscoveredCells();
        break;
    case Discovery::AskCellCount:
        askDiscoveredCellCount();
        break;
    case Discovery::AskVersion:
        askDiscoveredVersion();
        break;
    case Discovery::DeviceDone:
        // index walks the sorted type and serial lists, while remaining counts down to the stop in
        // NextDevice.
        ++d.index;
        --d.remaining;
        d.stage = Discovery::NextDevice;
        break;
    case Discovery::AllRead:
        d.stage = Discovery::Finish;
        break;
    case Discovery::Finish:
        m_discoveryRunning = false;
        // orderDiscoverList runs first, so a size mismatch among the six lists turns the run into
        // CanOpFailed.
        finishDiscovery(orderDiscoverList() ? CanOpFinished : CanOpFailed);
        break;
    }
}

void canConfig::resetDiscovery()
{
    Discovery& d = m_disc;
    d.index = 0;
    d.typeId = 0;
    d.serial = 0;
    d.sequence = kFirstSequence;
    d.retries = 0;
    // Each run restarts the sequence at kFirstSequence and assumes extended identifiers until a
    // base identifier is read.
    d.extended = true;
    d.requests = 0;
    clearDiscoverLists();
    qCDebug(lcCanJobs) << "can discover: internal debug, stage 0";
}

// Start of a discovery: 10 EF three times.
void canConfig::wakeDevices()
{
    // A single code and complement pair; the pauses after the three sends total 120 ms before the
    // first request.
    const QByteArray start = repeated(DiscoverStart, 1);
    sendRoute(start);
    QThread::msleep(10);
    sendRoute(start);
    QThread::msleep(10);
    sendRoute(start);
    QThread::msleep(100);
}

// A request (four times the code and its complement) that the devices
// answer; the silence is counted from here.
void canConfig::requestDevices(bool legacy)
{
    // requests counts every request sent in the run and is compared with kRequests by both collect
    // stages.
    ++m_disc.requests;
    m_disc.stage = legacy ? Discovery::LegacyCollect : Discovery::Collect;
    sendRoute(repeated(legacy ? LegacyDiscover : Discover, 4));
}

void canConfig::sortFoundDevices()
{
    Discovery& d = m_disc;
    sortDiscoverList();
    d.index = 0;
    // A plain count: the list may hold up to 200 devices and more.
    d.remaining = m_discTypes.size();
    qCDebug(lcCanJobs) << "can discover: device list sort, device count" << d.remaining;
    d.stage = Discovery::NextDevice;
}

void canConfig::takeNextDiscoveredDevice()
{
    Discovery& d = m_disc;
    // With no devices, Finish still runs, and orderDiscoverList treats the empty lists as a
    // success.
    if (d.remaining <= 0) {
        qCDebug(lcCanJobs) << "can discover: no devices to get info, stage 8";
        d.stage = Discovery::AllRead;
        return;
    }
    // value() yields 0 if index runs past the list.
    d.typeId = m_discTypes.value(d.index);
    d.serial = m_discSerials.value(d.index);
    // Step states go back to idle so each helper starts a fresh exchange for this device.
    m_steps.readBase = RouteIdle;
    m_steps.cellCount = ModuleIdle;
    m_steps.version = RouteIdle;
    m_steps.enumeration = ModuleIdle;
    d.retries = 0;
    qCDebug(lcCanJobs, "can discover: cur dev %04X %08X", unsigned(d.typeId), unsigned(d.serial));
    d.stage = Discovery::AskBaseId;
}

// The base identifier (bit 31: extended) of the current device. A group
// module goes on to its cell count, the control unit then passing the
// module's identifiers; any other device has no cells.
void canConfig::askDiscoveredBaseId()
{
    Discovery& d = m_disc;
    const quint8 r = routeReadBaseId(d.typeId, d.serial);
    if (r == StepFailed) {
        // Until failedTwice returns true the stage stays and the next call reads again.
        if (!failedTwice(d.retries))
            return;
        d.baseId = kUnknownBaseId;
        d.extended = true;
        m_discBaseIds.append(kUnknownBaseId);
        m_discExtended.append(1);
        // Base identifier, extended flag and cell count all get an entry, so the failed device
        // still lines up in every list.
        m_discCellCounts.append(0);
        d.stage = Discovery::AskVersion;
    } else if (r == StepDone) {
        const quint32 value = m_baseIdRead;
        // Bit 31 picks the identifier kind, e.g. 0x80000123 is extended and 0x00000123 is not; the
        // masked value is what gets stored.
        d.extended = value & 0x80000000u;
        d.baseId = cantunnel::maskId(value, d.extended);
        m_discExtended.append(d.extended ? 1 : 0);
        m_discBaseIds.append(d.baseId);
        d.retries = 0;
        if (canDeviceIsGroupModule(d.typeId)) {
            // Next stage first: the mode change runs queued events.
            d.stage = canDeviceIsGen2GroupModule(d.typeId) ? Discovery::EnumerateCells : Discovery::AskCellCount;
            enterConfigMode(qint32(value));
        } else {
            // Group modules append their cell count in askDiscoveredCellCount instead, keeping one
            // count per device either way.
            m_discCellCounts.append(0);
            d.stage = Discovery::AskVersion;
        }
    }
}

// A failed enumeration is not repeated.
void canConfig::enumerateDiscoveredCells()
{
    Discovery& d = m_disc;
    // Both outcomes move on and advance the sequence, so the cell count query uses a new sequence
    // number.
    const quint8 r = enumerateCgm(d.baseId, d.sequence, d.extended);
    if (r == StepDone || r == StepFailed) {
        ++d.sequence;
        d.stage = Discovery::AskCellCount;
    }
}

// Unknown after two tries: 0.
void canConfig::askDiscoveredCellCount()
{
    Discovery& d = m_disc;
    const quint8 r = askCellCountTwice(d.baseId, d.sequence, d.extended, d.retries);
    if (r != StepWaiting) {
        m_discCellCounts.append(r == StepDone ? m_cellCount : 0);
        d.stage = Discovery::AskVersion;
    }
}

void canConfig::askDiscoveredVersion()
{
    Discovery& d = m_disc;
    const quint8 r = withRetry(routeReadSoftwareVersion(d.typeId, d.serial), d.retries);
    if (r != StepWaiting) {
        // A failed read records version 0, keeping one version per device.
        m_discVersions.append(r == StepDone ? m_versionRead : 0);
        d.stage = Discovery::DeviceDone;
    }
}

// Orders the six lists together by base identifier (equal ones keep their
// order). False when they do not hold one entry per device.
bool canConfig::orderDiscoverList()
{
    const int n = m_discTypes.size();
    // A run with no devices counts as a success.
    if (m_discTypes.isEmpty() && m_discSerials.isEmpty()) {
        qCDebug(lcCanJobs) << "there are no devices discovered";
        return true;
    }
    if (m_discSerials.size() != n || m_discVersions.size() != n || m_discBaseIds.size() != n
        || m_discCellCounts.size() != n || m_discExtended.size() != n) {
        qCDebug(lcCanJobs) << "discover list sizes are wrong, do not sort, error";
        return false;
    }
    // Bubble sort swapping all six lists in step; swapping only when strictly greater keeps equal
    // base identifiers in order. Example: 0x300, 0x100, 0x200 become 0x100, 0x200, 0x300 in one
    // pass, and a second pass without a swap ends it.
    bool swapped = n > 1;
    while (swapped) {
        swapped = false;
        for (int i = 1; i < n; ++i) {
            if (m_discBaseIds.at(i - 1) > m_discBaseIds.at(i)) {
                std::swap(m_discTypes[i - 1], m_discTypes[i]);
                std::swap(m_discSerials[i - 1], m_discSerials[i]);
                std::swap(m_discVersions[i - 1], m_discVersions[i]);
                std::swap(m_discBaseIds[i - 1], m_discBaseIds[i]);
                std::swap(m_discCellCounts[i - 1], m_discCellCounts[i]);
                std::swap(m_discExtended[i - 1], m_discExtended[i]);
                swapped = true;
            }
        }
    }
    return true;
}
