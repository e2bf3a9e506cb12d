#include "WidgetFold.h"

#include "WidgetResources.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPixmapCache>
#include <QPushButton>
#include <QTimer>

namespace {
// The arrow is the fold's one stop of the keyboard: it shows when it has
// the focus.
const char* const kArrowFocusLook = " QPushButton:focus {background: #c8ebe9;}";
const int FoldedHeight = 20;
const int Step = 32;
const int TickMs = 2;
const QSize IconSize(10, 8);

// Every fold shows one of the same two pictures: each is read once.
QIcon arrowIcon(const QString& path)
{
    QPixmap picture;
    if (!QPixmapCache::find(path, &picture)) {
        picture.load(path);
        QPixmapCache::insert(path, picture);
    }
    return QIcon(picture);
}
} // namespace

QString WidgetFold::arrowStyleSheet(int topMargin)
{
    QString s;
    s.append(QStringLiteral("QPushButton {min-width: ")).append(QStringLiteral("%1").arg(IconSize.width()));
    s.append(QStringLiteral("px; max-width: ")).append(QStringLiteral("%1").arg(IconSize.width()));
    s.append(QStringLiteral("px; min-height: ")).append(QStringLiteral("%1").arg(IconSize.height()));
    s.append(QStringLiteral("px; max-height: ")).append(QStringLiteral("%1").arg(IconSize.height()));
    s.append(QStringLiteral("px; border-radius: 0px; background: none; margin-left: 4px; margin-top: "));
    s.append(QStringLiteral("%1").arg(topMargin)).append(QStringLiteral("px; border: 0;}"));
    return s;
}

QString WidgetFold::arrowPicture(int foldedFlag)
{
    return QStringLiteral(":/WidgetFold/%1.png")
        .arg(foldedFlag == 1 ? QStringLiteral("arrow_up") : QStringLiteral("arrow_down"));
}

WidgetFold::WidgetFold(QWidget* content)
    : contentBox(qobject_cast<QGroupBox*>(content))
{
    initWidgetResources();
    Q_ASSERT_X(contentBox, "WidgetFold", "the content must be a QGroupBox");
    setContentsMargins(0, 0, 0, 0);
    layout = new QGridLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    rememberedHeight = content->frameGeometry().height();
    layout->addWidget(content, 0, 0, 1, 2, Qt::AlignTop);

    titleStrip = new QPushButton;
    // For the mouse: the keyboard folds with the arrow.
    titleStrip->setFocusPolicy(Qt::NoFocus);
    titleStrip->setContentsMargins(0, 0, 0, 0);
    titleStrip->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    titleStrip->setStyleSheet(QStringLiteral("background: none; border: 0;"));
    layout->addWidget(titleStrip, 0, 0, 1, 2, Qt::AlignTop);

    // Over the title strip, beside the arrow; a click there is the strip's.
    unsentLabel = new QLabel;
    unsentLabel->setObjectName(QStringLiteral("unsentMark"));
    unsentLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    unsentLabel->setStyleSheet(QStringLiteral("QLabel#unsentMark {color: black; background-color: yellow; "
                                              "border: 1px solid #d00000; padding: 0px 3px; margin-top: 2px;}"));
    unsentLabel->hide();
    layout->addWidget(unsentLabel, 0, 0, Qt::AlignRight | Qt::AlignTop);
    // The first column takes the width: the mark stays beside the arrow,
    // clear of the group's title.
    layout->setColumnStretch(0, 1);

    folded = 0;
    arrow = new QPushButton;
    arrow->setStyleSheet(arrowStyleSheet(6) + QLatin1String(kArrowFocusLook));
    arrow->setIcon(arrowIcon(arrowPicture(folded)));
    arrow->setIconSize(IconSize);
    layout->addWidget(arrow, 0, 1, Qt::AlignRight | Qt::AlignTop);
    nameButtons();

    connect(arrow, &QPushButton::clicked, this, &WidgetFold::processWidgetFolding);
    connect(titleStrip, &QPushButton::clicked, this, &WidgetFold::processWidgetFolding);
    slideTimer = new QTimer(this);
    connect(slideTimer, &QTimer::timeout, this, &WidgetFold::updateSliding);
    idle = true;
}

void WidgetFold::processWidgetFolding()
{
    if (!idle || !contentBox)
        return;
    if (!folded)
        rememberedHeight = contentBox->frameGeometry().height();
    folded = !folded;
    // What the fold covers cannot be reached by the keyboard nor act; the
    // widgets' own enabled states stay as they are beneath.
    contentBox->setEnabled(!folded);
    showUnsentMark();
    idle = false;
    slideTimer->start(TickMs);
}

