// A user without a mouse, from the start of the program: the window links
// over the unit's cable, then over Bluetooth (the dongle emulator's module,
// which is the same unit's). One user then opens the display unit's page and
// walks round every page and each of its tabs; another reads the
// configuration, logs in, walks round each tab of the Configuration page,
// sets the unit's date and calibrates its current sensor. Every window
// opened on the way is walked round and closed by keys, Escape first. Every
// key goes to the widget with the focus. The walk fails on a stop a screen
// reader names not, on a control of a view or window the keys do not reach,
// and on a window that opens unasked.
#include "ConfigUnitRig.h"
#include "KeyboardWalk.h"
#include "LogLines.h"

#include "BleDongleEmulator.h"
#include "BluetoothModule.h"
#include "CurrentSensorCompensation.h"
#include "DateTimeEntryDlg.h"
#include "DonglePort.h"
#include "ExternalComponentsPage.h"
#include "GeneralTab.h"
#include "LabelToggleSwitch.h"
#include "UserEdits.h"
#include "myTabWidget.h"

#include <QAccessible>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <functional>
#include <memory>

using namespace keywalk;

namespace {
constexpr int kWaitMs = ConfigUnitRig::kLinkTimeoutMs;

bool named(QWidget* w, const QString& name)
{
    return w && w->accessibleName() == name;
}

// The keys of a user who has no mouse. Each goes to the widget with the
// focus; a stop the focus lands on that a screen reader names not is noted.
class KeyboardUser : public QObject
{
public:
    QStringList faults;

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* at = QApplication::focusWidget();
        if (!at) {
            faults << QStringLiteral("no widget has the focus for key %1").arg(int(key), 0, 16);
            return;
        }
        QTest::keyClick(at, key, modifiers);
        heard();
    }
    void type(const QString& text)
    {
        if (QWidget* at = QApplication::focusWidget())
            QTest::keyClicks(at, text);
    }
    // Tab (or Shift+Tab) until the focus is on what is wanted; false when
    // the keys do not reach it.
    bool tabTo(const std::function<bool(QWidget*)>& wanted, bool back = false)
    {
        for (int press = 0; press < 300 && !wanted(QApplication::focusWidget()); ++press)
            this->press(back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        return wanted(QApplication::focusWidget());
    }
    bool tabTo(QWidget* w, bool back = false)
    {
        return tabTo([w](QWidget* f) { return f == w; }, back);
    }

    // Tab round the window with the focus: every stop named, every control
    // of it reached. Empty when nothing is wrong.
    QString roundTheWindow()
    {
        QWidget* window = QApplication::activeWindow();
        Walk walk;
        for (int press = 0; press < 60; ++press) {
            QWidget* at = QApplication::focusWidget();
            if (!at || (walk.stops.contains(at) && at != walk.stops.last()))
                break;
            if (!walk.stops.contains(at)) {
                walk.stops << at;
                if (spokenName(at).isEmpty())
                    walk.unnamed << describe(at);
            }
            QTest::keyClick(at, Qt::Key_Tab);
        }
        QStringList missed;
        if (window)
            for (QWidget* c : window->findChildren<QWidget*>())
                if (c->isVisible() && c->isEnabled() && isControl(c) && standsForItself(c) && !reached(c, walk))
                    missed << describe(c);
        const QString title = window ? window->windowTitle() : QStringLiteral("no window");
        if (title.isEmpty())
            return QStringLiteral("a window without a title");
        if (!walk.unnamed.isEmpty())
            return title + QStringLiteral(": stops without a name: ") + walk.unnamed.join(QStringLiteral("; "));
        if (!missed.isEmpty())
            return title + QStringLiteral(": controls the keys do not reach: ") + missed.join(QStringLiteral("; "));
        return QString();
    }

    // Steps taken inside the next window that holds its caller (a box run
    // in its own event loop), once it has the keys: armed before the key
    // that opens it.
    void whenModalOpens(std::function<void(QWidget*)> steps)
    {
        QWidget* before = QApplication::activeModalWidget();
        ++m_armed;
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer, before, steps] {
            QWidget* modal = QApplication::activeModalWidget();
            QWidget* focus = QApplication::focusWidget();
            if (!modal || modal == before || QApplication::activeWindow() != modal || !focus
                || !modal->isAncestorOf(focus))
                return;
            timer->stop();
            timer->deleteLater();
            --m_armed;
            heard();
            steps(modal);
        });
        timer->start(10);
    }

    // A box no step asked for is a fault: said, and closed by Escape. Also
    // one that does not hold the window (the Bluetooth page's news).
    void watchForBoxes(const QWidget* allowed)
    {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, allowed] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && m_armed > 0)
                return;
            if (!box)
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* b = qobject_cast<QMessageBox*>(top); b && b->isVisible() && !b->isModal())
                        box = b;
            if (!box || box == allowed || !box->isVisible())
                return;
            faults << QStringLiteral("a box opened unasked: ") + box->windowTitle() + QStringLiteral(": ")
                          + box->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        timer->start(20);
    }

