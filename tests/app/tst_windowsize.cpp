// The window on a screen of the size given as the first argument
// ("WIDTHxHEIGHT"; the test starts a virtual X server with that one screen),
// dressed as the program dresses it, linked to the emulated unit with its
// configuration loaded. Every page of the side list and every tab of every
// page is visited with clicks, and each time the window must lie within the
// screen's available area and show a scroll bar only where what the content
// needs cannot fit below and right of the window's corner, the window grown
// that far first (in width before a horizontal bar). On a screen of 1920 by
// 1080 or more every page shows whole, on one 1366 wide or more no page
// scrolls sideways; on every screen the side list shows
// every page and the buttons of a page that fits are in reach. A size the
// user gives the window is kept, and so is the place: a window moved by the
// user grows from where it stands, what is under the pointer stays.
#include "ConfigUnitRig.h"
#include "ElidingComboBox.h"
#include "StatusPage.h"
#include "Tip.h"
#include "VirtualScreen.h"
#include "HeldBox.h"
#include "UserEdits.h"
#include "StatisticsPage.h"
#include "myTabWidget.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QTreeView>
#include <QWheelEvent>
#include <QFontDatabase>
#include <QListWidget>
#include <QPushButton>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

constexpr int kSettleMs = 20000;

QScrollArea* centralScroll(BMS_GUI& w)
{
    return qobject_cast<QScrollArea*>(w.centralWidget());
}

QRect availableArea(BMS_GUI& w)
{
    return w.windowHandle()->screen()->availableGeometry();
}

// The tab bars in the page shown, nested ones included, that a person sees.
QList<QTabBar*> shownTabBars(QWidget* page)
{
    QList<QTabBar*> bars;
    for (QTabBar* bar : page->findChildren<QTabBar*>())
        if (bar->isVisible())
            bars << bar;
    return bars;
}

// What a page needs, taken from its widgets rather than from the program's
// own least size: the page laid out whole, less the rows its lists may
// scroll (a list keeps its header and three rows in sight).
int listGiveUp(QWidget* page)
{
    int most = 0;
    for (QAbstractItemView* list : page->findChildren<QAbstractItemView*>()) {
        if (!list->isVisible())
            continue;
        int least = 2 * list->frameWidth() + 3 * std::max(list->sizeHintForRow(0), 0);
        if (auto* tree = qobject_cast<QTreeView*>(list); tree && !tree->header()->isHidden())
            least += tree->header()->sizeHint().height();
        most = std::max(most, list->sizeHint().height() - least);
    }
    return most;
}

QSize pageNeeds(BMS_GUI& w)
{
    QWidget* page = w.pageStack()->currentWidget();
    const QSize whole = page->sizeHint().expandedTo(page->minimumSize());
    return QSize(whole.width(), whole.height() - listGiveUp(page));
}

// What the window's content needs, measured afresh rather than as its
// layout last heard: the page shown in its column beside the port row, and
// the side list and margins around them.
QSize contentNeeds(BMS_GUI& w)
{
    QWidget* content = centralScroll(w)->widget();
    QWidget* stack = w.pageStack();
    int portRow = 0;
    for (int i = 0; i < content->layout()->count(); ++i)
        if (QLayout* row = content->layout()->itemAt(i)->layout(); row && row->indexOf(w.refreshButton()) >= 0)
            portRow = row->minimumSize().width();
    const QSize around = content->size() - stack->size();
    const QSize page = pageNeeds(w);
    // The side list shows every page.
    QListWidget* pages = w.pageList();
    int list = pages->spacing() + 2 * pages->frameWidth();
    for (int row = 0; row < pages->count(); ++row)
        list += pages->visualItemRect(pages->item(row)).height() + pages->spacing();
    const int side = pages->mapTo(content, QPoint(0, 0)).y() + list + content->layout()->contentsMargins().bottom();
    return QSize(around.width() + std::max(page.width(), portRow), std::max(around.height() + page.height(), side));
}

// The room from the window's corner to the screen's far edges: the window
// grows only that way.
QRect roomFromCorner(BMS_GUI& w)
{
    const QRect available = availableArea(w);
    const QRect frame = w.frameGeometry();
    return QRect(frame.topLeft(), available.bottomRight()).intersected(available);
}

