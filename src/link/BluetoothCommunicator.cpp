#include "BluetoothCommunicator.h"

#include "Bled112.h"
#include "CommunicatorSelector.h"
#include "DonglePort.h"
#include "Log.h"
#include "Y5ProtocolHandler.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPersistentModelIndex>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The driver's state is module-level and it has no lock of its own: every
// entry (the byte input, every BLED112_* call, and so the callback) is made
// under this one lock, whichever thread calls.
QMutex g_driverMutex;
// Under g_driverMutex: the transport whose callback is installed, and the
// driver's byte input.
BluetoothCommunicator* g_owner = nullptr;
Bled112Input g_input = nullptr;

using DriverLock = QMutexLocker;

QString resultText(int code)
{
    switch (code) {
    case 0: return QStringLiteral("done");
    case 1: return QStringLiteral("module not ready");
    case 2: return QStringLiteral("invalid or not found");
    case 3: return QStringLiteral("bad length");
    case 4: return QStringLiteral("module locked");
    case 5: return QStringLiteral("module busy");
    default: return QStringLiteral("error %1").arg(code);
    }
}

} // namespace

const char* const BluetoothCommunicator::dongleDescription = kDongleDescription;

void BluetoothCommunicator::registerTransport(CommunicatorSelector& selector)
{
    selector.setFactory(CommunicatorSelector::Bluetooth, [] { return new BluetoothCommunicator; });
}

BluetoothCommunicator::BluetoothCommunicator()
{
    qRegisterMetaType<BluetoothCommunicator::BTDevInfo>("BTDevInfo");
    qRegisterMetaType<BluetoothCommunicator::BTDevInfo>();
    qRegisterMetaType<BluetoothCommunicator::BTDevPasskey>("BTDevPasskey");
    qRegisterMetaType<BluetoothCommunicator::BTDevPasskey>();
    // For the queued signals of the Bluetooth module page's item model.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QVector<int>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
}

BluetoothCommunicator::~BluetoothCommunicator()
{
    // A sentence handed over while no loop ran started the output: it ends
    // before the driver it writes to.
    stopOutput();
    // run() shuts the dongle down in its own thread; this only covers a loop
    // that never got there.
    shutdownDongle();
}

QString BluetoothCommunicator::donglePortName() const
{
    QMutexLocker lock(&nameMutex_);
    return donglePortName_;
}

// ---- the transport interface

QList<PortRecord> BluetoothCommunicator::availablePorts()
{
    QList<PortRecord> out;
    PortEntry p;
    if (findDonglePort(p))
        out.append(PortRecord::fromEntry(p));
    return out;
}

QByteArray BluetoothCommunicator::readAll()
{
    // Only a serial firmware update that is starting takes the whole buffer;
    // the handshake's buffer clearing must not lose the unit's bytes.
    if (!handler_ || !handler_->updateStarting)
        return QByteArray();
    QMutexLocker lock(&receiveMutex_);
    QByteArray all;
    all.swap(received_);
    return all;
}

qint64 BluetoothCommunicator::takeReceived(char* buffer, qint64 max)
{
    if (!buffer || max <= 0)
        return 0;
    QMutexLocker lock(&receiveMutex_);
    const int n = int(std::min<qint64>(max, received_.size()));
    if (n > 0) {
        std::memcpy(buffer, received_.constData(), size_t(n));
        received_.remove(0, n);
    }
    return n;
}

qint64 BluetoothCommunicator::read(char* buffer, qint64 max)
{
    return takeReceived(buffer, max);
}

qint64 BluetoothCommunicator::readAvailable(char* buffer, qint64 max)
{
    // Within a handshake the loop is not pumping: take what the dongle has.
    if (QThread::currentThread() == loopThread_.load() && driverOpen_)
        pumpDongle(0);
    return takeReceived(buffer, max);
}