private:
    void heard()
    {
        QWidget* now = QApplication::focusWidget();
        if (!now || now == m_last)
            return;
        m_last = now;
        if (spokenName(now).isEmpty())
            faults << QStringLiteral("a stop without a name: ") + describe(now);
    }

    QWidget* m_last = nullptr;
    int m_armed = 0;
};

// A window shown now other than the main window (and its notes and tips).
QWidget* shownWindow(const QWidget* main)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = top->windowType();
        if (top != main && top->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            return top;
    }
    return nullptr;
}

// The window that asks for the module's PIN, while it is shown.
QDialog* passkeyWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog && dialog->isVisible())
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
                if (edit->placeholderText() == QStringLiteral("Enter device PIN"))
                    return dialog;
    }
    return nullptr;
}
} // namespace

class TestKeyboardOnlyUser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_rig.startEmulator());
    }
    void init();
    void cleanup();
    void cleanupTestCase()
    {
        qunsetenv(kDonglePortVariable);
    }
    void linksOverBluetoothAndWalksEveryView();
    void setsTheDateAndCalibratesOverBluetooth();

private:
    static EmulatedUnit::Options steadyCurrent()
    {
        EmulatedUnit::Options options;
        options.currentDeciAmps = 100; // a bench load: 10.0 A, steady
        return options;
    }
    bool questionHasTheKeys() const
    {
        ConfigPage* config = m_rig.page;
        return QApplication::activeWindow() == config->loadQuestion()
               && config->loadQuestion()->isAncestorOf(QApplication::focusWidget());
    }
    void linkOverBluetooth(bool walk);
    void walkThePage(const QString& what);
    void pageByTheSideList(QWidget* page);
    QString lastLogLines() const
    {
        QStringList texts;
        const QList<testkit::LogLines::Line> lines = m_log ? m_log->lines() : QList<testkit::LogLines::Line>();
        for (const testkit::LogLines::Line& l : lines.mid(qMax(0, lines.size() - 20)))
            texts << l.text;
        return texts.join('\n');
    }

    ConfigUnitRig m_rig{steadyCurrent()};
    std::unique_ptr<BleDongleEmulator> m_dongle;
    QString m_donglePath;
    std::unique_ptr<KeyboardUser> m_user;
    // What the walks round the views found wrong.
    QStringList m_walkFaults;
    // What the program logged, said when a step fails for a reason of its own.
    std::unique_ptr<testkit::LogLines> m_log;
};

void TestKeyboardOnlyUser::init()
{
    // Each user starts as a new one: nothing remembered of a module.
    QSettings settings;
    settings.clear();
    settings.setValue("LogFileDir", m_rig.dir.path());
    settings.setValue("WriteLog", false);
    // The Status page polls: the calibration reads the current it shows.
    settings.setValue("ActivePolling", true);
    // As ./scripts/run --emulator starts it: the unit's module, seen by the
    // dongle, asks for the PIN 123456.
    m_dongle.reset(new BleDongleEmulator);
    m_dongle->bridgeWhileConnected(m_rig.port);
    m_donglePath = m_rig.dir.filePath(QStringLiteral("ttyBLED112-%1").arg(QTest::currentTestFunction()));
    QVERIFY(m_dongle->start(m_donglePath));
    qputenv(kDonglePortVariable, m_donglePath.toLocal8Bit());
    QVERIFY(m_rig.openWindow());
    // In place of the window's own log (not written in these tests).
    m_log.reset(new testkit::LogLines);
    // The program's own boxes and questions, not a script's.
    m_rig.page->setPrompter(nullptr);
    m_user.reset(new KeyboardUser);
    m_walkFaults.clear();
}