// Where the user cannot reach a button, a tab or the side list's pages
// without scrolling the window; empty when every one shows on the screen.
QString unreachable(BMS_GUI& w)
{
    const QRect available = availableArea(w);
    QWidget* viewport = centralScroll(w)->viewport();
    const QRect seen = QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size()).intersected(available);
    auto outside = [&seen](QWidget* widget, const QRect& local) {
        return !seen.contains(QRect(widget->mapToGlobal(local.topLeft()), local.size()));
    };
    QListWidget* pages = w.pageList();
    for (int row = 0; row < pages->count(); ++row) {
        const QRect item = pages->visualItemRect(pages->item(row));
        if (!pages->viewport()->rect().contains(item) || outside(pages->viewport(), item))
            return QStringLiteral("the side list does not show \"%1\"").arg(pages->item(row)->text().replace('\n', ' '));
    }
    QWidget* page = w.pageStack()->currentWidget();
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        // Buttons inside a list's cells scroll with its rows.
        bool inList = false;
        for (QWidget* p = button->parentWidget(); p && p != page; p = p->parentWidget())
            inList = inList || qobject_cast<QAbstractItemView*>(p);
        if (button->isVisible() && !inList && outside(button, button->rect()))
            return QStringLiteral("\"%1\" (%2) is off the screen or scrolled away")
                .arg(button->text(), button->metaObject()->className());
    }
    for (QTabBar* bar : shownTabBars(page))
        if (outside(bar, bar->rect()))
            return QStringLiteral("a tab bar is off the screen or scrolled away");
    return QString();
}

// What is wrong with the window as it stands; empty when nothing is.
QString fault(BMS_GUI& w, const QSize& screen)
{
    const bool wholeOnThisScreen = screen.width() >= 1920 && screen.height() >= 1080;
    // From this width on no page scrolls sideways.
    const bool wholeWidthOnThisScreen = screen.width() >= 1366;
    const QRect available = availableArea(w);
    const QRect frame = w.frameGeometry();
    if (!available.contains(frame))
        return QStringLiteral("window %1,%2 %3x%4 outside the available area %5x%6")
            .arg(frame.x())
            .arg(frame.y())
            .arg(frame.width())
            .arg(frame.height())
            .arg(available.width())
            .arg(available.height());
    QScrollArea* scroll = centralScroll(w);
    const QSize needs = contentNeeds(w);
    // The most room the content can have from the window's corner, and
    // where scroll bars are then unavoidable.
    const QSize margins = frame.size() - w.size();
    const QSize most = roomFromCorner(w).size() - margins - QSize(0, w.menuWidget()->height());
    const int barWidth = scroll->verticalScrollBar()->sizeHint().width();
    const int barHeight = scroll->horizontalScrollBar()->sizeHint().height();
    bool vertical = needs.height() > most.height();
    bool horizontal = needs.width() + (vertical ? barWidth : 0) > most.width();
    if (horizontal && !vertical)
        vertical = needs.height() + barHeight > most.height();
    const QString size = QStringLiteral("content needs %1x%2, window %3x%4")
                             .arg(needs.width())
                             .arg(needs.height())
                             .arg(w.width())
                             .arg(w.height());
    // The window opens centred and never moves itself: a page taller than
    // the room below its corner scrolls, but on a screen 1366 pixels wide or
    // more every page shows its whole width.
    if ((wholeOnThisScreen || wholeWidthOnThisScreen) && horizontal)
        return QStringLiteral("the page does not fit the screen's width: ") + size;
    if (wholeOnThisScreen) {
        // Lists may scroll their rows, but where the screen has room they
        // show all their columns.
        for (QAbstractScrollArea* area : w.pageStack()->currentWidget()->findChildren<QAbstractScrollArea*>())
            if (area->isVisible() && area->horizontalScrollBar()->isVisible())
                return QStringLiteral("a horizontal scroll bar on a %1 %2 wide: ")
                           .arg(area->metaObject()->className())
                           .arg(area->width())
                       + size;
    }
    // The page shown has the room it needs (or the window scrolls to it).
    const QSize page = pageNeeds(w);
    if (w.pageStack()->width() < page.width() || w.pageStack()->height() < page.height())
        return QStringLiteral("the page is cut to %1x%2, it needs %3x%4: ")
                   .arg(w.pageStack()->width())
                   .arg(w.pageStack()->height())
                   .arg(page.width())
                   .arg(page.height())
               + size;
    // A list scrolls its rows only once the window reaches the screen's
    // bottom.
    for (QAbstractItemView* list : w.pageStack()->currentWidget()->findChildren<QAbstractItemView*>())
        if (list->isVisible() && list->verticalScrollBar()->isVisible() && frame.bottom() != available.bottom())
            return QStringLiteral("a %1 scrolls its rows in a window ending at %2 on a screen ending at %3: ")
                       .arg(list->metaObject()->className())
                       .arg(frame.bottom())
                       .arg(available.bottom())
                   + size;
    if (scroll->verticalScrollBar()->isVisible() != vertical)
        return QStringLiteral("vertical scroll bar %1: ").arg(vertical ? "missing" : "needless") + size;
    if (scroll->horizontalScrollBar()->isVisible() != horizontal)
        return QStringLiteral("horizontal scroll bar %1: ").arg(horizontal ? "missing" : "needless") + size;
    // A bar shows only once the window takes all the screen gives it that way.
    if (vertical && frame.bottom() != available.bottom())
        return QStringLiteral("scrolls before the window reaches the screen's bottom: ") + size;
    if (horizontal && frame.right() != available.right())
        return QStringLiteral("scrolls before the window reaches the screen's right edge: ") + size;
    // What fits is in reach without scrolling the window.
    if (!vertical && !horizontal) {
        const QString why = unreachable(w);
        if (!why.isEmpty())
            return why + QStringLiteral(": ") + size;
    }
    if (!horizontal) {
        for (QTabBar* bar : shownTabBars(w.pageStack()->currentWidget()))
            if (bar->width() < bar->sizeHint().width())
                return QStringLiteral("a tab bar %1 wide shows tabs that need %2")
                    .arg(bar->width())
                    .arg(bar->sizeHint().width());
    }
    return QString();
}

