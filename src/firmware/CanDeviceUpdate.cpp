/*
 * Runs the firmware update of a device behind the control unit's CAN bus from its tab: it lists
 * the devices a discovery found, reads an image file, and starts either a module boot loader (type
 * ids above 15) or the Y5CanFwUpdater (ids 0 to 15) for the picked row. The status, progress and
 * upload callbacks turn numeric codes into the view's texts and button states. m_devices,
 * m_selectedRow, m_imageLoaded and m_target are shared by these steps, which expect the order
 * discover, fill on finish, open image, pick row, start. A running download holds the unit's
 * configuration mode, so other jobs in that mode are refused while it runs.
 */
#include "CanDeviceUpdate.h"

#include "CanDeviceCatalog.h"
#include "CommunicatorBase.h"
#include "ConfigModeOwner.h"
#include "DevicesAwaitingFirmware.h"
#include "ImageFiles.h"
#include "KepoBootloader.h"
#include "Log.h"
#include "SessionMark.h"
#include "UnitAnswerGate.h"
#include "Y5CanFwUpdater.h"
#include "Y5ProtocolHandler.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace {

// canConfig's operation and status codes.
constexpr int kStarted = 0, kFinished = 1, kFailed = 2;
constexpr int kOpDiscovery = 0, kOpCommit = 1, kOpFirmware = 3, kOpSpeed = 4;
// A stopped download gives up its current transfer within its time-out.
constexpr int kDownloadStopWaitMs = 10000;

} // namespace

// The predicate captures this, so the destructor's unwatch must run before the object goes away.
CanDeviceUpdate::CanDeviceUpdate(CanDeviceUpdateView* view) : m_view(view)
{
    // A CAN device download holds the unit's configuration mode while it runs.
    ConfigModeOwner::watch(this, ConfigModeOwner::CanDeviceDownload, [this] { return downloadRunning(); });
}

CanDeviceUpdate::~CanDeviceUpdate()
{
    ConfigModeOwner::unwatch(this);
}

// A download counts as running while the updater for small type ids is busy or any CAN module boot
// loader is still running.
bool CanDeviceUpdate::downloadRunning() const
{
    Y5CanFwUpdater* u = m_services.canUpdater;
    return (u && u->isBusy()) || canModuleBootloaderRunning();
}

// Wider than downloadRunning: any CAN job the services report busy also counts, when that callback
// is set.
bool CanDeviceUpdate::busy() const
{
    return downloadRunning() || (m_services.canJobsBusy && m_services.canJobsBusy());
}

// Waits up to kDownloadStopWaitMs (10 s); a download still running after that is only logged.
void CanDeviceUpdate::stopDownloads()
{
    if (!stopCanModuleBootloaders(kDownloadStopWaitMs))
        logMessage(QStringLiteral("A CAN device download did not stop in time"), 0);
}

// Ids above 15 match by family (high nibble): 0x31 and 0x3F match, 0x31 and 0x41 do not. Ids up to
// 15 must be equal, and a small id never matches a large one.
bool CanDeviceUpdate::deviceMatches(quint16 t, quint16 c)
{
    if (t > 15 && c > 15)
        return (t >> 4) == (c >> 4);
    if (t <= 15 && c <= 15)
        return t == c;
    return false;
}

// 0xFF00FF00 marks a device in its boot loader. Otherwise tenths are used, so 23 gives "2.3". Only
// the five three-part types with a value above 29 are split as 4, 8 and 20 bits, so 0x10200005
// gives "1.2.5".
QString CanDeviceUpdate::versionColumnText(quint16 t, quint32 v)
{
    if (v == 0xFF00FF00u)
        return tr("Bootloader Mode");
    const bool threePart = t == 0x30 || t == 0x60 || t == 0x70 || t == 0x80 || t == 0x90;
    if (v <= 29 || !threePart)
        return QStringLiteral("%1.%2").arg(v / 10).arg(v % 10);
    return QStringLiteral("%1.%2.%3").arg(v >> 28).arg((v >> 20) & 0xFF).arg(v & 0xFFFFF);
}

void CanDeviceUpdate::setStatus(const QString& text)
{
    m_status = text;
    m_view->setStatus(text);
}

