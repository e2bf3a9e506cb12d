#include "UpdatePageJoin.h"

#include "Communicator.h"
#include "ConfigPage.h"
#include "KepoBootloader.h"
#include "StatisticsPage.h"
#include "UpdatePage.h"
#include "Y5CanFwUpdater.h"
#include "Y5ProtocolHandler.h"
#include "canConfig.h"

#include <QComboBox>
#include <QPointer>

namespace {

// What the control unit's update uses of the window: the configuration
// page, the statistics page and the window's serial number.
ControlUnitUpdateServices controlUnitUpdateServices(const UpdatePageServices& services)
{
    ControlUnitUpdateServices run;
    // Saving before a firmware update. Only a configuration read from the
    // unit can be saved: with none, the update would go on and a factory
    // reset would lose it.
    const std::function<ConfigPage*()> configPage = services.configPage;
    run.saveConfiguration = [configPage] {
        ConfigPage* config = configPage ? configPage() : nullptr;
        if (!config || !config->configurationLoaded)
            return false;
        // Only the writer learns that the store refused: a fresh reader
        // finds the earlier contents and no error.
        return config->saveParamsToSettings();
    };
    run.configurationRead = [configPage] {
        ConfigPage* config = configPage ? configPage() : nullptr;
        return config && config->configurationLoaded;
    };
    run.configurationLoading = [configPage] {
        ConfigPage* config = configPage ? configPage() : nullptr;
        return config && config->parametersLoading;
    };
    if (StatisticsPage* statistics = services.statistics) {
        run.exportStatistics = [statistics] { return statistics->exportStatistics(true); };
        run.statisticsProblem = [statistics] { return statistics->lastExportProblem(); };
    }
    run.enableStatisticsActions = services.enableStatisticsActions;
    run.bmsSerialNumber = services.bmsSerialNumber;
    return run;
}

// What the CAN device update uses of the window: "Discover devices"
// searches with the one canConfig, legacy devices included (the window
// deletes it before its pages), and the route-frame updater.
CanDeviceUpdateServices canDeviceUpdateServices(const UpdatePageServices& services)
{
    CanDeviceUpdateServices run;
    const QPointer<canConfig> can(services.canJobs);
    run.discoverListSize = [can] { return can ? can->discoverListSize() : 0; };
    run.discoverListEntry = [can](quint8 i, CanDeviceUpdateServices::Device* d) {
        quint32 baseId = 0;
        quint8 cells = 0;
        return can && can->discoverListEntry(i, d->typeId, d->serial, d->version, baseId, cells);
    };
    run.canJobsBusy = [can] { return can && can->isBusy(); };
    run.canJobsPresent = [can] { return !can.isNull(); };
    run.startCanDiscovery = [can] {
        if (can)
            can->startDiscovery(true);
    };
    run.canUpdater = services.canUpdater;
    return run;
}

} // namespace

void joinUpdatePage(UpdatePage* page, const UpdatePageServices& services)
{
    if (!page)
        return;
    // A CANopen download of a CAN device keeps the other link users off the
    // link just as the route-frame update does. It reports from its own
    // thread; the window clears it before the updater goes.
    if (Y5CanFwUpdater* u = services.canUpdater)
        KepoHXTMBootloader::setCanUpdateActiveHook([u](bool on) { u->setActive(on); });

    page->controlUnitUpdate()->setServices(controlUnitUpdateServices(services));
    // A port the user picks ends the update's wait for its unit.
    if (services.portChoice)
        QObject::connect(services.portChoice, QOverload<int>::of(&QComboBox::activated), page,
                         &UpdatePage::slotPortChosen);

    page->canDeviceUpdate()->setServices(canDeviceUpdateServices(services));
    // The status line that says the unit may still be in its configuration
    // mode follows the box that says it was taken out of it.
    if (Y5ProtocolHandler* handler = services.protocolHandler)
        QObject::connect(handler, &Y5ProtocolHandler::sigLeftModeTakenBack, page,
                         [page](const QString& text, bool) { page->canDeviceUpdate()->unitModeTakenBack(text); },
                         Qt::QueuedConnection);
    if (canConfig* jobs = services.canJobs) {
        QObject::connect(jobs, &canConfig::sigCanDeviceUploadProgress, page, &UpdatePage::slotCanDevicesProgress);
        QObject::connect(jobs, &canConfig::sigCanDeviceUploadStatus, page,
                         QOverload<int, int>::of(&UpdatePage::slotCanDevicesStatusUpdate));
        QObject::connect(jobs, &canConfig::sigCanDeviceOperationStatus, page,
                         &UpdatePage::slotCanDeviceOperationStatus);
    }
}

void joinUpdatePageToConfiguration(UpdatePage* page, ConfigPage* config)
{
    if (!page || !config)
        return;
    // The Update page's mark: it lasts through the restore after the update,
    // when the handler's own flag is already down.
    config->setUpdateInProgressProbe([update = QPointer<UpdatePage>(page)] { return update && update->updateActive; });
    QObject::connect(config, &ConfigPage::sigFirmwareUpdateProgress, page,
                     QOverload<int, int, QString>::of(&UpdatePage::slotUpdateProgress));
    QObject::connect(config, &ConfigPage::sigConfigParamUpdate, page, &UpdatePage::slotConfigParamUpdate);
    QObject::connect(config, &ConfigPage::sigRestoreEnded, page,
                     [page](quint32 serial, int inUnit, int total, bool restKept) {
                         page->controlUnitUpdate()->restoreEnded(serial, inUnit, total, restKept);
                     });
}

void joinUpdatePageToTransport(UpdatePage* page, Communicator* transport)
{
    if (!page || !transport)
        return;
    // The download's thread reports; the page lives in the GUI thread.
    const auto q = Qt::QueuedConnection;
    QObject::connect(transport, &CommunicatorBase::sigCanUpdateProgress, page, &UpdatePage::slotCanDevicesProgress, q);
    QObject::connect(transport, &CommunicatorBase::sigCanUpdateStatus, page,
                     QOverload<int, int, QString>::of(&UpdatePage::slotCanDevicesStatusUpdate), q);
    QObject::connect(transport, &CommunicatorBase::sigCanDeviceOperationStatus, page,
                     &UpdatePage::slotCanDeviceOperationStatus, q);
}
