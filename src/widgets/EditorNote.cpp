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

namespace {
EditorNote* theNote = nullptr;
}

EditorNote* EditorNote::showAt(QWidget* editor, const QString& text, int msecs)
{
    hideNote();
    if (!editor || !editor->isVisible())
        return nullptr;
    theNote = new EditorNote(editor, text);
    theNote->place();
    theNote->show();
    theNote->timer->start(msecs);
    return theNote;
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
    // Any later click ends it (not the one whose focus change brought it);
    // so does its editor going out of sight.
    QTimer::singleShot(0, this, [this] { qApp->installEventFilter(this); });
    editor->installEventFilter(this);
    connect(editor, &QObject::destroyed, this, &EditorNote::hideNote);
    adjustSize();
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
        inputs << QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    }
    constexpr int kGap = 2;
    const QSize size = this->size();
    // Under the editor, beside it, above it, before it: the first place that
    // covers no other input and stays on the screen.
    const QList<QPoint> places = {
        QPoint(editor.left(), editor.bottom() + 1 + kGap),
        QPoint(editor.right() + 1 + kGap, editor.top() + (editor.height() - size.height()) / 2),
        QPoint(editor.left(), editor.top() - size.height() - kGap),
        QPoint(editor.left() - size.width() - kGap, editor.top() + (editor.height() - size.height()) / 2),
    };
    auto onScreen = [&](const QRect& r) { return !area.isValid() || area.contains(r); };
    auto free = [&](const QRect& r) {
        return std::none_of(inputs.cbegin(), inputs.cend(), [&](const QRect& i) { return i.intersects(r); });
    };
    for (const QPoint& at : places) {
        const QRect r(at, size);
        if (onScreen(r) && free(r)) {
            move(at);
            return;
        }
    }
    // Nowhere free: beside the editor, within the screen.
    QPoint at = places.at(1);
    if (area.isValid()) {
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() - size.width())));
        at.setY(qBound(area.top(), at.y(), qMax(area.top(), area.bottom() - size.height())));
    }
    move(at);
}

bool EditorNote::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        hideNote();
        break;
    case QEvent::Hide:
        if (watched == target)
            hideNote();
        break;
    default:
        break;
    }
    return false;
}
