#pragma once

#include "BasePage.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

struct Job;
class JobLedger;
class JobRunner;
class MyEventsView;
class Param;
class QPushButton;
class QSettings;
class QTimer;
class SessionMark;
class StatisticsView;
class myTabWidget;

// The store of manual statistics exports: organisation "KEPO", this
// application name. One name for every reader and writer.
inline constexpr const char* kManualStatisticsStore = "KEPO BMS Dadevoz Arezi/Manually Exported Statistics";
inline constexpr const char* kStatisticsOrganisation = "KEPO";
// The key of a statistics store that names the unit its export came from
// (its serial number, as the window's title shows it).
inline constexpr const char* kStatisticsSerialKey = "SerialNumber";

// The Statistics page (page 1): the unit's lifetime statistics and its event
// log in two tabs, polled once a second while their tab can be seen, cleared
// after a question and copied to the clipboard; and the export of the
// statistics into a settings store and their import back into a unit
// (StatisticsExport.cpp). GUI thread.
class StatisticsPage : public BasePage
{
    Q_OBJECT
public:
    // Bits of StatisticsExportFlags: which export captures which reply.
    enum : uint8_t {
        ExportAutoSs1 = 0x01,
        ExportManualSs1 = 0x02,
        ExportAutoSs2 = 0x04,
        ExportManualSs2 = 0x08,
    };

    // The boxes the page shows; tests replace them.
    struct Dialogs
    {
        // A Yes/No question, No the default; true for Yes.
        std::function<bool(const QString& text)> confirm;
        // A critical box with an Ok button.
        std::function<void(const QString& title, const QString& text)> critical;
    };

    StatisticsPage(CSntcMap* sentenceMap, Communicator* communicator, QWidget* parent,
                   FeatureSupportTable* featureTable);
    ~StatisticsPage() override;

    void setDialogs(const Dialogs& dialogs);
    // Where the import's writes run (the window's job runner). Once.
    void setJobRunner(JobRunner* runner) { m_jobRunner = runner; }
    // An import runs: the window must not close under it.
    bool isImportRunning() const { return m_importRunning; }
    // Whether the configuration enables LTO cell support (the cell-voltage
    // offset of the statistics depends on it); the window sets it. Unset: no.
    void setLtoSupportProbe(std::function<bool()> probe) { m_ltoSupportEnabled = std::move(probe); }

    // Creates the widget of the kind (label, line edit, spin box, combo box,
    // text edit, events view, statistics view; null for any other) and its
    // Param, registered for the sentence field in the shared map.
    QWidget* addStatisticsParam(const QString& displayName, const QString& sentenceName, int fieldIndex,
                                int valueType, int offset, double scale, int decimals, int widgetKind,
                                Param** out = nullptr);

    void connectionStatusChanged(bool connected) override;
    void setAccessEnabled(bool enabled);
    // "Statistics:" with every shown statistics row, then "Events:" and the log.
    QString collectText() const;

