#pragma once

#include "JobRunner.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class BasePage;
class canConfig;
class CISAConfig;
class FeatureSupportTable;
class StatisticsPage;
class ToshibaSCiBModuleConfig;
class Y5ProtocolHandler;

// Hands every verified received line, in a fixed order, to the statistics
// export capture, the link-state checks, the pages' hooks (configuration,
// status, update), the CAN objects and last the root sentence map. GUI thread.
// The main window drains it from its own slot; a test joins it to a
// transport with joinSentencePump (ConfigPageLink.h).
class SentencePump : public QObject
{
    Q_OBJECT
public:
    Y5ProtocolHandler* handler = nullptr;
    // Where every job that writes to the unit runs, on the pump's handler;
    // it hears the unit's lines right after the link's checks.
    JobRunner jobRunner;

    SentencePump();
    // A CAN device's firmware update runs (the route-frame updater is busy).
    std::function<bool()> canUpdateBusy;
    StatisticsPage* statisticsPage = nullptr;
    const FeatureSupportTable* featureTable = nullptr;
    // In the order they are told: configuration, status, update. A page that
    // has gone is passed over.
    QList<QPointer<BasePage>> pages;
    canConfig* canConfigurator = nullptr;
    CISAConfig* cisaConfig = nullptr;
    ToshibaSCiBModuleConfig* scibConfig = nullptr;
    std::function<void(const QString&)> chargingLine;
    std::function<void(const QString&)> rootMap;
    // Runs first on every call, lines or not: the window builds its
    // Configuration page here, so that the page is told every line.
    std::function<void()> beforeLines;

    // Takes every queued line, unless a firmware update of the unit or of a
    // CAN device runs: then the lines stay queued for a later call.
    void drain();
    void handleLine(const QString& line);

private:
    void captureStatistics(const QString& line);
};

// The Statistics page's export capture sees every line first, and knows by
// the features when a series is whole; its import writes through the
// pump's job runner. Once, when the pump is filled.
void joinStatisticsPageToPump(StatisticsPage* page, SentencePump* pump, const FeatureSupportTable* features);
