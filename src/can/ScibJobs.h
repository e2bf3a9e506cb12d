#pragma once

#include "JobRunner.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>

class ToshibaSCiBModuleConfig;

// A cell of the SCiB table as the jobs set it.
enum class ScibCell { Confirmed, Failed, Unconfirmed };

// A module on the strings (string: column, position: row).
struct ScibPlace
{
    quint32 id = 0;
    quint8 cells = 0;
    int string = 0;
    int position = 0;
};

// What the SCiB jobs show and ask on the page: the Toshiba SCiB tab's
// buttons, table and list, the page's boxes and questions, the unit's
// values as last read and the window's job runner. The page draws; the jobs
// see nothing else of it.
class ScibView
{
public:
    virtual ~ScibView() = default;

    // Linked at a level that edits.
    virtual bool editingAllowed() const = 0;
    // The charging warning (the tab's actions go on after it), and the
    // configuration mode's question (Ok in the session it was asked in).
    virtual void warnIfCharging() = 0;
    virtual bool confirmConfigMode() = 0;
    // The tab's warning box ("WARNING!", Ok), and a plain one with Ok.
    virtual void showWarning(const QString& text) = 0;
    virtual void showNote(const QString& text) = 0;

    virtual void setBusyCursor(bool busy) = 0;
    virtual void setDiscoverEnabled(bool on) = 0;
    virtual void setCommitEnabled(bool on) = 0;
    // How "Commit configuration" looks and what its tip says.
    enum class CommitHint { DiscoverFirst, Changed, Committed };
    virtual void showCommitHint(CommitHint hint) = 0;
    // The drags between the table and the list.
    virtual void setDragDropEnabled(bool on) = 0;

    // The table: every occupied cell in the table's order; where a module
    // sits (false: nowhere); whether a cell still holds it.
    virtual QVector<ScibPlace> placedModules() const = 0;
    virtual bool findModule(quint32 id, int* string, int* position) const = 0;
    virtual bool cellHolds(int string, int position, quint32 id) const = 0;
    virtual void placeModule(const ScibPlace& place, ScibCell state) = 0;
    virtual void setAllCellsUnconfirmed() = 0;
    virtual void markDuplicates() = 0;
    virtual int parallelStrings() const = 0;
    // The list of modules found and not placed.
    virtual QVector<quint32> listedModules() const = 0;
    virtual void clearList() = 0;
    virtual void addListed(quint32 id, quint8 cells) = 0;

    // The word a mapping parameter is written as, from the unit's value as
    // last read (false: not read from the unit linked, so not written), and
    // whether the unit holds that word already.
    virtual bool mappingWord(int id, quint32 value, quint32* word, bool* held) const = 0;
    // Runs the job on the window's runner (false: another job runs, or
    // there is no runner; nothing was sent).
    virtual bool runJob(const Job& job, JobRunner::Finished finished) = 0;
    // The unit confirmed values of the user's.
    virtual void userValuesTaken() = 0;
};

// The Toshiba SCiB tab's jobs: the discovery on the SCiB module service, and
// the commit of the module mapping, whose writes go to the unit through the
// job runner. Nothing goes to the modules themselves. Widget-free; the page
// draws through ScibView. GUI thread.
class ScibJobs
{
public:
    explicit ScibJobs(ScibView* view) : m_view(view) {}

    // The service that discovers; none: the tab's actions do nothing.
    void setService(ToshibaSCiBModuleConfig* service) { m_service = service; }
    ToshibaSCiBModuleConfig* service() const { return m_service; }

    // The user's actions: "Discover devices", "Commit configuration".
    void discover();
    void commit();
    // The service's report of its discovery (operation 0).
    void operationStatus(int status, int operation);
    // The user changed the table.
    void mappingChanged();
    // The two buttons as the user's level and the tab's own state allow:
    // the commit only after a discovery, neither while a job runs.
    void refreshButtons();
    // The end of a load (the page then shows the stored mapping), and a lost
    // link: what was found belongs to no unit now.
    void loadFinished();
    void linkLost();

    // A discovery has finished since the last load.
    bool discoveryDone() const { return m_discoveryDone; }
    // The commit's writes run.
    bool committing() const { return m_committing; }

    // Names of the commit's job.
    static const char* const kCommitJob;

private:
    // One wait cursor however often the steps ask for it.
    void setBusy(bool busy);
    // The service the actions run on, after the charging warning.
    ToshibaSCiBModuleConfig* actionService();
    void setButtons(bool on);
    void showDiscovered();
    // True, after telling the user, when no module sits on the strings.
    bool refuseEmpty();
    struct Written
    {
        ScibPlace at;
        quint8 status = 0;
    };
    void commitEnded(const QVector<Written>& placed, const QVector<int>& notSent, const JobLedger* ledger);
    bool foundWithCells(quint32 id) const;

    ScibView* m_view;
    ToshibaSCiBModuleConfig* m_service = nullptr;
    bool m_discoveryDone = false;
    bool m_busy = false;
    bool m_committing = false;
    // A commit's end reaches the jobs only while they exist.
    std::shared_ptr<ScibJobs*> m_self = std::make_shared<ScibJobs*>(this);
};
