#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;

// Wraps a group box and folds it up to its 20-pixel title strip and back with
// a short slide (32 pixels every 2 ms). A click on the arrow at the top right
// or anywhere on the title strip starts a slide; clicks during a slide are
// dropped. The arrow is also the fold's stop of the keyboard (Space folds),
// named for a screen reader by what it does and the group's title, and comes
// before the group's own stops. A folded group's controls are out of the
// keyboard's walk and do nothing: the group is disabled while folded.
// A value typed into the group and not sent (markUnsent) is marked on the
// folded group's title strip, and said by the arrow's name, so that folding
// never hides it; so is a note that waits at one of its editors (EditorNote).
// Created without a parent: add it to a layout where the group box would have
// gone.
class WidgetFold : public QWidget
{
    Q_OBJECT
public:
    explicit WidgetFold(QWidget* content);

    // The same as a click, for use from code.
    void fold() { processWidgetFolding(); }

    bool isFolded() const { return folded != 0; }
    bool isIdle() const { return idle; }
    QGroupBox* content() const { return contentBox; }
    QPushButton* arrowButton() const { return arrow; }
    QPushButton* titleButton() const { return titleStrip; }

    // The editor holds a typed value that was not sent (or no longer does):
    // every fold around it says so while folded.
    static void markUnsent(QWidget* editor, bool unsent);
    bool holdsUnsent() const;
    // A note waits at an editor of the group: while folded the strip shows
    // mark, and the arrow's description says text. An empty mark: none.
    void setWaitingNote(const QString& mark, const QString& text);
    // The folds around the widget, innermost first.
    static QList<WidgetFold*> around(const QWidget* w);
    // The strip's mark: "Value not sent", or a waiting note's mark.
    QLabel* unsentMark() const { return unsentLabel; }

    static QString arrowStyleSheet(int topMargin);
    static QString arrowPicture(int foldedFlag);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void processWidgetFolding();
    void updateSliding();

private:
    void finishSlide();
    void nameButtons();
    void putArrowFirst();
    void showUnsentMark();

    QTimer* slideTimer;
    QGroupBox* contentBox;
    QPushButton* arrow;
    QPushButton* titleStrip;
    QGridLayout* layout;
    QLabel* unsentLabel;
    QList<QPointer<QWidget>> unsentEditors;
    QString noteMark;
    QString noteText;
    int folded = 0;
    int rememberedHeight = 0;
    bool idle = true;
};