    // Captures the unit's statistics into the automatic or the manual store;
    // true when every series arrived whole and every value in it reads back
    // (the check an import makes). Only then does the capture replace the
    // store's export, recorded with the unit's serial number; otherwise the
    // previous export stays as it was. Another unit's export not yet
    // imported is kept beside it (an import offers the connected unit's own).
    bool exportStatistics(bool automatic);
    // Why the last export failed, for the user; empty when there is nothing
    // to add (no link, a firmware without statistics).
    QString lastExportProblem() const { return m_exportProblem; }
    // Writes the values of the store back into the unit where they differ;
    // true when there was nothing to import or the unit, read again, holds
    // every value written. On failure the saved values stay (in the manual
    // store) and a box says so, naming the values the unit did not take.
    // checked: checkSavedStatistics has just passed for this store.
    // A manual import puts the unit into its configuration mode for the
    // writes and takes it out after them, as one job of the job runner.
    // Waits (events processed) for the import below to end.
    bool importStatistics(bool automatic, bool checked = false);
    // The same beside the window: each of its steps goes on from the end of
    // the one before (a series read, the unit's answer, the runner's job),
    // and then hears how it ended. Called at once with false while another
    // import or read runs.
    void importStatisticsThen(bool automatic, bool checked, std::function<void(bool ok)> then);
    // Whether the store's saved values can be imported as they are (true
    // also when it holds none). A store that has lost its "Statistics" mark,
    // or holds a damaged sentence, is refused: a box says why and names the
    // sentences, and nothing is sent. Values exported from another unit (or
    // by an earlier version, which did not record the unit) go into the
    // connected unit only when the user says so; after an update they are
    // not written but kept in the manual store, and a box names both units.
    bool checkSavedStatistics(bool automatic);
    // The manual store holds saved values: its mark, or sentences that lost
    // it (so that an import can say what is wrong with them).
    static bool manualStoreHoldsStatistics();
    // Asks for one series ("SS1" or "SS2") and waits, up to three times,
    // until the sentence pump has captured it whole and readable.
    bool requestStatisticsToStore(const QString& name, QSettings& store);
    // Where the sentence pump stores a captured sentence: the key within the
    // store, in the capture group while a request runs.
    QString captureKey(const QString& line) const;

    StatisticsView* statisticsView() const { return m_statisticsView; }
    MyEventsView* eventsView() const { return m_eventsView; }
    myTabWidget* tabWidget() const { return m_tabs; }
    QTimer* statisticsTimer() const { return m_statisticsTimer; }
    QTimer* eventsTimer() const { return m_eventsTimer; }
    QPushButton* clearStatisticsButton() const { return m_clearStatistics; }
    QPushButton* clearEventsButton() const { return m_clearEvents; }
    bool isLinkUp() const { return m_linkUp; }
    int hardwareKindCode() const { return hardwareKind; }
    bool isWordingApplied() const { return hardwareKindKnown; }

    // Read and cleared by the main window's sentence pump.
    uint8_t StatisticsExportFlags = 0;

public slots:
    void slotClearEventsLogPressed();
    void slotClearStatisticsPressed();
    void slotCopyToClipboardPressed();
    void slotReceivedVersionString(QString line);
    void slotCurrentPageChanged(int index);
    void slotStatisticsTimerTimeoutEvent();

private slots:
    void slotCurrentTabChanged(int index);
    void slotEventsTimerTimerTimeoutEvent();

private:
    QString deviceFirmwareVersion() const;
    bool supports(int featureId) const;
    void updateControls();
    void applyTimerRule(int page);
    // The question's Yes, given in the link session it was asked in.
    bool confirmInSession(const QString& question);
    // Why a read of the unit's statistics, begun in read's session, did not
    // come whole or came from another unit: the unit itself (empty), the
    // link lost, or another unit answering now.
    enum class ReadCut { None, LinkLost, OtherUnit };
    ReadCut readCutCause(quint64 session, bool expectedKnown, quint32 expected, quint32* other);
    // The linked unit's serial number from its version reply; false before
    // it has sent one.
    bool unitSerial(quint32* serial) const;
    // A manual import for a unit with no export of its own, while the
    // store's exports wait (another unit's at its top level, more in their
    // units' groups): each is offered once, by its unit and date, saying
    // which others wait, until the user takes one (it then stands at the
    // top level). One: a single export waits, asked as before.
    enum class WaitingChoice { One, Taken, NoneTaken, SessionEnded };
    WaitingChoice chooseWaitingExport(QSettings& store, quint32 unit);
    // Requests the series asked for into the store; true when each arrived
    // whole.
    bool captureUnitStatistics(QSettings& store, bool automatic, bool ss1, bool ss2);