void TestKeyboardOnlyUser::cleanup()
{
    m_user.reset();
    m_log.reset();
    m_rig.closeWindow(); // before the dongle goes
    m_dongle.reset();
}

// The side list reached by Tab, and the arrows moved to the page's row.
void TestKeyboardOnlyUser::pageByTheSideList(QWidget* page)
{
    BMS_GUI& w = *m_rig.window;
    QListWidget* pages = w.pageList();
    const int row = w.pageStack()->indexOf(page);
    QVERIFY(m_user->tabTo(pages));
    while (pages->currentRow() != row)
        m_user->press(pages->currentRow() < row ? Qt::Key_Down : Qt::Key_Up);
    QTRY_COMPARE(w.pageStack()->currentWidget(), page);
}

// Round the page shown from the end of the port row; on a page with tabs,
// round each tab from its bar, each chosen by the arrow keys on the bar.
void TestKeyboardOnlyUser::walkThePage(const QString& what)
{
    BMS_GUI& w = *m_rig.window;
    QTabBar* bar = nullptr;
    for (QTabBar* b : w.pageStack()->currentWidget()->findChildren<QTabBar*>())
        if (!bar && b->isVisible() && (b->focusPolicy() & Qt::TabFocus))
            bar = b;
    if (!bar) {
        QVERIFY2(m_user->tabTo(w.autoConnectBox()), qPrintable(what));
        const QString fault = faultOf(w, walkToThePortRow(w, 400));
        if (!fault.isEmpty())
            m_walkFaults << what + ": " + fault;
        return;
    }
    QVERIFY2(m_user->tabTo(bar), qPrintable(what));
    for (int at = -1; bar->currentIndex() != at;) {
        at = bar->currentIndex();
        m_user->press(Qt::Key_Left);
    }
    QStringList walked;
    for (int at = -1; bar->currentIndex() != at;) {
        at = bar->currentIndex();
        const QString tab = what + ", " + bar->tabText(at).remove('&');
        QVERIFY2(QApplication::focusWidget() == bar, qPrintable(tab));
        const QString fault = faultOf(w, walkToThePortRow(w, 400));
        if (!fault.isEmpty())
            m_walkFaults << tab + ": " + fault;
        walked << tab;
        QVERIFY2(m_user->tabTo(bar), qPrintable(tab));
        m_user->press(Qt::Key_Right);
    }
    // Every tab shown was walked.
    int shown = 0;
    for (int i = 0; i < bar->count(); ++i)
        shown += bar->isTabVisible(i) && bar->isTabEnabled(i) ? 1 : 0;
    QVERIFY2(walked.size() == shown, qPrintable(walked.join("; ")));
}

