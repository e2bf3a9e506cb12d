#pragma once

// Editing as a user does it, for every test that edits through the real
// editors: the editor's tab brought forward and its window active, a click
// into the editor, keys typed, and the editor left with Tab or a click
// elsewhere. The window's reaction to the focus change (the configuration
// page's commit) runs as it runs for a user. Each function returns false,
// with a warning saying why, when a user could not do the same (the editor
// hidden, disabled, or its window not active).
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

namespace testkit {

// How an editor is left: Tab to the next editor, or a click on another widget.
struct Leave
{
    QWidget* clickOn = nullptr; // null: Tab
    static Leave tab() { return {}; }
    static Leave clickingOn(QWidget* w) { return {w}; }
};

// Shows the tabs that hold the widget (as the user clicks them), shows its
// window and makes it the active one.
inline bool reach(QWidget* w)
{
    if (!w) {
        qWarning("reach: no widget");
        return false;
    }
    for (QWidget* a = w; a && a->parentWidget(); a = a->parentWidget()) {
        auto* stack = qobject_cast<QStackedWidget*>(a->parentWidget());
        auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(a) >= 0)
            tabs->setCurrentWidget(a);
    }
    QWidget* window = w->window();
    if (!window->isVisible())
        window->show();
    if (QApplication::activeWindow() != window) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window, 10000)) {
            qWarning("reach: the window of %s did not become active", w->metaObject()->className());
            return false;
        }
    }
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
    QTest::mouseClick(editor, Qt::LeftButton, Qt::NoModifier, button ? clickPoint(button) : QPoint());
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
    if (!reach(box))
        return false;
    QTest::mouseClick(box, Qt::LeftButton);
    if (QWidget* popup = QApplication::activePopupWidget())
        QTest::keyClick(popup, Qt::Key_Escape);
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

// Clicks a check box or radio button (it takes the focus and toggles) and
// leaves it.
inline bool clickAndLeave(QAbstractButton* button, Leave how = Leave::tab())
{
    if (!reach(button))
        return false;
    const bool wasChecked = button->isChecked();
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

// Presses the button with the mouse, its window shown first. A disabled
// button does nothing, as for a user.
inline void press(QAbstractButton* button)
{
    QWidget* window = button->window();
    if (!window->isVisible()) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window, 10000))
            qWarning("press: the window of %s was not shown", qPrintable(button->text()));
    }
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, clickPoint(button));
}

} // namespace testkit
