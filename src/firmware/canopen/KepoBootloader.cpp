/*
 * Drives a CANopen firmware download into a device's bootloader on a QThread that deletes itself
 * once finished. KepoBootloader::run calls prepare, pauses, then calls flash, which runs numbered
 * steps through runStep against SDO objects 0x1F50, 0x1F51 and 0x1F57. Results go out through the
 * virtual hooks showStatus, onProgress, onSuccess and onFailure. KepoY55Bootloader talks to the
 * control unit's own bootloader over serial records and only clears, writes, checks status and
 * restarts. KepoHXTMBootloader reaches a device behind the unit through CN1 sentences: it first
 * puts the unit into configuration mode, then routes the device into its bootloader with extended
 * frames, and stops once the unit's run or answers end. Running HXTM downloads sit in a
 * mutex-guarded list, so other code can ask whether any run and stop them.
 */
#include "KepoBootloader.h"

#include "Communicator.h"
#include "DevicesAwaitingFirmware.h"
#include "Log.h"
#include "SleepUnless.h"
#include "Y5ProtocolHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QList>
#include <QMutex>

#include <algorithm>
#include <cstring>

namespace {
// Indexed by the code from flashStatusCode; entries 8 to 62 have no text of their own.
const char* const kFlashStatusTexts[69] = {
    "No error occurred",
    "No valid program available",
    "Data format unknown",
    "Data format error or data CRC error",
    "Flash not cleared before write",
    "Flash write error",
    "General address error",
    "Flash secured",
    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", // 8-16
    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", // 17-25
    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", // 26-34
    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", // 35-43
    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", // 44-52
    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", // 53-61
    "Unknown",                                                                                           // 62
    "Unspecified error",
    "Firmware file is corrupted",
    "Firmware file is not for this product",
    "Internal assert error",
    "Bootloader update required to install this firmware",
    "Serial number does not match with this device",
};

constexpr int kProgramData = 0x1F50;
constexpr int kProgramControl = 0x1F51;
constexpr int kFlashStatus = 0x1F57;
constexpr int kProbeObject = 0x1017;

constexpr quint32 kRouteRequestId = 0x1FFFFEE5;
constexpr quint32 kRouteReplyId = 0x1FFFFEE6;

QMutex g_hookMutex;
std::function<void(bool)> g_canUpdateActiveHook;

// The CAN device downloads whose run has not ended.
QMutex g_runningMutex;
QList<KepoHXTMBootloader*> g_running;
} // namespace

// Codes outside 0-68 also read "Unknown".
QString flashStatusText(int code)
{
    if (code < 0 || code > 68)
        return QStringLiteral("Unknown");
    return QString::fromLatin1(kFlashStatusTexts[code]);
}

// --- KepoBootloader

