#pragma once

// The Statistics page on its link, joined in one place that the main window
// and the tests both call. Its part in the sentence pump is joined beside
// the pump (joinStatisticsPageToPump, pages/config/SentencePump.h).
class StatisticsPage;
class Y5ProtocolHandler;

// The unit's version reply tells the page which hardware it speaks to (the
// wording and rows of the statistics follow it). Once, when the page is built.
void joinStatisticsPageToHandler(StatisticsPage* page, Y5ProtocolHandler* handler);
