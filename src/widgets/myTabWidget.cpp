#include "myTabWidget.h"

#include "SignalWindowTab.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

#include <algorithm>
#include <cstdlib>

myTabWidget::myTabWidget(const QList<QWidget*>& pageList, const QStringList& titleList,
                         const QList<QShortcut*>* shortcuts, QWidget* parent)
    : QTabWidget(parent)
{
    for (int i = 0; i < pageList.size(); ++i) {
        QWidget* page = pageList.at(i);
        const QString title = titleList.value(i);
        addTab(page, title);
        if (auto* tab = qobject_cast<SignalWindowTab*>(page))
            connect(tab, &SignalWindowTab::attachTab, this, &myTabWidget::showTab);
        pages.append(page);
        titles.append(title);
        docked.append(true);
        if (shortcuts && i < shortcuts->size() && shortcuts->at(i))
            connect(shortcuts->at(i), &QShortcut::activated, this, [this, i] { selectPage(i); });
    }
    dockedCount = pages.size();
    bar = tabBar();
    bar->installEventFilter(this);
    bar->setAutoFillBackground(true);
    dragging = false;
    // The room asked for follows the page shown.
    connect(this, &QTabWidget::currentChanged, this, [this] { updateGeometry(); });
    // Qt hands the focus of the page left to the first control of the page
    // shown (a button the next key would press): it goes to the tab bar.
    connect(this, &QTabWidget::currentChanged, this, [this] {
        QWidget* focused = window()->focusWidget();
        if (focused && currentWidget() && currentWidget()->isAncestorOf(focused))
            tabBar()->setFocus(Qt::OtherFocusReason);
    });
}

// A page that is not shown keeps the sizes its layout measured last: rows
// hidden since then still count there. The page shown is measured afresh, so
// the room asked for is that page's, and the tab bar's whole length, so that
// no tab hides behind the bar's arrows where there is room.
QSize myTabWidget::sizeHint() const
{
    const QWidget* page = currentWidget();
    const QSize content = page ? page->sizeHint().expandedTo(page->minimumSizeHint()) : QSize(0, 0);
    return aroundPage(content, tabBar()->isHidden() ? QSize(0, 0) : tabBar()->sizeHint());
}

QSize myTabWidget::minimumSizeHint() const
{
    const QWidget* page = currentWidget();
    const QSize content = page ? page->minimumSizeHint() : QSize(0, 0);
    return aroundPage(content, tabBar()->isHidden() ? QSize(0, 0) : tabBar()->minimumSizeHint());
}

QSize myTabWidget::aroundPage(const QSize& page, const QSize& tabs) const
{
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    option.state = QStyle::State_None;
    const bool horizontal = tabPosition() == North || tabPosition() == South;
    const QSize inner = horizontal
                            ? QSize(std::max(page.width(), tabs.width()), page.height() + tabs.height())
                            : QSize(page.width() + tabs.width(), std::max(page.height(), tabs.height()));
    return style()->sizeFromContents(QStyle::CT_TabWidget, &option, inner, this);
}

QList<QShortcut*> myTabWidget::pageShortcuts(int count, QWidget* window)
{
    QList<QShortcut*> shortcuts;
    for (int i = 0; i < count; ++i) {
        const QKeySequence key = i < 10 ? QKeySequence(QStringLiteral("Ctrl+%1").arg(i)) : QKeySequence();
        auto* shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);
        shortcuts << shortcut;
    }
    return shortcuts;
}

myTabWidget* myTabWidget::fillPage(QWidget* page, const QList<QWidget*>& pages, const QStringList& titles)
{
    const QList<QShortcut*> shortcuts = pageShortcuts(pages.size(), page);
    auto* tabs = new myTabWidget(pages, titles, &shortcuts, page);
    tabs->setPageLook();
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(tabs);
    return tabs;
}

void myTabWidget::setPageLook()
{
    setFocusPolicy(Qt::WheelFocus);
    setTabShape(QTabWidget::Rounded);
    setElideMode(Qt::ElideNone);
    tabBar()->setAutoFillBackground(true);
    setUsesScrollButtons(true);
}

