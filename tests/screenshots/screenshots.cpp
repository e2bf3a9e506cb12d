// Pictures of the whole program for a person to look at: the first window as
// it opens, then linked to the emulated control unit (the one bms-sim runs,
// started here on a pseudo-terminal) with its configuration loaded, access
// level 2 and active polling: every page and every tab, live ones once their
// data has arrived; the Status page with a charger connected; every window
// that a button or the menu opens, each closed after its picture, questions
// answered No or Cancel so that nothing is done to the unit; the reading's
// progress window, the box naming an action that never reached the unit, the
// statistics' export and import, an undocked tab of each tabbed page; the tips
// that once showed wrongly; a control-unit update in progress; the external
// components' views: the display unit (its upgrade and the question to leave
// it) and the Bluetooth module's device list, connection and settings, each
// with an emulator of its own; last a unit with too old a firmware and the
// window with no unit. The CAN commit keeps the pack the unit reports, and
// the emulators' folder goes with the run.
// Run under an X server; writes PNGs of the screen to the folder given. Ends
// with status 1, after saying why on stderr, when a live page never got its
// data, a press opened no window, a window was left open or could not be
// closed, or a question answered No still reached the unit.
#include "BleDongleEmulator.h"
#include "BmsGui.h"
#include "CCellsGraph.h"
#include "BluetoothModule.h"
#include "ButtonImageGallery.h"
#include "Communicator.h"
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "EditorNote.h"
#include "WidgetFold.h"
#include "DisplayUnit.h"
#include "DisplayUnitSim.h"
#include "DonglePort.h"
#include "EmulatedUnit.h"
#include "ExternalComponentsPage.h"
#include "FirmwareImagesSim.h"
#include "GeneralTab.h"
#include "Log.h"
#include "LabelToggleSwitch.h"
#include "MyToolTip.h"
#include "Param.h"
#include "PortList.h"
#include "SentenceMaps.h"
#include "StartupRules.h"
#include "StatusPage.h"
#include "ModuleMappingTables.h"
#include "TableView.h"
#include "Tip.h"
#include "UpdatePage.h"
#include "UserEdits.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHash>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QToolTip>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Generous: a busy machine answers late, and a wait ends as soon as its
// condition holds.
constexpr int kDataWaitMs = 30000;
constexpr int kFirstWindowWaitMs = 30000;
// A window that follows one just closed (a file dialog after a question).
constexpr int kNextWindowWaitMs = 1000;
// A window is shot once it has been on screen this long.
constexpr int kWindowShownMs = 700;

QString g_folder;
int g_count = 0;
QSet<QString> g_names;
QStringList g_faults;
QWidget* g_main = nullptr;
EmulatedUnit* g_unit = nullptr;
// Inside a press: the windows that open belong to it.
int g_pressDepth = 0;
// Outside a press, a window other than the main window is one left behind;
// the steps that answer their own windows (load, login, update) say so here.
int g_answering = 0;
// The emulators' folder: removed however the run ends, which leaves the
// process without unwinding.
QTemporaryDir* g_scratch = nullptr;

[[noreturn]] void leave(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_scratch)
        g_scratch->remove();
    std::_Exit(status);
}

void fault(const QString& text)
{
    g_faults << text;
    std::fprintf(stderr, "screenshots: %s\n", qPrintable(text));
    std::fflush(stderr);
}

QString fileSafe(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QStringLiteral("°"), QStringLiteral("deg"));
    text.remove(QLatin1String("..."));
    text.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    return text.toLower().remove(QRegularExpression(QStringLiteral("^-+|-+$")));
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs)
        QTest::qWait(50);
    return condition();
}

// The windows a person sees; tips and menus are not windows of their own here.
QSet<QWidget*> shownWindows()
{
    QSet<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup
            && !(w->windowFlags() & Qt::FramelessWindowHint))
            windows.insert(w);
    return windows;
}

QSet<QWidget*> otherWindows()
{
    QSet<QWidget*> windows = shownWindows();
    windows.remove(g_main);
    return windows;
}

QString describe(QWidget* w)
{
    QString what = w->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(w))
        what += (what.isEmpty() ? QString() : QStringLiteral(": ")) + box->text().section(QLatin1Char('\n'), 0, 0);
    if (what.isEmpty())
        what = QStringLiteral("untitled");
    return QStringLiteral("the window \"%1\" (%2)").arg(what, QLatin1String(w->metaObject()->className()));
}

// Closes a window the way its Cancel, No or title bar would.
void dismiss(QWidget* window)
{
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        for (QAbstractButton* b : box->buttons()) {
            const auto role = box->buttonRole(b);
            if (role == QMessageBox::RejectRole || role == QMessageBox::NoRole) {
                b->click();
                return;
            }
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->reject();
    else
        window->close();
}

// Closes the window and waits until it has gone; says so when it stays.
void closeWindow(QWidget* window)
{
    const QString what = describe(window);
    QPointer<QWidget> guard(window);
    dismiss(window);
    if (!waitFor([&] { return !guard || !guard->isVisible(); }, 5000))
        fault(what + QStringLiteral(" could not be closed"));
}

void save(const QString& name)
{
    QString unique = name;
    for (int n = 2; g_names.contains(unique); ++n)
        unique = QStringLiteral("%1-%2").arg(name).arg(n);
    g_names.insert(unique);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString file = QStringLiteral("%1-%2.png").arg(++g_count, 3, 10, QLatin1Char('0')).arg(unique);
    const QString path = QDir(g_folder).filePath(file);
    if (!screen.save(path))
        fault(QStringLiteral("cannot write %1").arg(path));
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
}

// Windows left behind by an earlier step, or opened long after their press:
// each is shot, reported and closed.
void closeLeftOpen(const QString& beforePicture)
{
    for (QWidget* w : otherWindows()) {
        fault(QStringLiteral("%1 was open before the picture \"%2\"").arg(describe(w), beforePicture));
        save(QStringLiteral("left-open-")
             + fileSafe(w->windowTitle().isEmpty() ? QStringLiteral("window") : w->windowTitle()));
        closeWindow(w);
    }
}

void shoot(const QString& name)
{
    QCoreApplication::processEvents();
    if (g_pressDepth == 0 && g_answering == 0)
        closeLeftOpen(name);
    save(name);
}

// How long a box or dialog may stand unanswered inside a step before it
// counts as one the step did not expect: its event loop, or the step's wait
// for no window open, would hold the run for good.
constexpr int kStuckBoxMs = 20000;

// A window that waits for an answer: a box, or a dialog such as the passkey
// window. A progress window closes by itself.
bool awaitsAnswer(QWidget* w)
{
    return qobject_cast<QDialog*>(w) && !qobject_cast<QProgressDialog*>(w);
}

// While the program waits for its data, a window that opens by itself (a
// late answer to an earlier press, a message) would hold the wait in its own
// event loop: this closes it too, after its picture, and reports it. A
// box or dialog that a step does not answer (one opened inside a click, the
// passkey window) is closed the same way once it has stood kStuckBoxMs.
class LeftOpenWatch : public QObject
{
public:
    LeftOpenWatch()
    {
        m_timer.setInterval(250);
        connect(&m_timer, &QTimer::timeout, this, [this] { check(); });
        m_timer.start();
        m_clock.start();
    }

private:
    void check()
    {
        if (m_busy)
            return;
        if (g_pressDepth > 0 || g_answering > 0) {
            m_seen.clear();
            closeStuckDialogs();
            return;
        }
        m_boxes.clear();
        m_busy = true;
        for (QWidget* w : otherWindows()) {
            if (!m_seen.contains(w))
                m_seen.insert(w, m_clock.elapsed());
            else if (m_clock.elapsed() - m_seen.value(w) >= 2000)
                closeLeftOpen(QStringLiteral("(none: it opened by itself)"));
        }
        m_busy = false;
    }

    void closeStuckDialogs()
    {
        m_busy = true;
        // Gone meanwhile, or answered and shown again later: counted afresh.
        const QSet<QWidget*> open = otherWindows();
        for (auto it = m_boxes.begin(); it != m_boxes.end();)
            it = open.contains(it.key()) ? std::next(it) : m_boxes.erase(it);
        for (QWidget* w : open) {
            if (!awaitsAnswer(w))
                continue;
            if (!m_boxes.contains(w)) {
                m_boxes.insert(w, m_clock.elapsed());
            } else if (m_clock.elapsed() - m_boxes.value(w) >= kStuckBoxMs) {
                fault(QStringLiteral("%1 opened unexpected and stood unanswered").arg(describe(w)));
                save(QStringLiteral("unexpected-")
                     + fileSafe(w->windowTitle().isEmpty() ? QStringLiteral("box") : w->windowTitle()));
                m_boxes.remove(w);
                closeWindow(w);
            }
        }
        m_busy = false;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    QHash<QWidget*, qint64> m_seen;
    QHash<QWidget*, qint64> m_boxes; // boxes and dialogs open inside a step
    bool m_busy = false;
};

// Marks a step that opens and answers windows of its own.
struct Answering
{
    Answering() { ++g_answering; }
    ~Answering() { --g_answering; }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
};

// Waits until the main window has stopped growing and its layouts are done.
void settle(QWidget* window)
{
    QSize last;
    int still = 0;
    waitFor(
        [&] {
            still = window->size() == last ? still + 1 : 0;
            last = window->size();
            return still >= 4;
        },
        5000);
}

// Presses, then takes a picture of every window that opens because of it
// (the first under name, later ones, such as a file dialog after a question,
// under name-2, ...), each once it has been on screen for a moment; visit may
// take pictures of what that window opens in turn. Each is closed after its
// picture. The first window may take its time (a reply of the unit); a press
// that opens none, and a window that will not close, are reported. Windows
// that answeredByPress picks are left to the press, which answers them.
void pressAndShoot(const std::function<void()>& press, const QString& name,
                   const std::function<void(QWidget*, const QString&)>& visit = {},
                   const std::function<bool(QWidget*)>& answeredByPress = {})
{
    if (g_pressDepth == 0)
        closeLeftOpen(name);
    ++g_pressDepth;
    const QSet<QWidget*> before = shownWindows();
    QList<QPointer<QWidget>> handled;
    QHash<QWidget*, qint64> firstSeen;
    QElapsedTimer clock;
    clock.start();
    int pictures = 0;
    bool busy = false;
    auto isHandled = [&](QWidget* w) {
        for (const QPointer<QWidget>& h : handled)
            if (h == w)
                return true;
        return false;
    };
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (busy)
            return;
        for (QWidget* w : shownWindows() - before) {
            if (isHandled(w) || (answeredByPress && answeredByPress(w)))
                continue;
            if (!firstSeen.contains(w))
                firstSeen.insert(w, clock.elapsed());
            if (clock.elapsed() - firstSeen.value(w) < kWindowShownMs)
                continue;
            busy = true;
            handled << w;
            const QString picture = pictures++ ? QStringLiteral("%1-%2").arg(name).arg(pictures) : name;
            shoot(picture);
            QPointer<QWidget> guard(w);
            if (visit)
                visit(w, picture);
            if (guard && guard->isVisible())
                closeWindow(guard);
            busy = false;
            return;
        }
    });
    watch.start();
    press();
    // Modal windows are answered inside press(); the others, and questions
    // that follow one another, here.
    QElapsedTimer quiet;
    quiet.start();
    waitFor(
        [&] {
            if (busy || !(shownWindows() - before).isEmpty()) {
                quiet.restart();
                return false;
            }
            return pictures > 0 && quiet.elapsed() >= kNextWindowWaitMs;
        },
        kFirstWindowWaitMs);
    watch.stop();
    if (pictures == 0)
        fault(QStringLiteral("no window opened for \"%1\"").arg(name));
    for (QWidget* w : shownWindows() - before) {
        fault(QStringLiteral("%1, opened for \"%2\", was still open at its end").arg(describe(w), name));
        closeWindow(w);
    }
    --g_pressDepth;
    QTest::qWait(200);
}

