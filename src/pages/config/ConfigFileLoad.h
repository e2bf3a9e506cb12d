#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class ConfigPage;
class ParamReplyWait;
class QDialog;
class QProgressBar;
namespace ConfigFile {
struct Entry;
}

// What the page's password reply state holds while a password sentence of
// the file load waits for the unit's answer.
constexpr int kPasswordReplyAwaited = 7;

// The bar of the page's two progress dialogs (loading from and to the unit).
QProgressBar* newLoadProgressBar();

// The whole-configuration load from a ".bcf" file into the unit: the file
// read and checked before anything is sent, its lines written one by one
// and each confirmed by the unit's echo, the password lines, the progress
// window ("Hide" and "Stop"), and the end (rules, reset). The page holds
// one and runs it from "Load..."; it uses only the page's public services.
// GUI thread; it processes events while it waits for the unit.
class ConfigFileLoad
{
public:
    // replies: the page's reply wait, which its reply handling ends.
    ConfigFileLoad(ConfigPage* page, std::shared_ptr<ParamReplyWait> replies);
    ~ConfigFileLoad();

    // Sends the file to the unit; false when it was refused, stopped or
    // failed (the user has been told).
    bool run(const QString& fileName);
    // A load runs: the window must not close the page under it.
    bool isRunning() const { return m_running; }
    // The running load's progress window; null when none runs.
    QDialog* progress() const;
    // Shows it again (after "Hide"), so that it can be stopped.
    void showProgress();

    // The page's reply handling, for every "CF2" reply: the unit's answer
    // to the line being written, for the reason of a failure.
    void noteReply(int id, const QString& valueText);
    // Whether a CAN speed change runs: the load then leaves the unit unreset.
    void setSpeedChangeRunningProbe(std::function<bool()> probe) { m_speedChangeRunning = std::move(probe); }
    // Where "Starting configuration log" goes.
    void setLog(std::function<void(const QString&)> log) { m_log = std::move(log); }

private:
    struct Run;
    // The steps, in the order run takes them.
    bool readFile(const QString& fileName, Run* load);
    void sortLines(Run* load, const QString& version) const;
    void openProgress(Run* load, QDialog* progress);
    bool sendLines(Run* load);
    bool writeValue(Run* load, const ConfigFile::Entry& e, const std::function<void()>& whileSent = {});
    // The link session the load began in has ended: the link was lost, or
    // another unit answers. What the load says then.
    bool linkLost(const Run* load) const;
    QString linkLostText(const Run* load, int lineNumber) const;
    void sendPasswords(Run* load, int index);
    void endEarly(Run* load, const QString& text);
    void complete(Run* load);
    // Why the unit did not confirm the line being written.
    QString failureReason(int attempts) const;

    ConfigPage* m_page;
    std::shared_ptr<ParamReplyWait> m_replies;
    std::function<bool()> m_speedChangeRunning;
    std::function<void(const QString&)> m_log;
    bool m_running = false;
    QPointer<QDialog> m_progress;
    // "Stop" was pressed: the load ends before its next line.
    bool m_stopAsked = false;
    // The unit's last reply to the line being written: the id, whether it
    // replied, and its value text.
    int m_awaitedId = -1;
    bool m_replied = false;
    QString m_reply;
};
