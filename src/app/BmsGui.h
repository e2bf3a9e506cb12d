#pragma once

#include "Communicator.h"
#include "ElidingLabel.h"
#include "FeatureSupportTable.h"
#include "GuiQuestionAsker.h"
#include "RestoreOffer.h"
#include "LogWriter.h"
#include "MainWindowServices.h"
#include "SentenceMaps.h"
#include "SentencePump.h"
#include "WindowDialogs.h"

#include <QMainWindow>
#include <QMenu>
#include <QMutex>
#include <QSet>

#include <atomic>
#include <cstdint>

class BasePage;
class ConfigPage;
class ExternalComponentsPage;
class StatisticsPage;
class StatusPage;
class UpdatePage;
class Y5CanFwUpdater;
class Y5CanProtocolHandler;
class CISAConfig;
class QAction;
class QCheckBox;
class QComboBox;
class QElapsedTimer;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QThread;
class ToshibaSCiBModuleConfig;
class canConfig;

// The feature table's view of the connected unit's own feature bitmap.
class HandlerFeatureBitmap : public FeatureBitmapSource
{
public:
    explicit HandlerFeatureBitmap(const Y5ProtocolHandler* const* handler) : m_handler(handler) {}
    bool isFeatureBitmapValid() const override;
    bool featureBitmapWord(int index, uint32_t* word) const override;

private:
    const Y5ProtocolHandler* const* m_handler;
};

// A menu whose entries show their tool tips when hovered.
class Menu : public QMenu
{
    Q_OBJECT
public:
    using QMenu::QMenu;

protected:
    bool event(QEvent* e) override;
};

// The main window and owner of the running system: transport, protocol
// handler and its thread, the pages, the CAN objects, the side list, the port
// row and the menus. Split by concern:
//   BmsGuiConstruction.cpp  building and wiring
//   BmsGuiTransport.cpp     the transport, its thread and transport changes
//   BmsGuiLink.cpp          link status, first show (the sentence pump
//                           itself: pages/config/SentencePump)
//   BmsGuiActions.cpp       port row, menus, access level, log, shutdown
class BMS_GUI : public QMainWindow, public MainWindowServices
{
    Q_OBJECT
public:
    // How long closing waits for each worker thread to end.
    static constexpr int kThreadStopWaitMs = 500;

    explicit BMS_GUI(QWidget* parent = nullptr);
    ~BMS_GUI() override;

    // MainWindowServices
    Y5ProtocolHandler* protocolHandler() const override { return m_protocolHandler; }
    void setAccessLevel(int level) override;
    quint32 bmsSerialNumber() const override { return m_bmsSerial; }
    void enableStatisticsImport() override;
    void unitWasReset() override;
    void relayout(QWidget* widget) override;
    void writeLog(const QString& text, int level) override;

    // The window's own parts, for the window's files and its tests.
    Y5CanProtocolHandler* canProtocolHandler() const { return m_canProtocolHandler; }
    Y5CanFwUpdater* canFwUpdater() const { return m_canFwUpdater; }
    FeatureSupportTable* featureTable() { return &m_featureTable; }
    CSntcMap* rootSentenceMap() { return &m_rootSentenceMap; }
    StatusPage* statusPage() const { return m_statusPage; }
    StatisticsPage* statisticsPage() const { return m_statisticsPage; }
    // Built at the first call if the window has not built it yet.
    ConfigPage* configPage() const;
    UpdatePage* updatePage() const { return m_updatePage; }
    ExternalComponentsPage* extComponentsPage() const;
    // The pages the first frame does not show, built once it is on screen.
    void buildLaterPages();
    void updateStatisticsActions(bool enable);
    // "Import Statistics" is offered for saved values only while a unit
    // answers in its firmware.
    bool statisticsImportOffered() const;

    Communicator* communicator() const { return m_communicator; }
    bool isCharging() const { return m_charging; }
    QComboBox* portCombo() const { return m_portCombo; }
    // Why the port search cannot use a port, in the port row; hidden when
    // nothing stands in the way.
    QLabel* portProblemLabel() const { return m_portProblemLabel; }
    QListWidget* pageList() const { return m_pageList; }
    QStackedWidget* pageStack() const { return m_pageStack; }

