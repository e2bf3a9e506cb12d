#include "Y5CanFwUpdater.h"

#include "Communicator.h"
#include "CommunicatorSelector.h"
#include "DevicesAwaitingFirmware.h"
#include "Log.h"
#include "Y5CanProtocolHandler.h"
#include "Y5ProtocolHandler.h"

#include <QByteArray>

namespace {
constexpr int kRecordTries = 3;
constexpr quint8 kEndOfFileType = 0x01;

// The Intel HEX record type of a record text (its fourth byte), or -1.
int recordType(const QByteArray& image, int from, int to)
{
    if (to - from < 8)
        return -1;
    bool ok = false;
    const int t = QByteArray::fromRawData(image.constData() + from + 6, 2).toInt(&ok, 16);
    return ok ? t : -1;
}
} // namespace

Y5CanFwUpdater::Y5CanFwUpdater(Communicator* owner)
    : QObject(nullptr), m_ownHandler(new Y5CanProtocolHandler(owner)), m_handler(m_ownHandler)
{
    m_ownHandler->setParent(this);
    hook(owner);
    // The transports are replaced when the link switches between serial and
    // Bluetooth; the update follows the current one.
    connect(CommunicatorSelector::instance(), &CommunicatorSelector::CommunicatorChanged, this,
            [this](CommunicatorSelector::Selection, AbstractCommunicator* c) { setOwner(c); },
            Qt::DirectConnection);
}

void Y5CanFwUpdater::setProtocolHandler(Y5CanProtocolHandler* handler)
{
    // A running update keeps the sender it started with.
    if (isBusy())
        return;
    m_handler = handler ? handler : m_ownHandler;
    m_handler->setOwner(m_owner);
}

Y5CanProtocolHandler* Y5CanFwUpdater::protocolHandler() const
{
    return m_handler;
}

void Y5CanFwUpdater::hook(Communicator* owner)
{
    disconnect(m_passConnection);
    m_owner = owner;
    m_handler->setOwner(owner);
    if (m_ownHandler != m_handler)
        m_ownHandler->setOwner(owner);
    if (!owner)
        return;
    // Runs in the transport's worker thread, on its pass after the read.
    m_passConnection = connect(owner, &CommunicatorBase::sigCanProcess, this, [this] {
        if (armed)
            process();
    }, Qt::DirectConnection);
}

void Y5CanFwUpdater::setOwner(Communicator* owner)
{
    if (owner != m_owner)
        hook(owner);
}

bool Y5CanFwUpdater::start(const QByteArray* image, quint16 deviceType, quint32 serialNumber)
{
    Communicator* owner = m_owner;
    Y5ProtocolHandler* h = owner ? owner->protocolHandler() : nullptr;
    if (!h || !h->isConnected() || h->isFirmwareUpdating() || isBusy())
        return false;
    // Route records only: a binary image would go out as garbled records.
    if (!image || !image->startsWith(':'))
        return false;
    m_image = image;
    m_handler->setDevice(deviceType, serialNumber);
    armed = true;
    return true;
}

void Y5CanFwUpdater::status(int stage, int code)
{
    if (Communicator* owner = m_owner)
        emit owner->sigCanUpdateStatus(stage, code, QString());
}

bool Y5CanFwUpdater::process()
{
    if (!m_image || m_image->isEmpty()) {
        armed = false;
        return false;
    }
    if (!armed)
        return false;
    // Busy without a gap from the start to the end: while the unit is put
    // into its configuration mode the page keeps the image and the search
    // closed too, whatever level the window is told meanwhile.
    running = true;
    armed = false;
    Communicator* owner = m_owner;
    Y5ProtocolHandler* h = owner ? owner->protocolHandler() : nullptr;
    if (!h) {
        running = false;
        return false;
    }

    // A restart of the unit ends the update: it leaves its configuration
    // mode and passes the device's replies no more. So does the end of the
    // link session: whoever answers next is not the unit in that mode.
    m_handler->keepToUnitRun();
    bool filtered = false;
    if (!putUnitInConfigMode(h, owner, &filtered)) {
        running = false;
        return false;
    }

    emit owner->sigCanDeviceOperationStatus(0, kOperation);
    emit owner->sigCanUpdateProgress(0);
    status(1, 0);
    m_handler->wait(100);
    m_handler->wait(100);
    const bool result = updateDevice();
    m_deviceDone = result;
    // The restarted unit is out of its configuration mode already; the unit
    // of another session is asked nothing.
    if (m_handler->runEnded() || !unitAnswersFirst()) {
        running = false;
        return reportRunEnded(owner);
    }
    running = false;
    const bool left = filtered ? h->setCanConfigMode(false, m_filters[0], m_filters[1], m_filters[2], m_filters[3],
                                                     m_filters[4])
                               : h->setConfigModeIfConnected(false);
    if (!left)
        logMessage(QStringLiteral("CAN update: the control unit did not confirm leaving configuration mode"), 0);
    // The outcome is the device's; a failure is never reported as finished.
    emit owner->sigCanDeviceOperationStatus(result ? 1 : 2, kOperation);
    // The unit may still be in its configuration mode, its normal operation
    // stopped: the page says so after the outcome.
    if (!left)
        emit owner->sigCanUpdateStatus(0, CommunicatorBase::kCanUpdateUnitModeNotLeft, QString());
    return result && left;
}

bool Y5CanFwUpdater::unitAnswersFirst()
{
    UnitAnswerGate* gate = m_handler->gate();
    if (!gate)
        return true;
    gate->askFirst();
    Communicator* owner = m_owner;
    return gate->pass([owner] { return owner && owner->isStopRequested(); });
}

