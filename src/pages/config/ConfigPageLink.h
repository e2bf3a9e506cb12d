#pragma once

// The Configuration page on its link and beside the other pages, joined in
// one place for the main window and every test that needs the page as the
// window has it. The window calls every join here but joinSentencePump and
// joinConfigPageToLink: the pump's draining and the focus change reach the
// page through the window's own slots, which do what those two connect.
#include <functional>

class CommunicatorBase;
class ConfigPage;
class QObject;
class SentencePump;
class StatisticsPage;
class StatusPage;
class Y5ProtocolHandler;

// Every line the transport receives is taken by the pump, in the pump's
// (GUI) thread.
void joinSentencePump(SentencePump* pump, CommunicatorBase* transport);

// The page is told every received line before the pump's other pages, and
// its jobs run on the pump's job runner. Once, when the page is built.
void joinConfigPageToPump(ConfigPage* page, SentencePump* pump);
// That, and every focus change in the application commits the page's edits
// (the main window relays the focus change through its own slot).
void joinConfigPageToLink(ConfigPage* page, SentencePump* pump);

// A transport's reports of a CAN device's route-frame update reach the
// page's CAN Devices tab. For every transport the window takes once the page
// is built (the connections to earlier ones stay).
void joinConfigPageToTransport(ConfigPage* page, CommunicatorBase* transport);

// The link's version reply, the offer of the configuration kept across an
// update, the login question and a refused login reach the page. page gives
// the page, built for it if need be (none: nothing to tell); the
// connections last as long as context. Once, for the handler.
void joinConfigPageToHandler(Y5ProtocolHandler* handler, QObject* context, std::function<ConfigPage*()> page);

// The Status page follows the page's values it shows differently (the
// published parameters, the distance unit) and shows the State of Health
// as the page's configuration says; the page's current sensor calibration
// reads the current the Status page shows. Once the page is built.
void joinConfigPageToStatusPage(ConfigPage* page, StatusPage* status);

// The restore of the configuration kept across an update sends the
// statistics exported before it back through the Statistics page. Once the
// page is built.
void joinConfigPageToStatisticsPage(ConfigPage* page, StatisticsPage* statistics);

// The page's edits are no longer committed by focus changes: for whoever
// owns the page before it goes, since deleting widgets moves the focus.
void partConfigPageFromFocus(ConfigPage* page);
