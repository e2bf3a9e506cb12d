#pragma once

// The Configuration page on its link, joined in one place for every test
// that needs the page on a link as the window has it. The main window calls
// joinConfigPageToPump and joinConfigPageToTransport; the pump's draining
// and the focus change reach the page through its own slots, which do what
// joinSentencePump and joinConfigPageToLink connect.
class CommunicatorBase;
class ConfigPage;
class SentencePump;

// Every line the transport receives is taken by the pump, in the pump's
// (GUI) thread.
void joinSentencePump(SentencePump* pump, CommunicatorBase* transport);

// The page is told every received line before the pump's other pages. Once,
// when the page is built.
void joinConfigPageToPump(ConfigPage* page, SentencePump* pump);
// That, and every focus change in the application commits the page's edits
// (the main window relays the focus change through its own slot).
void joinConfigPageToLink(ConfigPage* page, SentencePump* pump);

// A transport's reports of a CAN device's route-frame update reach the
// page's CAN Devices tab. For every transport the window takes once the page
// is built (the connections to earlier ones stay).
void joinConfigPageToTransport(ConfigPage* page, CommunicatorBase* transport);

// The page's edits are no longer committed by focus changes: for whoever
// owns the page before it goes, since deleting widgets moves the focus.
void partConfigPageFromFocus(ConfigPage* page);
