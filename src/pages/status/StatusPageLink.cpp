#include "StatusPageLink.h"

#include "StatusPage.h"
#include "Y5ProtocolHandler.h"

void joinStatusPageToHandler(StatusPage* page, Y5ProtocolHandler* handler)
{
    if (!page || !handler)
        return;
    // The handler's thread reports; the page lives in the GUI thread.
    QObject::connect(handler, &Y5ProtocolHandler::sigReceivedVersionString, page,
                     &StatusPage::slotReceivedVersionString, Qt::QueuedConnection);
    QObject::connect(handler, &Y5ProtocolHandler::sigObsoleteFirmwareVersion, page,
                     &StatusPage::slotObsoleteVersionDialog, Qt::QueuedConnection);
}