// Turns the mouse wheel over the window's scroll bar until the widget shows
// on the screen; true when it does.
bool scrollTo(BMS_GUI& w, QWidget* widget)
{
    QScrollBar* bar = centralScroll(w)->verticalScrollBar();
    QWidget* viewport = centralScroll(w)->viewport();
    auto shown = [&] {
        const QRect seen =
            QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size()).intersected(availableArea(w));
        return seen.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    };
    for (int turn = 0; turn < 50 && !shown(); ++turn) {
        if (!bar->isVisible())
            return false;
        const int before = bar->value();
        const QPoint at = bar->rect().center();
        QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);
        if (bar->value() == before)
            return false;
    }
    return shown();
}

// Takes note of the window's size as it first shows.
class FirstShow : public QObject
{
public:
    FirstShow(QWidget* window, QSize* size) : QObject(window), m_size(size) { window->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !m_size->isValid())
            *m_size = static_cast<QWidget*>(watched)->size();
        return false;
    }

private:
    QSize* m_size;
};

} // namespace

class TestWindowSize : public QObject
{
    Q_OBJECT
public:
    explicit TestWindowSize(const QSize& screen) : m_screen(screen) {}

private slots:
    void initTestCase();
    void everyPageAndTabFitsTheScreen();
    void roomFollowsThePageUntilTheUserSizesIt();
    void movedWindowKeepsItsPlace();
    void longPortNameKeepsTheWidth();

private:
    // Builds the window as main does (the style sheet goes on once it is
    // built) and links it to the unit.
    bool openLinkedWindow();
    // Waits until the Status page shows the answers of its first poll pass.
    bool statusValuesShown();
    // Clicks every tab of the bar and of the tab bars inside its pages.
    void visitTabs(QTabBar* bar, const QString& where);
    // Chooses the page of that row of the side list with a click.
    void clickPage(int row);
    // The window's size once it stands as it should for the page shown.
    QSize settledSize(const QString& where);
    // The size the window takes for the page shown while the user has not
    // sized it: the page's room within the screen, never below its first size.
    QSize programSize(BMS_GUI& w) const;
    QSize m_firstSize;
    static constexpr int kStatisticsPage = 1;
    static constexpr int kConfigurationPage = 2;
    static constexpr int kUpdatePage = 3;

    QSize m_screen;
    QString m_styleSheet;
    ConfigUnitRig m_rig;
};