qint64 BluetoothCommunicator::write(const char* data, qint64 count)
{
    if (count < 0 || count > 0xFFFF)
        return -1;
    int rc;
    {
        DriverLock lock(&g_driverMutex);
        rc = BLED112_write(reinterpret_cast<const uint8_t*>(data), int(count));
    }
    if (rc != 0) {
        // Not sent: say so rather than let the sentence vanish.
        logMessage(QStringLiteral("Bluetooth write of %1 bytes refused: %2").arg(count).arg(resultText(rc)), 0);
        return -1;
    }
    return count;
}

bool BluetoothCommunicator::open()
{
    return bleConnected_;
}

bool BluetoothCommunicator::connectToBms()
{
    if (linked || restoreHold)
        return true;
    if (!bleConnected_)
        return false;
    const QString name = donglePortName();
    if (tryPort(name, name) > 0)
        return true;
    emit sigStatusChanged(0);
    return false;
}

// ---- module operations

namespace {
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

int BluetoothCommunicator::connectDevice(const BTDevInfo& device)
{
    DriverLock lock(&g_driverMutex);
    const int rc = BLED112_connect(device.index);
    // The dongle would try for ever to reach a module out of range.
    if (rc == 0)
        connectDeadlineMs_ = steadyMs() + kConnectTimeoutMs;
    return rc;
}

int BluetoothCommunicator::disconnectDevice()
{
    int rc;
    {
        DriverLock lock(&g_driverMutex);
        connectDeadlineMs_ = 0;
        const bool attempt = BLED112_isConnecting();
        rc = BLED112_disconnect();
        // Ending the request ends the scan too: without a new one the list
        // stays empty.
        if (attempt)
            BLED112_startScan();
        // News of the connection not yet handed on is over: the page must
        // not show it connected, nor ask its passkey, after the user ended it.
        QMutexLocker queue(&receiveMutex_);
        driverEvents_.removeAll(BLED112_CONNECTED);
        driverEvents_.removeAll(BLED112_PASSKEY_REQUESTED);
    }
    resetConnection();
    bleConnected_ = false;
    return rc;
}

int BluetoothCommunicator::resetModule()
{
    DriverLock lock(&g_driverMutex);
    return BLED112_reset();
}

int BluetoothCommunicator::lockModule()
{
    DriverLock lock(&g_driverMutex);
    return BLED112_lock();
}

int BluetoothCommunicator::setDeviceName(const QString& name)
{
    // One byte a character, as the advertisement is read back: a character
    // Latin-1 lacks would reach the module as '?'.
    for (const QChar c : name)
        if (c.unicode() > 0xFF)
            return 2;
    const QByteArray bytes = name.toLatin1();
    DriverLock lock(&g_driverMutex);
    if (bytes.isEmpty())
        return BLED112_clearName();
    return BLED112_setName(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
}

int BluetoothCommunicator::setPinProtection(const char* pin, bool on)
{
    DriverLock lock(&g_driverMutex);
    return on ? BLED112_setPin(pin) : BLED112_clearPin();
}

bool BluetoothCommunicator::isModuleBusy()
{
    DriverLock lock(&g_driverMutex);
    return BLED112_getModuleState() != 0;
}

int BluetoothCommunicator::enterPasskey(const char* digits)
{
    DriverLock lock(&g_driverMutex);
    return BLED112_enterPasskey(digits);
}

void BluetoothCommunicator::checkConnectTimeout()
{
    const qint64 deadline = connectDeadlineMs_;
    if (deadline == 0 || steadyMs() < deadline)
        return;
    bool gaveUp = false;
    {
        DriverLock lock(&g_driverMutex);
        // Checked again under the lock: the page may have cancelled it.
        if (connectDeadlineMs_ != deadline)
            return;
        connectDeadlineMs_ = 0;
        // Answered by now (pairing, passkey): the link's own supervision
        // watches it from here.
        if (BLED112_cancelConnect() == 0) {
            BLED112_startScan();
            gaveUp = true;
        }
    }
    if (gaveUp) {
        logMessage(QStringLiteral("Bluetooth module did not answer the connection request"), 0);
        emit ConnectionTimedOut();
    }
}

void BluetoothCommunicator::CheckSerialPortConnection()
{
    PortEntry p;
    if (!findDonglePort(p))
        emit DongleConnectionFailed();
}

// ---- the dongle and its driver

int BluetoothCommunicator::openDongle()
{
    PortEntry port;
    if (!findDonglePort(port)) {
        logMessage(QStringLiteral("No Bluetooth dongle found"), 0);
        return -1;
    }
    {
        QMutexLocker lock(&nameMutex_);
        donglePortName_ = port.systemLocation;
    }
    dongle_ = std::make_unique<SerialPort>(PortHolder::Dongle);
    dongle_->setPortName(port.systemLocation);
    dongle_->setBaudRate(kBaudRate);
    dongle_->setDataBits(8);
    dongle_->setParity(SerialPort::NoParity);
    dongle_->setStopBits(1);
    dongle_->setFlowControl(SerialPort::NoFlowControl);
    dongle_->setTimeout(1000);
    bool reported = false;
    while (!dongle_->open()) {
        if (!reported) {
            // Said once; it keeps trying (the port may be busy a moment).
            logMessage(QStringLiteral("Cannot open Bluetooth dongle port %1 %2")
                           .arg(port.systemLocation, dongle_->errorString()),
                       0);
            emit DongleConnectionFailed();
            reported = true;
        }
        sleepMs(500);
        if (stopRequested_)
            return -1;
    }
    // What an earlier session left unread is no answer to this one.
    dongle_->readAll();

    SerialPort* dongle = dongle_.get();
    DriverLock lock(&g_driverMutex);
    g_owner = this;
    BLED112_setEventCallback([this](int kind, const void* payload) { onDriverEvent(kind, payload); });
    BLED112_open(
        [dongle](const uint8_t* bytes, size_t length) {
            if (dongle->isOpen())
                dongle->write(reinterpret_cast<const char*>(bytes), qint64(length));
        },
        &g_input);
    BLED112_startScan();
    driverOpen_ = true;
    logMessage(QStringLiteral("Bluetooth dongle opened on ") + port.systemLocation, 3);
    return 0;
}

void BluetoothCommunicator::shutdownDongle()
{
    if (driverOpen_) {
        bool confirmationDue;
        {
            DriverLock lock(&g_driverMutex);
            disconnectSeen_ = false;
            BLED112_stopScan();
            BLED112_disconnect();
            // Only a held connection is confirmed: a connection attempt that
            // was merely cancelled never is.
            confirmationDue = BLED112_isDisconnecting();
        }
        // The module confirms the disconnection; it gets a bounded while.
        if (confirmationDue && !dongleFailed_) {
            QElapsedTimer t;
            t.start();
            while (!disconnectSeen_ && t.elapsed() < disconnectConfirmWaitMs_) {
                if (!pumpDongle(20))
                    break;
            }
        }
        DriverLock lock(&g_driverMutex);
        closeDriverLocked();
    }
    if (dongle_) {
        dongle_->flush();
        dongle_->close();
    }
    bleConnected_ = false;
}

bool BluetoothCommunicator::pumpDongle(int waitMs)
{
    if (!dongle_ || !dongle_->isOpen()) {
        sleepMs(waitMs);
        return false;
    }
    char bytes[512];
    qint64 n = dongle_->read(bytes, sizeof bytes, waitMs);
    while (n > 0) {
        {
            DriverLock lock(&g_driverMutex);
            if (g_owner == this && g_input)
                g_input(reinterpret_cast<const uint8_t*>(bytes), size_t(n));
        }
        n = dongle_->read(bytes, sizeof bytes, 0);
    }
    return n == 0;
}

void BluetoothCommunicator::pumpFor(int ms, bool untilReceived)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        const int left = ms - int(t.elapsed());
        if (left <= 0 || stopRequested_ || dongleFailed_)
            return;
        if (!pumpDongle(std::min(left, 20))) {
            if (driverOpen_ && !dongleFailed_)
                dongleLost();
            return;
        }
        drainQueues();
        if (untilReceived) {
            QMutexLocker lock(&receiveMutex_);
            if (!received_.isEmpty())
                return;
        }
    }
}