// The awaiting text is added only after a failed download whose target the registry still lists,
// and never twice. With an empty text it stands alone.
QString CanDeviceUpdate::withDeviceAwaiting(const QString& text) const
{
    if (!m_downloadFailed || !m_targetSet || !DevicesAwaitingFirmware::awaits(m_target.typeId, m_target.serial))
        return text;
    const QString awaiting = DevicesAwaitingFirmware::text(m_target.typeId, m_target.serial);
    if (text.contains(awaiting))
        return text;
    return text.isEmpty() ? awaiting : text + QLatin1Char('\n') + awaiting;
}

// Only the recorded unit's serial, checked against the unit now on the handler, lets the line be
// replaced. Clearing the record makes the replacement happen once.
void CanDeviceUpdate::unitModeTakenBack(const QString& text)
{
    const QString notLeft = ConfigModeOwner::notLeftText();
    Y5ProtocolHandler* h = m_view->handler();
    // Only the unit the line speaks of: the box is about the unit that
    // named itself now.
    if (m_modeNotLeftUnit.isEmpty() || !m_status.contains(notLeft) || !h || h->deviceSerial() != m_modeNotLeftUnit)
        return;
    m_modeNotLeftUnit.clear();
    setStatus(QString(m_status).replace(notLeft, text));
}

void CanDeviceUpdate::clearDevices()
{
    m_view->clearDevices();
    m_devices.clear();
    // The pick was of a row of this list: the next list (another search,
    // another unit) may hold another device at that number.
    m_selectedRow = 255;
}

void CanDeviceUpdate::fillDevices()
{
    // The cap keeps every row index below 255, the value clearDevices uses for no pick.
    const int n = m_services.discoverListSize ? std::min(m_services.discoverListSize(), 255) : 0;
    for (int i = 0; i < n; ++i) {
        Device d;
        // An entry the callback cannot give is skipped, and no row is added for it.
        if (!(m_services.discoverListEntry && m_services.discoverListEntry(quint8(i), &d)))
            continue;
        m_devices.append(d);
        m_view->addDevice(canDeviceDescription(d.typeId), QString::number(d.serial),
                          versionColumnText(d.typeId, d.version));
    }
    // A lone device is picked for the user, but only when an image is loaded and no CAN job is
    // busy.
    if (m_devices.size() == 1 && m_imageLoaded && !(m_services.canJobsBusy && m_services.canJobsBusy())) {
        m_selectedRow = 0;
        enableStartForPick();
    }
}

// Callers must make sure m_selectedRow indexes m_devices first.
void CanDeviceUpdate::enableStartForPick()
{
    m_view->enableStart(deviceMatches(m_devices.at(m_selectedRow).typeId, m_productCode));
}

void CanDeviceUpdate::linkChanged(bool linked)
{
    m_view->enableDiscover(linked);
    m_view->enableStart(false);
    if (!linked)
        clearDevices();
}

// Discovery needs both the presence callback and the start callback. A job holding the
// configuration mode against CAN jobs gets a refusal message instead.
void CanDeviceUpdate::discover()
{
    if (!(m_services.canJobsPresent && m_services.canJobsPresent()) || !m_services.startCanDiscovery)
        return;
    const ConfigModeOwner::Holder other = ConfigModeOwner::heldAgainst(ConfigModeOwner::CanJobs);
    if (other != ConfigModeOwner::Nobody) {
        m_view->showMessage(ConfigModeOwner::refusalText(other));
        return;
    }
    if (confirmedInItsSession())
        m_services.startCanDiscovery();
}

// The configuration-mode question, answered Yes in the link session it was
// asked in: the devices behind another unit are not touched on this one's Ok.
bool CanDeviceUpdate::confirmedInItsSession()
{
    // The session is marked before the question, because the link may change while the dialog
    // waits for the answer.
    const SessionMark asked(m_view->handler());
    if (!m_view->confirmConfigurationMode())
        return false;
    if (asked.lasts(m_view->handler()))
        return true;
    m_view->showMessage(SessionMark::endedText(tr("nothing was sent.")));
    return false;
}

void CanDeviceUpdate::operationStatus(int status, int operation)
{
    // The window's update-running flag is cleared only when no control-unit update still needs it.
    const bool downloadEnded = operation == kOpFirmware && (status == kFinished || status == kFailed);
    if (downloadEnded && !m_view->unitUpdateActive())
        m_view->setUpdateRunning(false);
    // Said once the tab shows the outcome.
    const QString cut = downloadEnded ? cutText() : QString();
    // The cut text was read before this call; it is shown after the status text.
    statusChanged(status, operation);
    if (!cut.isEmpty())
        m_view->showMessage(cut);
}