myTabWidget::~myTabWidget()
{
    // Undocked pages are windows without a parent: they go with their tab widget.
    for (QWidget* page : qAsConst(pages)) {
        if (!page->parentWidget())
            delete page;
    }
}

void myTabWidget::selectPage(int pageIndex)
{
    // The shortcut of a page shows that page, wherever its tab is now; a page
    // that has no tab (undocked or hidden) is left alone.
    QWidget* page = pages.at(pageIndex);
    if (indexOf(page) < 0)
        return;
    setCurrentWidget(page);
    // The keys go on from the tab shown, where the next one changes nothing.
    tabBar()->setFocus(Qt::ShortcutFocusReason);
}

bool myTabWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != bar)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        pressPoint = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        break;
    case QEvent::MouseMove: {
        const auto* me = static_cast<QMouseEvent*>(event);
        // The tab bar tracks the mouse for its hover look: a move without a
        // button held is no drag.
        if (me->buttons() == Qt::NoButton)
            break;
        const QPoint pos = me->localPos().toPoint();
        if (armed) {
            const int distance = qMax(std::abs(pos.x() - pressPoint.x()), std::abs(pos.y() - pressPoint.y()));
            undockCurrentTab(distance);
        }
        if (dragging && draggedWindow) {
            armed = false;
            const QPoint c = QCursor::pos();
            draggedWindow->move(c.x() - draggedWindow->width() / 2, c.y() - 20);
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        dragging = false;
        armed = true;
        break;
    default:
        break;
    }
    return false;
}

void myTabWidget::undockCurrentTab(int distance)
{
    if (std::abs(distance) <= 20 || dockedCount < 2 || dragging || !undockAllowed)
        return;
    QWidget* page = currentWidget();
    const int i = pages.indexOf(page);
    if (!page || i < 0)
        return;
    page->setParent(nullptr);
    page->setWindowTitle(titles.at(i));
    page->show();
    page->adjustSize();
    --dockedCount;
    dragging = true;
    docked[i] = false;
    draggedWindow = page;
    emit tabDocked(i);
}

void myTabWidget::showTab(bool attach, QString title)
{
    const int i = titles.indexOf(title);
    if (!attach || i < 0)
        return;
    docked[i] = true;
    restoreTab(pages.at(i));
    emit tabDocked(i);
}

bool myTabWidget::isTabDocked(int pageIndex) const
{
    return docked.value(pageIndex, false);
}

void myTabWidget::removeTabAt(int tabIndex)
{
    if (tabIndex < 0 || tabIndex >= count())
        return;
    --dockedCount;
    removeTab(tabIndex);
}

void myTabWidget::restoreTab(QWidget* page)
{
    const int i = pages.indexOf(page);
    // A page that already has a tab stays where it is (and is not counted
    // twice); an undocked page stays in its window until the user closes it,
    // which docks it back.
    if (i < 0 || indexOf(page) >= 0 || !docked.at(i))
        return;
    ++dockedCount;
    // Count the pages before it that really have a tab: hidden and undocked
    // pages hold no position.
    int position = 0;
    for (int k = 0; k < i; ++k) {
        if (indexOf(pages.at(k)) >= 0)
            ++position;
    }
    insertTab(position, page, titles.at(i));
}

void myTabWidget::closeTabWindow(int pageIndex)
{
    // Only a page in a window of its own has something to close; closing a
    // docked page would just blank its tab.
    if (pageIndex < 0 || pageIndex >= pages.size() || docked.at(pageIndex))
        return;
    pages.at(pageIndex)->close();
}

void myTabWidget::setUndockLocked(bool locked)
{
    undockAllowed = !locked;
}

void myTabWidget::setTabEnabledFor(QWidget* page, bool enabled)
{
    for (int t = 0; t < count(); ++t) {
        if (widget(t) == page) {
            if (isTabEnabled(t) != enabled)
                setTabEnabled(t, enabled);
            return;
        }
    }
}