// Under the driver lock, in whichever thread entered the driver.
void BluetoothCommunicator::onDriverEvent(int kind, const void* payload)
{
    if (kind == BLED112_ERROR) {
        // A failed pairing or discovery step would otherwise leave no trace.
        if (const auto* e = static_cast<const DriverError*>(payload))
            logMessage(QStringLiteral("Bluetooth dongle: %1 (stage %2, code 0x%3)")
                           .arg(QString::fromLatin1(e->text ? e->text : "error"))
                           .arg(e->stage)
                           .arg(e->code, 4, 16, QLatin1Char('0')),
                       0);
        return;
    }
    QMutexLocker lock(&receiveMutex_);
    switch (kind) {
    case BLED112_DISCONNECTED:
        disconnectSeen_ = true;
        // Bytes of the ended connection are no part of the next one; emptied
        // here, where the order with later data is still right.
        received_.clear();
        driverEvents_.append(kind);
        break;
    case BLED112_CONNECTED:
    case BLED112_SCAN_STARTED:
    case BLED112_SCAN_STOPPED:
    case BLED112_PASSKEY_REQUESTED:
    case BLED112_INCORRECT_PASSKEY:
        driverEvents_.append(kind);
        break;
    case BLED112_DEVICE_FOUND:
        if (const auto* found = static_cast<const DriverModuleFound*>(payload)) {
            BTDevInfo info;
            info.index = found->index;
            // The name's bytes as they were written (setDeviceName).
            info.name = QString::fromLatin1(found->name, int(strnlen(found->name, sizeof found->name - 1)));
            info.value = found->value;
            info.address = QByteArray(reinterpret_cast<const char*>(found->address), sizeof found->address);
            foundDevices_.append(info);
        }
        break;
    case BLED112_DATA_RECEIVED:
        if (const auto* data = static_cast<const Bled112Data*>(payload))
            received_.append(reinterpret_cast<const char*>(data->data), data->length);
        break;
    default:
        break;
    }
}