bool Y5CanFwUpdater::reportRunEnded(Communicator* owner)
{
    const UnitAnswerGate* gate = m_handler->gate();
    CanDownloadCut cut;
    cut.end = gate ? gate->end() : UnitAnswerGate::End::Running;
    if (cut.end == UnitAnswerGate::End::Running)
        cut.end = m_handler->unitRestarted() ? UnitAnswerGate::End::Restarted : UnitAnswerGate::End::LinkChanged;
    if (gate) {
        cut.serial = gate->serial();
        cut.otherSerial = gate->otherSerial();
        cut.framesSinceAnswer = gate->framesSinceAnswer();
    }
    cut.deviceType = m_handler->deviceType();
    cut.deviceSerial = m_handler->serialNumber();
    cut.modeHold = m_modeHold;
    cut.modeAsked = m_modeAsked;
    cut.deviceDone = m_deviceDone;
    // A line nobody answers on is the link's end: the unit is taken out of
    // its mode once it says who it is again.
    Y5ProtocolHandler* h = owner->protocolHandler();
    if (cut.end == UnitAnswerGate::End::Silent && h)
        h->endSession(QStringLiteral("CAN update: the BMS did not say who it is while a frame waited"));
    CanDownloadCut::note(cut);
    // The page has disabled its buttons for this update: a failure is told.
    QString text = tr("The BMS restarted. Update failed");
    if (cut.end == UnitAnswerGate::End::LinkChanged)
        text = tr("The link to the BMS changed. Update failed");
    else if (cut.end == UnitAnswerGate::End::Silent)
        text = tr("The BMS stopped answering. Update failed");
    emit owner->sigCanUpdateStatus(0, 5, text);
    emit owner->sigCanDeviceOperationStatus(2, kOperation);
    return false;
}

bool Y5CanFwUpdater::putUnitInConfigMode(Y5ProtocolHandler* h, Communicator* owner, bool* filtered)
{
    // The control unit passes the route replies only in a configuration mode.
    // Should the link end under the update, the unit is taken out of it when
    // it answers again.
    m_modeHold = h->modeTakeBack().hold(h->deviceSerial(), QStringLiteral("a CAN device firmware update"));
    m_modeAsked = false;
    m_deviceDone = false;
    // Asked of the unit that says now who it is, never on an earlier answer.
    if (!unitAnswersFirst()) {
        h->modeTakeBack().release(m_modeHold);
        return reportRunEnded(owner);
    }
    m_modeAsked = true;
    if (h->isFeatureBitmapValid()) {
        const quint32 words[5] = {0x9FFFFFFF, 0x1FFFFEE6, 0x1FFFE5E6, 0x1FFFFFFF, 0x1FFFFFFF};
        std::copy(words, words + 5, m_filters);
        *filtered = h->setCanConfigMode(true, m_filters[0], m_filters[1], m_filters[2], m_filters[3], m_filters[4]);
    }
    if (*filtered)
        return true;
    if (m_handler->runEnded() || !unitAnswersFirst())
        return reportRunEnded(owner);
    if (h->setConfigModeIfConnected(true))
        return true;
    emit owner->sigCanUpdateStatus(0, 5, tr("Control unit did not enter configuration mode. Update failed"));
    emit owner->sigCanDeviceOperationStatus(2, kOperation);
    return false;
}

bool Y5CanFwUpdater::updateDevice()
{
    // A step's failure after the restart is the restart's, not the device's
    // (so is one after the session's end).
    const auto failed = [this](int stage, int code) {
        if (!m_handler->runEnded()) {
            status(stage, code);
            m_handler->leaveConfigMode();
        }
        return false;
    };
    if (!m_handler->enterConfigMode())
        return failed(1, 2);
    if (!m_handler->checkConfigMode())
        return failed(1, 3);
    status(1, 1);
    status(2, 0);
    // The records overwrite the application: the device stays in its
    // bootloader until it confirms a whole new one.
    DevicesAwaitingFirmware::noteCleared(m_handler->deviceType(), m_handler->serialNumber());
    if (!sendImageRecords())
        return failed(2, 4);
    status(2, 1);
    const bool result = m_handler->leaveConfigMode();
    if (result)
        DevicesAwaitingFirmware::noteCompleted(m_handler->deviceType(), m_handler->serialNumber());
    if (!m_handler->runEnded())
        status(3, result ? 1 : 4);
    return result;
}

bool Y5CanFwUpdater::sendImageRecords()
{
    const QByteArray image = m_image ? *m_image : QByteArray();
    const int n = image.size();
    Communicator* owner = m_owner;
    int number = 0;
    // Each record runs from after its ':' to the next ':' or the image's end;
    // the end-of-file record ends the transfer and is not sent.
    int from = image.indexOf(':');
    while (from >= 0) {
        const int start = from + 1;
        int end = image.indexOf(':', start);
        const int stop = end < 0 ? n : end;
        if (stop > start) {
            if (recordType(image, start, stop) == kEndOfFileType)
                break;
            const QString record = QString::fromLatin1(image.constData() + start, stop - start).trimmed();
            bool sent = false;
            for (int t = 0; t < kRecordTries && !sent; ++t) {
                sent = Y5CanProtocolHandler::takesLongRecords(m_handler->deviceType())
                           ? m_handler->sendRecordLong(record, start, n)
                           : m_handler->sendRecord(record, number, start, n);
                if (!sent && ((owner && owner->isStopRequested()) || m_handler->runEnded()))
                    return false;
            }
            if (!sent) {
                logMessage(QStringLiteral("CAN update: record %1 failed %2 times").arg(number).arg(kRecordTries), 0);
                return false;
            }
            ++number;
        }
        from = end;
    }
    if (owner)
        emit owner->sigCanUpdateProgress(100);
    return true;
}