void CanDeviceUpdate::statusChanged(int status, int operation)
{
    // An outcome that comes after the link went down leaves them off.
    auto enableBoth = [this] {
        m_view->enableDiscover(m_view->isLinked());
        m_view->enableOpen(m_view->isLinked());
    };
    const bool known = operation == kOpDiscovery || operation == kOpCommit || operation == kOpFirmware
                       || operation == kOpSpeed;
    // Start disables discover, start and open; finish re-enables discover and open only while
    // linked. A finished discovery refills the list.
    if (known && (status == kStarted || status == kFinished)) {
        const bool started = status == kStarted;
        // A speed change leaves the cursor as it is.
        if (operation != kOpSpeed)
            m_view->setBusyCursor(started);
        if (operation == kOpDiscovery) {
            clearDevices();
            if (!started)
                fillDevices();
        }
        if (started) {
            m_view->enableDiscover(false);
            m_view->enableStart(false);
            m_view->enableOpen(false);
        } else {
            enableBoth();
        }
    } else if (status == kFailed) {
        m_view->setBusyCursor(false);
        // The last step's text stays; the outcome follows it, and the bar
        // no longer shows a share of an upload that did not finish.
        if (operation == kOpFirmware) {
            m_downloadFailed = true;
            const QString outcome = tr("Update failed.");
            QString status = m_status;
            if (!status.contains(QLatin1String("failed"), Qt::CaseInsensitive))
                status = status.isEmpty() ? outcome : status + QLatin1Char('\n') + outcome;
            setStatus(withDeviceAwaiting(status));
            m_view->setBar(0);
        }
        if (operation == kOpDiscovery) {
            clearDevices();
            m_view->enableDiscover(m_view->isLinked());
        } else if (operation == kOpCommit || operation == kOpFirmware || operation == kOpSpeed) {
            enableBoth();
        }
    }
}

void CanDeviceUpdate::pickRow(int row)
{
    // Only the low byte is kept, so a row of -1 becomes 255, which no list row can be.
    m_selectedRow = quint8(row & 0xFF);
    // While a device update runs its buttons stay off, whatever row is picked.
    if (m_selectedRow >= m_devices.size() || !m_imageLoaded || busy())
        return;
    enableStartForPick();
}

void CanDeviceUpdate::openImage()
{
    // The image a download was started with stays until it ends.
    if (downloadRunning())
        return;
    // While a download runs, the image and its flag stay as they are (see above). A cancelled or
    // unusable file clears the flag and disables Start.
    m_imageLoaded = readImage();
    if (!m_imageLoaded) {
        m_view->enableStart(false);
        return;
    }
    if (m_selectedRow < m_devices.size())
        enableStartForPick();
}

bool CanDeviceUpdate::readImage()
{
    const QString path = m_view->chooseFirmwareFile();
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_view->showMessage(ImageFileMessage(QString::fromLatin1(ImageFileText::kCouldNotOpen), true).shownText());
        return false;
    }
    // Messages are shown even when the image is taken. Unchanged keeps the previous image and
    // product code but still returns false.
    const CanImageFile r = readCanImage(file);
    file.close();
    for (const ImageFileMessage& m : r.messages)
        m_view->showMessage(m.shownText());
    if (r.outcome == CanImageFile::Unchanged)
        return false;
    m_image = r.image;
    m_productCode = r.productCode;
    m_view->showImage(file.fileName(), r.versionValue, r.releaseDateValue, r.showReleaseDate,
                      r.targetKnown ? m_view->describeDevice(r.descriptionCode) : QString());
    return r.ok();
}

// The discovery list is read again at the picked row: the same type and serial must still be
// there, and the image's product code must fit the device family.
bool CanDeviceUpdate::pickStillFound(const Device& e) const
{
    Device d;
    const bool same = m_services.discoverListEntry && m_services.discoverListEntry(m_selectedRow, &d)
                      && d.typeId == e.typeId && d.serial == e.serial;
    return same && deviceMatches(e.typeId, m_productCode);
}

