#include "EditorNote.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace {
EditorNote* theNote = nullptr;
}

EditorNote* EditorNote::showAt(QWidget* editor, const QString& text, int msecs)
{
    hideNote();
    if (!editor)
        return nullptr;
    theNote = new EditorNote(editor, text);
    theNote->lifetime = msecs;
    // An editor out of sight (the user left it for another tab or page
    // before the answer came) gets its note once it shows again.
    if (editor->isVisible())
        theNote->appear();
    return theNote;
}

void EditorNote::appear()
{
    if (appeared || !target)
        return;
    appeared = true;
    place();
    show();
    timer->start(lifetime);
    // Any later click ends it (not the one whose focus change brought it).
    QTimer::singleShot(0, this, [this] { qApp->installEventFilter(this); });
}

void EditorNote::hideNote()
{
    EditorNote* note = theNote;
    theNote = nullptr;
    if (note) {
        note->hide();
        note->deleteLater();
    }
}

EditorNote* EditorNote::current()
{
    return theNote;
}

EditorNote::EditorNote(QWidget* editor, const QString& text)
    : QLabel(text, nullptr, Qt::ToolTip | Qt::FramelessWindowHint), target(editor), timer(new QTimer(this))
{
    setObjectName(QStringLiteral("EditorNote"));
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("QLabel#EditorNote {background-color: #ffffff; color: #303030; "
                                 "border: 1px solid #d9534f; border-radius: 3px; padding: 4px;}"));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &EditorNote::hideNote);
    // Its editor going out of sight ends it.
    editor->installEventFilter(this);
    connect(editor, &QObject::destroyed, this, &EditorNote::hideNote);
    adjustSize();
    // A long note in lines of a readable width: a narrow one finds room
    // between the editors.
    constexpr int kMaxWidth = 240;
    if (width() > kMaxWidth) {
        setWordWrap(true);
        setFixedWidth(kMaxWidth);
        setFixedHeight(heightForWidth(kMaxWidth));
    }
}

EditorNote::~EditorNote()
{
    if (theNote == this)
        theNote = nullptr;
}

namespace {

// What a user types into or clicks: the note must leave these free.
bool isInput(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)
           || qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractButton*>(w);
}

} // namespace

void EditorNote::place()
{
    const QRect editor(target->mapToGlobal(QPoint(0, 0)), target->size());
    QRect area;
    if (const QScreen* screen = target->screen())
        area = screen->availableGeometry();
    // The other inputs of the editor's window, where the user sees them.
    QList<QRect> inputs;
    for (QWidget* w : target->window()->findChildren<QWidget*>()) {
        if (w == target || target->isAncestorOf(w) || w->isAncestorOf(target) || !w->isVisible() || !isInput(w))
            continue;
        // An input inside another (a spin box's line edit) counts as its parent.
        if (w->parentWidget() && isInput(w->parentWidget()))
            continue;
        // Only what shows of it: an editor scrolled out of sight takes no room.
        const QRect seen = w->visibleRegion().boundingRect();
        if (!seen.isEmpty())
            inputs << QRect(w->mapToGlobal(seen.topLeft()), seen.size());
    }
    constexpr int kGap = 2;
    const QSize size = this->size();
    auto onScreen = [&](const QRect& r) { return !area.isValid() || area.contains(r); };
    // The area of other inputs the note would cover there.
    auto covered = [&](const QRect& r) {
        int sum = 0;
        for (const QRect& i : qAsConst(inputs)) {
            const QRect both = i.intersected(r);
            sum += both.width() * both.height();
        }
        return sum;
    };
    // As near under the editor as the other inputs leave room: beside it,
    // above it, over captions and units rather than editors.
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
            if (!onScreen(r) || r.intersects(editor))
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
    // A note replaced waits for its deletion: it no longer ends the next.
    if (theNote != this)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        hideNote();
        return false;
    case QEvent::Hide:
        // Its editor out of sight (another page or tab brought forward by
        // the click that left it): said again when the editor shows.
        if (watched == target && appeared) {
            appeared = false;
            timer->stop();
            qApp->removeEventFilter(this);
            hide();
            return false;
        }
        break;
    case QEvent::Show:
        if (watched == target && !appeared) {
            // Placed once the editor's window has laid itself out.
            QTimer::singleShot(0, this, [this] {
                if (target && target->isVisible())
                    appear();
            });
            return false;
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        break;
    default:
        return false;
    }
    if (!appeared)
        return false;
    // The editor's window laid out anew (a tab just shown settles after the
    // note came): the note finds its place again, once the layouts are done.
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (target && widget && !placeQueued && widget->window() == target->window()) {
        placeQueued = true;
        QTimer::singleShot(0, this, [this] {
            placeQueued = false;
            if (target && target->isVisible())
                place();
        });
    }
    return false;
}
