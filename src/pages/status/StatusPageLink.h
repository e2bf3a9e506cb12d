#pragma once

// The Status page on its link, joined in one place that the main window and
// the tests both call.
class StatusPage;
class Y5ProtocolHandler;

// The unit's version reply tells the page which hardware it shows, and a
// firmware too old for this tool asks its question on the page. Once, when
// the page is built.
void joinStatusPageToHandler(StatusPage* page, Y5ProtocolHandler* handler);