void TestWindowSize::initTestCase()
{
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), m_screen);
    QFontDatabase::addApplicationFont(QStringLiteral(":/tahoma.ttf"));
    QApplication::setFont(QFont(QStringLiteral("Tahoma"), 8));
    QVERIFY(readStyleSheet(QStringLiteral(":/stylesheet.css"), &m_styleSheet));
    QVERIFY(m_rig.startEmulator());
}

bool TestWindowSize::openLinkedWindow()
{
    qApp->setStyleSheet(QString());
    m_rig.sim.clearReceived();
    if (!m_rig.openWindow())
        return false;
    qApp->setStyleSheet(m_styleSheet);
    BMS_GUI* w = m_rig.window.get();
    m_firstSize = QSize();
    new FirstShow(w, &m_firstSize);
    return QTest::qWaitFor([w] { return w->isVisible() && w->windowTitle().contains("BMS SN:"); }, kSettleMs);
}

bool TestWindowSize::statusValuesShown()
{
    // The values widen their labels as they come: the width is the page's
    // once the first pass of the poll, which ends with "RS2,?", is answered
    // and its loader gone.
    const auto* page = m_rig.window->findChild<StatusPage*>();
    return page && m_rig.sim.waitForSentence(QStringLiteral("RS2,?"), kSettleMs) &&
           QTest::qWaitFor([page] { return !page->currentSentenceLoader(); }, kSettleMs);
}

void TestWindowSize::visitTabs(QTabBar* bar, const QString& where)
{
    for (int i = 0; i < bar->count(); ++i) {
        const QString name = where + " / " + bar->tabText(i);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
        QVERIFY2(QTest::qWaitFor([bar, i] { return bar->currentIndex() == i; }, 2000),
                 qPrintable(name + ": not reached by a click on its tab"));
        QString why;
        BMS_GUI& w = *m_rig.window;
        QVERIFY2(QTest::qWaitFor([&] { return (why = fault(w, m_screen)).isEmpty(); }, kSettleMs),
                 qPrintable(name + ": " + why));
        auto* tabs = qobject_cast<QTabWidget*>(bar->parentWidget());
        if (!tabs)
            continue;
        for (QTabBar* inner : tabs->currentWidget()->findChildren<QTabBar*>())
            if (inner->isVisible())
                visitTabs(inner, name);
    }
}

void TestWindowSize::everyPageAndTabFitsTheScreen()
{
    QVERIFY(openLinkedWindow());
    QVERIFY(m_rig.loadConfiguration());
    BMS_GUI& w = *m_rig.window;
    QString why;
    QVERIFY2(QTest::qWaitFor([&] { return (why = fault(w, m_screen)).isEmpty(); }, kSettleMs),
             qPrintable("first window: " + why));

    QListWidget* pages = w.pageList();
    for (int row = 0; row < pages->count(); ++row) {
        const QString name = pages->item(row)->text().replace('\n', ' ');
        QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(row)).center());
        QTRY_COMPARE(w.pageStack()->currentIndex(), row);
        QVERIFY2(QTest::qWaitFor([&] { return (why = fault(w, m_screen)).isEmpty(); }, kSettleMs),
                 qPrintable(name + ": " + why));
        QWidget* page = w.pageStack()->currentWidget();
        for (QTabBar* bar : page->findChildren<QTabBar*>()) {
            // The outer bars: a bar inside another tab widget's page is
            // visited with that page.
            bool inner = false;
            for (QWidget* p = bar->parentWidget()->parentWidget(); p && p != page; p = p->parentWidget())
                inner = inner || qobject_cast<QTabWidget*>(p);
            if (!inner && bar->isVisible())
                visitTabs(bar, name);
        }
    }
}

void TestWindowSize::clickPage(int row)
{
    BMS_GUI& w = *m_rig.window;
    QListWidget* pages = w.pageList();
    QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(row)).center());
    QTRY_COMPARE(w.pageStack()->currentIndex(), row);
}

QSize TestWindowSize::settledSize(const QString& where)
{
    BMS_GUI& w = *m_rig.window;
    QString why;
    if (!QTest::qWaitFor([&] { return w.isWindowSizeSettled() && (why = fault(w, m_screen)).isEmpty(); },
                         kSettleMs))
        QTest::qFail(qPrintable(where + ": " + why), __FILE__, __LINE__);
    return w.size();
}

