/*
 * Routes each received line to everyone who reads the unit's replies. drain pulls queued sentences
 * from the handler, and handleLine passes each one on in a fixed order: statistics capture, the
 * handler's reply flags, the job runner, the charging hook, the listed pages, the CAN
 * configurators and last the root map. The owner fills in the public pointers and callbacks, and
 * any left null is skipped. captureStatistics stores one settings key per captured SS1 or SS2 line
 * and clears the page's export flags once a series is complete.
 */
#include "SentencePump.h"

#include "BasePage.h"
#include "CISAConfig.h"
#include "StatisticsLogic.h"
#include "StatisticsPage.h"
#include "ToshibaSCiBModuleConfig.h"
#include "Y5ProtocolHandler.h"
#include "canConfig.h"

#include <QSettings>

SentencePump::SentencePump()
{
    // The runner reads the handler through this lambda at the time of use, so a handler assigned
    // to the pump after construction is the one jobs run on.
    jobRunner.setHandler([this] { return handler; });
}

void SentencePump::drain()
{
    // Runs before the update check below, so the window can build its pages even on a call that
    // hands out no line.
    if (beforeLines)
        beforeLines();
    // During a firmware update the queue is not read, so lines wait for a later drain.
    if (!handler || handler->isFirmwareUpdating() || (canUpdateBusy && canUpdateBusy()))
        return;
    QString line;
    while (handler->getSentence(line))
        handleLine(line);
}

void SentencePump::captureStatistics(const QString& line)
{
    // A reference into the page: clearing it here ends the export on the page itself.
    uint8_t& flags = statisticsPage->StatisticsExportFlags;
    if (line.startsWith(QLatin1String("SS1"))
        && (flags & (StatisticsPage::ExportAutoSs1 | StatisticsPage::ExportManualSs1))) {
        const bool manual = flags & StatisticsPage::ExportManualSs1;
        QSettings manualStore{QLatin1String(kStatisticsOrganisation), QLatin1String(kManualStatisticsStore)};
        QSettings appStore;
        QSettings& store = manual ? manualStore : appStore;
        // The second comma field is read as hexadecimal; a missing or non-hex field gives 0.
        const int index = line.split(QLatin1Char(',')).value(1).toInt(nullptr, 16);
        // The automatic export skips indices 0x12 and 0x1E, while the manual export stores every
        // index.
        if (manual || (index != 0x12 && index != 0x1E))
            store.setValue(statisticsPage->captureKey(line), 0);
        const QString version = handler ? handler->versionLine().split(QLatin1Char(',')).value(3) : QString();
        // When the index equals the last SS1 index for the firmware version in the version line,
        // the series is complete: the flags are cleared and the SS2 check is skipped for this
        // line.
        if (featureTable && index == StatisticsLogic::lastSs1Index(*featureTable, version)) {
            flags = 0;
            return;
        }
    }
    if ((flags & (StatisticsPage::ExportAutoSs2 | StatisticsPage::ExportManualSs2))
        && line.startsWith(QLatin1String("SS2"))) {
        QSettings manualStore{QLatin1String(kStatisticsOrganisation), QLatin1String(kManualStatisticsStore)};
        QSettings appStore;
        QSettings& store = (flags & StatisticsPage::ExportManualSs2) ? manualStore : appStore;
        store.setValue(statisticsPage->captureKey(line), 0);
        // An SS2 line with index 7 ends the SS2 capture.
        if (line.split(QLatin1Char(',')).value(1).toInt(nullptr, 16) == 7)
            flags = 0;
    }
}

void SentencePump::handleLine(const QString& line)
{
    if (statisticsPage)
        captureStatistics(line);

    // Login reply, device banner, configuration mode and CAN challenge.
    if (handler)
        handler->applyReplyFlags(line);
    // Jobs see the line only after applyReplyFlags has updated the link state from it.
    jobRunner.takeLine(line);

    if (line.startsWith(QLatin1String("CS")) && chargingLine)
        chargingLine(line);

    // A copy: a page's box runs the event loop, and a drain within it may add
    // the Configuration page to the list.
    const QList<QPointer<BasePage>> told = pages;
    for (BasePage* page : told)
        if (page)
            page->processSentence(line);

    // The CAN and module configurators get the line only while busy, but CISA reply handling runs
    // on every line.
    if (canConfigurator && canConfigurator->isBusy())
        canConfigurator->processSentence(line);
    if (cisaConfig)
        cisaConfig->handleCanReply(line);
    if (scibConfig && scibConfig->isBusy())
        scibConfig->processSentence(line);

    if (rootMap)
        rootMap(line);
}

// Assigns both pointers even when page is null, which clears any earlier page; only a non-null
// page is given the runner.
void joinStatisticsPageToPump(StatisticsPage* page, SentencePump* pump, const FeatureSupportTable* features)
{
    if (!pump)
        return;
    pump->statisticsPage = page;
    pump->featureTable = features;
    if (page)
        page->setJobRunner(&pump->jobRunner);
}
