#pragma once

#include "ImageFiles.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QTimer>

#include <functional>

class Communicator;
class Y5ProtocolHandler;

// What the control unit's update shows and asks on its page: the status
// line, the bar, "Stop waiting", the buttons and the boxes, and the page's
// marks of a running update. The page gives it; the run sees nothing else.
class ControlUnitView
{
public:
    virtual ~ControlUnitView() = default;

    // The link as the page has it now (either may be missing), and the
    // page's linked flag.
    virtual Y5ProtocolHandler* handler() const = 0;
    virtual Communicator* transport() const = 0;
    virtual bool isLinked() const = 0;
    // A route update, a CAN device download or another CAN job runs.
    virtual bool canJobBusy() const = 0;

    // The loaded image, and its version as "Version:" shows it.
    virtual const QByteArray& image() const = 0;
    virtual QString shownImageVersion() const = 0;
    // The image's firmware keeps statistics that the update must export.
    virtual bool keepsStatistics(const QString& imageVersion) const = 0;

    // The page's mark of the update (it lasts through the restore after
    // it) and the window's close guard (up until the image is written).
    virtual void setUpdateActive(bool on) = 0;
    virtual void setUpdateRunning(bool on) = 0;
    // "Start update" and "Open firmware file..." as the link and the update allow.
    virtual void refreshUpdateButtons() = 0;

    // The status line and the bar under it.
    virtual void setStatus(const QString& text) = 0;
    virtual void showStatusLine() = 0;
    virtual void showProgress(bool shown) = 0;
    virtual void setBar(int value) = 0;      // out of 100
    virtual void setBarValue(int value) = 0; // the range as it is
    virtual void setBarBusy() = 0;
    // "Stop waiting".
    virtual void showStopWait(bool shown) = 0;

    // A message with Ok; a Yes/No question, true for Yes.
    virtual void showMessage(const QString& text) = 0;
    virtual bool ask(const QString& text) = 0;

    // How long the login may wait unseen before the page says so; the
    // factory reset's wait before the login, in 10 ms steps.
    virtual int unitWaitShowMs() const = 0;
    virtual int factoryResetWaitSteps() const = 0;
};

// What the update uses beyond the link; unset, it does without: updates
// that need the configuration saved are refused (it is never put at risk),
// no statistics are exported.
struct ControlUnitUpdateServices
{
    // Saves the unit's configuration; false when it could not.
    std::function<bool()> saveConfiguration;
    // Whether the unit's configuration was read, and whether it is being read now.
    std::function<bool()> configurationRead;
    std::function<bool()> configurationLoading;
    // The statistics export, and why the last one failed (may be empty).
    std::function<bool()> exportStatistics;
    std::function<QString()> statisticsProblem;
    // "Export Statistics" and "Import Statistics" allowed.
    std::function<void(bool allowed)> enableStatisticsActions;
    // The window's serial number of the linked unit.
    std::function<quint32()> bmsSerialNumber;
};

// The control unit's firmware update from its start to its outcome: the
// start's checks and the saving before it, the factory reset across 2.7,
// the image, the wait for the updated unit, the restore's read-back, and
// the outcome that stays on the page while that unit answers. GUI thread.
class ControlUnitUpdate
{
    Q_DECLARE_TR_FUNCTIONS(UpdatePage)

public:
    explicit ControlUnitUpdate(ControlUnitView* view);

    void setServices(const ControlUnitUpdateServices& services) { m_services = services; }
    // The configuration saved as before an update; false when it could not.
    bool saveConfiguration() const;

    // The image just opened (empty: none): its own version, and the unit
    // it is for.
    void setImage(const QString& version, const ControlUnitImageTarget& target);
    QString imageVersion() const { return m_imageVersion; }
    // The serial number an image's lock is compared with: the unit the link
    // identified, else the window's.
    quint32 unitSerialForImage(Y5ProtocolHandler* h) const;

    // The start, once the page let it (not charging, logged in).
    void start(Y5ProtocolHandler* h);
    // The updater's and the restore's progress.
    void progress(int value, int kind, const QString& text);
    // The link came up or went down.
    void linkChanged(bool linked);
    // The write-back of the copy kept for the unit (serial) ended with inUnit
    // of its total values in the unit; restKept: the rest stay kept for it.
    void restoreEnded(quint32 serial, int inUnit, int total, bool restKept);
    // The user chose a port: a wait for the updated unit ends with it.
    void portChosen();
    // "Stop waiting".
    void stopWaiting();

    // An update runs, or its restore after it.
    bool isActive() const { return m_active; }

    // An outcome, or why the update did not start, is on the page: it stays
    // through link changes until the user opens a file or starts again.
    bool outcomeShown() const { return m_outcomeShown; }
    // Something new begins on the page: the last outcome goes.
    void dropOutcome();

