// The transport, its thread, and the change to another transport.
#include "BmsGui.h"

#include "CommunicatorSelector.h"
#include "Log.h"
#include "Y5ProtocolHandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMutexLocker>
#include <QThread>

Communicator* BMS_GUI::selectSerialTransport()
{
    CommunicatorSelector* selector = CommunicatorSelector::instance();
    selector->select(CommunicatorSelector::Serial);
    return selector->communicator();
}

void BMS_GUI::startTransportThread()
{
    // During a change the thread starts once the old one has ended.
    CommunicatorSelector::instance()->startCommunicator();
}

void BMS_GUI::stopTransport()
{
    m_closing = true;
    CommunicatorSelector* selector = CommunicatorSelector::instance();
    selector->select(CommunicatorSelector::Dummy);
    // The handler and the pages go next: the serial loop ends first (on the
    // stop request it heeds at once; the bound is for a loop that hangs).
    constexpr int kTransportEndWaitMs = 30000;
    if (!selector->finishSwitch(kTransportEndWaitMs))
        logMessage(QStringLiteral("The transport did not stop in time"), 0);
}

void BMS_GUI::slotCommunicatorChanged(int selection, Communicator* transport)
{
    Q_UNUSED(selection)
    if (!transport) {
        // Keep the transport we have: a window without one could do nothing.
        logMessage(QStringLiteral("Transport change without a transport ignored"), 0);
        return;
    }
    // The selector has already bound the protocol handler to it and routed
    // its received bytes to the handler.
    // A new transport knows nothing of the port row: it gets the user's
    // choice before its thread starts, or it would search nowhere.
    if (m_autoConnectBox)
        transport->autoConnection = m_autoConnectBox->isChecked();
    if (m_portCombo)
        transport->setConnectedPortName(m_portCombo->currentIndex() < 0 ? QString() : m_portCombo->currentText());
    // What stood in the way of the last transport is no matter for this one.
    if (m_portProblemLabel)
        m_portProblemLabel->hide();
    m_linkStopped = false;
    m_obsoleteDeclined = false;
    QMutexLocker lock(&m_communicatorMutex);
    m_communicator = transport;
    if (!m_closing)
        connectCommunicator();
}
