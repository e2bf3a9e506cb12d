#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>

class WidgetFold;

// A short note shown at an editor without the mouse on it, such as why a
// typed value was not taken. One at a time: a new note replaces the last.
// It lives as long as what it speaks of: it goes when the user changes the
// editor's text or choice, when its owner says the value was written
// (hideFor), or when the editor goes. For an editor out of sight (another
// tab or page, its window behind another one, or its group folded over it)
// it waits until the editor shows again. It takes no click and covers none
// of the window's controls (tab bars among them) nor the caption and unit
// beside its editor, also as the window lays itself out anew. A folded group
// over its editor shows foldMark on its title strip while the note waits
// (none: the group says nothing of it).
class EditorNote : public QLabel
{
    Q_OBJECT
public:
    static EditorNote* showAt(QWidget* editor, const QString& text, const QString& foldMark = QString());
    static void hideNote();
    // Ends the note of that editor, should one stand (its value was written
    // or shown anew).
    static void hideFor(const QWidget* editor);
    // The note shown now, or null.
    static EditorNote* current();
    QWidget* editor() const { return target; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EditorNote(QWidget* editor, const QString& text, const QString& foldMark);
    ~EditorNote() override;
    void releaseFolds();
    void place();
    void appear();
    void disappear();
    bool mayShow() const;

    QPointer<QWidget> target;
    // Held as widgets: a fold may be part-way through its destruction (its
    // editor going with it) when the note ends.
    QList<QPointer<QWidget>> folds;
    bool appeared = false;
    bool placeQueued = false;
    bool windowInactive = false;
};
