#include "EditorNote.h"

#include "WidgetFold.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace {
EditorNote* theNote = nullptr;

// What a user types into or clicks: the note leaves these free.
bool isControl(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)
           || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractButton*>(w)
           || qobject_cast<const QTabBar*>(w) || qobject_cast<const QAbstractSlider*>(w)
           || qobject_cast<const QAbstractItemView*>(w);
}

// The line edit the user types into: the editor itself, or the one inside
// a spin box or date editor.
QLineEdit* typedLine(QWidget* editor)
{
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        return edit;
    return qobject_cast<QAbstractSpinBox*>(editor) ? editor->findChild<QLineEdit*>() : nullptr;
}

// A group folded over the widget hides it, though it stays visible.
bool foldedAway(const QWidget* w)
{
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (const auto* fold = qobject_cast<const WidgetFold*>(p); fold && fold->isFolded())
            return true;
    return false;
}

QRect globalRect(const QWidget* w, const QRect& local)
{
    return QRect(w->mapToGlobal(local.topLeft()), local.size());
}

} // namespace

EditorNote* EditorNote::showAt(QWidget* editor, const QString& text, const QString& foldMark)
{
    hideNote();
    if (!editor)
        return nullptr;
    theNote = new EditorNote(editor, text, foldMark);
    // An editor out of sight (the user left it for another tab or page
    // before the answer came) gets its note once it shows again.
    if (theNote->mayShow())
        theNote->appear();
    return theNote;
}

bool EditorNote::mayShow() const
{
    return target && target->isVisible() && !windowInactive && !foldedAway(target);
}

void EditorNote::appear()
{
    if (appeared || !target)
        return;
    appeared = true;
    place();
    show();
    // An X server hears that the note takes no input only from a change of
    // that flag on the window shown: each show maps it anew.
    if (QWindow* window = windowHandle()) {
        window->setFlag(Qt::WindowTransparentForInput, false);
        window->setFlag(Qt::WindowTransparentForInput, true);
    }
}

void EditorNote::disappear()
{
    appeared = false;
    hide();
}

void EditorNote::hideNote()
{
    EditorNote* note = theNote;
    theNote = nullptr;
    if (note) {
        note->releaseFolds();
        note->hide();
        note->deleteLater();
    }
}

void EditorNote::hideFor(const QWidget* editor)
{
    if (theNote && editor && theNote->target == editor)
        hideNote();
}

EditorNote* EditorNote::current()
{
    return theNote;
}

EditorNote::EditorNote(QWidget* editor, const QString& text, const QString& foldMark)
    : QLabel(text, nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput
                                | Qt::WindowDoesNotAcceptFocus),
      target(editor)
{
    setObjectName(QStringLiteral("EditorNote"));
    // A click where the note stands is the control's under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("QLabel#EditorNote {background-color: #ffffff; color: #303030; "
                                 "border: 1px solid #d9534f; border-radius: 3px; padding: 4px;}"));
    // The user's next change of what it speaks of ends it.
    connect(editor, &QObject::destroyed, this, &EditorNote::hideNote);
    if (QLineEdit* line = typedLine(editor))
        connect(line, &QLineEdit::textEdited, this, &EditorNote::hideNote);
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        connect(combo, QOverload<int>::of(&QComboBox::activated), this, &EditorNote::hideNote);
    // Out of sight with its editor or behind a box over its window; placed
    // anew as the window lays itself out.
    qApp->installEventFilter(this);
    adjustSize();
    // A long note in lines of a readable width: a narrow one finds room
    // between the editors.
    constexpr int kMaxWidth = 240;
    if (width() > kMaxWidth) {
        setWordWrap(true);
        setFixedWidth(kMaxWidth);
        setFixedHeight(heightForWidth(kMaxWidth));
    }
    // Folding the group must not hide that the note waits inside it.
    if (!foldMark.isEmpty()) {
        const QString field = editor->accessibleName();
        const QString said = field.isEmpty() ? text : field + QStringLiteral(": ") + text;
        for (WidgetFold* fold : WidgetFold::around(editor)) {
            fold->setWaitingNote(foldMark, said);
            folds << fold;
        }
    }
}

EditorNote::~EditorNote()
{
    if (theNote == this)
        theNote = nullptr;
    releaseFolds();
}

void EditorNote::releaseFolds()
{
    for (const QPointer<QWidget>& widget : qAsConst(folds))
        if (auto* fold = qobject_cast<WidgetFold*>(widget.data()))
            fold->setWaitingNote(QString(), QString());
    folds.clear();
}

