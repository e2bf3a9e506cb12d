#pragma once

#include <QLabel>
#include <QPointer>

class QTimer;

// A short note shown at an editor without the mouse on it, such as why a
// typed value was not taken. One at a time: a new note replaces the last.
// For an editor out of sight it waits until the editor shows, also when the
// editor hides under it. It goes after its time, at any click while it
// shows, or when its editor goes; it covers none
// of the window's other inputs, also as the window lays itself out anew.
class EditorNote : public QLabel
{
    Q_OBJECT
public:
    static EditorNote* showAt(QWidget* editor, const QString& text, int msecs = 8000);
    static void hideNote();
    // The note shown now, or null.
    static EditorNote* current();
    QWidget* editor() const { return target; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EditorNote(QWidget* editor, const QString& text);
    ~EditorNote() override;
    void place();
    void appear();

    QPointer<QWidget> target;
    QTimer* timer;
    int lifetime = 0;
    bool appeared = false;
    bool placeQueued = false;
};