QSize TestWindowSize::programSize(BMS_GUI& w) const
{
    const QSize room = roomFromCorner(w).size() - (w.frameGeometry().size() - w.size());
    QSize needed = contentNeeds(w) + QSize(0, w.menuWidget()->height());
    if (needed.height() > room.height())
        needed.rwidth() += centralScroll(w)->verticalScrollBar()->sizeHint().width();
    if (needed.width() > room.width())
        needed.rheight() += centralScroll(w)->horizontalScrollBar()->sizeHint().height();
    return m_firstSize.expandedTo(needed).boundedTo(room);
}

void TestWindowSize::roomFollowsThePageUntilTheUserSizesIt()
{
    if (!m_rig.window || !m_rig.page || !m_rig.page->configurationLoaded) {
        m_rig.closeWindow();
        QVERIFY(openLinkedWindow());
        QVERIFY(m_rig.loadConfiguration());
    }
    BMS_GUI& w = *m_rig.window;
    QTabWidget* config = m_rig.page->tabWidget;
    int charging = -1;
    for (int i = 0; i < config->count(); ++i)
        if (config->tabText(i) == QLatin1String("Charging"))
            charging = i;
    QVERIFY(charging >= 0);

    // A small page, then the Charging tab: each time the window is as large
    // as the page needs within the screen from its corner, never smaller
    // than it first was, its top left corner where it was.
    clickPage(kUpdatePage);
    const QSize small = settledSize("Update");
    QCOMPARE(small, programSize(w));
    const QPoint corner = w.pos();
    clickPage(kConfigurationPage);
    QTest::mouseClick(config->tabBar(), Qt::LeftButton, {}, config->tabBar()->tabRect(charging).center());
    QTRY_COMPARE(config->currentIndex(), charging);
    const QSize tab = settledSize("Charging");
    QCOMPARE(tab, programSize(w));
    const QPoint grownCorner = w.pos();
    QCOMPARE(grownCorner, corner);
    // The room is given back on the small page, and taken again.
    clickPage(kUpdatePage);
    QCOMPARE(settledSize("Update again"), small);
    QCOMPARE(w.pos(), grownCorner);
    clickPage(kConfigurationPage);
    QCOMPARE(settledSize("Charging again"), tab);
    QCOMPARE(w.pos(), grownCorner);

    // Sized by the user, as the window system reports it: first, on the
    // small page, to the size the program asked for the Charging tab.
    clickPage(kUpdatePage);
    QCOMPARE(settledSize("Update before sizing"), small);
    QVERIFY(tab != small);
    w.windowHandle()->resize(tab);
    QTRY_COMPARE(w.size(), tab);
    QTRY_VERIFY(w.isWindowSizeSettled());
    QCOMPARE(w.size(), tab);
    clickPage(kStatisticsPage);
    QTRY_VERIFY(w.isWindowSizeSettled());
    QCOMPARE(w.size(), tab);
    // Then small: a page that needs more room scrolls, the window keeps its size.
    const QSize tiny(500, 400);
    w.windowHandle()->resize(tiny);
    QTRY_COMPARE(w.size(), tiny);
    clickPage(kConfigurationPage);
    QTRY_VERIFY(w.isWindowSizeSettled());
    QVERIFY(centralScroll(w)->verticalScrollBar()->isVisible());
    QCOMPARE(w.size(), tiny);
}

