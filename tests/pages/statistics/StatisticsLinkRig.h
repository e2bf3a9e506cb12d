#pragma once

// The Statistics page on the control-unit emulator's statistics and event
// store, through the real serial transport and protocol handler, with the
// main window's sentence pump (its statistics capture included), joined as
// the window joins them.
#include "ConfigPageLink.h"
#include "SentencePump.h"
#include "SimLink.h"
#include "StatisticsFixture.h"
#include "StatisticsPageLink.h"
#include "StatisticsSim.h"

#include <QCoreApplication>
#include <QSettings>

#include <optional>

// The application's store and the manual store, as the tool names them,
// both empty.
inline void useEmptyStatisticsStores()
{
    QCoreApplication::setOrganizationName(kStatisticsOrganisation);
    QCoreApplication::setApplicationName("KEPO BMS Dadevoz Arezi");
    QSettings().clear();
    QSettings(kStatisticsOrganisation, kManualStatisticsStore).clear();
}

inline QStringList statisticsKeys(QSettings& s)
{
    QStringList keys;
    for (const QString& k : s.allKeys())
        if (k.startsWith("SS1") || k.startsWith("SS2"))
            keys << k;
    keys.sort();
    return keys;
}

// The unit, the link, the page and the main window's pump.
struct Rig
{
    StatisticsSim store;
    SimLink link;
    std::optional<StatisticsFixture> fx;
    SentencePump pump;

    bool start(const QSet<int>& features)
    {
        store.install(link.sim);
        fx.emplace(link.comm, &link.handler);
        fx->bits.features = features;
        // The window's pump, without the pages and services the window adds;
        // joined before the link starts, as the window joins them.
        pump.handler = &link.handler;
        pump.rootMap = [this](const QString& line) { fx->map.dispatch(line); };
        joinSentencePump(&pump, link.comm);
        joinStatisticsPageToPump(fx->page.get(), &pump, &fx->features);
        joinStatisticsPageToHandler(fx->page.get(), &link.handler);
        if (!link.start() || !link.waitLinked())
            return false;
        fx->page->connectionStatusChanged(true);
        return true;
    }
    StatisticsPage& page() { return *fx->page; }
    ~Rig() { link.stop(); }
};
