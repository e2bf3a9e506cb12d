#pragma once

// Editing as a user does it, for every test that edits through the real
// editors: the editor's tab brought forward and its window active, a click
// into the editor, keys typed, and the editor left with Tab or a click
// elsewhere. The window's reaction to the focus change (the configuration
// page's commit) runs as it runs for a user. Each function returns false,
// with a warning saying why, when a user could not do the same (the editor
// hidden, disabled, or its window not active).
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDrag>
#include <QDropEvent>
#include <QMouseEvent>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>
#include <QWidget>

#include <memory>

namespace testkit {

// How an editor is left: Tab to the next editor, or a click on another widget.
struct Leave
{
    QWidget* clickOn = nullptr; // null: Tab
    static Leave tab() { return {}; }
    static Leave clickingOn(QWidget* w) { return {w}; }
};

// Brings the tab of the tab widget forward by clicking its tab, with the
// bar's scroll arrows first where the tab lies beyond the bar's end. A
// disabled tab cannot be brought forward, as for a user.
// The page of the tab with that title; null when there is none.
inline QWidget* tabTitled(const QTabWidget* tabs, const QString& title)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == title)
            return tabs->widget(i);
    return nullptr;
}

inline bool clickTab(QTabWidget* tabs, QWidget* page)
{
    const int index = tabs->indexOf(page);
    if (index < 0) {
        qWarning("clickTab: not a tab of the widget");
        return false;
    }
    if (tabs->currentIndex() == index)
        return true;
    QTabBar* bar = tabs->tabBar();
    if (!bar->isTabEnabled(index) || !bar->isTabVisible(index)) {
        qWarning("clickTab: the tab \"%s\" is %s", qPrintable(tabs->tabText(index)),
                 bar->isTabVisible(index) ? "disabled" : "hidden");
        return false;
    }
    for (int i = 0; i < 64 && !bar->rect().contains(bar->tabRect(index).center()); ++i) {
        const bool right = bar->tabRect(index).center().x() > bar->width() / 2;
        QToolButton* arrow = nullptr;
        for (QToolButton* b : bar->findChildren<QToolButton*>())
            if (b->isVisible() && b->arrowType() == (right ? Qt::RightArrow : Qt::LeftArrow))
                arrow = b;
        if (!arrow || !arrow->isEnabled())
            break;
        QTest::mouseClick(arrow, Qt::LeftButton);
    }
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    if (tabs->currentIndex() != index) {
        qWarning("clickTab: the click did not bring \"%s\" forward", qPrintable(tabs->tabText(index)));
        return false;
    }
    return true;
}

// Makes the widget's window the active one, as a click into it does on a
// desktop (another window, a progress window say, may have taken it).
inline bool activate(QWidget* w)
{
    QWidget* window = w->window();
    if (QApplication::activeWindow() == window)
        return true;
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, 10000)) {
        qWarning("activate: the window of %s did not become active", w->metaObject()->className());
        return false;
    }
    return true;
}

// Shows the widget's window and makes it the active one, then clicks the
// tabs that hold the widget, outermost first.
inline bool bringForward(QWidget* w)
{
    QWidget* window = w->window();
    if (!window->isVisible())
        window->show();
    if (!activate(w))
        return false;
    QList<QPair<QTabWidget*, QWidget*>> chain;
    for (QWidget* a = w; a && a->parentWidget(); a = a->parentWidget()) {
        auto* stack = qobject_cast<QStackedWidget*>(a->parentWidget());
        auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(a) >= 0)
            chain.prepend(qMakePair(tabs, a));
    }
    for (const auto& link : chain)
        if (!clickTab(link.first, link.second))
            return false;
    // The window lays out what it shows now (and grows to hold it) before
    // the user can see it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    return true;
}

// As bringForward, and the widget is there to use: shown and enabled.
inline bool reach(QWidget* w)
{
    if (!w) {
        qWarning("reach: no widget");
        return false;
    }
    if (!bringForward(w))
        return false;
    if (!w->isVisible() || !w->isEnabled()) {
        qWarning("reach: %s %s is %s", w->metaObject()->className(), qPrintable(w->objectName()),
                 w->isVisible() ? "disabled" : "hidden");
        return false;
    }
    return true;
}