// The good sentences the unit received from the record's entry `from` on.
QStringList receivedSince(int from)
{
    QStringList sentences;
    const QList<ControlUnitSim::Received> record = g_unit->cu().received();
    for (int i = from; i < record.size(); ++i)
        if (record.at(i).good)
            sentences << record.at(i).sentence;
    return sentences;
}

int recordMark()
{
    return g_unit->cu().received().size();
}

// Buttons that open a window: "..." (or "..") by convention, and these.
const QStringList kWindowButtons = {QStringLiteral("Calibrate L value"), QStringLiteral("Calibrate H value"),
                                    QStringLiteral("SOC-OCV Curve"), QStringLiteral("f(t°)"),
                                    QStringLiteral("Set SOC")};
// Buttons that ask before they act on the unit, with what each sends on
// Yes: they are shot with their question, answered No, and the unit must
// have received none of it.
const QHash<QString, QStringList> kQuestionButtons = {
    {QStringLiteral("Reset BMS"), {QStringLiteral("RS1")}},
    {QStringLiteral("Enter Maintenance Mode"), {QStringLiteral("CM1,1")}},
    {QStringLiteral("Disable Charging"), {QStringLiteral("CM1,2")}},
    {QStringLiteral("Defaults..."), {QStringLiteral("FD1")}},
    {QStringLiteral("Clear Statistics"), {QStringLiteral("SS1,c")}},
    {QStringLiteral("Clear Events Log"), {QStringLiteral("LG1,c")}},
    {QStringLiteral("Restart Estimator"), {QStringLiteral("RE1")}},
    {QStringLiteral("Restart SOC Estimator"), {QStringLiteral("RE1")}},
    {QStringLiteral("Restart Cbat Estimator"), {QStringLiteral("RE1")}},
};
// Windows every run reaches, by the end of the picture's name: each one
// missing is a fault even where the step that takes it said nothing.
const QStringList kKnownPictures = {
    QStringLiteral("load-question"), QStringLiteral("tip-login-to-access-level-1"),
    QStringLiteral("prompt-login-to-access-level-1"), QStringLiteral("tip-login-to-access-level-2"),
    QStringLiteral("prompt-login-to-access-level-2"), QStringLiteral("restart-estimator"),
    QStringLiteral("restart-soc-estimator"), QStringLiteral("restart-cbat-estimator"),
    QStringLiteral("status-general-charger-connected"), QStringLiteral("reset-bms-while-charging"),
    QStringLiteral("menu-options-open"), QStringLiteral("menu-choose-log-file-directory"),
    QStringLiteral("menu-about"), QStringLiteral("tip-current-sensor-type"),
    QStringLiteral("configuration-can-devices-discover"), QStringLiteral("configuration-can-devices-discovered"),
    QStringLiteral("configuration-can-devices-commit"), QStringLiteral("configuration-can-devices-committed"),
    QStringLiteral("configuration-master-slave-splitter-commit"),
    QStringLiteral("configuration-master-slave-splitter-commit-done"), QStringLiteral("update-can-devices-discovered"),
    QStringLiteral("update-can-devices-in-progress"), QStringLiteral("update-can-devices-updated"),
    QStringLiteral("tip-status-cells-graph"), QStringLiteral("-undocked"), QStringLiteral("quit-question"),
    QStringLiteral("update-control-unit-in-progress"), QStringLiteral("update-control-unit-complete"), QStringLiteral("external-components-display-unit"),
    QStringLiteral("external-components-display-unit-upload"), QStringLiteral("external-components-display-unit-uploaded"),
    QStringLiteral("external-components-display-unit-upgrade-in-progress"),
    QStringLiteral("external-components-display-unit-upgraded"),
    QStringLiteral("external-components-bluetooth-module-devices"),
    QStringLiteral("external-components-bluetooth-module-devices-passkey"),
    QStringLiteral("external-components-bluetooth-module-devices-connected"),
    QStringLiteral("configuration-loading-progress"),
    QStringLiteral("configuration-general-reset-current-to-0-while-charging"),
    QStringLiteral("configuration-general-reset-current-to-0-not-sent"), QStringLiteral("configuration-*-undocked"),
    QStringLiteral("menu-export-statistics-done"), QStringLiteral("menu-import-statistics-done"),
    QStringLiteral("external-components-display-unit-back-to-list-question"),
    QStringLiteral("external-components-bluetooth-module-devices-connected-pin-update"),
    QStringLiteral("tip-bluetooth-module-device-name"),
    QStringLiteral("configuration-general-typed-slip"), QStringLiteral("configuration-general-folded"),
    QStringLiteral("configuration-general-folded-not-sent"), QStringLiteral("configuration-general-folded-kept"),
    QStringLiteral("external-components-bluetooth-module-devices-connected-reset-device"),
    QStringLiteral("external-components-bluetooth-module-devices-connected-locked"),
    QStringLiteral("obsolete-firmware-question"), QStringLiteral("window-without-unit")};
// They change the access level the pictures are taken at.
const QStringList kLeftAlone = {QStringLiteral("Login..."), QStringLiteral("Logout...")};

bool sends(const QString& sentence, const QString& what)
{
    return sentence == what || sentence.startsWith(what + QLatin1Char(','));
}

// Presses a button that asks first; the question is answered No.
void pressQuestion(QPushButton* b, const QString& name)
{
    const QStringList forbidden = kQuestionButtons.value(b->text());
    const int mark = recordMark();
    pressAndShoot([b] { b->click(); }, name);
    for (const QString& sentence : receivedSince(mark))
        for (const QString& what : forbidden)
            if (sends(sentence, what))
                fault(QStringLiteral("\"%1\" answered No, yet the unit received \"%2\"").arg(b->text(), sentence));
}

QList<QPushButton*> windowButtons(QWidget* within)
{
    QList<QPushButton*> buttons;
    for (QPushButton* b : within->findChildren<QPushButton*>()) {
        const QString text = b->text();
        if (!b->isVisible() || !b->isEnabled() || kLeftAlone.contains(text) || text.startsWith(QLatin1String("Log")))
            continue;
        if (text.endsWith(QLatin1String("..")) || kWindowButtons.contains(text) || kQuestionButtons.contains(text)
            || text.startsWith(QLatin1String("Set level")))
            buttons << b;
    }
    return buttons;
}

// What a window opens in turn: the temperature calibration's curve data.
void visitWindow(QWidget* window, const QString& name)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisible() && b->isEnabled() && b->text() == QLatin1String("Enter curve data"))
            pressAndShoot([b] { b->click(); }, name + QLatin1Char('-') + fileSafe(b->text()));
}

void pressWindowButtons(QWidget* within, const QString& prefix, QSet<QPushButton*>* pressed)
{
    for (QPushButton* b : windowButtons(within)) {
        if (pressed->contains(b))
            continue;
        pressed->insert(b);
        const QString name = prefix + QLatin1Char('-') + fileSafe(b->text());
        if (kQuestionButtons.contains(b->text()))
            pressQuestion(b, name);
        else
            pressAndShoot([b] { b->click(); }, name, visitWindow);
    }
}

// The tab widgets of a page that lie in no other tab widget.
QList<QTabWidget*> outerTabs(QWidget* page)
{
    QList<QTabWidget*> outer;
    for (QTabWidget* tabs : page->findChildren<QTabWidget*>()) {
        bool inner = false;
        for (QWidget* p = tabs->parentWidget(); p && p != page; p = p->parentWidget())
            inner = inner || qobject_cast<QTabWidget*>(p);
        if (!inner)
            outer << tabs;
    }
    return outer;
}

// Takes note of when each sentence last reached the window, and of when a
// series ("SS1", "LG1": one line per index, from index 0 on) began again.
class ArrivalRecorder : public Param
{
public:
    void updateValue(const QString& sentenceName, int, const QString&, const QStringList& fields) override
    {
        const qint64 now = clock.elapsed();
        arrived[sentenceName] = now;
        bool isNumber = false;
        const uint index = fields.value(1).toUInt(&isNumber, 16);
        if (!isNumber || index == 0)
            seriesStarts[sentenceName] << now;
    }
    // Only names the map already holds: its names are also the status
    // poll list, which listening must not change.
    void listen(CSntcMap* map, const QStringList& names)
    {
        for (const QString& n : names) {
            if (listened.contains(n) || !map->contains(n))
                continue;
            listened.insert(n);
            map->addHandler(n, -1, this);
        }
    }
    bool arrivedSince(const QString& name, qint64 since) const { return arrived.value(name, -1) >= since; }
    // A whole series arrived after the moment given: it began, and began
    // again, since then.
    bool wholeSeriesSince(const QString& name, qint64 since) const
    {
        int starts = 0;
        for (qint64 t : seriesStarts.value(name))
            starts += t >= since ? 1 : 0;
        return starts >= 2;
    }
    QElapsedTimer clock;
    QSet<QString> listened;
    QHash<QString, qint64> arrived;
    QHash<QString, QList<qint64>> seriesStarts;
};

ArrivalRecorder* g_arrivals = nullptr;
StatusPage* g_statusPage = nullptr;
CSntcMap* g_rootMap = nullptr;