void BluetoothCommunicator::drainQueues()
{
    QList<BTDevInfo> found;
    QList<int> events;
    {
        QMutexLocker lock(&receiveMutex_);
        found.swap(foundDevices_);
        events.swap(driverEvents_);
    }
    for (const BTDevInfo& d : found)
        emit NewDeviceFound(d);
    // Every event in order: a quick disconnection and reconnection must end
    // connected.
    for (int code : events)
        handleDriverEvent(code);
}

void BluetoothCommunicator::handleDriverEvent(int code)
{
    switch (code) {
    case BLED112_DISCONNECTED: {
        bleConnected_ = false;
        if (linked) {
            logMessage(QStringLiteral("Lost connection to BMS: Bluetooth module disconnected"), 0);
            resetConnection();
        }
        emit Disconnected();
        DriverLock lock(&g_driverMutex);
        BLED112_startScan();
        break;
    }
    case BLED112_CONNECTED: {
        connectDeadlineMs_ = 0;
        bleConnected_ = true;
        emit Connected();
        BTDevPasskey passkey;
        int rc;
        {
            DriverLock lock(&g_driverMutex);
            BLED112_stopScan();
            rc = BLED112_getPasskey(passkey.digits);
        }
        if (rc == 0)
            emit PasskeyReceived(passkey);
        break;
    }
    case BLED112_PASSKEY_REQUESTED:
        emit passkeyRequested();
        break;
    case BLED112_INCORRECT_PASSKEY:
        emit incorrectPasskey();
        break;
    default:
        break;
    }
}

void BluetoothCommunicator::closeDriverLocked()
{
    if (g_owner == this) {
        BLED112_close();
        BLED112_setEventCallback(nullptr);
        g_input = nullptr;
        g_owner = nullptr;
    }
    driverOpen_ = false;
}