// Escape on the question at the cable's link; the Bluetooth module's page
// by keys; Bluetooth on, the module chosen in the table and connected with
// its PIN; Escape on the question at the new link. Each view and window on
// the way walked round when asked.
void TestKeyboardOnlyUser::linkOverBluetooth(bool walk)
{
    BMS_GUI& w = *m_rig.window;
    KeyboardUser& user = *m_user;
    // Linked over the cable, asked whether to load: not now.
    QVERIFY(m_rig.waitLoadQuestion());
    user.watchForBoxes(m_rig.page->loadQuestion());
    QTRY_VERIFY(questionHasTheKeys());
    if (walk) {
        const QString fault = user.roundTheWindow();
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    user.press(Qt::Key_Escape);
    QTRY_VERIFY(!m_rig.page->loadQuestion()->isVisible());
    // The window manager hands the activation back as the box goes.
    QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);

    // The side list walked down to External components; into its page from
    // the back, to the Bluetooth module's picture.
    ExternalComponentsPage* components = w.extComponentsPage();
    pageByTheSideList(components);
    if (walk)
        walkThePage("External components");
    QVERIFY(user.tabTo([](QWidget* f) { return named(f, "Bluetooth Module"); }, true));
    user.press(Qt::Key_Space);
    auto* module = components->findChild<BluetoothModule*>();
    QTRY_VERIFY(module->isVisible());
    if (walk)
        walkThePage("Bluetooth, off");

    // Bluetooth on; the module chosen in the table and connected; its PIN.
    auto* enable = module->findChild<LabelToggleSwitch*>();
    QVERIFY(user.tabTo(enable->toggleSwitch()));
    user.press(Qt::Key_Space);
    QCOMPARE(enable->state(), LabelToggleSwitch::on);
    auto* table = module->findChild<TableView*>();
    QTRY_VERIFY_WITH_TIMEOUT(table->model()->rowCount() > 0, kWaitMs);
    if (walk)
        walkThePage("Bluetooth, on");
    QVERIFY(user.tabTo(table));
    user.press(Qt::Key_Down);
    user.press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(passkeyWindow() && QApplication::activeWindow() == passkeyWindow(), kWaitMs);
    QWidget* passkey = passkeyWindow();
    if (walk) {
        const QString fault = user.roundTheWindow();
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QVERIFY(user.tabTo([](QWidget* f) { return qobject_cast<QLineEdit*>(f); }));
    user.type("123456");
    user.press(Qt::Key_Return);
    QTRY_VERIFY(!passkey->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(w.windowTitle().startsWith(m_donglePath + ": BMS SN:"), kWaitMs);
    QVERIFY(m_dongle->isBridged());
    // Asked again at the new link: not now.
    QTRY_VERIFY_WITH_TIMEOUT(questionHasTheKeys(), kWaitMs);
    user.press(Qt::Key_Escape);
    QTRY_VERIFY(!m_rig.page->loadQuestion()->isVisible());
    QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
    if (walk)
        walkThePage("Bluetooth, linked");
}

// Linked over Bluetooth by keys, the display unit's page and every other
// page and tab walked round: each stop named, each control reached. Then
// Bluetooth off by keys, back on the cable.
void TestKeyboardOnlyUser::linksOverBluetoothAndWalksEveryView()
{
    BMS_GUI& w = *m_rig.window;
    KeyboardUser& user = *m_user;
    linkOverBluetooth(true);
    if (QTest::currentTestFailed())
        return;

    // Back to the pictures; the display unit's page, walked round, and back.
    auto backToList = [](QWidget* f) {
        auto* b = qobject_cast<QPushButton*>(f);
        return b && b->text() == "Back to list";
    };
    ExternalComponentsPage* components = w.extComponentsPage();
    QVERIFY(user.tabTo(backToList));
    user.press(Qt::Key_Space);
    QVERIFY(user.tabTo([](QWidget* f) { return named(f, "Display Unit"); }, true));
    user.press(Qt::Key_Space);
    auto* pictures = components->findChild<QStackedWidget*>();
    QTRY_VERIFY(named(pictures->currentWidget(), "Display Unit"));
    walkThePage("the display unit");
    QVERIFY(user.tabTo(backToList));
    user.press(Qt::Key_Space);
    QTRY_VERIFY(named(QApplication::focusWidget(), "Display Unit"));

    // Every other page, from the last up, over the module. The Configuration
    // page with nothing loaded asks whether to load as the keys leave the
    // side list for it: not now.
    for (int row = w.pageStack()->indexOf(components) - 1; row >= 0; --row) {
        QWidget* page = w.pageStack()->widget(row);
        pageByTheSideList(page);
        if (QTest::currentTestFailed())
            return;
        if (page == m_rig.page) {
            QVERIFY(!m_rig.page->loadQuestion()->isVisible());
            user.whenModalOpens([&user](QWidget*) { user.press(Qt::Key_Escape); });
            user.press(Qt::Key_Tab);
            QTRY_VERIFY(!m_rig.page->loadQuestion()->isVisible());
            QVERIFY(!m_rig.page->configurationLoaded);
            QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
        }
        walkThePage(w.pageList()->item(row)->text().replace('\n', ' '));
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(w.windowTitle().startsWith(m_donglePath));
    QVERIFY2(m_walkFaults.isEmpty(), qPrintable(m_walkFaults.join("\n")));

    // Bluetooth off by Space on its switch: the link goes back to the cable,
    // where the question is asked again: not now.
    pageByTheSideList(components);
    QVERIFY(user.tabTo([](QWidget* f) { return named(f, "Bluetooth Module"); }, true));
    user.press(Qt::Key_Space);
    auto* enable = components->findChild<BluetoothModule*>()->findChild<LabelToggleSwitch*>();
    QVERIFY(user.tabTo(enable->toggleSwitch()));
    bool asked = false;
    user.whenModalOpens([this, &user, &asked](QWidget* box) {
        asked = box == m_rig.page->loadQuestion();
        user.press(Qt::Key_Escape);
    });
    // Nothing turned it off meanwhile (a link lost, a dongle missed): the
    // Space would turn it on again.
    QVERIFY2(enable->state() == LabelToggleSwitch::on,
             qPrintable(QStringLiteral("Bluetooth went off before the Space:\n") + user.faults.join("\n")
                        + QStringLiteral("\nthe program's last lines:\n") + lastLogLines()));
    // Switched on a moment ago, it may still rest: the user waits until
    // it takes keys again, as the screen reader says.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(enable->toggleSwitch());
    QVERIFY(spoken);
    QTRY_VERIFY(!spoken->state().disabled);
    const bool resting = enable->toggleSwitch()->isResting();
    user.press(Qt::Key_Space);
    QVERIFY2(enable->state() == LabelToggleSwitch::off,
             qPrintable(QStringLiteral("the switch stays on; resting %1, the keys on %2")
                            .arg(resting)
                            .arg(QApplication::focusWidget() ? describe(QApplication::focusWidget()) : "nothing")));
    QTRY_VERIFY_WITH_TIMEOUT(w.windowTitle().startsWith(m_rig.port + ": BMS SN:"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(asked && !m_rig.page->loadQuestion()->isVisible(), kWaitMs);
    QVERIFY2(!shownWindow(&w), qPrintable(shownWindow(&w) ? shownWindow(&w)->windowTitle() : QString()));
    QVERIFY2(user.faults.isEmpty(), qPrintable(user.faults.join("\n")));
}

// Linked over Bluetooth by keys: the configuration read, logged in, every
// tab of the Configuration page walked round at level 2, the unit's date
// set and its current sensor calibrated, every window closed by keys.
void TestKeyboardOnlyUser::setsTheDateAndCalibratesOverBluetooth()
{
    BMS_GUI& w = *m_rig.window;
    KeyboardUser& user = *m_user;
    ConfigPage* config = m_rig.page;
    linkOverBluetooth(false);
    if (QTest::currentTestFailed())
        return;

    // The Configuration page, chosen by Return in the side list; its
    // question answered Yes, the configuration read over the module.
    pageByTheSideList(config);
    user.press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(questionHasTheKeys(), kWaitMs);
    user.press(Qt::Key_Return);
    QVERIFY(m_rig.waitLoaded());
    QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);

    // Logged in at level 1, then 2, each password typed into the box that
    // asks for it, walked round first.
    for (int level = 1; level <= 2; ++level) {
        QVERIFY(user.tabTo(config->loginButton));
        QString loginFault = QStringLiteral("no box asked for the password");
        user.whenModalOpens([&user, &loginFault, level](QWidget*) {
            loginFault = user.roundTheWindow();
            if (!user.tabTo([](QWidget* f) { return qobject_cast<QLineEdit*>(f) != nullptr; }))
                return;
            user.type(EmulatedUnit::password(level));
            user.press(Qt::Key_Return);
        });
        user.press(Qt::Key_Space);
        QVERIFY2(loginFault.isEmpty(), qPrintable(loginFault));
        QTRY_COMPARE_WITH_TIMEOUT(config->accessLevel, level, kWaitMs);
        QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
    }
    walkThePage("Configuration, level 2");
    if (QTest::currentTestFailed())
        return;
    // The General tab by its key.
    user.press(Qt::Key_1, Qt::ControlModifier);
    QTRY_COMPARE(config->tabWidget->currentIndex(), 1);
    GeneralTabWidgets* g = config->general;

    // The date: its window closed by Escape with nothing set; opened again,
    // its day moved by the arrow key, and set by Return.
    QVERIFY(user.tabTo(g->dateTimeButton));
    QString dateFault = QStringLiteral("the date window did not open");
    user.whenModalOpens([&](QWidget*) {
        dateFault = user.roundTheWindow();
        user.press(Qt::Key_Escape);
    });
    user.press(Qt::Key_Space);
    QVERIFY2(dateFault.isEmpty(), qPrintable(dateFault));
    QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(g->dateTimeButton));
    QDateTime chosen;
    user.whenModalOpens([&](QWidget* window) {
        auto* edit = window->findChild<QDateTimeEdit*>();
        if (!edit || !user.tabTo(edit))
            return;
        // Tab into the field selects its first part, the year; Tab moves on
        // to the month and to the day.
        user.press(Qt::Key_Tab);
        user.press(Qt::Key_Tab);
        user.press(Qt::Key_Down);
        chosen = edit->dateTime();
        user.press(Qt::Key_Return);
    });
    // What was sent of a kind, not the Status page's polls ("TD1,?").
    auto sent = [this](const QString& prefix) {
        QStringList found;
        for (const QString& s : m_rig.received(prefix))
            if (!s.endsWith(QLatin1String(",?")))
                found << s;
        return found;
    };
    auto datesSet = [&sent] { return sent("TD1"); };
    const int dates = datesSet().size();
    user.press(Qt::Key_Space);
    QVERIFY(chosen.isValid());
    QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
    QTRY_COMPARE_WITH_TIMEOUT(datesSet().size(), dates + 1, kWaitMs);
    QCOMPARE(datesSet().last(), chosen.toString("'TD1,'yyyy,MM,dd,hh,mm,ss"));

    // The current sensor at 10.0 A on the Status page; each window: closed
    // by Escape, opened again, the measured current typed and applied by
    // Return.
    QTRY_VERIFY_WITH_TIMEOUT(g->shownCurrent && g->shownCurrent().contains('1'), kWaitMs);
    const struct
    {
        QPushButton* button;
        CurrentSensorCompensation* window;
        const char* typed;
        const char* sent; // as the unit receives it
    } calibrations[] = {{g->lowButton, g->lowWindow, "10.5", "CF2,1100,"},
                        {g->highButton, g->highWindow, "100.5", "CF2,1103,"},
                        {g->compensateButton, g->compensationWindow, "-0.4", "RC2,FFFC"}};
    for (const auto& c : calibrations) {
        const QString what = c.window->windowTitle();
        QVERIFY2(user.tabTo(c.button), qPrintable(what));
        const int before = sent(QString(c.sent).left(3)).size();
        user.press(Qt::Key_Space);
        QTRY_VERIFY2(QApplication::activeWindow() == c.window, qPrintable(what));
        const QString fault = user.roundTheWindow();
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        user.press(Qt::Key_Escape);
        QTRY_VERIFY2(!c.window->isVisible(), qPrintable(what));
        // The window manager hands the activation back to the main window.
        QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c.button));
        user.press(Qt::Key_Space);
        QTRY_VERIFY2(QApplication::activeWindow() == c.window, qPrintable(what));
        QVERIFY(user.tabTo(c.window->valueEdit()));
        user.press(Qt::Key_A, Qt::ControlModifier);
        user.type(c.typed);
        user.press(Qt::Key_Return);
        QVERIFY2(!c.window->isVisible(), qPrintable(what + ": " + c.window->rangeLabel()->text()));
        QTRY_VERIFY2_WITH_TIMEOUT(sent(QString(c.sent).left(3)).size() == before + 1, qPrintable(what), kWaitMs);
        QVERIFY2(sent(QString(c.sent).left(3)).last().startsWith(c.sent),
                 qPrintable(sent(QString(c.sent).left(3)).last()));
        QTRY_VERIFY(testkit::activate(&w) && QApplication::activeWindow() == &w);
    }
    QVERIFY(w.windowTitle().startsWith(m_donglePath));
    QVERIFY2(m_walkFaults.isEmpty(), qPrintable(m_walkFaults.join("\n")));
    QVERIFY2(!shownWindow(&w), qPrintable(shownWindow(&w) ? shownWindow(&w)->windowTitle() : QString()));
    QVERIFY2(user.faults.isEmpty(), qPrintable(user.faults.join("\n")));
}

QTEST_MAIN(TestKeyboardOnlyUser)
#include "tst_keyboardonlyuser.moc"