// The live data a tab shows: the sentences of the Status page's values that
// can be seen on it, the series of the statistics tabs, and for the
// master/slave view (fed by sentences no value is bound to) its rows shown.
struct LiveData
{
    QStringList sentences;
    QStringList series;
    std::function<bool()> shown;
};

LiveData liveData(QWidget* tab, const QString& title)
{
    LiveData live;
    if (g_statusPage && g_statusPage->isAncestorOf(tab)) {
        for (const Param* p : g_statusPage->statusParamList())
            if (p->widget && p->widget->isVisible() && tab->isAncestorOf(p->widget)
                && !live.sentences.contains(p->sentenceName))
                live.sentences << p->sentenceName;
        if (QTableWidget* table = g_statusPage->masterSlaveTableWidget(); table && tab->isAncestorOf(table))
            live.shown = [table] {
                return table->rowCount() > 0 && table->item(0, 0) && !table->item(0, 0)->text().isEmpty();
            };
    }
    if (title == QLatin1String("Statistics"))
        live.series << QStringLiteral("SS1");
    if (title == QLatin1String("Events"))
        live.series << QStringLiteral("LG1");
    return live;
}

// Waits until the tab's live data has arrived since it was chosen.
void waitForLiveData(QWidget* tab, const QString& title, const QString& picture, qint64 chosen)
{
    const LiveData live = liveData(tab, title);
    if (live.sentences.isEmpty() && live.series.isEmpty() && !live.shown)
        return;
    g_arrivals->listen(g_rootMap, live.sentences + live.series);
    auto missing = [&] {
        QStringList names;
        for (const QString& s : live.sentences)
            if (!g_arrivals->arrivedSince(s, chosen))
                names << s;
        for (const QString& s : live.series)
            if (!g_arrivals->wholeSeriesSince(s, chosen))
                names << s;
        if (live.shown && !live.shown())
            names << QStringLiteral("rows");
        return names;
    };
    if (waitFor([&] { return missing().isEmpty(); }, kDataWaitMs))
        return;
    fault(QStringLiteral("\"%1\" is shot without its data: no %2 in %3 s")
              .arg(picture, missing().join(QStringLiteral(", ")))
              .arg(kDataWaitMs / 1000));
}

void chooseTab(QTabWidget* tabs, int i)
{
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
    if (tabs->currentIndex() != i)
        tabs->setCurrentIndex(i); // out of reach: the picture shows it
}

// Chooses the tab that holds the widget.
void showTabOf(QTabWidget* tabs, QWidget* widget)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(widget))
            chooseTab(tabs, i);
}

void shootTabs(QWidget* window, QTabWidget* tabs, const QString& prefix, QSet<QPushButton*>* pressed)
{
    for (int i = 0; i < tabs->count(); ++i) {
        const qint64 chosen = g_arrivals->clock.elapsed();
        chooseTab(tabs, i);
        settle(window);
        const QString title = tabs->tabText(i);
        const QString name = prefix + QLatin1Char('-') + fileSafe(title);
        waitForLiveData(tabs->widget(i), title, name, chosen);
        settle(window);
        QTest::qWait(300);
        shoot(name);
        for (QTabWidget* inner : outerTabs(tabs->widget(i)))
            if (inner->isVisible())
                shootTabs(window, inner, name, pressed);
        pressWindowButtons(tabs->widget(i), name, pressed);
    }
}

bool tipShown(QWidget* target)
{
    if (QToolTip::isVisible() || MyToolTip::isVisible())
        return true;
    for (Tip* tip : target->findChildren<Tip*>(QString(), Qt::FindDirectChildrenOnly))
        if (tip->isBubbleVisible())
            return true;
    return false;
}

// Rests the pointer on at (in target) until a tip shows, shoots it and
// moves the pointer away; a tip that never shows is a fault.
void hoverAndShoot(QWidget* target, const QString& name, QPoint at = QPoint())
{
    if (!target->isVisible() || !target->isEnabled()) {
        fault(QStringLiteral("\"%1\" is not shot: what it hovers is hidden or disabled").arg(name));
        return;
    }
    if (at.isNull())
        at = target->rect().center();
    QCursor::setPos(target->mapToGlobal(at));
    // A virtual X server without a window manager may not tell the tip that
    // the pointer came in.
    for (Tip* tip : target->findChildren<Tip*>(QString(), Qt::FindDirectChildrenOnly)) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(tip, &enter);
    }
    // Shown, and still shown as the picture is taken.
    waitFor([target] { return tipShown(target); }, 3000);
    QTest::qWait(300);
    if (!tipShown(target))
        fault(QStringLiteral("\"%1\" shows no tip").arg(name));
    shoot(name);
    QCursor::setPos(QPoint(1, 1));
    QTest::qWait(300);
}

// Answers the login box with the emulator's password of the level asked.
void answerLogin()
{
    auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!box)
        return;
    box->setTextValue(box->labelText().contains(QLatin1String("Level 2")) ? EmulatedUnit::password(2)
                                                                          : EmulatedUnit::password(1));
    box->accept();
}

// Answers a window as a person who wants what it offers: Yes, Ok, accept.
void acceptWindow(QWidget* window)
{
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        for (QAbstractButton* b : box->buttons()) {
            const auto role = box->buttonRole(b);
            if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                b->click();
                return;
            }
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(window))
        dialog->accept();
    else
        window->close();
}

// Answers the questions of starting an update as a person who wants it
// would: yes to every question, the image file in the file dialog.
void answerForUpdate(const QString& file)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            name->setText(file);
            QTest::keyClick(name, Qt::Key_Return);
        }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        for (QAbstractButton* b : box->buttons()) {
            const auto role = box->buttonRole(b);
            if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                b->click();
                return;
            }
        }
    }
}

void clickSideList(BMS_GUI& window, int row)
{
    QListWidget* pages = window.pageList();
    QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(row)).center());
    settle(&window);
}

// Level 2: every device action and its window is open to the user. Each
// login's tip and prompt are shot on the way.
void logIn(BMS_GUI& window, ConfigPage* config)
{
    Answering answering;
    clickSideList(window, 2);
    chooseTab(config->tabWidget, 0);
    settle(&window);
    for (int tries = 0; tries < 2 && window.accessLevel() < 2; ++tries) {
        const int before = window.accessLevel();
        const QString what = fileSafe(config->loginButton->text());
        hoverAndShoot(config->loginButton, QStringLiteral("tip-") + what);
        QTimer::singleShot(0, [what] {
            const QString name = QStringLiteral("prompt-") + what;
            if (waitFor([] { return qobject_cast<QInputDialog*>(QApplication::activeModalWidget()); }, 5000)) {
                QTest::qWait(kWindowShownMs);
                shoot(name);
            } else {
                fault(QStringLiteral("no login prompt for \"%1\"").arg(name));
            }
            answerLogin();
        });
        QTest::mouseClick(config->loginButton, Qt::LeftButton);
        waitFor([&] { return window.accessLevel() > before && config->loginButton->isEnabled(); }, 5000);
    }
    if (window.accessLevel() < 2)
        fault(QStringLiteral("not logged in at level 2 (level %1, button \"%2\")")
                  .arg(window.accessLevel())
                  .arg(config->loginButton->text()));
}


bool isLinked(BMS_GUI& window)
{
    return window.windowTitle().contains(QLatin1String("BMS SN:"));
}

// The Status page while the pack reports a charger: its charging rows, and
// the warning that a configuration action gives then. The charger goes away
// again before the other pictures.
void shootChargerConnected(BMS_GUI& window)
{
    ConfigPage* config = window.configPage();
    clickSideList(window, 0);
    const QList<QTabWidget*> tabs = outerTabs(window.pageStack()->currentWidget());
    if (tabs.isEmpty())
        return;
    chooseTab(tabs.first(), 0);
    g_unit->pack().setCharging(true);
    const QString name = QStringLiteral("status-general-charger-connected");
    if (!waitFor([&] { return window.isCharging() && config->isChargingCheckActive(); }, kDataWaitMs))
        fault(QStringLiteral("\"%1\": the window never saw the charger").arg(name));
    // Every value of the tab as it is with the charger, the charging stage
    // among them.
    waitForLiveData(tabs.first()->widget(0), tabs.first()->tabText(0), name, g_arrivals->clock.elapsed());
    QLabel* stage = nullptr;
    for (const Param* p : g_statusPage->statusParamList())
        if (p->caption == QLatin1String("Charging Stage"))
            stage = qobject_cast<QLabel*>(p->widget);
    if (!stage
        || !waitFor([stage] { return stage->text().contains(QLatin1String("Stage")); }, kDataWaitMs))
        fault(QStringLiteral("\"%1\": the charging stage says \"%2\" beside the charger")
                  .arg(name, stage ? stage->text() : QStringLiteral("nothing")));
    settle(&window);
    QTest::qWait(300);
    shoot(name);

    clickSideList(window, 2);
    config->tabWidget->setCurrentIndex(0);
    settle(&window);
    for (QPushButton* b : config->tabWidget->widget(0)->findChildren<QPushButton*>())
        if (b->isVisible() && b->isEnabled() && b->text() == QLatin1String("Reset BMS"))
            pressQuestion(b, QStringLiteral("configuration-management-reset-bms-while-charging"));
    // "Reset Current to 0" only warns while charging, then resets (the
    // emulated unit's current does not follow it).
    if (QPushButton* zero = config->general ? config->general->resetZeroButton : nullptr) {
        showTabOf(config->tabWidget, zero);
        settle(&window);
        if (zero->isVisible() && zero->isEnabled())
            pressAndShoot([zero] { QTest::mouseClick(zero, Qt::LeftButton); },
                          QStringLiteral("configuration-general-reset-current-to-0-while-charging"));
    }

    g_unit->pack().setCharging(false);
    if (!waitFor([&] { return !window.isCharging() && !config->isChargingCheckActive(); }, kDataWaitMs))
        fault(QStringLiteral("the window still sees a charger after it went away"));
}

