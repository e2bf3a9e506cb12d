/*
 * Tests myTabWidget's tabs for undocking and docking: dragging a tab more than 20 pixels makes its
 * page a window of its own, and closing that window puts the tab back in its construction order.
 * init builds a new window with three SignalWindowTab pages titled A, B and C and shortcuts Ctrl+0
 * to Ctrl+2 before each test, and cleanup deletes it. The mouse helper sends synthetic events
 * straight to the tab bar, and drag and undock build on it. Page indexes passed to isTabDocked,
 * closeTabWindow and the tabDocked signal follow construction order, while tab positions shrink as
 * pages leave.
 */
#include "SignalWindowTab.h"
#include "myTabWidget.h"

#include <QCursor>
#include <QMouseEvent>
#include <QShortcut>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

class TestTabWidget : public QObject
{
    Q_OBJECT
private:
    QWidget* window = nullptr;
    myTabWidget* tabs = nullptr;
    QList<QWidget*> pages;
    QList<QShortcut*> shortcuts;

    // Titles of the tabs now shown, in tab order.
    QStringList tabTitles() const
    {
        QStringList t;
        for (int i = 0; i < tabs->count(); ++i)
            t << tabs->tabText(i);
        return t;
    }
    void mouse(QEvent::Type type, const QPoint& pos, Qt::MouseButton button)
    {
        // As with real events, a move carries NoButton as the event's button, and a release no
        // longer lists the released button as held.
        QMouseEvent e(type, pos, tabs->tabBar()->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
        QApplication::sendEvent(tabs->tabBar(), &e);
    }
    // Presses on the current tab, moves by (dx, dy) and releases.
    void drag(int dx, int dy, bool release = true)
    {
        // The drag starts at the centre of the current tab, so callers choose the page with
        // setCurrentIndex or setCurrentWidget.
        const QPoint start = tabs->tabBar()->tabRect(tabs->currentIndex()).center();
        mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
        mouse(QEvent::MouseMove, start + QPoint(dx, dy), Qt::LeftButton);
        if (release)
            mouse(QEvent::MouseButtonRelease, start + QPoint(dx, dy), Qt::LeftButton);
    }
    void undock(int pageIndex)
    {
        tabs->setCurrentWidget(pages.at(pageIndex));
        drag(30, 0);
        QVERIFY(!tabs->isTabDocked(pageIndex));
    }

private slots:
    void init()
    {
        window = new QWidget;
        pages.clear();
        shortcuts.clear();
        const QStringList titles{"A", "B", "C"};
        for (int i = 0; i < 3; ++i) {
            pages << new SignalWindowTab;
            // Shortcut i is Ctrl+i, so shortcut i belongs to page i.
            shortcuts << new QShortcut(QKeySequence(QString("Ctrl+%1").arg(i)), window);
        }
        tabs = new myTabWidget(pages, titles, &shortcuts, window);
        window->resize(400, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanup()
    {
        delete window;
        window = nullptr;
    }

    void dragMustExceedTwentyPixels_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("undocks");
        // 20 pixels along one axis leave the tab docked; 21 undock it, in each direction tested.
        QTest::newRow("20 right") << 20 << 0 << false;
        QTest::newRow("20 up") << 0 << -20 << false;
        QTest::newRow("21 right") << 21 << 0 << true;
        QTest::newRow("21 left") << -21 << 0 << true;
        QTest::newRow("21 down") << 0 << 21 << true;
    }
    void dragMustExceedTwentyPixels()
    {
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, undocks);
        QSignalSpy docked(tabs, QOverload<int>::of(&myTabWidget::tabDocked));
        tabs->setCurrentIndex(1);
        drag(dx, dy);
        // isTabDocked takes the page index, so page 1 is still 1 after its tab is gone.
        QCOMPARE(!tabs->isTabDocked(1), undocks);
        QCOMPARE(tabs->count(), undocks ? 2 : 3);
        QCOMPARE(pages[1]->isWindow(), undocks);
        if (undocks) {
            QCOMPARE(docked.count(), 1);
            // tabDocked is emitted on undocking too, with the page index.
            QCOMPARE(docked.at(0).at(0).toInt(), 1);
            QCOMPARE(pages[1]->windowTitle(), QString("B"));
            QVERIFY(pages[1]->isVisible());
        }
    }

    void undockedWindowFollowsTheCursorUntilRelease()
    {
        tabs->setCurrentIndex(0);
        const QPoint start = tabs->tabBar()->tabRect(0).center();
        mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
        QCursor::setPos(300, 250);
        mouse(QEvent::MouseMove, start + QPoint(25, 0), Qt::LeftButton);
        QWidget* w = pages[0];
        QVERIFY(w->isWindow());
        // The window is placed so the cursor is at its horizontal centre, 20 pixels below its top:
        // with the cursor at (300, 250) it is at x = 300 - width / 2, y = 230.
        QCOMPARE(w->pos(), QPoint(300 - w->width() / 2, 250 - 20));
        // The same drag does not take a second page.
        mouse(QEvent::MouseMove, start + QPoint(60, 0), Qt::LeftButton);
        QCOMPARE(tabs->count(), 2);
        mouse(QEvent::MouseButtonRelease, start + QPoint(60, 0), Qt::LeftButton);
        QCursor::setPos(320, 260);
        mouse(QEvent::MouseMove, start + QPoint(61, 0), Qt::NoButton);
        // After the release, moving the cursor to (320, 260) leaves the window where it was.
        QCOMPARE(w->pos(), QPoint(300 - w->width() / 2, 250 - 20));
    }

    void lastDockedTabAndLockedWidgetKeepTheirTabs()
    {
        undock(0);
        undock(1);
        QCOMPARE(tabs->count(), 1);
        // C is the last docked tab, so dragging it does not undock it.
        drag(40, 0);
        QCOMPARE(tabs->count(), 1);
        QVERIFY(tabs->isTabDocked(2));

        pages[1]->close();
        tabs->setUndockLocked(true);
        tabs->setCurrentIndex(0);
        // Tab 0 is now B, docked again by closing its window; while locked, the drag leaves it
        // docked.
        drag(40, 0);
        QCOMPARE(tabs->count(), 2);
        // Windows already out stay out until closed.
        QVERIFY(!tabs->isTabDocked(0));
        tabs->setUndockLocked(false);
        drag(40, 0);
        QCOMPARE(tabs->count(), 1);
    }

    void closingWindowsDocksInConstructionOrder()
    {
        QSignalSpy docked(tabs, QOverload<int>::of(&myTabWidget::tabDocked));
        undock(1);
        pages[1]->close();
        QCOMPARE(tabTitles(), QStringList({"A", "B", "C"}));
        QVERIFY(tabs->isTabDocked(1));
        QCOMPARE(docked.count(), 2);
        // The second emission is the redock of page 1 when its window closed.
        QCOMPARE(docked.at(1).at(0).toInt(), 1);

        undock(0);
        undock(1);
        QCOMPARE(tabTitles(), QStringList({"C"}));
        pages[1]->close();
        QCOMPARE(tabTitles(), QStringList({"B", "C"}));
        // closeTabWindow takes a page index: page 0 docks back in front, before B.
        tabs->closeTabWindow(0);
        QCOMPARE(tabTitles(), QStringList({"A", "B", "C"}));
        QVERIFY(!pages[0]->isWindow());
    }

    void hiddenTabsKeepTheirPlace()
    {
        // A hidden with removeTabAt, B undocked: B comes back before C.
        tabs->removeTabAt(0);
        // A tab hidden with removeTabAt still counts as docked.
        QVERIFY(tabs->isTabDocked(0));
        undock(1);
        QCOMPARE(tabTitles(), QStringList({"C"}));
        pages[1]->close();
        QCOMPARE(tabTitles(), QStringList({"B", "C"}));
        tabs->restoreTab(pages[0]);
        QCOMPARE(tabTitles(), QStringList({"A", "B", "C"}));
        // Restoring a page that has its tab changes nothing.
        tabs->restoreTab(pages[0]);
        QCOMPARE(tabTitles(), QStringList({"A", "B", "C"}));
        // A widget the tab widget was not built with is ignored.
        tabs->restoreTab(new QWidget(window));
        QCOMPARE(tabs->count(), 3);
        // Two drags may leave exactly one docked tab.
        undock(0);
        undock(1);
        drag(40, 0);
        QCOMPARE(tabTitles(), QStringList({"C"}));
    }

    // A page asks for its tab back (the unit it shows came back) while the
    // user has it in a window: the window stays, and docks back when closed.
    void restoringAnUndockedPageLeavesItsWindow()
    {
        undock(1);
        // The page stays a visible window and gets no tab while undocked.
        tabs->restoreTab(pages[1]);
        QVERIFY(pages[1]->isWindow());
        QVERIFY(pages[1]->isVisible());
        QCOMPARE(tabTitles(), QStringList({"A", "C"}));
        QVERIFY(!tabs->isTabDocked(1));
        // As the main window does when the access level drops.
        tabs->closeTabWindow(1);
        QCOMPARE(tabTitles(), QStringList({"A", "B", "C"}));
        QVERIFY(tabs->isTabDocked(1));
        // The redocked page is usable again: clicking its tab shows it.
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(1).center());
        QCOMPARE(tabs->currentWidget(), pages[1]);
        QVERIFY(pages[1]->isVisible());
        // The last docked tab is still kept.
        undock(0);
        undock(1);
        drag(40, 0);
        QCOMPARE(tabTitles(), QStringList({"C"}));
    }

