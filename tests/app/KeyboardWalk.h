#pragma once

// The main window walked with the Tab key as a keyboard user walks it: what a
// screen reader says of each stop, the walk from the focus to the port row,
// and what is wrong with a walk over the page shown (a stop without a name,
// a control the keys do not reach, the side list out of its place, a fold's
// arrow after its group's stops).
#include "BmsGui.h"
#include "ButtonImageGallery.h"
#include "TableView.h"
#include "ToggleSwitch.h"
#include "WidgetFold.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

namespace keywalk {

// What a screen reader says of the widget with the focus: its name, or the
// name of the part of it that has the focus (a list's row, a bar's tab).
inline QString spokenName(QWidget* w)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    if (!i)
        return QString();
    QString name = i->text(QAccessible::Name).trimmed();
    // A box's name here is its current item: a screen reader names it by
    // its label.
    if (qobject_cast<QComboBox*>(w)) {
        const auto labels = i->relations(QAccessible::Label);
        name = labels.isEmpty() ? w->accessibleName() : labels.first().first->text(QAccessible::Name).trimmed();
    }
    if (name.isEmpty())
        if (QAccessibleInterface* part = i->focusChild())
            name = part->text(QAccessible::Name).trimmed();
    // A widget in a group that has no name of its own is given the group's
    // title: that says nothing of the widget.
    for (QWidget* p = w->parentWidget(); p && name.size() && w->accessibleName().isEmpty(); p = p->parentWidget())
        if (auto* group = qobject_cast<QGroupBox*>(p)) {
            if (name == group->title().trimmed())
                name.clear();
            break;
        }
    return name;
}

inline QString describe(QWidget* w)
{
    // A tab bar by its tabs.
    if (auto* bar = qobject_cast<QTabBar*>(w); bar && bar->count() > 0)
        return QStringLiteral("QTabBar of \"%1\"").arg(bar->tabText(0));
    QString where;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* group = qobject_cast<QGroupBox*>(p)) {
            where = QStringLiteral(" in \"%1\"").arg(group->title());
            break;
        }
    return QStringLiteral("%1 %2%3").arg(w->metaObject()->className(), w->objectName(), where);
}

struct Walk
{
    QList<QWidget*> stops;
    QStringList unnamed;
    bool reachedPortRow = false;
};

// Tab pressed until the focus reaches the port row (or comes back to a
// stop, or after limit presses).
inline Walk walkToThePortRow(BMS_GUI& w, int limit)
{
    Walk walk;
    QWidget* portRow = w.portCombo()->isVisible() ? static_cast<QWidget*>(w.portCombo()) : w.autoConnectBox();
    // A walk that starts on a stop of the page (where the window gave the
    // focus) has that stop too.
    QWidget* start = QApplication::focusWidget();
    if (start && (start->focusPolicy() & Qt::TabFocus) && w.pageStack()->currentWidget()->isAncestorOf(start)) {
        walk.stops << start;
        if (spokenName(start).isEmpty())
            walk.unnamed << describe(start);
    }
    for (int press = 0; press < limit; ++press) {
        QWidget* at = QApplication::focusWidget();
        QTest::keyClick(at ? at : static_cast<QWidget*>(&w), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || walk.stops.contains(now))
            break;
        walk.stops << now;
        if (spokenName(now).isEmpty())
            walk.unnamed << describe(now);
        if (now == portRow) {
            walk.reachedPortRow = true;
            break;
        }
    }
    return walk;
}

// A widget a mouse user works with, or one that takes the focus by Tab, and
// so a keyboard user must reach.
inline bool isControl(QWidget* w)
{
    if (qobject_cast<QScrollBar*>(w))
        return false;
    return (w->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)
           || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w)
           || qobject_cast<ToggleSwitch*>(w) || qobject_cast<ClickableLabel*>(w) || qobject_cast<QTabBar*>(w)
           || qobject_cast<QAbstractItemView*>(w);
}

// A part of a control that the control's own stop stands for: a box's
// editor, a tab bar's arrows, a fold's title strip (its arrow is the stop).
inline bool standsForItself(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<QComboBox*>(p) || qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QTabBar*>(p)
            || qobject_cast<QAbstractItemView*>(p))
            return false;
    if (auto* fold = qobject_cast<WidgetFold*>(w->parentWidget()); fold && fold->titleButton() == w)
        return false;
    return true;
}

// Reached by the walk: a stop itself or its focus proxy, or an option of a
// row of options whose checked one is the stop (the arrows move between
// them).
inline bool reached(QWidget* c, const Walk& walk)
{
    if (walk.stops.contains(c) || (c->focusProxy() && walk.stops.contains(c->focusProxy())))
        return true;
    auto* option = qobject_cast<QAbstractButton*>(c);
    if (!option || !option->isCheckable())
        return false;
    QList<QAbstractButton*> row;
    if (option->group())
        row = option->group()->buttons();
    else if (option->autoExclusive() && option->parentWidget())
        row = option->parentWidget()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (QAbstractButton* other : row)
        if (other != option && other->autoExclusive() == option->autoExclusive() && walk.stops.contains(other))
            return true;
    return false;
}

// The controls on the page shown that the walk did not reach.
inline QStringList unreachable(BMS_GUI& w, const Walk& walk)
{
    QStringList missed;
    QWidget* page = w.pageStack()->currentWidget();
    for (QWidget* c : page->findChildren<QWidget*>())
        if (c->isVisible() && c->isEnabled() && isControl(c) && standsForItself(c) && !reached(c, walk))
            missed << describe(c);
    return missed;
}

// What is wrong with a walk over the page shown; empty when nothing is.
inline QString faultOf(BMS_GUI& w, const Walk& walk)
{
    QStringList stops;
    for (QWidget* stop : walk.stops)
        stops << describe(stop) + QStringLiteral(" \"") + spokenName(stop) + QStringLiteral("\"");
    const QString walked = QStringLiteral("; the stops: ") + stops.join(QStringLiteral("; "));
    if (!walk.reachedPortRow)
        return QStringLiteral("the port row is not reached") + walked;
    if (!walk.unnamed.isEmpty())
        return QStringLiteral("stops without a name: ") + walk.unnamed.join(QStringLiteral("; "));
    const QStringList missed = unreachable(w, walk);
    if (!missed.isEmpty())
        return QStringLiteral("controls the keys do not reach: ") + missed.join(QStringLiteral("; "));
    const int list = int(walk.stops.indexOf(w.pageList()));
    if (list < 0 || list != walk.stops.size() - 2)
        return QStringLiteral("the side list is not the stop before the port row") + walked;
    for (int i = 0; i < list; ++i)
        if (!w.pageStack()->currentWidget()->isAncestorOf(walk.stops.at(i)))
            return QStringLiteral("a stop before the side list is not on the page: ") + describe(walk.stops.at(i));
    for (WidgetFold* fold : w.pageStack()->currentWidget()->findChildren<WidgetFold*>()) {
        if (!fold->isVisible())
            continue;
        if (walk.stops.contains(fold->titleButton()))
            return QStringLiteral("a fold's title strip is a stop of its own: ") + fold->content()->title();
        const int arrow = int(walk.stops.indexOf(fold->arrowButton()));
        if (arrow < 0)
            return QStringLiteral("a fold's arrow is not reached: ") + fold->content()->title();
        for (int i = 0; i < arrow; ++i)
            if (fold->content()->isAncestorOf(walk.stops.at(i)))
                return QStringLiteral("a fold's arrow comes after its group's ") + describe(walk.stops.at(i));
    }
    return QString();
}

} // namespace keywalk