// The display unit's "Upload image" with the emulator's image chosen in its
// file dialog (shot), the page showing the image's version and date (shot),
// then "Start upgrade": shot while the image goes over, and after it.
void shootDisplayUpload(DisplayUnit* display, const QString& name, const QString& folder, QPushButton* back)
{
    const QString path = QDir(folder).filePath(QStringLiteral("display.img"));
    QFile file(path);
    const QByteArray image = DisplayUnitSim::imageFile("010203000007E30C1F", 40000);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        fault(QStringLiteral("\"%1-upload\" is not shot: cannot write %2").arg(name, path));
        return;
    }
    file.close();
    if (!waitFor([display] { return display->uploadButton()->isEnabled(); }, kDataWaitMs)) {
        fault(QStringLiteral("\"%1-upload\" is not shot: \"Upload image\" stays disabled").arg(name));
        return;
    }
    pressAndShoot([display] { QTest::mouseClick(display->uploadButton(), Qt::LeftButton); }, name + QStringLiteral("-upload"),
                  [path](QWidget*, const QString&) { answerForUpdate(path); });
    if (display->imageVersionLabel()->text() != QLatin1String("1.2.3")
        || display->releaseDateLabel()->text() != QLatin1String("2019-12-31"))
        fault(QStringLiteral("\"%1-uploaded\" shows version \"%2\" of \"%3\"")
                  .arg(name, display->imageVersionLabel()->text(), display->releaseDateLabel()->text()));
    QTest::qWait(300);
    shoot(name + QStringLiteral("-uploaded"));

    int most = 0;
    QObject context;
    QObject::connect(display->progressBar(), &QProgressBar::valueChanged, &context,
                     [&most](int v) { most = std::max(most, v); });
    Answering answering;
    QTest::mouseClick(display->upgradeButton(), Qt::LeftButton);
    if (!waitFor([&] { return most >= 10 && display->progressBar()->value() <= 80; }, kDataWaitMs))
        fault(QStringLiteral("\"%1-upgrade-in-progress\" shows no upgrade in progress").arg(name));
    shoot(name + QStringLiteral("-upgrade-in-progress"));
    // "Back to list" during the upgrade asks first; No goes on with it.
    if (back && back->isVisible() && display->progressBar()->value() < 100) {
        pressAndShoot([back] { QTest::mouseClick(back, Qt::LeftButton); },
                      name + QStringLiteral("-back-to-list-question"));
        if (!display->isVisible())
            fault(QStringLiteral("\"%1-back-to-list-question\" answered No, yet the page left the display unit")
                      .arg(name));
    }
    if (!waitFor([&] { return most >= 100 && display->uploadButton()->isEnabled(); }, 120000))
        fault(QStringLiteral("\"%1-upgraded\": the upgrade did not end (at %2 %)").arg(name).arg(most));
    QTest::qWait(800);
    shoot(name + QStringLiteral("-upgraded"));
}

// The passkey window of the Bluetooth module's connection, when open.
QDialog* passkeyWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->findChild<QPushButton*>(QStringLiteral("passkeyOk")))
            return d;
    return nullptr;
}

// Connects to the first listed module again, once the list shows it, with
// its passkey when it asks for one; the windows the connection opens are
// shot under picture when that is given. True once connected.
bool connectAgain(TableView* view, QPushButton* connectButton, const QString& name, const QString& picture)
{
    if (!waitFor([&] { return connectButton->text() == QLatin1String("Connect") && view->model()
                             && view->model()->rowCount() > 0 && view->isEnabled(); },
                 kDataWaitMs)) {
        fault(QStringLiteral("\"%1\": the module was not listed again after its connection ended").arg(name));
        return false;
    }
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 1)).center());
    Answering answering;
    // A module bonded by an earlier connection asks for no passkey.
    auto press = [&] {
        QTest::mouseClick(connectButton, Qt::LeftButton);
        QDialog* passkey = nullptr;
        waitFor([&] { return (passkey = passkeyWindow()) != nullptr || !view->isEnabled(); }, kDataWaitMs);
        if (!passkey)
            return;
        if (auto* edit = passkey->findChild<QLineEdit*>()) {
            edit->setFocus();
            QTest::keyClicks(edit, QString::fromLatin1(BleDongleEmulator::Options().passkey));
        }
        QTest::mouseClick(passkey->findChild<QPushButton*>(QStringLiteral("passkeyOk")), Qt::LeftButton);
    };
    if (picture.isEmpty())
        press();
    else
        pressAndShoot(press, picture, {}, [](QWidget* w) { return w == passkeyWindow(); });
    if (!waitFor([&] { return connectButton->text() == QLatin1String("Disconnect") && !view->isEnabled()
                             && otherWindows().isEmpty(); },
                 kDataWaitMs)) {
        fault(QStringLiteral("\"%1\": no connection to the module again").arg(name));
        return false;
    }
    return true;
}

QPushButton* buttonOf(QWidget* within, const QString& text)
{
    for (QPushButton* b : within->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// The module's settings while connected: the PIN's "Update" with its
// question (Cancel: nothing is sent), the name field's tip, then "Lock
// device" and a new connection, which the locked module answers with its
// warning, and "Reset device", which a locked module refuses with the same.
// Connected at the end.
void shootBluetoothSettings(BluetoothModule* module, TableView* view, QPushButton* connectButton, const QString& name)
{
    QLineEdit* pin = nullptr;
    QLineEdit* deviceName = nullptr;
    for (QLineEdit* e : module->findChildren<QLineEdit*>()) {
        if (e->window() != module->window() || !e->isVisible())
            continue;
        if (e->echoMode() == QLineEdit::Password)
            pin = e;
        else if (e->maxLength() == 20)
            deviceName = e;
    }
    // The "Update" beside the PIN field.
    QPushButton* updatePin = nullptr;
    for (QPushButton* b : module->findChildren<QPushButton*>())
        if (pin && b->text() == QLatin1String("Update") && b->isVisible()
            && (!updatePin
                || std::abs(b->mapTo(module, b->rect().center()).y() - pin->mapTo(module, pin->rect().center()).y())
                    < std::abs(updatePin->mapTo(module, updatePin->rect().center()).y()
                               - pin->mapTo(module, pin->rect().center()).y())))
            updatePin = b;
    if (pin && updatePin && updatePin->isEnabled()) {
        pin->setFocus();
        pin->selectAll();
        QTest::keyClicks(pin, QStringLiteral("654321"));
        pressAndShoot([updatePin] { QTest::mouseClick(updatePin, Qt::LeftButton); },
                      name + QStringLiteral("-pin-update"));
    } else {
        fault(QStringLiteral("\"%1-pin-update\" is not shot: no PIN field or its button is disabled").arg(name));
    }
    if (deviceName)
        hoverAndShoot(deviceName, QStringLiteral("tip-bluetooth-module-device-name"));
    else
        fault(QStringLiteral("\"tip-bluetooth-module-device-name\" is not shot: no name field"));

    // "Reset device" restarts the module, which ends the connection.
    QPushButton* reset = buttonOf(module, QStringLiteral("Reset device"));
    if (reset && reset->isEnabled()) {
        QTest::mouseClick(reset, Qt::LeftButton);
        if (waitFor([&] { return connectButton->text() == QLatin1String("Connect"); }, kDataWaitMs)) {
            QTest::qWait(800);
            shoot(name + QStringLiteral("-reset-device"));
        } else {
            fault(QStringLiteral("\"%1-reset-device\": the module stayed connected after its reset").arg(name));
        }
    } else {
        fault(QStringLiteral("\"%1-reset-device\" is not shot: no usable \"Reset device\"").arg(name));
    }
    // "Lock device", then a new connection: the locked module's warning.
    if (connectButton->text() == QLatin1String("Connect") && !connectAgain(view, connectButton, name, QString()))
        return;
    QPushButton* lock = buttonOf(module, QStringLiteral("Lock device"));
    if (!lock || !lock->isEnabled()) {
        fault(QStringLiteral("\"%1-locked\" is not shot: no usable \"Lock device\"").arg(name));
        return;
    }
    QTest::mouseClick(lock, Qt::LeftButton);
    QTest::mouseClick(connectButton, Qt::LeftButton);
    if (connectAgain(view, connectButton, name, name + QStringLiteral("-locked"))) {
        QTest::qWait(800);
        shoot(name + QStringLiteral("-locked-connected"));
    }
}

// The first listed module picked and "Connect" pressed: its passkey window
// shot, the module's passkey typed and Ok pressed; the page shot once it
// shows the connection, then "Disconnect" pressed.
void shootBluetoothConnect(BluetoothModule* module, TableView* view, const QString& name)
{
    QPushButton* connectButton = nullptr;
    for (QPushButton* b : module->findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Connect"))
            connectButton = b;
    if (!connectButton || !view->model() || view->model()->rowCount() == 0) {
        fault(QStringLiteral("\"%1-connected\" is not shot: no module or no Connect button").arg(name));
        return;
    }
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 1)).center());
    Answering answering;
    QTest::mouseClick(connectButton, Qt::LeftButton);
    QDialog* passkey = nullptr;
    if (!waitFor([&] { return (passkey = passkeyWindow()) != nullptr; }, kDataWaitMs)) {
        fault(QStringLiteral("\"%1-passkey\" is not shot: the module asked for no passkey").arg(name));
        return;
    }
    QTest::qWait(kWindowShownMs);
    shoot(name + QStringLiteral("-passkey"));
    if (auto* edit = passkey->findChild<QLineEdit*>()) {
        edit->setFocus();
        QTest::keyClicks(edit, QString::fromLatin1(BleDongleEmulator::Options().passkey));
    }
    QTest::mouseClick(passkey->findChild<QPushButton*>(QStringLiteral("passkeyOk")), Qt::LeftButton);
    if (!waitFor([&] { return connectButton->text() == QLatin1String("Disconnect") && !view->isEnabled()
                             && otherWindows().isEmpty(); },
                 kDataWaitMs))
        fault(QStringLiteral("\"%1-connected\": the page shows no connection (%2 window(s) open)")
                  .arg(name)
                  .arg(otherWindows().size()));
    QTest::qWait(800);
    shoot(name + QStringLiteral("-connected"));
    shootBluetoothSettings(module, view, connectButton, name + QStringLiteral("-connected"));
    QTest::mouseClick(connectButton, Qt::LeftButton);
    if (!waitFor([&] { return connectButton->text() == QLatin1String("Connect"); }, kDataWaitMs))
        fault(QStringLiteral("\"%1-connected\": Disconnect left the connection").arg(name));
}

