#pragma once

#include "ParamCache.h"
#include "RestoreProgress.h"
#include "SessionMark.h"

#include <QCoreApplication>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <functional>

class Communicator;
class JobRunner;
class JobLedger;
class Y5ProtocolHandler;

// What the write-back of a kept configuration shows on the page that runs
// it: the share written, its boxes, how it ended. The view only draws.
class ConfigurationRestoreView
{
public:
    virtual ~ConfigurationRestoreView() = default;

    // The share of the copy written (the Update page shows it).
    virtual void progress(int percent) = 0;
    // A warning with Ok; returns once the user closed it.
    virtual void warn(const QString& text) = 0;
    // The write-back ended with inUnit of total values in the unit (serial);
    // restKept: the rest stay kept for it.
    virtual void ended(quint32 serial, int inUnit, int total, bool restKept) = 0;
    // The whole copy went in: the page reads the unit's configuration back
    // once it answers after the reset that follows.
    virtual void readBackAfterReset(quint32 serial) = 0;
};

// What the write-back uses beyond its view, as the page that runs it hands
// it over: the link, what the page declares of the parameters, the unit's
// echoes, the statistics' way back and the unit's reset.
struct ConfigurationRestoreServices
{
    // The link as it is now (either may be missing).
    std::function<Y5ProtocolHandler*()> handler;
    std::function<Communicator*()> transport;
    // The line that writes the value into the unit; empty when no such id
    // is declared, or the unit's firmware (version) has none.
    std::function<QString(int id, quint32 value, const QString& version)> writeLine;
    // The value as the user finds it: caption and tab, then the raw text.
    std::function<QString(int id, const QString& raw)> namedForUser;
    // The runner the writes go through (it takes the window's lines).
    std::function<JobRunner*()> runner;
    // The statistics saved before the update go back into the unit; done
    // hears that the import has ended.
    std::function<void(std::function<void()> done)> importStatistics;
    // The unit is reset (and the window learns it restarts logged out).
    std::function<void()> resetUnit;
};

// The write-back of the configuration kept across a firmware update, from
// the restore's hold on the link to its end: one job of the runner, each
// value written until the unit echoes it, the unit asked who answers as it
// goes; what has gone in is kept with the copy, so a write-back that stops
// (the window closed, the link or the unit lost, another unit behind the
// port) goes on with the rest the next time that unit answers. GUI thread.
class ConfigurationRestore
{
    Q_DECLARE_TR_FUNCTIONS(ConfigPage)

public:
    ConfigurationRestore(ConfigurationRestoreView* view, ConfigurationRestoreServices services, quint32 serial);
    ~ConfigurationRestore();
    ConfigurationRestore(const ConfigurationRestore&) = delete;
    ConfigurationRestore& operator=(const ConfigurationRestore&) = delete;

    // Begins after a second (the unit settles after its login); running
    // until it has ended and said so.
    void start();
    bool isRunning() const { return m_running; }
    // The window closes: the write-back stops after the value on its way.
    void requestStop();

    // A moment after a start, that the unit may settle.
    static constexpr int kStartDelayMs = 1000;
    // How often a start looks again while the runner runs another job.
    static constexpr int kBusyRetryMs = 50;
    // The job as the runner names it.
    static QString jobName();

private:
    enum class Stop { LinkEnded, OtherUnit, Silent, Closed };

    void begin();
    // The job's step (done of them answered) in the unit: kept as it goes.
    void stepDone(int done);
    // The steps before upTo as the ledger marks them, taken once.
    void takeSteps(const JobLedger& ledger, int upTo);
    void ended(const JobLedger& ledger);
    void stop(Stop why);
    QString stopText(Stop why, int notWritten) const;
    // The copy is gone: the statistics go back, the unit restarts, and what
    // did not go in is said.
    void finish();
    void afterImport();
    Communicator* transport() const { return m_services.transport ? m_services.transport() : nullptr; }
    Y5ProtocolHandler* handler() const { return m_services.handler ? m_services.handler() : nullptr; }
    JobRunner* runner() const { return m_services.runner ? m_services.runner() : nullptr; }
    QString lostValuesText() const;
    QString namedForUser(int id, const QString& raw) const;

    ConfigurationRestoreView* m_view;
    const ConfigurationRestoreServices m_services;
    Y5ProtocolHandler* const m_handler;
    const quint32 m_serial;
    QString m_version;
    QSettings m_settings;
    QStringList m_unreadable;
    QList<ParamCache::Value> m_values;
    QStringList m_unconfirmed;
    const SessionMark m_session;
    // What an earlier write-back put in goes in again only after a factory
    // reset; what this one puts in is kept with the copy as it goes.
    RestoreProgress m_progress;
    // The index in the copy of each step of the job.
    QVector<int> m_stepValue;
    int m_stepsTaken = 0; // of them, looked at as they were answered

    bool m_running = false;
    bool m_stopAsked = false;
    // Its own start and the runner's callbacks live with it.
    QObject m_life;
};
