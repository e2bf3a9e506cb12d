#include "ConfigPageLink.h"

#include "Communicator.h"
#include "ConfigPage.h"
#include "SentencePump.h"

#include <QApplication>

void joinSentencePump(SentencePump* pump, CommunicatorBase* transport)
{
    if (!pump || !transport)
        return;
    QObject::connect(transport, &CommunicatorBase::sigReceivedSentence, pump, &SentencePump::drain,
                     Qt::QueuedConnection);
}

void joinConfigPageToPump(ConfigPage* page, SentencePump* pump)
{
    if (page && pump && !pump->pages.contains(page))
        pump->pages.prepend(page);
}

void joinConfigPageToLink(ConfigPage* page, SentencePump* pump)
{
    if (!page)
        return;
    joinConfigPageToPump(page, pump);
    QObject::connect(qApp, &QApplication::focusChanged, page, &ConfigPage::applicationFocusChanged);
}

void joinConfigPageToTransport(ConfigPage* page, CommunicatorBase* transport)
{
    if (!page || !transport)
        return;
    QObject::connect(transport, &CommunicatorBase::sigCanDeviceOperationStatus, page,
                     &ConfigPage::slotCanDeviceOperationStatus, Qt::QueuedConnection);
}

void partConfigPageFromFocus(ConfigPage* page)
{
    if (page)
        QObject::disconnect(qApp, &QApplication::focusChanged, page, nullptr);
}
