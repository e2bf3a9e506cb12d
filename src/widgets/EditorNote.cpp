#include "EditorNote.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>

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

void EditorNote::place()
{
    // Under the editor, or above it where the screen ends below.
    const QPoint below = target->mapToGlobal(QPoint(0, target->height() + 2));
    QPoint at = below;
    if (const QScreen* screen = target->screen()) {
        const QRect area = screen->availableGeometry();
        if (below.y() + height() > area.bottom())
            at.setY(target->mapToGlobal(QPoint(0, 0)).y() - height() - 2);
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() - width())));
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