KepoBootloader::KepoBootloader(CANopenInterface* transport, const QByteArray& image, const KepoTiming& timing)
    : transport_(transport), image_(image), timing_(timing)
{
    // The object deletes itself after run returns, so its launcher need not keep the pointer and
    // must not use it once the thread has finished.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

KepoBootloader::~KepoBootloader()
{
    // Blocks until run has returned before any member is destroyed.
    wait();
}

// Accepts a 1, 2 or 4 byte little-endian value, sign-extends it and takes bits 1-8 as the code;
// any other size returns false. Example: byte 0x06 gives code 3, "Data format error or data CRC
// error", while 0x01 gives code 0, so bit 0 alone never counts as an error.
bool KepoBootloader::flashStatusCode(const QByteArray& value, int* code)
{
    const auto* b = reinterpret_cast<const quint8*>(value.constData());
    qint32 v = 0;
    switch (value.size()) {
    case 1:
        v = qint8(b[0]);
        break;
    case 2:
        v = qint16(quint16(b[0] | b[1] << 8));
        break;
    case 4:
        v = qint32(quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24);
        break;
    default:
        return false;
    }
    *code = (v >> 1) & 0xFF;
    return true;
}

// Called from other threads, for instance by stopCanModuleBootloaders; the transport is cancelled
// as well, so a transfer blocked in it can return.
void KepoBootloader::requestStop()
{
    requestInterruption();
    transport_->cancel();
}

// Sleeps in 20 ms slices; returns false when the wait is cut short or a stop is pending at its
// end, and every caller then gives up.
bool KepoBootloader::pause(int ms)
{
    return sleepUnless(ms, [this] { return stopAsked(); }, std::chrono::milliseconds(20)) && !stopAsked();
}

// On failure it sets statusText_ to one of three texts: the stop text, the device's own
// explanation after an SDO abort, or the step's fixed error.
bool KepoBootloader::runStep(int step)
{
    if (stopAsked()) {
        statusText_ = stoppedText();
        return false;
    }
    bool ok = false;
    QString error;
    switch (step) {
    case Clear:
        showStatus(QStringLiteral("Clearing old firmware..."));
        ok = transport_->download(kProgramControl, 1, QByteArray(1, '\x03'), 7000) == CO::Done;
        // Unanswered, it may still have been carried out.
        clearSent();
        error = QStringLiteral("Failed to clear firmware");
        break;
    case Start:
        showStatus(QStringLiteral("Restarting device..."));
        ok = transport_->download(kProgramControl, 1, QByteArray(1, '\x01'), 3000) == CO::Done;
        error = QStringLiteral("Failed to start program");
        break;
    case Enter:
        showStatus(QStringLiteral("Entering bootloader..."));
        // Nothing is read back here, so Enter always counts as done; the Check steps that follow
        // tell whether it worked.
        enterBootloader();
        return true;
    case Write:
        showStatus(QStringLiteral("Writing firmware..."));
        ok = transport_->download(kProgramData, 1, image_, 2000) == CO::Done;
        error = QStringLiteral("Failed to send firmware");
        break;
    case Check:
        ok = checkBootloader();
        error = QStringLiteral("Request enter bootloader failed");
        break;
    case FlashStatus:
        ok = flashStatusClean(&error);
        break;
    case Probe:
        // An empty download to 0x1017 only tests whether the device answers SDO requests at all.
        ok = transport_->download(kProbeObject, 0, QByteArray(), 3000) == CO::Done;
        error = QStringLiteral("Device does not respond to CANopen packets");
        break;
    default:
        return false;
    }
    if (ok)
        return true;
    // A transfer cut short by the stop: the device is not to blame, and is
    // asked nothing more.
    if (stopAsked()) {
        statusText_ = stoppedText();
        return false;
    }

    // The device said why: its flash status explains the abort.
    statusText_ = abortCode_ != 0 ? abortText() : error;
    return false;
}

bool KepoBootloader::flashStatusClean(QString* error)
{
    int status = CO::Done;
    const QByteArray value = transport_->upload(kFlashStatus, 1, 3000, &status);
    int code = 0;
    // Only a value of 1, 2 or 4 bytes is a flash status; an empty or odd
    // one tells nothing and must not pass as success.
    if (status != CO::Done || !flashStatusCode(value, &code)) {
        *error = QStringLiteral("Failed to read flash status");
        return false;
    }
    if (code != 0) {
        *error = flashStatusText(code);
        return false;
    }
    return true;
}

// Reads the flash status again after an SDO abort. When it cannot be read or holds 0, the text
// falls back to the abort code, index and subindex, e.g. "Abort code: 0x8000000 : 0x1f50:01. ..."
// for code 0x08000000.
QString KepoBootloader::abortText()
{
    const quint32 code = abortCode_;
    const int index = abortIndex_;
    const int subindex = abortSubindex_;
    int status = CO::Done;
    const QByteArray value = transport_->upload(kFlashStatus, 1, 3000, &status);
    int flashCode = 0;
    if (status != CO::Done || !flashStatusCode(value, &flashCode))
        return QString::asprintf("Abort code: %#x : %#x:%02d. Failed to read flash status.", code, unsigned(index),
                                 subindex);
    if (flashCode == 0)
        return QString::asprintf("Abort code: %#x : %#x:%02d. No flash status error recorded.", code,
                                 unsigned(index), subindex);
    return flashStatusText(flashCode);
}

// When Check fails, the device is asked to enter its bootloader and checked up to three more
// times, each after recheckWaitMs.
bool KepoBootloader::flash()
{
    if (!runStep(Check)) {
        runStep(Enter);
        bool entered = false;
        for (int i = 0; i < 3 && !entered; ++i) {
            if (!pause(timing_.recheckWaitMs))
                return false;
            entered = runStep(Check);
        }
        if (!entered)
            return false;
    }
    // A program download that an earlier run gave up may still hold the
    // device: its own abort went nowhere when the cable was cut, and the
    // device would take the next request as a segment of it.
    transport_->abortStaleTransfer(kProgramData, 1);
    // Probe confirms SDO traffic, Clear erases, Write sends the image and FlashStatus confirms it
    // was taken; the first failure ends the flash.
    for (int step : {Probe, Clear, Write, FlashStatus})
        if (!runStep(step))
            return false;
    // The image counts as taken before the restart, so a failed Start still leaves the device
    // recorded as complete.
    imageTaken();
    beforeRestart();
    // Without a confirmed start the device may still sit in its bootloader:
    // not a success.
    return runStep(Start);
}

// Kept for runStep and abortText.
void KepoBootloader::onAbort(int index, int subindex, quint32 code)
{
    abortIndex_ = index;
    abortSubindex_ = subindex;
    abortCode_ = code;
}

// A length outside 0-8 copies at most 8 bytes but keeps the length as quint8; both transports then
// send nothing for a length above 8.
void KepoBootloader::sendRawFrame(quint32 identifier, const quint8* bytes, int length)
{
    CanFrame f;
    f.identifier = identifier;
    f.length = quint8(length);
    std::memcpy(f.data, bytes, size_t(std::min(std::max(length, 0), 8)));
    transport_->sendFrame(f, true);
}

void KepoBootloader::waitRawFrame(CanFrame* record)
{
    transport_->waitForFrame(record);
}

void KepoBootloader::run()
{
    if (!prepare())
        return;
    // processEvents runs only after a pause that completed; a pending stop makes the first step of
    // flash fail without sending anything.
    if (pause(timing_.firstWaitMs))
        QCoreApplication::processEvents();
    if (pause(timing_.secondWaitMs))
        QCoreApplication::processEvents();
    abortCode_ = 0;
    onProgress(-1, 0, 0);
    // Without an image the clear step would leave the device with nothing.
    if (image_.isEmpty()) {
        statusText_ = QStringLiteral("Failed to send firmware");
        onFailure();
        showStatus(statusText_);
        return;
    }
    if (flash()) {
        onSuccess();
    } else {
        onFailure();
        showStatus(statusText_);
    }
}

// --- KepoY55Bootloader

KepoY55Bootloader::KepoY55Bootloader(Communicator* link, const QByteArray& image, const KepoTiming& timing)
    : KepoBootloader(&transport_, image, timing), link_(link), transport_(link, 1, this)
{
    // The thread starts from the constructor, so run may begin before the caller continues.
    start(QThread::InheritPriority);
}

KepoY55Bootloader::~KepoY55Bootloader()
{
    wait();
}

// No Check, Enter or Probe step and no image-taken note: the serial bootloader is addressed
// directly.
bool KepoY55Bootloader::flash()
{
    for (int step : {Clear, Write, FlashStatus})
        if (!runStep(step))
            return false;
    beforeRestart();
    return runStep(Start);
}

// -1 announces the start; every other percentage is capped at 99, so the last block's 100 shows as
// 99.
void KepoY55Bootloader::onProgress(int percent, int, int)
{
    if (!link_)
        return;
    // The last block's acknowledgement is not the end: the flash status and
    // the restart follow, and only the serial updater's 100 says "done".
    if (percent == -1)
        emit link_->sigFirmwareUpdateProgress(-1, -1, QString());
    else
        emit link_->sigFirmwareUpdateProgress(std::min(percent, 99), 1, QString());
}

void KepoY55Bootloader::onSuccess()
{
    running = false;
}

// onSuccess leaves result as it is; only failure sets it false.
void KepoY55Bootloader::onFailure()
{
    result = false;
    running = false;
}

void KepoY55Bootloader::showStatus(const QString& text)
{
    if (link_)
        emit link_->sigFirmwareUpdateProgress(0, 0, text);
}

// --- KepoHXTMBootloader

KepoHXTMBootloader::KepoHXTMBootloader(Communicator* link, int deviceType, quint32 serialNumber,
                                       const QByteArray& image, const KepoTiming& timing)
    : KepoBootloader(&transport_, image, timing),
      deviceType_(deviceType),
      serialNumber_(serialNumber),
      link_(link),
      transport_(link, 120, this)
{
    // The transport asks stopAsked before each send and during every wait, so a cut run also stops
    // frames at the transport.
    transport_.setStopCheck([this] { return stopAsked(); });
    {
        QMutexLocker lock(&g_runningMutex);
        // Registered before the thread starts, so canModuleBootloaderRunning is true as soon as
        // the constructor returns.
        g_running.append(this);
    }
    start(QThread::InheritPriority);
}

KepoHXTMBootloader::~KepoHXTMBootloader()
{
    // Removing again covers a destruction whose run never reached its own removal; removeAll does
    // nothing when the entry is gone.
    wait();
    QMutexLocker lock(&g_runningMutex);
    g_running.removeAll(this);
}

void KepoHXTMBootloader::run()
{
    KepoBootloader::run();
    // After the outcome and its text: the unit may still be in its
    // configuration mode, its normal operation stopped.
    if (notLeft_ && link_ && cutEnd() == UnitAnswerGate::End::Running)
        emit link_->sigCanUpdateStatus(0, CommunicatorBase::kCanUpdateUnitModeNotLeft, QString());
    // Removed as run ends, so the registry empties before deleteLater runs.
    QMutexLocker lock(&g_runningMutex);
    g_running.removeAll(this);
}

bool KepoHXTMBootloader::stopAsked() const
{
    // The run counts as stopped on the base class's own test, on a stop asked by the link, or when
    // the unit's run or answers ended.
    return KepoBootloader::stopAsked() || (link_ && link_->isStopRequested())
           || cutEnd() != UnitAnswerGate::End::Running;
}

// A restart or link change takes precedence over the gate; Silent comes only from the gate, and
// without a gate the run counts as Running.
UnitAnswerGate::End KepoHXTMBootloader::cutEnd() const
{
    switch (runEnd()) {
    case UnitRunMark::UnitRestarted:
        return UnitAnswerGate::End::Restarted;
    case UnitRunMark::LinkChanged:
        return UnitAnswerGate::End::LinkChanged;
    case UnitRunMark::Running:
        break;
    }
    return gate_ && gate_->end() == UnitAnswerGate::End::Silent ? UnitAnswerGate::End::Silent
                                                                 : UnitAnswerGate::End::Running;
}

QString KepoHXTMBootloader::stoppedText() const
{
    switch (cutEnd()) {
    case UnitAnswerGate::End::Restarted:
        return tr("The BMS restarted. Update failed");
    case UnitAnswerGate::End::LinkChanged:
        return tr("The link to the BMS changed. Update failed");
    case UnitAnswerGate::End::Silent:
        return tr("The BMS stopped answering. Update failed");
    case UnitAnswerGate::End::Running:
        break;
    }
    return KepoBootloader::stoppedText();
}

// Makes the gate require a fresh answer, then waits for it; that wait ends early only on
// interruption or a link stop. Without a gate the result is false.
bool KepoHXTMBootloader::unitAnswersFirst()
{
    if (!gate_)
        return false;
    gate_->askFirst();
    return gate_->pass([this] { return isInterruptionRequested() || (link_ && link_->isStopRequested()); });
}

// Notes nothing while the run is still Running or has no gate; otherwise it records what is known
// of the cut: gate counters, whether the mode was asked and held, and whether the image was taken.
void KepoHXTMBootloader::noteCut()
{
    CanDownloadCut cut;
    cut.end = cutEnd();
    if (cut.end == UnitAnswerGate::End::Running || !gate_)
        return;
    cut.serial = gate_->serial();
    cut.otherSerial = gate_->otherSerial();
    cut.framesSinceAnswer = gate_->framesSinceAnswer();
    cut.deviceType = quint16(deviceType_);
    cut.deviceSerial = serialNumber_;
    cut.modeHold = modeHold_;
    cut.modeAsked = modeAsked_;
    cut.deviceDone = imageDone_;
    // A line nobody answers on is the link's end: the unit is taken out of
    // its mode once it says who it is again.
    if (cut.end == UnitAnswerGate::End::Silent) {
        if (Y5ProtocolHandler* h = handler())
            h->endSession(QStringLiteral("CAN download: the BMS did not say who it is while a frame waited"));
    }
    CanDownloadCut::note(cut);
}

void KepoHXTMBootloader::setCanUpdateActiveHook(std::function<void(bool)> hook)
{
    QMutexLocker lock(&g_hookMutex);
    g_canUpdateActiveHook = std::move(hook);
}

void KepoHXTMBootloader::setCanUpdateActive(bool on)
{
    // The hook is copied under the lock and called outside it, so a hook that installs a new hook
    // does not deadlock on the non-recursive mutex.
    std::function<void(bool)> hook;
    {
        QMutexLocker lock(&g_hookMutex);
        hook = g_canUpdateActiveHook;
    }
    if (hook)
        hook(on);
}

Y5ProtocolHandler* KepoHXTMBootloader::handler() const
{
    return link_ ? link_->protocolHandler() : nullptr;
}

// Steps in order: check the connection, mark the run, create the gate and the frame gate, report
// the start, take a mode hold, then enter configuration mode. CAN config mode with filters is used
// when the feature bitmap is valid, plain config mode otherwise. Returns true only when the mode
// was entered and the run was not cut.
bool KepoHXTMBootloader::prepare()
{
    Y5ProtocolHandler* h = handler();
    if (!h || !h->isConnected()) {
        // The Update page waits for an outcome: say that there was none.
        if (link_) {
            emit link_->sigCanUpdateStatus(0, 5, QStringLiteral("No connection to the BMS"));
            emit link_->sigCanDeviceOperationStatus(2, 3);
        }
        return false;
    }
    run_.set(h);
    // Every frame waits, as the gate says, for the unit to have said lately
    // who it is; the link's own gate stands aside while the download runs.
    gate_.reset(new UnitAnswerGate(h));
    transport_.setFrameGate([this] {
        return gate_->pass([this] { return isInterruptionRequested() || (link_ && link_->isStopRequested()); });
    });
    emit link_->sigCanDeviceOperationStatus(0, 3);
    emit link_->sigCanUpdateProgress(0);
    emit link_->sigCanUpdateStatus(1, 0, QString());
    bool entered = false;
    // Taken out of the mode when it answers again, should the link end under
    // the download.
    modeHold_ = h->modeTakeBack().hold(h->deviceSerial(), QStringLiteral("a CAN device firmware update"));
    // Asked of the unit that says now who it is, never on an earlier answer.
    if (!unitAnswersFirst()) {
        // No mode was asked, so the hold is given back at once.
        h->modeTakeBack().release(modeHold_);
    } else if (h->isFeatureBitmapValid()) {
        modeAsked_ = true;
        cm2_ = true;
        // The five words are kept in filters_ because leaving the mode passes the same words
        // again.
        const quint32 words[5] = {0x9FFFFF00, 0x00000500, 0x1FFFFEE6, 0x1FFFE5E6, 0x1FFFFFFF};
        std::memcpy(filters_, words, sizeof filters_);
        entered = h->setCanConfigMode(true, filters_[0], filters_[1], filters_[2], filters_[3], filters_[4]);
        // Falls back to plain configuration mode only while the run is still Running and the unit
        // answers afresh.
        if (!entered && runEnd() == UnitRunMark::Running && unitAnswersFirst()) {
            cm2_ = false;
            entered = h->setConfigModeIfConnected(true);
        }
    } else {
        modeAsked_ = true;
        cm2_ = false;
        entered = h->setConfigModeIfConnected(true);
    }
    if (entered && cutEnd() == UnitAnswerGate::End::Running) {
        setCanUpdateActive(true);
        return true;
    }
    // Every failed entry notes the cut and reports a final status to the Update page.
    const bool cut = cutEnd() != UnitAnswerGate::End::Running;
    const QString why = cut ? stoppedText() : QStringLiteral("Failed to enter configuration mode");
    noteCut();
    emit link_->sigCanUpdateStatus(0, 5, why);
    emit link_->sigCanDeviceOperationStatus(2, 3);
    return false;
}

// Byte 0 is the command and byte 1 its bitwise complement, then the device type and the serial
// number, each low byte first. Example: command 0x09 gives 0x09, 0xF6, and device type 0x0102
// gives 0x02, 0x01.
void KepoHXTMBootloader::routeFrame(quint8 command, quint8 out[8]) const
{
    out[0] = command;
    out[1] = quint8(~command);
    out[2] = quint8(deviceType_ & 0xFF);
    out[3] = quint8((deviceType_ >> 8) & 0xFF);
    out[4] = quint8(serialNumber_ & 0xFF);
    out[5] = quint8((serialNumber_ >> 8) & 0xFF);
    out[6] = quint8((serialNumber_ >> 16) & 0xFF);
    out[7] = quint8((serialNumber_ >> 24) & 0xFF);
}

// Two route requests, commands 0x01 then 0x0C, sent back to back with no reply read.
void KepoHXTMBootloader::enterBootloader()
{
    quint8 frame[8];
    routeFrame(0x01, frame);
    sendRawFrame(kRouteRequestId, frame, 8);
    routeFrame(0x0C, frame);
    sendRawFrame(kRouteRequestId, frame, 8);
}

bool KepoHXTMBootloader::checkBootloader()
{
    CanFrame request;
    request.identifier = kRouteRequestId;
    request.length = 8;
    routeFrame(0x09, request.data);
    CanFrame reply;
    // Armed before the request goes out, so a quick reply is not missed; a
    // sensor's cyclic frame on a busy bus is not the device's answer.
    transport_.sendAndWaitForFrame(request, true, &reply, kRouteReplyId);
    // A timed-out wait leaves reply default-built with identifier 0, so the test fails.
    return reply.identifier == kRouteReplyId && reply.data[0] == 0x09 && reply.data[2] == 0x00
           && reply.data[3] == 0xFF && reply.data[4] == 0x00 && reply.data[5] == 0xFF;
}

void KepoHXTMBootloader::beforeRestart()
{
    emit link_->sigCanUpdateStatus(2, 0, QString());
}

// Leaves the mode with the variant used to enter it and the same filters, then always requests
// plain mode off too; either success counts. notLeft_ feeds the final report in run.
bool KepoHXTMBootloader::leaveConfigMode()
{
    Y5ProtocolHandler* h = handler();
    if (!h)
        return false;
    // Only to the unit that says now who it is; the one box of the cut says
    // what became of its mode.
    if (!unitAnswersFirst())
        return false;
    bool left = cm2_ ? h->setCanConfigMode(false, filters_[0], filters_[1], filters_[2], filters_[3], filters_[4])
                     : h->setConfigModeIfConnected(false);
    left = h->setConfigModeIfConnected(false) || left;
    notLeft_ = !left;
    if (notLeft_)
        logMessage(QStringLiteral("CAN download: the control unit did not confirm leaving configuration mode"), 0);
    return left;
}

// Success is reported first, then the active flag is cleared, the mode left and any cut noted
// before the operation is marked done.
void KepoHXTMBootloader::onSuccess()
{
    emit link_->sigCanUpdateStatus(2, 1, QString());
    setCanUpdateActive(false);
    leaveConfigMode();
    noteCut();
    emit link_->sigCanDeviceOperationStatus(1, 3);
}

void KepoHXTMBootloader::onFailure()
{
    // Progress drops back to 0 before the failure is handled.
    emit link_->sigCanUpdateProgress(0);
    setCanUpdateActive(false);
    // A failed download must not leave the control unit in configuration
    // mode; a restarted unit has left it already, and the unit of another
    // link session is none of this download's.
    if (cutEnd() == UnitAnswerGate::End::Running)
        leaveConfigMode();
    noteCut();
    emit link_->sigCanDeviceOperationStatus(2, 3);
}

void KepoHXTMBootloader::showStatus(const QString& text)
{
    emit link_->sigCanUpdateStatus(0, 5, text);
}

void KepoHXTMBootloader::clearSent()
{
    // Noted right after the clear request, whether or not it was answered.
    DevicesAwaitingFirmware::noteCleared(quint16(deviceType_), serialNumber_);
}

void KepoHXTMBootloader::imageTaken()
{
    imageDone_ = true;
    DevicesAwaitingFirmware::noteCompleted(quint16(deviceType_), serialNumber_);
}

void KepoHXTMBootloader::onProgress(int percent, int, int)
{
    if (link_)
        emit link_->sigCanUpdateProgress(percent);
}

void startCanModuleBootloader(Communicator* link, int deviceType, quint32 serialNumber, const QByteArray& image)
{
    // Not kept: the object deletes itself when its run ends, and until then it can be found only
    // through the registry.
    new KepoHXTMBootloader(link, deviceType, serialNumber, image);
}

bool canModuleBootloaderRunning()
{
    QMutexLocker lock(&g_runningMutex);
    return !g_running.isEmpty();
}

bool stopCanModuleBootloaders(int waitMs)
{
    // Copied so that requestStop and wait run without the lock, which run and the destructor take
    // to deregister.
    QList<KepoHXTMBootloader*> running;
    {
        QMutexLocker lock(&g_runningMutex);
        running = g_running;
    }
    for (KepoHXTMBootloader* b : running)
        b->requestStop();
    QElapsedTimer t;
    t.start();
    // All waits share one waitMs budget: with 500 ms and a first wait of 300 ms, the next gets 200
    // ms and any later ones 0.
    for (KepoHXTMBootloader* b : running)
        b->wait(QDeadlineTimer(std::max<qint64>(0, waitMs - t.elapsed())));
    // Reads the registry again, so a download started during the wait also makes the result false.
    return !canModuleBootloaderRunning();
}