    void closingADockedPageLeavesItsTab()
    {
        tabs->closeTabWindow(1);
        // Closing a docked page, or an index past the pages, changes no tab.
        tabs->closeTabWindow(7);
        QCOMPARE(tabTitles(), QStringList({"A", "B", "C"}));
        tabs->setCurrentIndex(1);
        QVERIFY(pages[1]->isVisible());
    }

    void shortcutShowsItsOwnPage()
    {
        undock(0);
        // Back in the window, the keys pressed there.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Ctrl+2 selects page 2, at tab position 1 since A has no tab.
        QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(tabs->currentWidget(), pages[2]);
        QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(tabs->currentWidget(), pages[1]);
        // A page without a tab is left alone.
        QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(tabs->currentWidget(), pages[1]);
    }

    void tabEnabledFollowsThePage()
    {
        tabs->setTabEnabledFor(pages[2], false);
        QVERIFY(!tabs->isTabEnabled(2));
        tabs->setTabEnabledFor(pages[2], true);
        QVERIFY(tabs->isTabEnabled(2));
        undock(0);
        // With A undocked, tab positions 0 and 1 hold B and C, and neither is disabled for A.
        tabs->setTabEnabledFor(pages[0], false);
        QVERIFY(tabs->isTabEnabled(0));
        QVERIFY(tabs->isTabEnabled(1));
    }

    void pressOnAPageTakesTheFocus()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        tabs->setCurrentIndex(1);
        QTest::mouseClick(pages[1], Qt::LeftButton);
        QCOMPARE(window->focusWidget(), pages[1]);

        undock(2);
        QTest::mouseClick(pages[2], Qt::LeftButton);
        // An undocked page takes the focus within its own window.
        QCOMPARE(pages[2]->focusWidget(), pages[2]);
    }

    void undockedPagesGoWithTheirTabWidget()
    {
        QPointer<QWidget> out = pages[0];
        undock(0);
        // An undocked page is still deleted with the window that holds the tab widget.
        delete window;
        window = nullptr;
        QVERIFY(out.isNull());
    }
};

QTEST_MAIN(TestTabWidget)
#include "tst_tabwidget.moc"