    // Every box the window shows goes through dialogs (tests script them);
    // null restores the real message boxes. Not owned.
    void setDialogs(WindowDialogs* dialogs);
    // Ctrl+Q, added to the window: it closes the window through closeEvent.
    QAction* addQuitAction();
    bool isClosing() const { return m_closing; }
    QAction* writeLogAction() const { return m_writeLogAction; }
    QAction* chooseLogDirAction() const { return m_chooseLogDirAction; }
    QAction* activePollingAction() const { return m_activePollingAction; }
    QAction* exportStatisticsAction() const { return m_exportStatisticsAction; }
    QAction* importStatisticsAction() const { return m_importStatisticsAction; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    QCheckBox* autoConnectBox() const { return m_autoConnectBox; }
    QWidget* aboutWindow() const { return m_aboutWindow; }
    int accessLevel() const { return m_accessLevel; }
    QString logFilePath() const { return m_log.currentFilePath(); }

    // The job that keeps the window from closing, as the user knows it ("The
    // CAN device discovery"); empty when none runs.
    QString runningJobName() const;

    // The window has the size it asked for and asks for no other now.
    bool isWindowSizeSettled() const;

    // Selects the first port entry whose text contains text.
    void selectPortByText(const QString& text);
    // Makes code the default locale, stores "language" and asks for a restart.
    void changeLanguage(const QString& code);

    void connectCommunicator();
    void processCsSentence(const QString& line);
    // Refills the port list; from any thread (the connection thread asks for
    // it after an identification): the work is done in the GUI thread.
    void refreshPortList();

signals:
    void sigCurrentPageChanged(int index);

public slots:
    // A field the focus leaves, anywhere in the application, commits its
    // edit on the Configuration page.
    void focusChanged(QWidget* old, QWidget* now);
    void changePage(QListWidgetItem* current, QListWidgetItem* previous);
    void slotCreateInfoMessageBox(QString text);
    // A new transport became current; a null one is refused.
    void slotCommunicatorChanged(int selection, Communicator* transport);

private slots:
    void slotUpdateStatus(int status);
    // The sentence pump (see SentencePump), queued from the transport.
    void slotReceivedSentence();
    void slotWriteLogAction();
    void slotChooseLogDir();
    void slotActivePollingAction();
    void slotExportStatistics();
    void slotImportStatistics();
    void slotShowAboutWindow_();
    void slotBMSIdxChanged(int index);
    // Starts a new serial transport when the current one was stopped (the
    // user declined the obsolete-firmware question); true when it did.
    bool restartStoppedLink();
    void slotListUpdate_();
    void slotReceivedVersionString(QString line);
    void slotPortProblem(QString text);
    // The transport's loop has ended: one stopped by the user's "No" (not
    // by a change of transport or the close) is shown as it is, with how
    // to resume.
    void slotTransportEnded();
    // A sentence the user asked for did not reach the unit: said in a box
    // that names the action (those dropped together in one box).
    void slotUserSentenceNotSent(QString sentence, QString serial);
    // A unit that jobs had left in its configuration mode answered again and
    // was told to leave it: the window says whether it did.
    void slotLeftModeTakenBack(QString text, bool confirmed);

protected slots:
    void slotLanguageChanged(QAction* action);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The construction's steps, in the order the constructor takes them.
    Communicator* createLinkObjects();
    void startLog();
    class QHBoxLayout* buildFrame();
    void createPages(Communicator* c);
    void createCanJobs();
    void fillPump();
    void createPageList();
    // The rows' sizes under the style in force (main applies the style sheet
    // once the window is built): at construction and before the first show.
    void sizePageList();
    void createPortRow(class QHBoxLayout* row);
    void createMenus();
    void createAboutWindow();
    void wirePages();
    void fitToScreenAndShow();
    // Invalidates and activates every layout from widget down.
    void relayoutTree(QWidget* widget);
    // The layout and the layouts nested in it, measured anew and activated.
    static void invalidateLayout(class QLayout* layout);
    bool m_relayoutPending = false;
    // The Configuration page was reached by the arrow keys in the side list:
    // its load question waits until the page is chosen (Return, or the keys
    // leave the list), so that it does not take the keys of the walk.
    bool m_configChoicePending = false;
    bool m_pageListKeys = false; // a key of the side list is being handled
    void chooseConfigPage();
    // Content and menu bar, without scroll bars.
    QSize neededWindowSize() const;
    // The central scroll area's vertical bar width and horizontal bar height.
    QSize scrollBarRoom() const;
    // Where the window (without its frame) may lie: the available area of its screen.
    QRect screenRoom() const;
    // Sizes the window for the content of the page shown (another page or
    // tab, values arrived), within the screen: it grows for a page that
    // needs more room and gives that room back, never below its first size;
    // never once the user sized it.
    void growToContent();
    // One look once delayMs have passed; earlier looks asked for stand.
    void scheduleGrowToContent(int delayMs = 0);
    class QTimer* m_growTimer = nullptr;
    void resizeWindow(const QSize& size);
    // What the window system reports of the window's size: the answer to the
    // program's own request, or a size the user gave it.
    void windowSizeReported(const QSize& size);
    // One request at a time: another waits for the answer, so that each
    // report is known for the answer it is. A report equal to the size asked
    // is the answer; any other is the user's.
    QSize m_reportedSize;
    bool m_growAfterAnswer = false;
    class QTimer* m_answerTimer = nullptr;
    bool sizeAnswerPending() const;
    // The window's size as it first showed: less is never asked.
    QSize m_firstSize;
    bool m_userSized = false;
    // Maximised or full screen: neither it nor the way back is the user's size.
    bool m_stateSized = false;
    void refillPortCombo();
    // The port row's entry of the port the transport is linked over; -1 when
    // not linked or not listed.
    int linkedPortEntry() const;
    Communicator* selectSerialTransport();
    void startTransportThread();
    // Stops the serial transport (the idle one takes its place).
    void stopTransport();
    // Asks the handler's thread to end and waits up to waitMs, events
    // flowing. True when it has ended.
    bool stopHandlerThread(int waitMs);
    // The close handler's steps. An update, a file load or a job that would
    // leave the unit half written holds the window (said in a box): true
    // when the event was refused so.
    bool refusedWhileWorking(QCloseEvent* event);
    // The write-back of a kept configuration stops first; the window closes
    // after it: true when the event waits for that.
    bool closesAfterRestoreStops(QCloseEvent* event);
    // The orderly end: the workers stopped, the pages and the window
    // disconnected, the transport replaced by the idle one.
    void shutDown();
    void disconnectPagesAndWindow();

    QScrollArea* m_centralScroll = nullptr;
    QWidget* m_contentWidget = nullptr;
    std::atomic<Communicator*> m_communicator{nullptr};
    Y5ProtocolHandler* m_protocolHandler = nullptr;
    Y5CanProtocolHandler* m_canProtocolHandler = nullptr;
    Y5CanFwUpdater* m_canFwUpdater = nullptr;
    QThread* m_handlerThread = nullptr;
    CSntcMap m_rootSentenceMap;
    FeatureSupportTable m_featureTable;
    canConfig* m_canConfigurator = nullptr;
    ToshibaSCiBModuleConfig* m_scibConfig = nullptr;
    ConfigPage* m_configPage = nullptr;
    // The places in the stack of pages not yet built.
    QWidget* m_configPlaceholder = nullptr;
    bool m_buildingConfigPage = false;
    bool m_destroying = false;
    QWidget* m_extComponentsPlaceholder = nullptr;
    static constexpr int kConfigPageIndex = 2;
    static constexpr int kExtComponentsPageIndex = 4;
    void buildConfigPage();
    // A page built later takes its placeholder's place in the stack.
    void putInPlaceOf(QWidget*& placeholder, QWidget* page);
    // The keyboard walks the page shown, then the side list, then the port
    // row.
    void putSideListAndPortRowLast();
    void followTabDocking(QWidget* page);
    // The link as the window last told the pages: a page built later is told the same.
    bool m_pagesToldLink = false;
    bool m_pagesLinked = false;
    bool m_pagesHadBitmap = false;
    QString m_pagesVersion;
    StatusPage* m_statusPage = nullptr;
    StatisticsPage* m_statisticsPage = nullptr;
    UpdatePage* m_updatePage = nullptr;
    ExternalComponentsPage* m_extComponentsPage = nullptr;
    QComboBox* m_portCombo = nullptr;
    ElidingLabel* m_portProblemLabel = nullptr;
    QLabel* m_portLabel = nullptr;
    // "No" to the obsolete-firmware question, in this transport's time.
    bool m_obsoleteDeclined = false;
    // The transport stopped and nothing is tried until the user resumes.
    bool m_linkStopped = false;
    bool m_closing = false;
    // The user said Ok to closing; the window closes once what it waits
    // for (a write-back it stopped) has ended.
    bool m_quitConfirmed = false;
    bool m_charging = false;
    QAction* m_importStatisticsAction = nullptr;
    QAction* m_exportStatisticsAction = nullptr;
    QMutex m_communicatorMutex;
    quint32 m_bmsSerial = 0;
    int m_screenHeight = 0;
    int m_screenWidth = 0;
    int m_screenMinSide = 0;
    QWidget* m_aboutWindow = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QCheckBox* m_autoConnectBox = nullptr;
    // The hidden last stop of the keyboard's walk (see putSideListAndPortRowLast).
    QWidget* m_walkEnd = nullptr;
    QAction* m_writeLogAction = nullptr;
    QAction* m_activePollingAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_chooseLogDirAction = nullptr;
    QListWidget* m_pageList = nullptr;
    QStackedWidget* m_pageStack = nullptr;
    QMenuBar* m_mainMenuBar = nullptr;
    uint8_t m_accessLevel = 0;

    // Actions that did not reach the unit and are not said yet; a box saying
    // them is open or due.
    QStringList m_notSentActions;
    // The units they were meant for (an empty serial: none was linked).
    QSet<QString> m_notSentSerials;
    bool m_notSentShowing = false;
    void showNotSentActions();
    // The log file cannot be opened or takes no line: said in a box, one
    // at a time.
    bool m_logProblemShowing = false;
    void showLogProblem(const QString& path, const QString& error);

    // Link status of the title.
    int m_lastLinkStatus = -1;
    bool m_windowShown = false;
    int m_connectDots = 0;

    WindowDialogs* m_dialogs = MessageBoxDialogs::instance();
    HandlerFeatureBitmap m_featureBitmap{&m_protocolHandler};
    GuiQuestionAsker m_questionAsker;
    // Whether a unit's kept configuration goes back when it starts a session.
    RestoreOffer m_restoreOffer;
    SentencePump m_pump;
    // "Write Log" as the log's threads read it; the action lives in the GUI thread.
    std::atomic<bool> m_writeLogEnabled{true};
    LogWriter m_log;
};