void BluetoothCommunicator::dongleLost()
{
    dongleFailed_ = true;
    reopenAtMs_ = steadyMs() + kDongleReopenMs;
    logMessage(QStringLiteral("Bluetooth dongle port %1 failed").arg(donglePortName()), 0);
    bool attempt;
    {
        // The driver would go on taking writes and module commands for a
        // module it can no longer reach, and call them done: it ends here,
        // so that every later request is refused as not ready.
        DriverLock lock(&g_driverMutex);
        attempt = BLED112_isConnecting();
        connectDeadlineMs_ = 0;
        if (dongle_)
            dongle_->close();
        closeDriverLocked();
    }
    {
        // What the lost dongle reported and was not handed on yet is no
        // news of the one that may take its place.
        QMutexLocker queue(&receiveMutex_);
        driverEvents_.clear();
        foundDevices_.clear();
        received_.clear();
    }
    const bool wasConnected = bleConnected_.exchange(false);
    if (linked)
        resetConnection();
    // A connection, or the attempt at one, ended with the dongle.
    if (wasConnected || attempt)
        emit Disconnected();
}

bool BluetoothCommunicator::reopenDongle()
{
    if (steadyMs() < reopenAtMs_)
        return false;
    reopenAtMs_ = steadyMs() + kDongleReopenMs;
    PortEntry port;
    if (!findDonglePort(port))
        return false;
    // A dongle plugged in again, or another one in its place: driven from
    // the start, as when Bluetooth was switched on.
    dongle_.reset();
    if (openDongle() != 0)
        return false;
    dongleFailed_ = false;
    logMessage(QStringLiteral("Bluetooth dongle found again on %1").arg(port.systemLocation), 0);
    emit DongleFoundAgain();
    return true;
}

void BluetoothCommunicator::run()
{
    loopThread_ = QThread::currentThread();
    // The driver takes the sentences in the output thread: a module that is
    // slow to take them, or the dongle being opened under the driver's lock,
    // never holds the window.
    startOutput();
    emit sigStatusChanged(0);
    if (openDongle() != 0) {
        if (!stopRequested_)
            emit DongleConnectionFailed();
        while (!stopRequested_)
            sleepMs(50);
        stopOutput();
        loopThread_ = nullptr;
        emit done();
        return;
    }
    while (!stopRequested_) {
        if (dongleFailed_) {
            // Nothing to drive until the dongle is back or the page switches
            // away.
            if (!reopenDongle())
                sleepMs(50);
            continue;
        }
        // Waits for the dongle's next bytes (briefly) on every pass, so the
        // loop never spins, with or without a module.
        if (!pumpDongle(linked ? 0 : 20)) {
            dongleLost();
            continue;
        }
        drainQueues();
        checkConnectTimeout();
        if (!bleConnected_)
            continue;
        if (handler_ && handler_->isFirmwareUpdating()) {
            // The updater reads and writes through this transport until it
            // ends; the driver must keep running for it meanwhile.
            while (handler_->isFirmwareUpdating() && !stopRequested_ && !dongleFailed_)
                pumpFor(20);
            continue;
        }
        if (!(handler_ && handler_->isConnected()) && !connectToBms()) {
            // The unit did not answer: try again shortly, keeping the module
            // served meanwhile.
            pumpFor(500);
            continue;
        }
        if (!readIntoBuffer()) {
            logMessage(QStringLiteral("Lost connection to BMS due to error receiving data"), 0);
            endLink();
            if (handler_)
                handler_->resetSessionState();
            emit sigStatusChanged(0);
            continue;
        }
        // The unit's bytes are taken as they come, not at the jobs' next turn.
        pumpFor(takeJobTurn(), true);
    }
    // A serial updater still working through this transport ends first.
    if (handler_)
        handler_->endFirmwareUpdate();
    stopOutput();
    shutdownDongle();
    endLink();
    loopThread_ = nullptr;
    emit done();
}