// On the General tab: "-5" typed into "Capacity" and left with Tab, the
// text kept with its note; "Battery Pack" folded over it, its title strip
// saying it holds a value not sent, and unfolded; Escape then puts the
// unit's value back. A value the unit refuses, its note waiting under the
// folded group. Then "Battery Pack" folded by its arrow, and unfolded.
void shootTypedSlipAndFold(BMS_GUI& window, ConfigPage* config)
{
    WidgetFold* pack = nullptr;
    for (WidgetFold* f : config->tabWidget->currentWidget()->findChildren<WidgetFold*>())
        if (f->content()->title() == QLatin1String("Battery Pack") && f->isVisible())
            pack = f;
    // Folded or unfolded by its arrow; shot as it rests.
    auto foldPack = [&](const QString& picture) {
        QTest::mouseClick(pack->arrowButton(), Qt::LeftButton);
        waitFor([pack] { return pack->isIdle(); }, 5000);
        settle(&window);
        if (!picture.isEmpty()) {
            QTest::qWait(300);
            shoot(picture);
        }
    };
    const ConfigParamSlot* slot = config->paramSlot(0x01F5);
    auto* capacity = slot && !slot->params.isEmpty() ? qobject_cast<QLineEdit*>(slot->params.first()->widget) : nullptr;
    if (!capacity || !capacity->isVisible() || !capacity->isEnabled()) {
        fault(QStringLiteral("\"configuration-general-typed-slip\" is not shot: no usable \"Capacity\""));
    } else {
        // The window active and the field's, as a click into it leaves them.
        window.activateWindow();
        waitFor([&window] { return QApplication::activeWindow() == &window; }, 5000);
        QTest::mouseClick(capacity, Qt::LeftButton);
        capacity->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(capacity, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(capacity, QStringLiteral("-5"));
        QTest::keyClick(capacity, Qt::Key_Tab);
        if (!waitFor([] { return EditorNote::current() && EditorNote::current()->isVisible(); }, 5000))
            fault(QStringLiteral("\"configuration-general-typed-slip\": no note at the editor"));
        QTest::qWait(300);
        shoot(QStringLiteral("configuration-general-typed-slip"));
        if (pack) {
            foldPack(QStringLiteral("configuration-general-folded-not-sent"));
            if (!pack->unsentMark()->isVisible())
                fault(QStringLiteral("\"configuration-general-folded-not-sent\": no mark on the folded group"));
            foldPack(QString());
        }
        QTest::mouseClick(capacity, Qt::LeftButton);
        capacity->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(capacity, Qt::Key_Escape);
        QTest::keyClick(capacity, Qt::Key_Tab);
        EditorNote::hideNote();
        // A value the unit refuses: its note waits under the folded group.
        if (pack) {
            ControlUnitSim& cu = g_unit->cu();
            const int refused = cu.refusedParamWrites();
            cu.setParamWritesRefused({0x01F5});
            QTest::mouseClick(capacity, Qt::LeftButton);
            capacity->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(capacity, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(capacity, QStringLiteral("123.4"));
            QTest::keyClick(capacity, Qt::Key_Tab);
            if (!waitFor([&] { return cu.refusedParamWrites() > refused && EditorNote::current(); }, kDataWaitMs))
                fault(QStringLiteral("\"configuration-general-folded-kept\": the unit's refusal not said"));
            foldPack(QStringLiteral("configuration-general-folded-kept"));
            if (!pack->unsentMark()->isVisible())
                fault(QStringLiteral("\"configuration-general-folded-kept\": no mark on the folded group"));
            foldPack(QString());
            cu.setParamWritesRefused({});
            EditorNote::hideNote();
        }
    }
    if (!pack) {
        fault(QStringLiteral("\"configuration-general-folded\" is not shot: no \"Battery Pack\" fold"));
        return;
    }
    foldPack(QStringLiteral("configuration-general-folded"));
    foldPack(QString());
}

// The display unit's view and the Bluetooth module's page with the modules
// the dongle sees; each view is left through "Back to list".
void shootExternalComponents(BMS_GUI& window, const QString& folder)
{
    clickSideList(window, 4);
    ExternalComponentsPage* page = window.extComponentsPage();
    const QList<ClickableLabel*> items = page->findChildren<ClickableLabel*>();
    QPushButton* back = nullptr;
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Back to list"))
            back = b;
    // The items show pictures only; their captions, in the gallery's order.
    const QStringList captions = {QStringLiteral("display-unit"), QStringLiteral("bluetooth-module")};
    for (int i = 0; i < items.size(); ++i) {
        ClickableLabel* item = items.at(i);
        const QString name = QStringLiteral("external-components-") + captions.value(i, QString::number(i + 1));
        QTest::mouseClick(item, Qt::LeftButton);
        settle(&window);
        // The display unit's data, once it has been found.
        if (auto* display = page->findChild<DisplayUnit*>(); display && display->isVisible()
            && !waitFor([display] { return display->windowTitle().endsWith(QLatin1String("- Connected")); },
                        kDataWaitMs))
            fault(QStringLiteral("\"%1\" is shot without its data: the display unit was not found").arg(name));
        settle(&window);
        QTest::qWait(800);
        shoot(name);
        if (auto* display = page->findChild<DisplayUnit*>(); display && display->isVisible())
            shootDisplayUpload(display, name, folder, back);
        if (auto* module = page->findChild<BluetoothModule*>(); module && module->isVisible()) {
            auto* enable = module->findChild<LabelToggleSwitch*>();
            auto* view = module->findChild<TableView*>();
            if (enable && view) {
                QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
                const QString devices = name + QStringLiteral("-devices");
                // The list, and the switch usable again (it rests a second
                // after each change).
                if (waitFor(
                        [&] {
                            return view->model() && view->model()->rowCount() > 0
                                && !enable->isResting();
                        },
                        kDataWaitMs)) {
                    QTest::qWait(300);
                    shoot(devices);
                } else {
                    fault(QStringLiteral("\"%1\" is not shot: the Bluetooth module page lists no module")
                              .arg(devices));
                }
                shootBluetoothConnect(module, view, devices);
                // Back to the serial link.
                waitFor([enable] { return !enable->isResting(); }, 5000);
                QTest::mouseClick(enable->toggleSwitch(), Qt::LeftButton);
            }
        }
        if (back && back->isVisible())
            QTest::mouseClick(back, Qt::LeftButton);
        settle(&window);
    }
}

// While it lives, shoots every window that opens (name, name-2, ...) once it
// has been on screen a moment, then answers it as a person who wants what it
// offers would; a progress window is shot once and left to close by itself.
class AcceptEachWindow
{
public:
    explicit AcceptEachWindow(const QString& name)
    {
        m_clock.start();
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this, name] { check(name); });
        m_timer.start();
    }
    // How long no window has been open.
    qint64 quietMs() const { return m_clock.elapsed() - m_lastWindow; }
    int pictures() const { return m_pictures; }
    QString lastPicture() const { return m_lastPicture; }
    // The text of every box answered, in order.
    QStringList texts;

private:
    void check(const QString& name)
    {
        if (m_busy)
            return;
        for (QWidget* w : otherWindows()) {
            m_lastWindow = m_clock.elapsed();
            if (!m_seen.contains(w))
                m_seen.insert(w, m_clock.elapsed());
            if (m_clock.elapsed() - m_seen.value(w) < kWindowShownMs || m_progressShot.contains(w))
                continue;
            m_busy = true;
            m_lastPicture = m_pictures++ ? QStringLiteral("%1-%2").arg(name).arg(m_pictures) : name;
            shoot(m_lastPicture);
            if (qobject_cast<QProgressDialog*>(w)) {
                m_progressShot.insert(w);
            } else {
                if (auto* box = qobject_cast<QMessageBox*>(w))
                    texts << (box->text() + QLatin1Char('\n') + box->informativeText()).trimmed();
                m_seen.remove(w);
                acceptWindow(w);
            }
            m_busy = false;
            return;
        }
    }

    Answering m_answering;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastWindow = 0;
    int m_pictures = 0;
    QString m_lastPicture;
    bool m_busy = false;
    QHash<QWidget*, qint64> m_seen;
    QSet<QWidget*> m_progressShot;
};

// Presses, then shoots and answers every window that follows (see
// AcceptEachWindow) until done holds and no window has been open for a
// moment; the boxes' texts, in order. A job that does not end, and a press
// that opens no window where one is asked (the question it starts with), are
// faults.
QStringList pressAndAccept(const std::function<void()>& press, const QString& name,
                           const std::function<bool()>& done, bool asks = true)
{
    closeLeftOpen(name);
    AcceptEachWindow answer(name);
    press();
    if (!waitFor([&] { return (answer.pictures() > 0 || !asks) && done() && otherWindows().isEmpty()
                              && answer.quietMs() > 1500; },
                 120000))
        fault(QStringLiteral("\"%1\" did not end: %2 window(s) shot").arg(name).arg(answer.pictures()));
    return answer.texts;
}

void chooseConfigTab(BMS_GUI& window, QWidget* tab)
{
    ConfigPage* config = window.configPage();
    clickSideList(window, 2);
    chooseTab(config->tabWidget, config->tabWidget->indexOf(tab));
    settle(&window);
}