void CanDeviceUpdate::start()
{
    // The device was picked behind the unit of that session.
    if (!confirmedInItsSession())
        return;
    m_view->enableBar(true);
    setStatus(tr("Starting firmware update"));
    // The status already says the update is starting; a pick past the list ends here without a
    // message.
    if (m_selectedRow >= m_devices.size())
        return;
    const Device e = m_devices.at(m_selectedRow);
    if (!pickStillFound(e)) {
        m_view->showMessage(tr("Wrong device index. Please re-discover CAN Devices"));
        return;
    }
    const QString refusal = startRefusal();
    if (!refusal.isEmpty()) {
        refuseStart(refusal);
        return;
    }
    // Target fields and the cut record are reset only once every check has passed. A later
    // unsupported-family refusal still leaves the new target set.
    const quint16 t = e.typeId;
    m_target = e;
    m_targetSet = true;
    m_downloadFailed = false;
    CanDownloadCut::forget();
    m_modeNotLeftUnit.clear();
    // Large ids go through the module boot loader, but only families 2, 3, 6, 7, 8 and 9; for
    // example 0x45 is refused.
    if (t > 15) {
        const int high = t >> 4;
        if (!(high == 2 || high == 3 || high == 6 || high == 7 || high == 8 || high == 9)) {
            refuseStart(tr("Trying to start update of unsupported product: %1.").arg(t));
            return;
        }
        // Until it reports its end, closing the window would cut it off.
        m_view->setUpdateRunning(true);
        // The running flag is raised before the start and dropped again if the boot loader could
        // not be started.
        if (!m_view->startModuleBootloader(t, e.serial, m_image))
            m_view->setUpdateRunning(false);
    } else {
        Y5CanFwUpdater* u = m_services.canUpdater;
        if (!u || !u->start(&m_image, t, e.serial)) {
            // Nothing was started: the tab stays usable.
            setStatus(tr("Failed"));
            m_view->enableBar(false);
            return;
        }
        // Closing mid-image would leave the device half written.
        m_view->setUpdateRunning(true);
    }
    m_view->showBar();
    m_view->enableDiscover(false);
    m_view->enableOpen(false);
    m_view->enableStart(false);
}

// The checks come in order of precedence: a control-unit update is named first, then a busy CAN
// job, and only when neither applies another configuration-mode holder.
QString CanDeviceUpdate::startRefusal() const
{
    // One update at a time: a control-unit update owns the port, and a second
    // device update would share the unit's configuration mode.
    Y5ProtocolHandler* h = m_view->handler();
    const bool unitUpdating = h && h->isFirmwareUpdating();
    // Another job in the unit's configuration mode (the current sensor's,
    // the temperature boards') keeps the download from starting too.
    const ConfigModeOwner::Holder other = ConfigModeOwner::heldAgainst(ConfigModeOwner::CanDeviceDownload);
    if (!unitUpdating && !busy() && other != ConfigModeOwner::Nobody)
        return ConfigModeOwner::refusalText(other);
    if (unitUpdating)
        return tr("The firmware of the Control Unit is being updated. Start the update of the device when it has "
                  "finished.");
    if (busy())
        return tr("A CAN device operation is running. Start the update of the device when it has finished.");
    return QString();
}

void CanDeviceUpdate::refuseStart(const QString& why)
{
    m_view->enableBar(false);
    setStatus(tr("Failed"));
    m_view->showMessage(why);
}

void CanDeviceUpdate::progress(int value)
{
    if (value == -1) {
        m_view->setBarBusy();
        return;
    }
    m_view->setBar(value);
}

