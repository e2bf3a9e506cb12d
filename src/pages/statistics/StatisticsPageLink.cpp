/*
 * Queues the handler's version reply into the page's slot; a null page or handler joins nothing.
 */
#include "StatisticsPageLink.h"

#include "StatisticsPage.h"
#include "Y5ProtocolHandler.h"

void joinStatisticsPageToHandler(StatisticsPage* page, Y5ProtocolHandler* handler)
{
    if (!page || !handler)
        return;
    QObject::connect(handler, &Y5ProtocolHandler::sigReceivedVersionString, page,
                     &StatisticsPage::slotReceivedVersionString, Qt::QueuedConnection);
}