// Leaves the focused editor; the focus must move.
inline bool leave(QWidget* editor, Leave how = Leave::tab())
{
    QWidget* from = QApplication::focusWidget();
    if (how.clickOn) {
        if (!reach(how.clickOn))
            return false;
        QTest::mouseClick(how.clickOn, Qt::LeftButton);
    } else {
        QTest::keyClick(from ? from : editor, Qt::Key_Tab);
    }
    if (QApplication::focusWidget() == from) {
        qWarning("leave: the focus stayed on the editor");
        return false;
    }
    return true;
}

// Where a user clicks a button: a check box's or radio button's indicator
// (a wide one is blank beside its text), any other button's middle.
inline QPoint clickPoint(QAbstractButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    if (qobject_cast<QCheckBox*>(button))
        return button->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, button).center();
    if (qobject_cast<QRadioButton*>(button))
        return button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button).center();
    return button->rect().center();
}

// Clicks into the editor and takes the focus there.
inline bool clickInto(QWidget* editor)
{
    if (!reach(editor))
        return false;
    auto* button = qobject_cast<QAbstractButton*>(editor);
    if (!activate(editor))
        return false;
    // The part of the editor under the pointer takes the click, as from a
    // real pointer (a spin box's text field).
    const QPoint at = button ? clickPoint(button) : editor->rect().center();
    QWidget* part = editor->childAt(at);
    QTest::mouseClick(part ? part : editor, Qt::LeftButton, Qt::NoModifier, part ? part->mapFrom(editor, at) : at);
    if (QApplication::focusWidget() != editor && !editor->isAncestorOf(QApplication::focusWidget())) {
        qWarning("clickInto: %s did not take the focus", editor->metaObject()->className());
        return false;
    }
    return true;
}

// Clicks into a line edit or spin box, selects what it holds, types text
// (an empty text empties it) and leaves it.
inline bool typeInto(QWidget* editor, const QString& text, Leave how = Leave::tab())
{
    if (!clickInto(editor))
        return false;
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(target, Qt::Key_Backspace);
    else
        QTest::keyClicks(target, text);
    return leave(editor, how);
}

