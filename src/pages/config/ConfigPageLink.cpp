/*
 * These functions wire a ConfigPage to the objects around it: the transport, the sentence pump and
 * its job runner, the protocol handler, the application's focus changes, and the Status and
 * Statistics pages. Each returns without effect when a pointer it needs is null. Signals that
 * arrive from the transport or the handler are queued into the receiver's thread. The handler's
 * signals reach the page through toConfigPage, which looks the page up at each emission.
 */
#include "ConfigPageLink.h"

#include "Communicator.h"
#include "ConfigPage.h"
#include "GeneralTab.h"
#include "SentencePump.h"
#include "StatisticsPage.h"
#include "StatusPage.h"
#include "Y5ProtocolHandler.h"

#include <QApplication>
#include <QLabel>

namespace {

// A slot of the page as a receiver: the page is built for it.
template <typename... Args>
auto toConfigPage(std::function<ConfigPage*()> page, void (ConfigPage::*slot)(Args...))
{
    // page is called at each emission rather than at connect time. If it is empty or returns null,
    // the signal is dropped.
    return [page = std::move(page), slot](Args... args) {
        if (ConfigPage* p = page ? page() : nullptr)
            (p->*slot)(args...);
    };
}

} // namespace

void joinSentencePump(SentencePump* pump, CommunicatorBase* transport)
{
    if (!pump || !transport)
        return;
    // Queued, so drain runs from the pump's event loop, even when the transport emits from another
    // thread.
    QObject::connect(transport, &CommunicatorBase::sigReceivedSentence, pump, &SentencePump::drain,
                     Qt::QueuedConnection);
}

void joinConfigPageToPump(ConfigPage* page, SentencePump* pump)
{
    if (!page || !pump)
        return;
    // The page goes to the front of the pump's pages, and only once, even if this is called again.
    if (!pump->pages.contains(page))
        pump->pages.prepend(page);
    page->setJobRunner(&pump->jobRunner);
}

void joinConfigPageToLink(ConfigPage* page, SentencePump* pump)
{
    if (!page)
        return;
    joinConfigPageToPump(page, pump);
    // The page is the context, so this connection ends with the page or when
    // partConfigPageFromFocus is called.
    QObject::connect(qApp, &QApplication::focusChanged, page, &ConfigPage::applicationFocusChanged);
}

void joinConfigPageToTransport(ConfigPage* page, CommunicatorBase* transport)
{
    if (!page || !transport)
        return;
    QObject::connect(transport, &CommunicatorBase::sigCanDeviceOperationStatus, page,
                     &ConfigPage::slotCanDeviceOperationStatus, Qt::QueuedConnection);
}

void joinConfigPageToHandler(Y5ProtocolHandler* handler, QObject* context, std::function<ConfigPage*()> page)
{
    if (!handler || !context)
        return;
    // The handler's thread reports; the page lives in the GUI thread.
    const auto q = Qt::QueuedConnection;
    QObject::connect(handler, &Y5ProtocolHandler::sigReceivedVersionString, context,
                     toConfigPage(page, &ConfigPage::slotReceivedVersionString), q);
    QObject::connect(handler, &Y5ProtocolHandler::sigLoadConfigurationFromHardDrive, context,
                     toConfigPage(page, &ConfigPage::slotLoadConfigurationFromHardDrive), q);
    QObject::connect(handler, &Y5ProtocolHandler::sigLogin, context, toConfigPage(page, &ConfigPage::slotLoginPressed),
                     q);
    QObject::connect(handler, &Y5ProtocolHandler::sigAuthenticationFailed, context,
                     toConfigPage(page, &ConfigPage::slotAuthenticationFailed), q);
}

void joinConfigPageToStatusPage(ConfigPage* page, StatusPage* status)
{
    if (!page || !status)
        return;
    // The lambda keeps the raw status pointer, so it relies on the Status page outliving these
    // calls.
    page->setSohVisibility([status](bool shown) { status->setSohShown(shown); });
    if (page->general)
        page->general->shownCurrent = [status] { return status->getStatusValueText(QStringLiteral("Current")); };
    QObject::connect(page, &ConfigPage::sigConfigParamUpdate, status, &StatusPage::slotConfigParamUpdate);
    QObject::connect(page, &ConfigPage::sigDistanceUnitChanged, status, &StatusPage::slotDistanceUnitChanged);
}

void joinConfigPageToStatisticsPage(ConfigPage* page, StatisticsPage* statistics)
{
    if (page && statistics)
        page->setStatisticsImport([statistics](std::function<void()> done) {
            // The import's bool result is discarded, and done runs whatever the outcome.
            statistics->importStatisticsThen(true, false, [done](bool) { done(); });
        });
}

void partConfigPageFromFocus(ConfigPage* page)
{
    // Removes every focusChanged connection from qApp to any slot or functor of the page.
    if (page)
        QObject::disconnect(qApp, &QApplication::focusChanged, page, nullptr);
}
