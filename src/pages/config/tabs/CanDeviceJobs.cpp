#include "CanDeviceJobs.h"

#include "ConfigPage.h"
#include "canConfig.h"

#include <QThread>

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

void joinCanDevices(canConfig* service, ConfigPage* page)
{
    if (!service || !page)
        return;
    page->setCanDeviceService(service);
    // The state of charge the file load hands the current sensor, and the
    // speed change the load must not reset the unit under.
    page->setCurrentSensorSocSender([service](quint16 base, bool extended, int soc) {
        service->sendCurrentSensorSoc(base, extended, quint32(soc));
    });
    page->setSpeedChangeRunningProbe([service] { return service->isSpeedChangeRunning(); });
    QObject::connect(service, &canConfig::sigCanDeviceOperationStatus, page, &ConfigPage::slotCanDeviceOperationStatus);
    QObject::connect(service, &canConfig::sigCanDeviceSortingRequest, page, &ConfigPage::slotCanDeviceSortingRequest);
    QObject::connect(service, &canConfig::sigCGMGen2StatusUpdate, page, &ConfigPage::slotCGMGen2StatusUpdate);
}