void EditorNote::place()
{
    const QRect editor(target->mapToGlobal(QPoint(0, 0)), target->size());
    QRect area;
    if (const QScreen* screen = target->screen())
        area = screen->availableGeometry();
    // What the note must leave free, where the user sees it: the other
    // controls of the editor's window (its tab bars among them), and the
    // caption and unit in the editor's row.
    QList<QRect> kept;
    for (QWidget* w : target->window()->findChildren<QWidget*>()) {
        if (w == target || target->isAncestorOf(w) || w->isAncestorOf(target) || !w->isVisible())
            continue;
        const bool rowLabel = qobject_cast<QLabel*>(w) && w->parentWidget() == target->parentWidget()
                              && std::abs(globalRect(w, w->rect()).center().y() - editor.center().y())
                                     <= editor.height() / 2;
        if (!isControl(w) && !rowLabel)
            continue;
        // A control inside another (a spin box's line edit, a tab bar's
        // scroll buttons) counts as the outer one.
        if (w->parentWidget() && isControl(w->parentWidget()))
            continue;
        // Only what shows of it: a control scrolled out of sight takes no room.
        const QRect seen = w->visibleRegion().boundingRect();
        if (!seen.isEmpty())
            kept << globalRect(w, seen);
    }
    constexpr int kGap = 2;
    const QSize size = this->size();
    auto onScreen = [&](const QRect& r) { return !area.isValid() || area.contains(r); };
    // The area of what is kept free that the note would cover there.
    auto covered = [&](const QRect& r) {
        int sum = 0;
        for (const QRect& k : qAsConst(kept)) {
            const QRect both = k.intersected(r);
            sum += both.width() * both.height();
        }
        return sum;
    };
    // As near under the editor as the window leaves room: beside it, above
    // it, over other rows' captions rather than any control.
    constexpr int kStep = 4;
    constexpr int kReachX = 400;
    const int reachY = 12 * std::max(editor.height(), size.height());
    const QPoint home(editor.left(), editor.bottom() + 1 + kGap);
    QPoint best;
    int bestDistance = -1;
    int bestCover = 0;
    for (int dy = -reachY; dy <= reachY; dy += kStep) {
        for (int dx = -kReachX; dx <= kReachX; dx += kStep) {
            const QRect r(home + QPoint(dx, dy), size);
            // Never over the editor itself: the user reads its value.
            if (!onScreen(r) || r.adjusted(-kGap, -kGap, kGap, kGap).intersects(editor))
                continue;
            // Where every place covers something, the one that covers least.
            const int cover = covered(r);
            const int distance = std::abs(dx) + std::abs(dy);
            if (bestDistance < 0 || cover < bestCover || (cover == bestCover && distance < bestDistance)) {
                bestCover = cover;
                bestDistance = distance;
                best = r.topLeft();
            }
        }
    }
    if (bestDistance >= 0) {
        move(best);
        return;
    }
    // No room on the screen at all: under the editor, within the screen.
    QPoint at = home;
    if (area.isValid()) {
        if (at.y() + size.height() > area.bottom())
            at.setY(editor.top() - size.height() - kGap);
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() - size.width())));
    }
    move(at);
}

bool EditorNote::eventFilter(QObject* watched, QEvent* event)
{
    // A note replaced waits for its deletion: it no longer follows anything.
    if (theNote != this || !target)
        return false;
    const QEvent::Type type = event->type();
    const bool window = watched == target->window() && watched != target;
    switch (type) {
    case QEvent::Hide:
        // Its editor out of sight (another page or tab brought forward by
        // the click that left it): said again when the editor shows.
        if (watched == target && appeared)
            disappear();
        return false;
    case QEvent::Show:
        if (watched == target && !appeared) {
            // Placed once the editor's window has laid itself out.
            QTimer::singleShot(0, this, [this] {
                if (theNote == this && mayShow())
                    appear();
            });
        }
        return false;
    case QEvent::WindowDeactivate:
    case QEvent::WindowActivate:
        // A box over the window, or another program, comes first.
        if (window) {
            windowInactive = type == QEvent::WindowDeactivate;
            if (windowInactive && appeared)
                disappear();
            else if (!windowInactive && !appeared && mayShow())
                appear();
        }
        return false;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        break;
    default:
        return false;
    }
    // The editor's window laid out anew (a tab just shown settles after the
    // note came, a group folds over the editor or unfolds): the note finds
    // its place again once the layouts are done, or waits while the editor
    // is out of sight.
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget != this && !placeQueued && widget->window() == target->window()) {
        placeQueued = true;
        QTimer::singleShot(0, this, [this] {
            placeQueued = false;
            if (theNote != this)
                return;
            if (!mayShow()) {
                if (appeared)
                    disappear();
            } else if (appeared) {
                place();
            } else {
                appear();
            }
        });
    }
    return false;
}
