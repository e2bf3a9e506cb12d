#pragma once

#include <QList>
#include <QPoint>
#include <QStringList>
#include <QTabWidget>

class QShortcut;
class QTabBar;

// A tab widget whose tabs the user drags out into windows of their own (a
// drag of more than 20 pixels on the tab bar) and docks back by closing those
// windows. Each page keeps its page index, the position it was given at
// construction; its tab index changes as pages leave and return. Pages
// should be SignalWindowTab (their attachTab signal docks them back).
class myTabWidget : public QTabWidget
{
    Q_OBJECT
public:
    // shortcuts, when given, holds one shortcut per page in page order.
    myTabWidget(const QList<QWidget*>& pages, const QStringList& titles, const QList<QShortcut*>* shortcuts,
                QWidget* parent = nullptr);
    ~myTabWidget() override;
    // One window-wide shortcut per page: Ctrl+0 to Ctrl+9 for the first ten,
    // none after them.
    static QList<QShortcut*> pageShortcuts(int count, QWidget* window);
    // The tab widget that fills a page of the main window, as every page
    // shows its tabs: a shortcut per tab, whole titles, scroll buttons where
    // the tabs do not fit.
    static myTabWidget* fillPage(QWidget* page, const QList<QWidget*>& pages, const QStringList& titles);
    // The look of those tab widgets, for a page that lays its tabs out itself.
    void setPageLook();

    bool eventFilter(QObject* watched, QEvent* event) override;
    // The room of the page shown and of the whole tab bar.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void undockCurrentTab(int distance);
    bool isTabDocked(int pageIndex) const;
    // Hides the tab at tabIndex; the page keeps its docked flag.
    void removeTabAt(int tabIndex);
    // Shows the page's tab again at its place in construction order.
    // An undocked page is left in its window.
    void restoreTab(QWidget* page);
    // Closes an undocked page's window, which docks it back.
    void closeTabWindow(int pageIndex);
    void setUndockLocked(bool locked);
    int pageCount() const { return pages.size(); }
    void setTabEnabledFor(QWidget* page, bool enabled);

signals:
    void tabDocked(bool docked, int pageIndex);
    // After a page was undocked and after it was docked back, with its page index.
    void tabDocked(int pageIndex);

private slots:
    void showTab(bool attach, QString title);

private:
    void selectPage(int pageIndex);
    // The frame around a page of the given size with a tab bar of the given size.
    QSize aroundPage(const QSize& page, const QSize& tabs) const;

    int dockedCount = 0;
    QTabBar* bar = nullptr;
    bool dragging = false;
    QPoint pressPoint;
    QList<QWidget*> pages;
    QStringList titles;
    QList<bool> docked;
    QWidget* draggedWindow = nullptr;
    bool armed = true;
    bool undockAllowed = true;
};