void CanDeviceUpdate::uploadStatus(int stage, int code, const QString& text)
{
    // Stage and code are packed as stage*16+code, so stage 2 code 3 gives 0x23. Out-of-range pairs
    // and unknown keys leave the status unchanged.
    if (stage < 0 || stage > 3 || code < 0 || code > 15)
        return;
    QString s;
    switch (stage * 16 + code) {
    case 0x01: s = tr("Starting firmware update"); break;
    // The CANopen download's last text follows its failure.
    case 0x05: s = withDeviceAwaiting(text); break;
    // The unit's serial is recorded so that unitModeTakenBack later replaces this line only for
    // that same unit.
    case CommunicatorBase::kCanUpdateUnitModeNotLeft: // stage 0
        // Said beside the device's outcome, which stays, until the unit is
        // taken out of the mode.
        if (Y5ProtocolHandler* h = m_view->handler())
            m_modeNotLeftUnit = h->deviceSerial();
        s = m_status + (m_status.isEmpty() ? QString() : QStringLiteral("\n")) + ConfigModeOwner::notLeftText();
        break;
    case 0x10: s = tr("Entering Config Mode"); break;
    case 0x11: s = tr("Device is in Config Mode"); break;
    case 0x12: s = tr("Enter Config Mode timeout"); break;
    case 0x13: s = tr("Enter Config Mode failed"); break;
    case 0x20: s = tr("Uploading firmware"); break;
    case 0x21: s = tr("Firmware upload finished"); break;
    case 0x22: s = tr("Firmware packet upload timeout, retry"); break;
    case 0x23: s = tr("Firmware upload failed: too many retries"); break;
    // Sent once a record failed three times: the upload is given up.
    case 0x24: s = tr("Firmware upload failed: the device did not take a firmware packet"); break;
    case 0x30: s = tr("Calculating application CRC"); break;
    case 0x31: s = tr("Application CRC OK, device is working. Update was successful"); break;
    case 0x32: s = tr("Devices is not responding. Update failed"); break;
    case 0x34: s = tr("Application CRC is not correct. Update failed"); break;
    default: return;
    }
    setStatus(s);
}

// Empty without a target or while the gate still reports the download running.
QString CanDeviceUpdate::cutText() const
{
    if (!m_targetSet)
        return QString();
    const CanDownloadCut cut = CanDownloadCut::take(m_target.typeId, m_target.serial);
    if (cut.end == UnitAnswerGate::End::Running)
        return QString();
    const QString unit = ModeTakeBack::serialText(cut.serial);
    const QString other = ModeTakeBack::serialText(cut.otherSerial);
    const QString device = canDevicePartNumber(m_target.typeId) + QStringLiteral(" SN %1").arg(m_target.serial);
    QString cause;
    switch (cut.end) {
    // With no other serial the link was lost; with one, a different unit answers on the port.
    case UnitAnswerGate::End::LinkChanged:
        cause = cut.otherSerial.isEmpty() ? tr("the link to the BMS SN %1 was lost").arg(unit)
                                          : tr("another BMS, SN %1, answers on the port now").arg(other);
        break;
    case UnitAnswerGate::End::Restarted:
        cause = tr("the BMS SN %1 started again").arg(unit);
        break;
    case UnitAnswerGate::End::Silent:
        cause = tr("the BMS SN %1 stopped answering, and its link was ended").arg(unit);
        break;
    case UnitAnswerGate::End::Running:
        break;
    }
    QStringList parts;
    parts << tr("The firmware update of %1 stopped: %2.").arg(device, cause);
    if (!cut.otherSerial.isEmpty()) {
        // The frame count chooses between the "may have taken up to n frames" wording and "nothing
        // reached it".
        if (cut.framesSinceAnswer > 0)
            parts << tr("The BMS SN %1 may have taken up to %n of its CAN frames, sent after the BMS SN %2 last said "
                        "who it is; nothing went after them.",
                        nullptr, cut.framesSinceAnswer)
                         .arg(other, unit);
        else
            parts << tr("Nothing of it reached the BMS SN %1: nothing was sent after the BMS SN %2 last said who it "
                        "is.")
                         .arg(other, unit);
    }
    // The device's state is told in order: still awaiting firmware, whole image taken, or
    // untouched.
    if (DevicesAwaitingFirmware::awaits(m_target.typeId, m_target.serial))
        parts << DevicesAwaitingFirmware::text(m_target.typeId, m_target.serial);
    else if (cut.deviceDone)
        parts << tr("%1 took the whole new firmware.").arg(device);
    else
        parts << tr("%1 keeps its firmware: none of it was replaced.").arg(device);
    // Only when the configuration mode was asked for. The handler's own take-back text comes
    // first, and a restart is said to have left the mode.
    if (cut.modeAsked) {
        Y5ProtocolHandler* h = m_view->handler();
        const QString mode = h ? h->modeTakeBack().text(cut.modeHold) : QString();
        if (!mode.isEmpty())
            parts << mode;
        else if (cut.end == UnitAnswerGate::End::Restarted)
            parts << tr("The BMS SN %1 left its configuration mode as it started again.").arg(unit);
        else
            parts << tr("The BMS SN %1 is out of its configuration mode.").arg(unit);
    }
    return parts.join(QStringLiteral("\n\n"));
}
