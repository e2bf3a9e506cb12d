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

#include <QFontDatabase>
#include <QListWidget>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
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
    const QSize needs = scroll->widget()->minimumSizeHint();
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

} // namespace

class TestWindowSize : public QObject
{
    Q_OBJECT
public:
    explicit TestWindowSize(const QSize& screen) : m_screen(screen) {}

private slots:
    void initTestCase();
    void everyPageAndTabFitsTheScreen();
    void sizeGivenByTheUserIsKept();

private:
    // Builds the window as main does (the style sheet goes on once it is
    // built) and links it to the unit.
    bool openLinkedWindow();
    // Clicks every tab of the bar and of the tab bars inside its pages.
    void visitTabs(QTabBar* bar, const QString& where);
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

void TestWindowSize::sizeGivenByTheUserIsKept()
{
    m_rig.closeWindow();
    QVERIFY(openLinkedWindow());
    BMS_GUI& w = *m_rig.window;
    m_rig.waitLoadQuestion();
    if (m_rig.page->loadQuestion() && m_rig.page->loadQuestion()->isVisible())
        m_rig.answerLoadQuestion(QMessageBox::No);
    // Made small by the user, as a window system reports it. A window still
    // taking the room of its page may be grown past that size by a request
    // the server had not yet applied: the user sizes it again once the
    // server shows the window's own size.
    const QSize small(500, 400);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (w.size() != small && w.windowHandle()->size() == w.size())
                w.windowHandle()->resize(small);
            return w.size() == small;
        }(),
        20000);
    // A page that needs more room: it scrolls, the window keeps its size.
    QListWidget* pages = w.pageList();
    QTest::mouseClick(pages->viewport(), Qt::LeftButton, {}, pages->visualItemRect(pages->item(2)).center());
    QTRY_COMPARE(w.pageStack()->currentIndex(), 2);
    QTRY_VERIFY(centralScroll(w)->verticalScrollBar()->isVisible() || centralScroll(w)->horizontalScrollBar()->isVisible());
    QTest::qWait(300);
    QCOMPARE(w.size(), small);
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