// The CAN Devices tab after "Discover Devices" (the question to enter the
// configuration mode answered Ok) and after "Commit Configuration" with a
// module on the first string; then the Master/Slave tab's splitter commit.
// Each box shot and answered Ok; each tab shot once its job has ended.
void shootCanDevices(BMS_GUI& window)
{
    ConfigPage* config = window.configPage();
    const QString prefix = QStringLiteral("configuration-can-devices-");
    chooseConfigTab(window, config->canDevicesTab);
    auto idle = [config] {
        return config->discoverButton->isEnabled() && config->cursor().shape() != Qt::WaitCursor;
    };
    if (!waitFor(idle, kDataWaitMs)) {
        fault(QStringLiteral("\"%1discover\" is not shot: Discover Devices stays disabled").arg(prefix));
        return;
    }
    const QStringList found = pressAndAccept([config] { QTest::mouseClick(config->discoverButton, Qt::LeftButton); },
                                             prefix + QStringLiteral("discover"), idle);
    const int listed = config->unconfiguredTree->deviceCount() + config->configuredTable->collectPlacedDevices();
    if (found.size() != 1 || listed == 0)
        fault(QStringLiteral("\"%1discovered\": %2 device(s) found, boxes: %3")
                  .arg(prefix)
                  .arg(listed)
                  .arg(found.join(QStringLiteral(" | "))));
    settle(&window);
    QTest::qWait(300);
    shoot(prefix + QStringLiteral("discovered"));

    // Where the unit's own mapping placed none, its cell modules are placed
    // by the mouse one to a string, as the pack the unit reports is built
    // (a string of 16 cells each): the commit then keeps that pack, and the
    // later Status pictures show the same one.
    UnconfiguredTree* list = config->unconfiguredTree;
    ConfiguredTable* table = config->configuredTable;
    if (table->collectPlacedDevices() == 0) {
        const int columns = table->model()->columnCount();
        for (int string = 0; string < columns; ++string) {
            // The model holds every string the unit could have; those of the
            // pack are shown.
            if (table->isColumnHidden(string)
                || !table->model()->headerData(string, Qt::Horizontal).toString().startsWith(QLatin1String("Str")))
                continue;
            QModelIndex module;
            for (int r = 0; r < list->model()->rowCount() && !module.isValid(); ++r)
                if (list->model()->index(r, 2).data().toString() == QLatin1String("16"))
                    module = list->model()->index(r, 0);
            if (!module.isValid()
                || !testkit::dragItem(list, module, table, table->model()->index(0, string)))
                fault(QStringLiteral("\"%1committed\": no cell module could be placed on string %2")
                          .arg(prefix)
                          .arg(string));
        }
    }
    if (table->collectPlacedDevices() == 0)
        fault(QStringLiteral("\"%1committed\": no module could be placed on a string").arg(prefix));
    const QStringList committed = pressAndAccept(
        [config] { QTest::mouseClick(config->commitButton, Qt::LeftButton); }, prefix + QStringLiteral("commit"),
        [config, idle] { return idle() && config->commitButton->isEnabled(); });
    if (committed.isEmpty() || !committed.last().startsWith(QLatin1String("Internal CAN devices configuration finished")))
        fault(QStringLiteral("\"%1committed\" follows no finished commit: %2")
                  .arg(prefix, committed.join(QStringLiteral(" | "))));
    settle(&window);
    QTest::qWait(300);
    shoot(prefix + QStringLiteral("committed"));

    const QString splitter = QStringLiteral("configuration-master-slave-splitter-commit");
    chooseConfigTab(window, config->masterSlaveTab);
    if (!waitFor([config] { return config->splitterCommitButton->isEnabled(); }, kDataWaitMs)) {
        fault(QStringLiteral("\"%1\" is not shot: its button stays disabled").arg(splitter));
        return;
    }
    const QStringList split = pressAndAccept(
        [config] { QTest::mouseClick(config->splitterCommitButton, Qt::LeftButton); }, splitter,
        [config] { return config->splitterCommitButton->isEnabled() && config->cursor().shape() != Qt::WaitCursor; });
    if (split.size() < 2 || split.last().contains(QLatin1String("fail"), Qt::CaseInsensitive)
        || split.last().contains(QLatin1String("not found")))
        fault(QStringLiteral("\"%1\" ends without success: %2").arg(splitter, split.join(QStringLiteral(" | "))));
    settle(&window);
    QTest::qWait(300);
    shoot(splitter + QStringLiteral("-done"));
}

// An update of the control unit through its bootloader, shot while the
// image goes over: a newer firmware for the unit linked now, as big as a
// real one, that the emulated bootloader then starts.
void shootUpdateInProgress(BMS_GUI& window, const QString& folder)
{
    const QString name = QStringLiteral("update-control-unit-in-progress");
    Y5ProtocolHandler* h = window.protocolHandler();
    auto running = [&] { return isLinked(window) && !h->isBootMode(); };
    if (!waitFor(running, kDataWaitMs)) {
        fault(QStringLiteral("\"%1\" is not shot: no link").arg(name));
        return;
    }
    const QString version = EmulatedUnit::newFirmwareVersion();
    const QByteArray image = FirmwareImagesSim::legacyFile(h->deviceKind(), version, 0,
                                                           FirmwareImagesSim::legacyFirmware(version, 2000, 64));
    const QString path = QDir(folder).filePath(QStringLiteral("unit.hex"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        fault(QStringLiteral("\"%1\" is not shot: cannot write %2").arg(name, path));
        return;
    }
    file.close();

    clickSideList(window, 3);
    UpdatePage* page = window.updatePage();
    chooseTab(page->tabWidget, 0);
    Answering answering;
    QTimer answers;
    answers.setInterval(300);
    QObject::connect(&answers, &QTimer::timeout, [path] { answerForUpdate(path); });
    answers.start();
    page->openFirmwareButton->click();
    if (!waitFor([page] { return page->startUpdateButton->isEnabled(); }, 5000)) {
        fault(QStringLiteral("\"%1\" is not shot: the image was not taken").arg(name));
        return;
    }
    page->startUpdateButton->click();
    const bool midway = waitFor(
        [page] {
            return page->progressBar->isVisible() && page->progressBar->value() >= 10 && page->progressBar->value() <= 80;
        },
        60000);
    if (!midway)
        fault(QStringLiteral("\"%1\" shows no update in progress").arg(name));
    shoot(name);
    answers.stop();

    // What the window says as the update ends and the unit is back with its
    // new firmware (the question to load its configuration among it): each
    // window shot, then answered as a person who wants the new firmware at
    // work would.
    ConfigPage* config = window.configPage();
    AcceptEachWindow answer(QStringLiteral("update-control-unit-done"));
    waitFor([page] { return !page->updateRunning; }, 120000);
    const bool back = waitFor(
        [&] {
            return running() && h->deviceVersion() == version && config->configurationLoaded
                && !config->parametersLoading && otherWindows().isEmpty() && answer.quietMs() > 3000;
        },
        120000);
    if (!back)
        fault(QStringLiteral("the unit did not come back with its new firmware and its configuration after the update"));
    // The page's own word on it, once the unit runs the new firmware.
    // With the configuration written back and read again the update ends on
    // "Loading configuration complete.".
    auto complete = [page] {
        const QString t = page->statusText->text();
        return t == QLatin1String("Update complete.") || t == QLatin1String("Loading configuration complete.");
    };
    if (!waitFor(complete, 30000))
        fault(QStringLiteral("\"update-control-unit-complete\" shows \"%1\", not the update complete")
                  .arg(page->statusText->text()));
    settle(&window);
    shoot(QStringLiteral("update-control-unit-complete"));
}

// A CAN device's firmware update on the Update page: the devices from its
// "Discover devices", the second-generation module picked, the emulator's
// newer image for it opened, "Update Firmware" pressed; shot while the image
// goes over and when the module runs it, each box shot and answered Ok.
void shootCanDeviceUpdate(BMS_GUI& window, const QString& folder)
{
    const QString prefix = QStringLiteral("update-can-devices-");
    QString path;
    for (const QString& f : EmulatedUnit::writeFirmwareFiles(QDir(folder).filePath(QStringLiteral("can")), {}))
        if (f.endsWith(QLatin1String("MWB340-3.2.hex")))
            path = f;
    if (path.isEmpty()) {
        fault(QStringLiteral("\"%1in-progress\" is not shot: no image for the module").arg(prefix));
        return;
    }
    clickSideList(window, 3);
    UpdatePage* page = window.updatePage();
    chooseTab(page->tabWidget, 1);
    settle(&window);
    auto idle = [page] { return page->discoverButton->isEnabled() && page->cursor().shape() != Qt::WaitCursor; };
    const QStringList found = pressAndAccept([page] { QTest::mouseClick(page->discoverButton, Qt::LeftButton); },
                                             prefix + QStringLiteral("discover"), idle);
    QTreeWidget* tree = page->deviceTree;
    QTreeWidgetItem* module = nullptr;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(1) == QString::number(EmulatedBus::kGen2Serial))
            module = tree->topLevelItem(i);
    if (!module)
        fault(QStringLiteral("\"%1discovered\" lists no module %2 (%3 rows; boxes: %4)")
                  .arg(prefix)
                  .arg(EmulatedBus::kGen2Serial)
                  .arg(tree->topLevelItemCount())
                  .arg(found.join(QStringLiteral(" | "))));
    settle(&window);
    QTest::qWait(300);
    shoot(prefix + QStringLiteral("discovered"));
    if (!module)
        return;
    tree->scrollToItem(module);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(module).center());
    {
        Answering answering;
        QTimer answers;
        answers.setInterval(300);
        QObject::connect(&answers, &QTimer::timeout, [path] { answerForUpdate(path); });
        answers.start();
        QTest::mouseClick(page->openCanFirmwareButton, Qt::LeftButton);
        if (!waitFor([page] { return page->updateFirmwareButton->isEnabled() && otherWindows().isEmpty(); }, 10000)) {
            fault(QStringLiteral("\"%1in-progress\" is not shot: the module's image was not taken").arg(prefix));
            return;
        }
    }
    bool midway = false;
    const QStringList boxes = pressAndAccept(
        [&] {
            QTest::mouseClick(page->updateFirmwareButton, Qt::LeftButton);
            midway = waitFor(
                [page] {
                    return otherWindows().isEmpty() && page->canProgressBar->value() >= 10
                        && page->canProgressBar->value() <= 80;
                },
                60000);
            if (!midway)
                fault(QStringLiteral("\"%1in-progress\" shows no update in progress").arg(prefix));
            shoot(prefix + QStringLiteral("in-progress"));
        },
        prefix + QStringLiteral("update"),
        [&] {
            const QString status = page->canStatusText->text();
            return idle() && (status.contains(QLatin1String("successful")) || status.contains(QLatin1String("fail")));
        },
        false);
    // The boxes: the question to enter the configuration mode, and no failure.
    const QString status = page->canStatusText->text();
    if (!status.contains(QLatin1String("Update was successful"))
        || boxes.filter(QStringLiteral("fail"), Qt::CaseInsensitive).size() > 0)
        fault(QStringLiteral("\"%1updated\" says \"%2\" (boxes: %3)").arg(prefix, status, boxes.join(QStringLiteral(" | "))));
    // Discovered again, the list shows the module's new version beside the
    // status.
    pressAndAccept([page] { QTest::mouseClick(page->discoverButton, Qt::LeftButton); },
                   prefix + QStringLiteral("rediscover"), idle);
    QTreeWidgetItem* updated = nullptr;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(1) == QString::number(EmulatedBus::kGen2Serial))
            updated = tree->topLevelItem(i);
    if (!updated || updated->text(2) != QLatin1String("3.2"))
        fault(QStringLiteral("\"%1updated\": the module lists version \"%2\" after its update to 3.2")
                  .arg(prefix, updated ? updated->text(2) : QStringLiteral("none")));
    settle(&window);
    QTest::qWait(300);
    shoot(prefix + QStringLiteral("updated"));
}