    // The steps of an import (StatisticsExport.cpp). What its failure box
    // says: why, or how far a write cut by the link got.
    struct ImportOutcome
    {
        bool ok = true;
        QString why;
        // What the writes' job did, when it ended early.
        std::shared_ptr<JobLedger> cutJob;
        // The link ended, or another unit answered, after the writes: why
        // (empty: the unit answered), and how many had been sent.
        ReadCut cut = ReadCut::None;
        quint32 otherUnit = 0;
        int sentBeforeCut = 0;
        bool forUnitKnown = false;
        quint32 forUnit = 0;
        quint64 session = 0; // the link session the import began in
        // A manual import's hold of the unit's configuration mode (0: none),
        // and what became of the mode when the import ended early.
        quint64 modeHold = 0;
        QString modeText;
        // The cut job was the request for the mode: nothing else was sent.
        bool cutEntering = false;
    };
    // Runs one job of the import to its end; null when another job runs.
    std::shared_ptr<JobLedger> runImportJob(const Job& job);
    // The same, hearing the job's end from the runner.
    void runImportJobThen(const Job& job, std::function<void(std::shared_ptr<JobLedger>)> then);
    // An import's state between its steps (StatisticsExport.cpp).
    struct ImportRun;
    using ImportRunPtr = std::shared_ptr<ImportRun>;
    void importRead(const ImportRunPtr& run);
    void importReadEnded(const ImportRunPtr& run, bool whole);
    void importReadFailed(const ImportRunPtr& run);
    void importWrite(const ImportRunPtr& run);
    void importCheckTaken(const ImportRunPtr& run, const QStringList& written);
    void importEnd(const ImportRunPtr& run);
    // A series read (as requestStatisticsToStore) and the question who
    // answers (as the handler's identifyAnsweringUnit), each going on from
    // timer to timer rather than waiting.
    void requestSeriesThen(const QString& name, QSettings* store, std::function<void(bool captured)> then);
    void captureUnitStatisticsThen(QSettings* store, bool automatic, bool ss1, bool ss2,
                                   std::function<void(bool whole)> then);
    void identifyAnsweringUnitThen(std::function<void(bool identified, quint32 serial)> then);
    // readCutCause, going on once the unit has answered or not.
    void readCutCauseThen(quint64 session, bool expectedKnown, quint32 expected,
                          std::function<void(ReadCut cut, quint32 other)> then);
    // A series asked for (again) from its first index.
    void askSeries(const QString& name, QSettings& store);
    // What a series read came to once its lines stopped; false: it is asked
    // for again.
    bool seriesEnded(const QString& name, QSettings& store, int attempt, bool* captured);
    // A manual import's request for the configuration mode, before the unit
    // is read; false (the job's ledger kept) when the unit did not enter it.
    bool enterModeForImport(ImportOutcome& outcome);
    // The mode a failed manual import holds is left; the box says so when
    // the unit does not confirm it.
    void leaveModeForImport(ImportOutcome& outcome);
    void reportImportFailure(bool automatic, const ImportOutcome& outcome, const QString& kept);

    myTabWidget* m_tabs = nullptr;
    QTimer* m_statisticsTimer = nullptr;
    QTimer* m_eventsTimer = nullptr;
    QList<Param*> m_params;
    StatisticsView* m_statisticsView = nullptr;
    MyEventsView* m_eventsView = nullptr;
    QPushButton* m_copyStatistics = nullptr;
    QPushButton* m_copyEvents = nullptr;
    QPushButton* m_clearStatistics = nullptr;
    QPushButton* m_clearEvents = nullptr;
    QList<QWidget*> m_linkWidgets;
    QList<QWidget*> m_accessWidgets;
    bool m_linkUp = false;
    bool m_accessEnabled = false;
    // While a store request waits, the page's own statistics polling pauses,
    // so the captured series is the requested one from its first index.
    bool m_storeRequestRunning = false;
    // The pump's capture group while a request runs, else empty.
    QString m_captureGroup;
    // Lines the pump has captured so far: a series' wait goes on while they come.
    mutable int m_capturedLines = 0;
    QString m_captureProblem;
    QString m_exportProblem;
    // The unit the last check let the saved values go into; an import
    // writes only while that unit answers.
    bool m_checkedUnitKnown = false;
    quint32 m_checkedUnit = 0;
    Dialogs m_dialogs;
    std::function<bool()> m_ltoSupportEnabled;
    JobRunner* m_jobRunner = nullptr;
    bool m_importRunning = false;
};
