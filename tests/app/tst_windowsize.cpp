// The window on a screen of the size given as the first argument
// ("WIDTHxHEIGHT"; the test starts a virtual X server with that one screen),
// dressed as the program dresses it, linked to the emulated unit with its
// configuration loaded. Every page of the side list and every tab of every
// page is visited with clicks, and each time the window must lie within the
// screen's available area and show a scroll bar only where what the content
// needs cannot fit on the screen, the window grown that far first (in width
// before a horizontal bar). On a screen of 1920 by 1080 or more every page
// shows whole. A size the user gives the window is kept.
#include "ConfigUnitRig.h"
#include "VirtualScreen.h"
#include "myTabWidget.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QListWidget>
#include <QMenuBar>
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
    const QSize page = stack->minimumSizeHint();
    return QSize(around.width() + std::max(page.width(), portRow), around.height() + page.height());
}

// What is wrong with the window as it stands; empty when nothing is.
QString fault(BMS_GUI& w, bool wholeOnThisScreen)
{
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
    // The most room the content can have on this screen, and where scroll
    // bars are then unavoidable.
    const QSize margins = frame.size() - w.size();
    const QSize most = available.size() - margins - QSize(0, w.menuWidget()->height());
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
    if (wholeOnThisScreen && (vertical || horizontal))
        return QStringLiteral("the page does not fit the screen: ") + size;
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
    // The page shown has the room it asks for (or the window scrolls to it).
    const QSize pageNeeds = w.pageStack()->minimumSizeHint();
    if (w.pageStack()->width() < pageNeeds.width() || w.pageStack()->height() < pageNeeds.height())
        return QStringLiteral("the page is cut to %1x%2, it needs %3x%4: ")
                   .arg(w.pageStack()->width())
                   .arg(w.pageStack()->height())
                   .arg(pageNeeds.width())
                   .arg(pageNeeds.height())
               + size;
    // A list scrolls its rows only once the window is as high as the screen.
    for (QAbstractItemView* list : w.pageStack()->currentWidget()->findChildren<QAbstractItemView*>())
        if (list->isVisible() && list->verticalScrollBar()->isVisible() && frame.height() != available.height())
            return QStringLiteral("a %1 scrolls its rows in a window %2 high on a screen %3 high: ")
                       .arg(list->metaObject()->className())
                       .arg(frame.height())
                       .arg(available.height())
                   + size;
    if (scroll->verticalScrollBar()->isVisible() != vertical)
        return QStringLiteral("vertical scroll bar %1: ").arg(vertical ? "missing" : "needless") + size;
    if (scroll->horizontalScrollBar()->isVisible() != horizontal)
        return QStringLiteral("horizontal scroll bar %1: ").arg(horizontal ? "missing" : "needless") + size;
    // A bar shows only once the window takes all the screen gives it that way.
    if (vertical && frame.height() != available.height())
        return QStringLiteral("scrolls before the window is as high as the screen: ") + size;
    if (horizontal && frame.width() != available.width())
        return QStringLiteral("scrolls before the window is as wide as the screen: ") + size;
    if (!horizontal) {
        for (QTabBar* bar : shownTabBars(w.pageStack()->currentWidget()))
            if (bar->width() < bar->sizeHint().width())
                return QStringLiteral("a tab bar %1 wide shows tabs that need %2")
                    .arg(bar->width())
                    .arg(bar->sizeHint().width());
    }
    return QString();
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

private:
    // Builds the window as main does (the style sheet goes on once it is
    // built) and links it to the unit.
    bool openLinkedWindow();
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
    bool isWholeHere() const { return m_screen.width() >= 1920 && m_screen.height() >= 1080; }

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
    if (!m_rig.openWindow())
        return false;
    qApp->setStyleSheet(m_styleSheet);
    BMS_GUI* w = m_rig.window.get();
    m_firstSize = QSize();
    new FirstShow(w, &m_firstSize);
    return QTest::qWaitFor([w] { return w->isVisible() && w->windowTitle().contains("BMS SN:"); }, kSettleMs);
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
        QVERIFY2(QTest::qWaitFor([&] { return (why = fault(w, isWholeHere())).isEmpty(); }, kSettleMs),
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
    QVERIFY2(QTest::qWaitFor([&] { return (why = fault(w, isWholeHere())).isEmpty(); }, kSettleMs),
             qPrintable("first window: " + why));

    QListWidget* pages = w.pageList();
    for (int row = 0; row < pages->count(); ++row) {
        const QString name = pages->item(row)->text().replace('\n', ' ');
        QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(row)).center());
        QTRY_COMPARE(w.pageStack()->currentIndex(), row);
        QVERIFY2(QTest::qWaitFor([&] { return (why = fault(w, isWholeHere())).isEmpty(); }, kSettleMs),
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
    if (!QTest::qWaitFor([&] { return w.isWindowSizeSettled() && (why = fault(w, isWholeHere())).isEmpty(); },
                         kSettleMs))
        QTest::qFail(qPrintable(where + ": " + why), __FILE__, __LINE__);
    return w.size();
}

QSize TestWindowSize::programSize(BMS_GUI& w) const
{
    const QSize room = availableArea(w).size() - (w.frameGeometry().size() - w.size());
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
    // as the page needs, never smaller than it first was, its top left
    // corner where it was while the screen has the room.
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
    if (w.frameGeometry().bottom() < availableArea(w).bottom())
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
