#include "CanDeviceJobs.h"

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