// Moved lower by the user, the window opens the taller Statistics page where
// it stands: its corner and what is under the pointer stay, the page fits
// below with its list scrolling its rows, and its buttons are in reach and
// do their work.
void TestWindowSize::movedWindowKeepsItsPlace()
{
    m_rig.closeWindow();
    QVERIFY(openLinkedWindow());
    QVERIFY(m_rig.loadConfiguration());
    BMS_GUI& w = *m_rig.window;
    clickPage(kConfigurationPage);
    QVERIFY(testkit::logIn(m_rig.page, m_rig.prompter, 2, &EmulatedUnit::password));
    clickPage(kUpdatePage);
    settledSize("Update");

    // The user moves the window down, as the window system reports it.
    const QPoint moved(w.frameGeometry().x(), availableArea(w).top() + 200);
    w.windowHandle()->setFramePosition(moved);
    QTRY_COMPARE(w.frameGeometry().topLeft(), moved);
    QListWidget* pages = w.pageList();
    QListWidgetItem* statistics = pages->item(kStatisticsPage);
    const QPoint at = pages->visualItemRect(statistics).center();
    const QPoint pointer = pages->viewport()->mapToGlobal(at);
    QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(w.pageStack()->currentIndex(), kStatisticsPage);
    settledSize("Statistics");
    QCOMPARE(w.frameGeometry().topLeft(), moved);
    QCOMPARE(QApplication::widgetAt(pointer), pages->viewport());
    QCOMPARE(pages->itemAt(pages->viewport()->mapFromGlobal(pointer)), statistics);

    StatisticsPage* page = w.statisticsPage();
    StatisticsPage::Dialogs yes;
    yes.confirm = [](const QString&) {
        testkit::holdLikeABox();
        return true;
    };
    page->setDialogs(yes);
    QPushButton* copy = nullptr;
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Copy to Clipboard") && b->isVisible())
            copy = b;
    QVERIFY(copy);
    // The user scrolls the window to a button it cannot show at once.
    QVERIFY(scrollTo(w, copy));
    QApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    QTRY_VERIFY(QApplication::clipboard()->text().startsWith(QLatin1String("Statistics:\n")));
    QPushButton* clear = page->clearStatisticsButton();
    QTRY_VERIFY(clear->isEnabled());
    m_rig.sim.clearReceived();
    QVERIFY(scrollTo(w, clear));
    QTest::mouseClick(clear, Qt::LeftButton);
    QVERIFY(m_rig.sim.waitForSentence(QStringLiteral("SS1,c"), kSettleMs));
}

// A port whose path is 83 characters long, listed beside the unit's and
// chosen by keys in the port row: the window is as wide as without it, the
// box shows the name cut, and its tip holds it whole.
void TestWindowSize::longPortNameKeepsTheWidth()
{
    m_rig.closeWindow();
    QVERIFY(openLinkedWindow());
    QVERIFY(statusValuesShown());
    const int width = settledSize("Status").width();
    m_rig.closeWindow();

    QString longPath = m_rig.dir.filePath("usb-KEPO_BMS_Control_Unit_");
    longPath += QString(83 - longPath.size(), QLatin1Char('x'));
    qputenv(kExtraPortsVariable, (m_rig.port + ':' + longPath).toLocal8Bit());
    const auto restore = qScopeGuard([this] {
        m_rig.closeWindow();
        qputenv(kExtraPortsVariable, m_rig.port.toLocal8Bit());
    });
    QVERIFY(openLinkedWindow());
    BMS_GUI& w = *m_rig.window;
    QVERIFY(statusValuesShown());
    QCOMPARE(settledSize("Status, a long port listed").width(), width);
    QComboBox* box = w.portCombo();
    box->setFocus(Qt::TabFocusReason);
    while (portNameFromEntry(box->currentText()) != longPath && box->currentIndex() + 1 < box->count())
        QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(portNameFromEntry(box->currentText()), longPath);
    QCOMPARE(settledSize("Status, the long port chosen").width(), width);
    auto* eliding = qobject_cast<ElidingComboBox*>(box);
    QVERIFY(eliding && eliding->isElided());
    QVERIFY(eliding->shownText().contains(QChar(0x2026)));
    const auto tips = box->findChildren<Tip*>();
    QVERIFY(!tips.isEmpty());
    QVERIFY2(tips.first()->text().contains(longPath), qPrintable(tips.first()->text()));
}

int main(int argc, char** argv)
{
    const QString screen = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QStringList parts = screen.split('x');
    const QSize size = parts.size() == 2 ? QSize(parts.at(0).toInt(), parts.at(1).toInt()) : QSize();
    if (size.isEmpty()) {
        std::fprintf(stderr, "usage: %s WIDTHxHEIGHT [test options]\n", argv[0]);
        return 2;
    }
    VirtualScreen server;
    QString error;
    if (!server.start(screen, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The screen is no option of the tests.
    for (int i = 1; i + 1 < argc; ++i)
        argv[i] = argv[i + 1];
    --argc;
    QGuiApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);
    TestWindowSize test(size);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsize.moc"