// Each menu of the menu bar opened by a click on its title, then closed by Escape.
void shootMenus(BMS_GUI& window)
{
    QMenuBar* bar = window.menuBar();
    for (QAction* title : bar->actions()) {
        QMenu* menu = title->menu();
        if (!menu || !title->isVisible())
            continue;
        const QString name = QStringLiteral("menu-") + fileSafe(title->text()) + QStringLiteral("-open");
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
        if (!waitFor([menu] { return menu->isVisible(); }, 3000)) {
            fault(QStringLiteral("\"%1\" is not shot: the menu did not open").arg(name));
            continue;
        }
        QTest::qWait(300);
        shoot(name);
        QTest::keyClick(menu, Qt::Key_Escape);
        if (!waitFor([menu] { return !menu->isVisible(); }, 3000))
            fault(QStringLiteral("the menu of \"%1\" stayed open").arg(name));
        // A second Escape leaves the bar, whose title stays marked otherwise.
        if (bar->activeAction())
            QTest::keyClick(bar, Qt::Key_Escape);
    }
}

// The quit question, asked by Ctrl+Q and answered No: the window stays.
void shootQuitQuestion(BMS_GUI& window)
{
    window.activateWindow();
    waitFor([&] { return QApplication::activeWindow() == &window; }, 3000);
    pressAndShoot([&] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); }, QStringLiteral("quit-question"));
    if (!window.isVisible())
        fault(QStringLiteral("the window closed although its quit question was answered No"));
}

// A tab of a page (the side list's row) dragged out of its bar with the
// mouse: its own window, shot, then closed, which docks it back.
void shootUndockedTab(BMS_GUI& window, int row, QTabWidget* tabs, int index, const QString& page)
{
    clickSideList(window, row);
    if (!tabs || tabs->count() <= index) {
        fault(QStringLiteral("no %1 page tab to undock").arg(page));
        return;
    }
    QTabBar* bar = tabs->tabBar();
    QWidget* tab = tabs->widget(index);
    const QString name = page + QLatin1Char('-') + fileSafe(tabs->tabText(index)) + QStringLiteral("-undocked");
    chooseTab(tabs, index);
    settle(&window);
    // Through the window, as the pointer does: the move carries the held button.
    const QPoint start = bar->mapTo(&window, bar->tabRect(index).center());
    QWindow* handle = window.windowHandle();
    auto pointerAt = [&](const QPoint& at) { QCursor::setPos(window.mapToGlobal(at)); };
    pointerAt(start);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    for (const QPoint& step : {QPoint(40, 0), QPoint(160, 120)}) {
        pointerAt(start + step);
        QTest::mouseMove(handle, start + step);
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(160, 120));
    QCursor::setPos(QPoint(1, 1));
    if (!waitFor([&] { return tab->window() != &window && tab->window()->isVisible(); }, 5000)) {
        fault(QStringLiteral("\"%1\" is not shot: the tab did not come out of its bar").arg(name));
        return;
    }
    QTest::qWait(kWindowShownMs);
    {
        Answering answering;
        shoot(name);
        tab->window()->close();
    }
    if (!waitFor([&] { return tab->window() == &window; }, 5000))
        fault(QStringLiteral("the undocked tab \"%1\" did not dock back when its window closed").arg(name));
    settle(&window);
}

// The cells graph's tip: the pointer rests on a cell of the first string.
void shootCellGraphTip(BMS_GUI& window)
{
    clickSideList(window, 0);
    QSplitter* splitter = g_statusPage->cellsSplitter();
    for (int i = 0; splitter && i < g_statusPage->tabs()->count(); ++i)
        if (g_statusPage->tabs()->widget(i)->isAncestorOf(splitter))
            chooseTab(g_statusPage->tabs(), i);
    settle(&window);
    CCellsGraph* graph = nullptr;
    if (splitter)
        for (CCellsGraph* g : splitter->findChildren<CCellsGraph*>())
            if (!graph && g->isVisible())
                graph = g;
    const QString name = QStringLiteral("tip-status-cells-graph");
    if (!graph) {
        fault(QStringLiteral("\"%1\" is not shot: no cells graph shown").arg(name));
        return;
    }
    hoverAndShoot(graph, name, QPoint(graph->width() / 5, graph->height() / 2));
}

// A menu of the menu bar opened by a click on its title, shot, then closed.
void shootOpenMenu(BMS_GUI& window, QAction* entry, const QString& name)
{
    QMenuBar* bar = window.menuBar();
    for (QAction* title : bar->actions()) {
        QMenu* menu = title->menu();
        if (!menu || !menu->actions().contains(entry))
            continue;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
        if (!waitFor([menu] { return menu->isVisible(); }, 3000)) {
            fault(QStringLiteral("\"%1\" is not shot: the menu did not open").arg(name));
            return;
        }
        QTest::qWait(300);
        shoot(name);
        QTest::keyClick(menu, Qt::Key_Escape);
        waitFor([menu] { return !menu->isVisible(); }, 3000);
        if (bar->activeAction())
            QTest::keyClick(bar, Qt::Key_Escape);
        return;
    }
    fault(QStringLiteral("\"%1\" is not shot: no menu holds its entry").arg(name));
}

// "Export Statistics", then "Import Statistics", picked in their menu:
// each window they open shot and answered as a user who wants it, then
// their menu shot, whose "Import Statistics" tells the outcome (offered
// once an export is stored, taken away once it went back into the unit).
void shootStatisticsTransfer(BMS_GUI& window)
{
    struct Step
    {
        QAction* action;
        QString name;
        bool importOffered; // after it
    };
    const Step steps[] = {{window.exportStatisticsAction(), QStringLiteral("menu-export-statistics"), true},
                          {window.importStatisticsAction(), QStringLiteral("menu-import-statistics"), false}};
    for (const Step& step : steps) {
        QAction* action = step.action;
        if (!action || !waitFor([action] { return action->isEnabled(); }, kDataWaitMs)) {
            fault(QStringLiteral("\"%1-done\" is not shot: its entry stays disabled").arg(step.name));
            return;
        }
        QString menuTitle;
        for (QAction* title : window.menuBar()->actions())
            if (title->menu() && title->menu()->actions().contains(action))
                menuTitle = title->text();
        const QStringList boxes = pressAndAccept(
            [&] { testkit::chooseMenuEntry(window.menuBar(), menuTitle, action->text()); }, step.name,
            [] { return true; }, false);
        const bool offered = window.importStatisticsAction()->isEnabled();
        if (offered != step.importOffered)
            fault(QStringLiteral("\"%1-done\": \"Import Statistics\" is %2 after it (boxes: %3)")
                      .arg(step.name, offered ? QStringLiteral("offered") : QStringLiteral("not offered"),
                           boxes.join(QStringLiteral(" | "))));
        shootOpenMenu(window, action, step.name + QStringLiteral("-done"));
    }
}

// The box naming an action that never reached the unit: the unit holds the
// program's output (a lone XOFF on the line, no XON after it) while "Reset
// Current to 0" is pressed, and the program gives the sentence up. The
// output runs again after it.
void shootDroppedAction(BMS_GUI& window)
{
    ConfigPage* config = window.configPage();
    QPushButton* zero = config->general ? config->general->resetZeroButton : nullptr;
    const QString name = QStringLiteral("configuration-general-reset-current-to-0-not-sent");
    if (!zero) {
        fault(QStringLiteral("\"%1\" is not shot: no \"Reset Current to 0\"").arg(name));
        return;
    }
    clickSideList(window, 2);
    showTabOf(config->tabWidget, zero);
    settle(&window);
    // No poll waits behind the hold to be given up in its place.
    QAction* polling = window.activePollingAction();
    const bool polled = polling && polling->isChecked();
    if (polled)
        polling->trigger();
    QMutex mutex;
    QStringList lines;
    setLogSink([&](const QString& text, int) {
        QMutexLocker lock(&mutex);
        lines << text;
    });
    auto logged = [&](const QString& line) {
        QMutexLocker lock(&mutex);
        return lines.contains(line);
    };
    Communicator* c = window.communicator();
    const int stallMs = Communicator::writeStallMs();
    const QByteArray xon(1, char(0x11));
    // A sentence of the program's own that went out just before the hold
    // would be the one given up: then the output is let go and held again.
    bool held = false;
    for (int tries = 1; tries <= 5 && !held && c; ++tries) {
        if (!waitFor([c] { return c->pendingSentenceCount() == 0; }, kDataWaitMs))
            break;
        Communicator::setWriteStallMs(600000);
        const QString line = QStringLiteral("ST9,held %1").arg(tries);
        g_unit->cu().sendLoneXoff(line);
        if (!waitFor([&] { return logged(line); }, kDataWaitMs))
            break;
        held = c->pendingSentenceCount() == 0;
        if (!held)
            g_unit->cu().sendRaw(xon);
    }
    if (held && zero->isEnabled())
        pressAndShoot(
            [zero] {
                QTest::mouseClick(zero, Qt::LeftButton);
                Communicator::setWriteStallMs(1000);
            },
            name);
    else
        fault(QStringLiteral("\"%1\" is not shot: the output could not be held before the press").arg(name));
    Communicator::setWriteStallMs(stallMs);
    g_unit->cu().sendRaw(xon);
    setLogSink(nullptr);
    if (polled)
        polling->trigger();
}

// Once the window is back on the serial link after Bluetooth, a new link
// asks again whether to load the configuration: answered No here, the
// pictures that follow need none.
void answerLoadQuestionOfNewLink(BMS_GUI& window)
{
    ConfigPage* config = window.configPage();
    Answering answering;
    auto asked = [config] { return config->loadQuestion() && config->loadQuestion()->isVisible(); };
    if (!waitFor([&] { return isLinked(window) && asked(); }, kDataWaitMs)) {
        fault(QStringLiteral("the serial link did not come back after Bluetooth was turned off"));
        return;
    }
    config->loadQuestion()->button(QMessageBox::No)->click();
    waitFor([&] { return !asked(); }, 5000);
}

