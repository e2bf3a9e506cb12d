#pragma once

#include "ParamCache.h"
#include "ParamReplyWait.h"
#include "RestoreProgress.h"
#include "SessionMark.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>

class Communicator;
class Y5ProtocolHandler;

// What the write-back of a kept configuration uses of the configuration
// page: the link, the unit's echoes, the names the user knows the values by,
// and where it reports. The page gives it; the run sees nothing else.
class ConfigurationRestoreView
{
public:
    virtual ~ConfigurationRestoreView() = default;

    virtual Y5ProtocolHandler* handler() const = 0;
    virtual Communicator* transport() const = 0;
    // The line that writes the value into the unit; empty when the page
    // declares no such id, or the unit's firmware (version) has none.
    virtual QString writeLine(int id, quint32 value, const QString& version) const = 0;
    virtual void send(const QString& line) = 0;
    // The wait for the unit's echo of a written value.
    virtual ParamReplyWait& replies() = 0;
    // The value as the user finds it: caption and tab, then the raw text.
    virtual QString namedForUser(int id, const QString& raw) const = 0;

    // The share of the copy written (the Update page shows it).
    virtual void progress(int percent) = 0;
    // A warning with Ok; returns once the user closed it.
    virtual void warn(const QString& text) = 0;
    // The write-back ended with inUnit of total values in the unit (serial);
    // restKept: the rest stay kept for it.
    virtual void ended(quint32 serial, int inUnit, int total, bool restKept) = 0;
    // The whole copy went in: the unit's configuration is read back after
    // its restart, its statistics go back, and the unit is reset.
    virtual void afterWriteBack(quint32 serial) = 0;
};

// The write-back of the configuration kept across a firmware update, from
// the restore's hold on the link to its end: each value written, up to three
// times, until the unit echoes it, paced by a timer on the window's thread
// (which never sleeps for it); what has gone in is kept with the copy, so a
// write-back that stops (the window closed, the link or the unit lost,
// another unit behind the port) goes on with the rest the next time that
// unit answers. GUI thread.
class ConfigurationRestore
{
    Q_DECLARE_TR_FUNCTIONS(ConfigPage)

public:
    ConfigurationRestore(ConfigurationRestoreView* view, quint32 serial);
    ConfigurationRestore(const ConfigurationRestore&) = delete;
    ConfigurationRestore& operator=(const ConfigurationRestore&) = delete;

    // Begins after a second (the unit settles after its login); running
    // until it has ended and said so.
    void start();
    bool isRunning() const { return m_running; }
    // The window closes: the write-back stops after the value on its way.
    void requestStop() { m_stopAsked = true; }

    // A moment after a start, that the unit may settle.
    static constexpr int kStartDelayMs = 1000;

private:
    enum class Stop { LinkEnded, OtherUnit, Silent, Closed };

    void begin();
    // The value at m_index: skipped, or written and its echo awaited.
    void next();
    void sendAttempt();
    void pollEcho();
    void valueDone(bool confirmed);
    void allWritten();
    // The run may not go on before the next write: it stops (true).
    bool stopsBefore(int done);
    // The unit answering is not the updated one: the run stops (true).
    bool stopsForAnotherUnit(int done);
    void stop(Stop why);
    QString stopText(Stop why, int notWritten) const;
    // The copy is gone: the statistics go back, the unit restarts, and what
    // did not go in is said.
    void finish();
    QString lostValuesText() const;

    ConfigurationRestoreView* m_view;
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
    // The restore's hold lets every line through: a cable moved to another
    // unit shows only in the answer to a version query. It is asked after a
    // value not echoed at once (a cable moved leaves a gap), every so many
    // values, and before the copy goes. A write-back no update armed has no
    // unit to compare with.
    const bool m_armed;
    int m_sinceAsked = 0;
    bool m_askNow = false;
    int m_vouched = 0; // values before the updated unit's last answer

    bool m_running = false;
    bool m_stopAsked = false;
    int m_index = 0;
    int m_attempt = 0;
    QString m_line; // of the value on its way
    std::chrono::steady_clock::time_point m_sentAt;
    QTimer m_pace;
};