    // Major and minor of a version text ("2.10.1" -> 2, 10); false when it
    // does not start with digits.
    static bool versionPair(const QString& text, int* major, int* minor);
    // An update from one version to the other crosses 2.7 (either way): the
    // unit's factory defaults must be restored before it.
    static bool crossesFactoryResetLine(const QString& unitVersion, const QString& imageVersion);
    // A SHA-1 image for a "BMS3" unit, whole legacy frames for any other.
    static bool imageFitsUnit(const QByteArray& image, const QString& deviceKind);

private:
    // What the start protects before the image goes in.
    struct StartPlan
    {
        QString unitVersion;
        bool saveFirst = false; // the configuration (and the statistics) are saved
        bool keepCopy = false;  // the copy kept after a factory reset stands for the unit's configuration
        bool askWhichCopy = false; // the user wrote into the unit since: asked which to keep
    };
    StartPlan planStart(Y5ProtocolHandler* h) const;
    // Why the update must not start now; empty when it may.
    QString startRefusal(Y5ProtocolHandler* h, bool saveFirst) const;
    void beginRun(Y5ProtocolHandler* h);
    // The statistics and the configuration are safe; false: the start failed.
    bool protectUnitData(const StartPlan& plan);
    bool keepStatistics();
    // Across 2.7 the unit's factory defaults go out first; false: the start failed.
    bool factoryResetIfCrossing(Y5ProtocolHandler* h, const QString& unitVersion);
    void sendImage(Y5ProtocolHandler* h);
    // The start's check before the update's login and its image: the unit
    // behind the port is asked who it is, and must be the one whose update
    // was started; otherwise the start stops and says why (false).
    bool updatedUnitAnswers(Y5ProtocolHandler* h);
    // Linked to a unit other than the one being updated (its serial number
    // in serial).
    bool answersAnotherUnit(Y5ProtocolHandler* h, quint32* serial) const;

    void imageProgress(int value);
    void restoreProgress(int value);
    // A link session began (the unit's version reply was taken): after the
    // image went in, it tells how the update went.
    void sessionStarted();
    void awaitReadBack();
    QString startingFirmwareText() const;

    void failStart(const QString& text);
    // The same once the start has taken "Export Statistics" and "Import
    // Statistics" away: they come back.
    void failStartFreeingStatistics(const QString& text);
    // Ends the update on the page with its outcome shown. A failure after the
    // unit's factory reset also says that it was reset, and what became of
    // its saved configuration.
    void endUpdate(const QString& text, int barValue, bool failed = true);
    // What a failure after the update's factory reset adds to its text; the
    // unit's saved configuration is then kept for its next update.
    QString factoryResetNote();
    // What the kept copy of the unit (serial) is: none that stands for its
    // configuration; the unit's configuration rather than what the unit
    // holds (a factory reset or a write-back left it so); or that, with
    // values the user wrote into the unit since.
    enum class KeptCopy { None, Stands, ChangedSince };
    static KeptCopy keptCopyOf(quint32 serial, const QString& unitVersion);
    // Which of the two goes back after the update, both named by date.
    QString whichConfigurationQuestion(Y5ProtocolHandler* h) const;
    // The image is in: the kept copy is due to go back into the unit.
    void markKeptCopyDue();
    // The unit answered without the image: no write-back is due.
    void clearRestoreDue();

    // The watch steps, every 200 ms.
    void watchUnitWait();
    // After the restore: the update ends once the configuration has been
    // read back from the unit.
    void watchReload();
    QString unitWaitText() const;
    void showRestoreOutcome(const QString& text, int barValue, quint32 serial);
    // The update's image is written and the run waits for its unit to come
    // back (link down, or its bootloader still answering).
    bool waitingForUpdatedUnit() const;
    // Ends that wait (the update did not finish) with why.
    void leaveUnitWait(const QString& why);
    // The shown outcome follows the unit as a new session finds it.
    void refreshOutcome();
    // A session with a unit the shown outcome does not speak of ends it.
    void dropOutcomeOfOtherUnits();

    // What the run shows on its view, kept here: the run never reads it back.
    void setActive(bool on);
    void setStatus(const QString& text);
    void showStopWait(bool shown);

    ControlUnitView* m_view;
    ControlUnitUpdateServices m_services;
    bool m_active = false;
    QString m_status;
    bool m_stopWaitShown = false;
    // The loaded image's own version (without the "v" shown), and the unit
    // it is for: the open checked it against the unit of that moment, the
    // start checks it against the unit linked then.
    QString m_imageVersion;
    ControlUnitImageTarget m_imageTarget;

    // One update from its start on. Only a new start replaces it: after the
    // end the shown outcome still asks which unit it was for.
    struct Run
    {
        bool imageWritten = false;       // the updater reported the image written
        bool restoreSeen = false;        // the configuration restore began after it
        bool awaitReload = false;        // the restore ended; the configuration is read back
        int idleReloadTicks = 0;         // ticks linked meanwhile with no reading running
        bool linkedSinceRestore = false; // a link came up after the restore's reset
        bool reloadRan = false;          // and the configuration was being read on it
        bool restoreWhole = false;       // the write-back put every value into the unit
        // The unit the update is for (its serial number), when it read.
        quint32 unitSerial = 0;
        bool unitSerialKnown = false;
        // The firmware it ran at the start.
        QString unitVersion;
        // Its factory defaults went out before the image: it has lost its
        // configuration until the restore after the update.
        bool factoryReset = false;
    };
    Run m_run;

    // What the shown outcome says of the unit, for refreshOutcome.
    enum class OutcomeState { Other, InBootloader };
    OutcomeState m_outcomeState = OutcomeState::Other;
    bool m_outcomeShown = false;
    // What the shown failure adds after the factory reset (also after a
    // status line that comes later); empty when nothing.
    QString m_outcomeNote;
    // The units the shown outcome speaks of (the updated one, the one linked
    // when it came); empty when none is known.
    QList<quint32> m_outcomeUnits;

    // The wait the page shows with "Stop waiting"; ends with every update.
    struct UnitWait
    {
        int kind = 0; // 0 none, 1 the restore's login, 2 the updated unit
        qint64 sinceMs = -1;
        QString textBefore;
    };
    UnitWait m_wait;
    QTimer m_watch;
};