// Chooses the item of the combo box that carries the data, by keys: a click
// opens the list, Escape closes it, then Up or Down to the item (each step
// activates an item, as for a user), and the box is left.
inline bool chooseItem(QComboBox* box, const QVariant& data, Leave how = Leave::tab())
{
    const int wanted = box ? box->findData(data) : -1;
    if (wanted < 0) {
        qWarning("chooseItem: no such item");
        return false;
    }
    if (!reach(box) || !activate(box))
        return false;
    QTest::mouseClick(box, Qt::LeftButton);
    if (QWidget* popup = QApplication::activePopupWidget())
        QTest::keyClick(popup, Qt::Key_Escape);
    // A list that took the activation hands it back to the box's window as
    // it closes, as the window manager does.
    if (!QApplication::activeWindow()) {
        QApplication::setActiveWindow(box->window());
        if (!activate(box))
            return false;
    }
    if (QApplication::focusWidget() != box) {
        qWarning("chooseItem: the box did not take the focus");
        return false;
    }
    while (box->currentIndex() != wanted) {
        const int before = box->currentIndex();
        QTest::keyClick(box, box->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
        if (box->currentIndex() == before) {
            qWarning("chooseItem: the keys do not reach item %d", wanted);
            return false;
        }
    }
    return leave(box, how);
}

// Clicks the spin box's up or down arrow, once per step (steps below 0:
// down), as a user does.
inline bool clickArrows(QAbstractSpinBox* box, int steps)
{
    if (!reach(box))
        return false;
    QStyleOptionSpinBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame
                         | QStyle::SC_SpinBoxEditField;
    option.buttonSymbols = box->buttonSymbols();
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    option.frame = box->hasFrame();
    const QStyle::SubControl arrow = steps > 0 ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
    const QPoint at = box->style()->subControlRect(QStyle::CC_SpinBox, &option, arrow, box).center();
    for (int i = 0; i < qAbs(steps); ++i)
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

// Clicks a check box or radio button (it takes the focus and toggles) and
// leaves it.
inline bool clickAndLeave(QAbstractButton* button, Leave how = Leave::tab())
{
    if (!reach(button))
        return false;
    const bool wasChecked = button->isChecked();
    if (!activate(button))
        return false;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, clickPoint(button));
    if (button->isCheckable() && button->isChecked() == wasChecked && !qobject_cast<QRadioButton*>(button)) {
        qWarning("clickAndLeave: the click did not toggle %s", qPrintable(button->text()));
        return false;
    }
    return leave(button, how);
}

// The button of the widget or its children with the text; null when none.
inline QAbstractButton* buttonIn(QWidget* within, const QString& text)
{
    if (!within)
        return nullptr;
    for (QAbstractButton* b : within->findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Presses the button with the mouse, its window and tabs brought forward
// first. A disabled button does nothing, as for a user; false when the
// button could not be seen.
inline bool press(QAbstractButton* button)
{
    if (!bringForward(button))
        return false;
    if (!button->isVisible()) {
        qWarning("press: %s is hidden", qPrintable(button->text()));
        return false;
    }
    if (!activate(button))
        return false;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, clickPoint(button));
    return true;
}

// Clicks the row of a list (the main window's page list), which brings its
// page forward.
inline bool clickRow(QListWidget* list, int row)
{
    QListWidgetItem* item = list ? list->item(row) : nullptr;
    if (!item || !bringForward(list)) {
        qWarning("clickRow: no row %d", row);
        return false;
    }
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
    if (list->currentRow() != row) {
        qWarning("clickRow: the click did not choose row %d", row);
        return false;
    }
    return true;
}

// Logs in from the page's login button, level by level up to level, each
// password question answered with the unit's password of its level (the
// prompter's scripted passwords). The page's level must follow the unit's
// answer within timeoutMs.
template <typename Page, typename Prompter, typename Password>
bool logIn(Page* page, Prompter& prompter, int level, Password password, int timeoutMs = 20000)
{
    while (page->accessLevel < level) {
        const int next = page->accessLevel + 1;
        prompter.passwords = QStringList{password(next)};
        if (!page->loginButton->isEnabled()) {
            qWarning("logIn: \"%s\" is disabled at level %d", qPrintable(page->loginButton->text()),
                     int(page->accessLevel));
            return false;
        }
        press(page->loginButton);
        if (!QTest::qWaitFor([&] { return page->accessLevel >= next; }, timeoutMs)) {
            qWarning("logIn: level %d not reached (at %d)", next, int(page->accessLevel));
            return false;
        }
    }
    // The login's job ends once the unit has said who it is after its
    // answer; a job pressed before that is refused, as a user that quick
    // would be told.
    if (!QTest::qWaitFor([&] { return !page->jobRunner() || !page->jobRunner()->isRunning(); }, timeoutMs)) {
        qWarning("logIn: the login's job did not end");
        return false;
    }
    return true;
}

// Drags an item and drops it as the user does where Qt's drag cannot run
// (the offscreen platform has none): the source gives its own payload at
// the point pressed, the target's viewport takes the drag's entry and the
// drop at the point released, then the source ends its drag. Source is a
// view that gives its payload (beginDrag) and ends its drag (endDrag). True
// when the target took the drag in; what the drop did is the caller's to see.
template <typename Source>
bool dragAndDrop(Source* source, const QPoint& from, QAbstractItemView* target, const QPoint& to)
{
    if (!reach(source) || !reach(target))
        return false;
    if (!source->dragEnabled()) {
        qWarning("dragAndDrop: the source does not drag");
        return false;
    }
    std::unique_ptr<QMimeData> mime(source->beginDrag(from));
    if (!mime) {
        qWarning("dragAndDrop: nothing to drag there");
        return false;
    }
    QDragEnterEvent enter(to, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target->viewport(), &enter);
    const bool taken = enter.isAccepted();
    if (taken) {
        QDropEvent drop(to, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target->viewport(), &drop);
    } else {
        qWarning("dragAndDrop: the target refused the drag");
    }
    source->endDrag();
    return taken;
}

// Drags with the mouse as a user does: the left button goes down at from
// on the source's viewport and the pointer moves a pixel at a time along
// via, over whatever rows lie there, until the source starts its drag; the
// drag loop then carries the pointer to to on the target's viewport and
// releases the button there. The offscreen platform has no drag loop: the
// source runs this stand-in for it (setDragLoop), which gives the target
// the drag's entry, a move and the drop, as the platform does. True when
// a drag started and the target took its drop.
template <typename Source>
bool dragWithMouse(Source* source, const QPoint& from, const QPoint& via, QAbstractItemView* target, const QPoint& to)
{
    if (!reach(source) || !reach(target))
        return false;
    if (!source->viewport()->rect().contains(from) || !target->viewport()->rect().contains(to)) {
        qWarning("dragWithMouse: a point lies outside what the view shows (scroll to it first)");
        return false;
    }
    bool started = false;
    bool dropped = false;
    source->setDragLoop([&](QDrag* drag) {
        started = true;
        QWidget* port = target->viewport();
        QDragEnterEvent enter(to, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(port, &enter);
        QDragMoveEvent move(to, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        if (enter.isAccepted())
            QCoreApplication::sendEvent(port, &move);
        if (!enter.isAccepted() || !move.isAccepted()) {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(port, &leave);
            return;
        }
        QDropEvent drop(to, Qt::MoveAction, drag->mimeData(), Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(port, &drop);
        dropped = true;
    });
    QWidget* port = source->viewport();
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, from);
    const int steps = qMax(qAbs(via.x()), qAbs(via.y()));
    QPoint at = from;
    for (int i = 1; i <= steps && !started; ++i) {
        at = from + QPoint(via.x() * i / steps, via.y() * i / steps);
        QMouseEvent move(QEvent::MouseMove, at, port->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(port, &move);
    }
    source->setDragLoop(nullptr);
    if (!started) {
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at);
        qWarning("dragWithMouse: no drag started along the way");
        return false;
    }
    if (!dropped)
        qWarning("dragWithMouse: the target refused the drag");
    return dropped;
}

// Drags an item onto another as a user does: both views brought forward
// and scrolled to the items, the button pressed at the lower edge of the
// item and the pointer over the item below it when the drag starts (rows
// are small), released over the middle of the target item, or near the
// top-left corner of the target when to is no item.
template <typename Source>
bool dragItem(Source* source, const QModelIndex& from, QAbstractItemView* target, const QModelIndex& to)
{
    if (!reach(source) || !reach(target))
        return false;
    source->scrollTo(from);
    if (to.isValid())
        target->scrollTo(to);
    const QRect item = source->visualRect(from);
    const QPoint pressed(item.center().x(), item.bottom());
    const QPoint released = to.isValid() ? target->visualRect(to).center() : QPoint(5, 5);
    return dragWithMouse(source, pressed, QPoint(0, QApplication::startDragDistance() + 2), target, released);
}

// Picks an entry of a menu of the window's menu bar as a user does: a click
// on the menu's title, then on the entry. False, with a warning, when the
// menu or entry is not there or the entry is disabled (a user's click then
// does nothing).
inline bool chooseMenuEntry(QMenuBar* bar, const QString& menuTitle, const QString& entry)
{
    // The texts as they read, without the marks of their keys ("&Options").
    const auto plain = [](QString text) { return text.remove(QLatin1Char('&')); };
    QAction* title = nullptr;
    for (QAction* a : bar->actions())
        if (plain(a->text()) == plain(menuTitle) && a->menu())
            title = a;
    if (!title || !activate(bar)) {
        qWarning("chooseMenuEntry: no menu \"%s\"", qPrintable(menuTitle));
        return false;
    }
    QMenu* menu = title->menu();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
    if (!QTest::qWaitForWindowExposed(menu)) {
        qWarning("chooseMenuEntry: the menu \"%s\" did not open", qPrintable(menuTitle));
        return false;
    }
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
        if (plain(a->text()) == plain(entry))
            item = a;
    if (!item || !item->isEnabled()) {
        qWarning("chooseMenuEntry: \"%s\" is %s", qPrintable(entry), item ? "disabled" : "not in the menu");
        menu->close();
        return false;
    }
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
    return true;
}

} // namespace testkit
