#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

// One value of the unit's that the CAN Splitter keeps too.
struct SplitterValue
{
    quint16 id = 0;
    quint32 value = 0;
    QString name;
};

// What the CAN Splitter set-up shows and asks on the page: the values the
// unit reported, the configuration mode's question, the wait cursor and a
// box. The page draws; the set-up sees nothing else of it.
class SplitterView
{
public:
    virtual ~SplitterView() = default;
    // The splitter's values as the unit reported them, each id once; values
    // never read are left out.
    virtual QList<SplitterValue> splitterValues() const = 0;
    // Ok in the session it was asked in.
    virtual bool confirmConfigMode() = 0;
    virtual void setBusyCursor(bool busy) = 0;
    // A box with the text and Ok (its default button when asked).
    virtual void showBox(const QString& text, bool okDefault) = 0;
};

// The Master/Slave tab's CAN Splitter set-up: hands the unit's values to the
// CAN module service's splitter job, and says its one result. The frames go
// to the splitter through the service. Widget-free; the page draws through
// SplitterView. GUI thread.
class SplitterSetUp
{
public:
    explicit SplitterSetUp(SplitterView* view) : m_view(view) {}

    // Hands the values to the splitter job and starts it; false when no job
    // started (then no result will come). joinCanSplitter sets it.
    using Starter = std::function<bool(const QList<SplitterValue>&)>;
    void setStarter(Starter starter) { m_starter = std::move(starter); }
    // What a set-up cut by its link session left in a configuration mode
    // (the unit, the splitter; empty: nothing).
    void setModeLeftText(std::function<QString()> text) { m_modeLeft = std::move(text); }
    // Why a start was refused while another job holds the runner the mode
    // requests go on (empty: none does).
    void setRunnerBusyText(std::function<QString()> text) { m_runnerBusy = std::move(text); }

    // The user's "Commit configuration".
    void commit();
    // The job's result (canConfig's splitter results).
    void finished(int result);

private:
    // Another job holds the runner the mode requests go on: said (true).
    bool refusedForRunner();

    SplitterView* m_view;
    Starter m_starter;
    std::function<QString()> m_modeLeft;
    std::function<QString()> m_runnerBusy;
    // While the job starts, a result reported meanwhile belongs to the
    // start: kept where it looks (null: no start runs), said by it.
    int* m_heardBy = nullptr;
};