void WidgetFold::updateSliding()
{
    const int h = contentBox->height();
    if (folded) {
        if (h <= FoldedHeight) {
            contentBox->setFixedHeight(FoldedHeight);
            finishSlide();
        } else {
            contentBox->setFixedHeight(qMax(h - Step, 0));
        }
    } else {
        if (h >= rememberedHeight) {
            contentBox->setFixedHeight(qMax(rememberedHeight, 0));
            // Let the box follow its content again: rows shown after the
            // fold must not be cut off at the old height.
            contentBox->setMinimumHeight(0);
            contentBox->setMaximumHeight(QWIDGETSIZE_MAX);
            finishSlide();
        } else {
            contentBox->setFixedHeight(qMax(h + Step, 0));
        }
    }
}

void WidgetFold::finishSlide()
{
    slideTimer->stop();
    idle = true;
    arrow->setIcon(arrowIcon(arrowPicture(folded)));
    arrow->setIconSize(IconSize);
    arrow->setStyleSheet(arrowStyleSheet(folded ? 13 : 6) + QLatin1String(kArrowFocusLook));
    nameButtons();
}

void WidgetFold::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The group's rows may have been made before the fold, or moved with a
    // tab that went to a window of its own and back.
    putArrowFirst();
}

void WidgetFold::putArrowFirst()
{
    QWidget* start = window();
    QWidget* first = nullptr;
    for (QWidget* w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain())
        if (contentBox->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) {
            first = w;
            break;
        }
    if (!first)
        return;
    // The arrow just before the first of them.
    for (QWidget* w = first->previousInFocusChain(); w && w != first; w = w->previousInFocusChain()) {
        if (w == arrow)
            return;
        if (w->focusPolicy() & Qt::TabFocus) {
            QWidget::setTabOrder(w, arrow);
            return;
        }
    }
}

void WidgetFold::nameButtons()
{
    // What a screen reader says of the buttons: they carry no text.
    const QString title = contentBox ? contentBox->title() : QString();
    QString name = folded ? QCoreApplication::translate("WidgetFold", "Unfold %1").arg(title)
                          : QCoreApplication::translate("WidgetFold", "Fold %1").arg(title);
    name = name.trimmed();
    QString description;
    if (folded && holdsUnsent()) {
        name = QCoreApplication::translate("WidgetFold", "%1, it holds a value not sent").arg(name);
        description = QCoreApplication::translate("WidgetFold",
                                                  "A value typed in this group was not sent: unfold it to correct "
                                                  "the value, or press Escape in its field to take it back.");
    } else if (folded && !noteMark.isEmpty()) {
        name = QCoreApplication::translate("WidgetFold", "%1: %2").arg(name, noteMark);
        description = QCoreApplication::translate("WidgetFold", "%1\nUnfold the group to see it at its field.")
                          .arg(noteText);
    }
    for (QPushButton* b : {arrow, titleStrip}) {
        b->setAccessibleName(name);
        b->setAccessibleDescription(description);
    }
    unsentLabel->setToolTip(description);
}

void WidgetFold::markUnsent(QWidget* editor, bool unsent)
{
    if (!editor)
        return;
    for (QWidget* w = editor->parentWidget(); w; w = w->parentWidget()) {
        auto* fold = qobject_cast<WidgetFold*>(w);
        if (!fold)
            continue;
        const bool known = fold->unsentEditors.contains(editor);
        if (unsent && !known)
            fold->unsentEditors << editor;
        else if (!unsent && known)
            fold->unsentEditors.removeAll(editor);
        else
            continue;
        fold->showUnsentMark();
    }
}

void WidgetFold::setWaitingNote(const QString& mark, const QString& text)
{
    noteMark = mark;
    noteText = text;
    showUnsentMark();
}

QList<WidgetFold*> WidgetFold::around(const QWidget* w)
{
    QList<WidgetFold*> folds;
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* fold = qobject_cast<WidgetFold*>(p))
            folds << fold;
    return folds;
}

bool WidgetFold::holdsUnsent() const
{
    for (const QPointer<QWidget>& e : unsentEditors)
        if (e)
            return true;
    return false;
}

void WidgetFold::showUnsentMark()
{
    unsentEditors.removeAll(QPointer<QWidget>());
    // What was typed and never sent comes first: its note speaks of it too.
    const bool unsent = holdsUnsent();
    unsentLabel->setText(unsent ? QCoreApplication::translate("WidgetFold", "Value not sent") : noteMark);
    unsentLabel->setVisible(folded && (unsent || !noteMark.isEmpty()));
    nameButtons();
}