// A unit that runs a firmware too old for the program: the question it
// raises as the link starts is shot; then the unit goes (its cable pulled)
// and the question is answered No, which asks to quit, answered No too:
// the window without a unit, which is shot last.
void shootObsoleteFirmwareAndNoUnit(BMS_GUI& window)
{
    clickSideList(window, 0);
    chooseTab(g_statusPage->tabs(), 0);
    ControlUnitSim& cu = g_unit->cu();
    bool asked = false;
    pressAndShoot(
        [&] {
            cu.vanish();
            waitFor([&] { return !isLinked(window); }, kDataWaitMs);
            cu.setFirmwareVersion(QStringLiteral("1.8.2.0"));
            if (!cu.reappear())
                fault(QStringLiteral("the emulated unit could not be plugged back"));
        },
        QStringLiteral("obsolete-firmware-question"), [&](QWidget* w, const QString& picture) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->text().contains(QLatin1String("obsolete"))) {
                asked = true;
                cu.vanish();
            } else if (!asked) {
                fault(QStringLiteral("\"%1\" shows %2").arg(picture, describe(w)));
            }
        });
    if (!asked)
        fault(QStringLiteral("the unit with firmware 1.8.2.0 raised no obsolete-firmware question"));
    if (!window.isVisible())
        fault(QStringLiteral("the window closed although its quit question was answered No"));
    const bool gone = waitFor([&] { return !isLinked(window) && otherWindows().isEmpty(); }, kDataWaitMs);
    settle(&window);
    QTest::qWait(500);
    if (!gone)
        fault(QStringLiteral("\"window-without-unit\" still shows a unit: %1").arg(window.windowTitle()));
    shoot(QStringLiteral("window-without-unit"));
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_folder);
    // Dressed as the program dresses itself.
    QCoreApplication::setOrganizationName(QLatin1String(kOrganisationName));
    QCoreApplication::setApplicationName(QLatin1String(kApplicationName));
    QFontDatabase::addApplicationFont(QStringLiteral(":/tahoma.ttf"));
    QApplication::setFont(QFont(QStringLiteral("Tahoma"), 8));
    QString styleSheet;
    if (!readStyleSheet(QStringLiteral(":/stylesheet.css"), &styleSheet))
        return 1;
    // Whatever happens, the pictures taken so far stay and the run ends.
    QTimer::singleShot(900000, [] {
        std::fprintf(stderr, "screenshots: gave up after 15 minutes\n");
        leave(1);
    });

    // The control unit as bms-sim runs it, on a port of its own: the pack can
    // be given a charger, and what reached the unit can be read back.
    QTemporaryDir scratch;
    g_scratch = &scratch;
    EmulatedUnit unit;
    g_unit = &unit;
    const QString unitPath = scratch.filePath(QStringLiteral("ttyBMS0"));
    if (!unit.start(unitPath)) {
        std::fprintf(stderr, "screenshots: cannot start the control-unit emulator\n");
        leave(1);
    }
    QByteArray ports = unitPath.toLocal8Bit();

    // A BLE dongle with the unit's Bluetooth module in range, for the module's
    // device list and a connection with its passkey.
    // Not linked to the unit's port here, so told the unit's serial.
    BleDongleEmulator::Options dongleOptions;
    dongleOptions.advertValue = unit.cu().serial().toUInt(nullptr, 16);
    dongleOptions.learnSerial = false;
    BleDongleEmulator dongle(dongleOptions);
    const QString donglePath = scratch.filePath(QStringLiteral("ttyBLED112"));
    if (dongle.start(donglePath))
        qputenv(kDonglePortVariable, donglePath.toLocal8Bit());

    // A display unit on a port of its own, listed after the control unit's.
    DisplayUnitSim display;
    const QString displayPath = scratch.filePath(QStringLiteral("ttyDisplay"));
    if (display.start(displayPath))
        ports += ':' + displayPath.toLocal8Bit();
    qputenv(kExtraPortsVariable, ports);

    // The style sheet goes on once the window is built, as main does.
    BMS_GUI window;
    g_main = &window;
    g_statusPage = window.statusPage();
    g_rootMap = window.rootSentenceMap();
    app.setStyleSheet(styleSheet);
    window.addQuitAction();
    ArrivalRecorder arrivals; // outlives nothing that calls it: the process ends below
    g_arrivals = &arrivals;
    arrivals.clock.start();
    QStringList live = {QStringLiteral("SS1"), QStringLiteral("LG1")};
    for (const Param* p : g_statusPage->statusParamList())
        live << p->sentenceName;
    arrivals.listen(g_rootMap, live);
    QCursor::setPos(QPoint(1, 1));
    if (!waitFor([&] { return window.isVisible(); }, 20000)) {
        fault(QStringLiteral("the window never showed"));
        leave(1);
    }
    LeftOpenWatch leftOpenWatch;
    ConfigPage* config = window.configPage();
    {
        // The first window, and the question to load the configuration that
        // the link brings (the port row chooses the emulator by itself).
        Answering answering;
        settle(&window);
        QTest::qWait(500);
        auto loadQuestionShown = [&] { return config->loadQuestion() && config->loadQuestion()->isVisible(); };
        if (!loadQuestionShown())
            shoot(QStringLiteral("first-window"));
        if (!waitFor([&] { return isLinked(window); }, kDataWaitMs)) {
            fault(QStringLiteral("no link"));
            shoot(QStringLiteral("no-link"));
            leave(1);
        }
        if (waitFor(loadQuestionShown, 20000)) {
            settle(&window);
            shoot(QStringLiteral("load-question"));
            // A box the reading raises (a value the unit did not answer) is
            // shot, reported and answered so that the reading goes on.
            QTimer loadFaults;
            loadFaults.setInterval(250);
            QObject::connect(&loadFaults, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || box == config->loadQuestion() || !box->isVisible())
                    return;
                loadFaults.stop();
                fault(QStringLiteral("the reading of the configuration asked: %1")
                          .arg(box->text().section(QLatin1Char('\n'), 0, 0)));
                shoot(QStringLiteral("load-fault"));
                acceptWindow(box);
                loadFaults.start();
            });
            loadFaults.start();
            config->loadQuestion()->button(QMessageBox::Yes)->click();
            // The reading's progress window, while the values come in.
            QProgressDialog* progress = config->progressDialog();
            auto loaded = [&] { return config->configurationLoaded && !config->parametersLoading; };
            if (progress && waitFor([&] { return progress->isVisible() || loaded(); }, kDataWaitMs)
                && progress->isVisible()) {
                QTest::qWait(200);
                shoot(QStringLiteral("configuration-loading-progress"));
            }
            if (!waitFor([&] { return config->configurationLoaded && !config->parametersLoading; }, 60000))
                fault(QStringLiteral("the configuration was not loaded"));
        } else {
            fault(QStringLiteral("no question to load the configuration"));
        }
    }
    logIn(window, config);
    // Live values, as a person at the bench watches them: without active
    // polling the Status page keeps what the link's first pass brought.
    if (QAction* polling = window.activePollingAction(); polling && !polling->isChecked())
        polling->trigger();

    // Every page; a page with tabs is shown by its tabs.
    QSet<QPushButton*> pressed;
    QListWidget* pages = window.pageList();
    for (int row = 0; row < pages->count(); ++row) {
        clickSideList(window, row);
        const QString page = fileSafe(pages->item(row)->text());
        QWidget* shown = window.pageStack()->currentWidget();
        QList<QTabWidget*> tabs;
        for (QTabWidget* t : outerTabs(shown))
            if (t->isVisible())
                tabs << t;
        if (tabs.isEmpty()) {
            QTest::qWait(400);
            shoot(page);
        }
        for (QTabWidget* t : qAsConst(tabs))
            shootTabs(&window, t, page, &pressed);
        pressWindowButtons(shown, page, &pressed);
    }
    shootChargerConnected(window);
    shootDroppedAction(window);
    shootCanDevices(window);
    shootCanDeviceUpdate(window, scratch.path());

    // The other estimator's settings and their curve editors.
    if (QComboBox* estimator = config->socEstimatorCombo) {
        clickSideList(window, 2);
        for (int i = 0; i < config->tabWidget->count(); ++i)
            if (config->tabWidget->widget(i)->isAncestorOf(estimator))
                config->tabWidget->setCurrentIndex(i);
        settle(&window);
        if (estimator->isVisible() && estimator->isEnabled() && estimator->count() > 1) {
            estimator->setFocus();
            const int first = estimator->currentIndex();
            QTest::keyClick(estimator, first == 0 ? Qt::Key_Down : Qt::Key_Up);
            settle(&window);
            QTest::qWait(300);
            const QString name = QStringLiteral("configuration-soc-soh-") + fileSafe(estimator->currentText());
            shoot(name);
            pressWindowButtons(config->tabWidget->currentWidget(), name, &pressed);
            estimator->setFocus();
            QTest::keyClick(estimator, first == 0 ? Qt::Key_Up : Qt::Key_Down);
            settle(&window);
        }
    }

    // The menus' windows: the log directory's file dialog and About. The
    // statistics' export and import open none (they keep the values in the
    // program's settings), and the import writes into the unit.
    for (QAction* menu : window.menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction* a : menu->menu()->actions())
            if (a->isEnabled() && (a == window.chooseLogDirAction() || a->text().remove(QLatin1Char('&')) == QLatin1String("About")))
                pressAndShoot([a] { a->trigger(); }, QStringLiteral("menu-") + fileSafe(a->text().remove(QLatin1Char('&'))));
    }

    // The tips: the current sensor type's pictures, and the login button's.
    clickSideList(window, 2);
    config->tabWidget->setCurrentIndex(1);
    settle(&window);
    if (config->general && config->general->sensorTypeCombo)
        hoverAndShoot(config->general->sensorTypeCombo, QStringLiteral("tip-current-sensor-type"));
    shootTypedSlipAndFold(window, config);
    shootCellGraphTip(window);
    shootMenus(window);
    shootStatisticsTransfer(window);
    shootUndockedTab(window, 0, g_statusPage->tabs(), 1, QStringLiteral("status"));
    shootUndockedTab(window, 2, config->tabWidget, 1, QStringLiteral("configuration"));
    shootQuitQuestion(window);

    shootUpdateInProgress(window, scratch.path());
    // Last: the Bluetooth module's list takes the link away.
    shootExternalComponents(window, scratch.path());
    answerLoadQuestionOfNewLink(window);
    shootObsoleteFirmwareAndNoUnit(window);
    closeLeftOpen(QStringLiteral("(none: the end)"));
    for (const QString& known : kKnownPictures) {
        // A name ends with what is known of it; "*" stands for a tab's title.
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(QLatin1Char('*') + known));
        bool taken = false;
        for (const QString& n : qAsConst(g_names))
            taken = taken || pattern.match(n).hasMatch();
        if (!taken)
            fault(QStringLiteral("no picture \"%1\": its window could not be reached").arg(known));
    }

    // Closing would ask about the link and the update: the pictures are
    // written, so leave.
    std::fflush(stdout);
    if (!g_faults.isEmpty()) {
        std::fprintf(stderr, "screenshots: %d fault(s):\n", int(g_faults.size()));
        for (const QString& f : qAsConst(g_faults))
            std::fprintf(stderr, "  %s\n", qPrintable(f));
        leave(1);
    }
    leave(0);
}
