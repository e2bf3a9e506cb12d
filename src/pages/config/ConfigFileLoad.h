#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class JobLedger;
class JobRunner;
struct Job;
class QDialog;
class QProgressBar;
class Y5ProtocolHandler;
namespace ConfigFile {
struct Entry;
}

// The bar of the page's two progress dialogs (loading from and to the unit).
QProgressBar* newLoadProgressBar();

// What the file load shows and changes on the Configuration page: its
// boxes, the parameters the page declares, the access level and the
// password replies, the rules and the end. The page gives it; the load
// sees nothing else of the page.
class ConfigFileLoadView
{
public:
    virtual ~ConfigFileLoadView() = default;

    // The link's protocol operations; none: nothing can be loaded.
    virtual Y5ProtocolHandler* protocolHandler() const = 0;
    // The runner the file's lines go through; the page takes in their
    // echoes.
    virtual JobRunner* jobRunner() const = 0;
    // A box with the text and Ok.
    virtual void showMessage(const QString& text) = 0;
    // The box that says a password of the file was not set.
    virtual void showPasswordRefused(const QString& text) = 0;

    // The page declares the id (the unit echoes only those) ...
    virtual bool declaresParam(int id) const = 0;
    // ... and the unit's firmware (version) supports it.
    virtual bool supportsParam(int id, const QString& version) const = 0;
    // The firmware has a second access level.
    virtual bool hasTwoLevels(const QString& version) const = 0;
    virtual int accessLevel() const = 0;

    // Before the first line: the CAN speed the rules tell a change from the
    // file by, and every parameter back to no value (the echoes show the
    // file's).
    virtual void rememberCanSpeed() = 0;
    virtual void clearEditStates() = 0;

    // The unit's answer to one password step of the file, as the page reads
    // it (step as applyConfigFilePassword: 6 after the level query, 4 after
    // a "PW2", 0 after the logout); empty: none came. It may change level.
    virtual bool passwordAnswer(uint8_t& level, int step, const QString& answer) = 0;

    // After the last line: the rules over the new values, and the writes
    // they ask for.
    virtual void applyRules() = 0;
    // The unit reset, and the page follows the link as it stands.
    virtual void resetUnit() = 0;
    // A line the unit did not confirm: the link is made afresh and the
    // page reads the unit again.
    virtual void resetLink() = 0;
    // The unit (serial) echoed values of the file: all of them (whole), or
    // some.
    virtual void configurationTaken(quint32 serial, bool whole) = 0;
};

// The whole-configuration load from a ".bcf" file into the unit: the file
// read and checked before anything is sent, its value lines (and its state
// of charge) written in file order as jobs of the runner, each value
// confirmed by the unit's echo, the password lines between them and the
// mode's leave as jobs of their own, the progress window ("Hide" and
// "Stop"), and the end (rules, reset). The page
// holds one and runs it from "Load..."; it reaches the page only through
// its view. GUI thread; run starts the load, and the end of each of its
// jobs takes the next step.
class ConfigFileLoad
{
public:
    explicit ConfigFileLoad(ConfigFileLoadView* view);
    ~ConfigFileLoad();

    // Starts sending the file to the unit; false when it was refused at
    // once (the user has been told). isRunning says when it has ended.
    bool run(const QString& fileName);
    // A load runs: the window must not close the page under it.
    bool isRunning() const { return m_running; }
    // The running load's progress window; null when none runs.
    QDialog* progress() const;
    // Shows it again (after "Hide"), so that it can be stopped.
    void showProgress();

    // Whether a CAN speed change runs: the load then leaves the unit unreset.
    void setSpeedChangeRunningProbe(std::function<bool()> probe) { m_speedChangeRunning = std::move(probe); }
    // Where "Starting configuration log" goes.
    void setLog(std::function<void(const QString&)> log) { m_log = std::move(log); }
    // The job as the runner names it.
    static QString jobName();
    // A value the unit answers with another is sent this many times in all.
    static constexpr int kFileAttempts = 5;

private:
    struct Run;
    // The steps, in the order a load takes them. The file is read beside
    // the window; false when it was refused at once.
    bool readFile(const QString& fileName, Run* load);
    bool checkRead(Run* load, bool readable);
    void fileRead(Run* load, bool readable);
    void sortLines(Run* load, const QString& version) const;
    void openProgress(Run* load, QDialog* progress);
    // The lines from i on, in file order.
    void sendFrom(Run* load, int i, bool enterMode);
    // The lines from first up to the next password line as one job of the
    // runner (the mode entered first, when asked); next goes on once the
    // unit confirmed them all, else the load ends there.
    void runJob(Run* load, int first, int end, bool enterMode, std::function<void()> next);
    // Starts the job; its end (ledger) is told while the load lasts. False
    // when another job holds the runner (nothing was sent).
    bool startJob(Run* load, const Job& job, std::function<void(const JobLedger&)> ended,
                  std::function<void(int, int)> progress = {});
    // One password step of line index as a job: the line asked, answered by
    // the unit (answered hears the answer; empty: none came). The load ends
    // there (said in one box) when the unit is no longer linked.
    void askPassword(Run* load, int index, const QString& name, const QString& parameters, const QString& label,
                     const QStringList& accepted, std::function<void(const QString&)> answered);
    // The unit leaves the mode the load entered (hold), as a job: left
    // hears its ledger.
    void leaveMode(Run* load, quint64 hold, std::function<void(const JobLedger&)> left);
    // What the units took of the file, told to the view.
    void noteTaken(const Run* load, const JobLedger& ledger, bool whole);
    // The one box of a job that ended early, from its ledger.
    QString endText(const Run* load, const JobLedger& ledger) const;
    // The file's line where the job stopped.
    int stopLine(const Run* load, const JobLedger& ledger) const;
    // The password lines at index; done goes on with the load.
    void sendPasswords(Run* load, int index, std::function<void()> done);
    void passwordLine(Run* load, int index, std::function<void()> done);
    void endEarly(Run* load, const JobLedger& ledger);
    void endEarlySaid(Run* load, const JobLedger& ledger, QString text, const QString& modeNote);
    // After the last line: the rules, the leave, the reset.
    void linesSent(Run* load);
    void completed(bool speedChange);
    void endLeave(Run* load, const JobLedger& ledger);
    // The load has ended: its state goes once the current step returned.
    void ended();
    // The step, after the window's turn, while the load lasts.
    void later(std::function<void()> step);

    ConfigFileLoadView* m_view;
    std::function<bool()> m_speedChangeRunning;
    std::function<void(const QString&)> m_log;
    bool m_running = false;
    QPointer<QDialog> m_progress;
    // "Stop" was pressed: the load ends before its next line.
    bool m_stopAsked = false;
    // The job that held the runner when the load's next one was to start.
    QString m_busyJob;
    std::shared_ptr<Run> m_run;
};
