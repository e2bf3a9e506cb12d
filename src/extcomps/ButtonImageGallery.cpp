/*
 * Makes pictures act as buttons. A ClickableLabel turns a mouse press and release, or Space,
 * Return or Enter, into its pressed, released and clicked signals, and a screen reader sees it as
 * a button whose press action calls click. ButtonImageGallery::createItem builds each picture as
 * such a label with a fixed width, a faint opacity effect and the gallery as its event filter,
 * then ties clicked to the given action. The filter brightens a label while the pointer is over it
 * and dims it again when the pointer leaves.
 */
#include "ButtonImageGallery.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPixmap>

#include <algorithm>

namespace {

// A picture that opens a page is a button to a screen reader, which can
// press it.
class AccessibleClickableLabel : public QAccessibleWidget
{
public:
    explicit AccessibleClickableLabel(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << pressAction(); }
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            static_cast<ClickableLabel*>(widget())->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* accessibleClickableLabel(const QString& className, QObject* object)
{
    // Only ClickableLabel widgets get this interface; for any other class the null answer leaves
    // the choice to other factories.
    if (className == QLatin1String("ClickableLabel") && object && object->isWidgetType())
        return new AccessibleClickableLabel(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags)
{
    // The static is set once per process, so the factory is installed at the first label built and
    // never again.
    static const bool accessible = (QAccessible::installFactory(accessibleClickableLabel), true);
    Q_UNUSED(accessible)
    setFocusPolicy(Qt::StrongFocus);
}

ClickableLabel::~ClickableLabel() = default;

void ClickableLabel::mousePressEvent(QMouseEvent*)
{
    emit pressed();
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent*)
{
    // A release always ends in click, so released comes before clicked, as for the keys.
    click();
}

void ClickableLabel::click()
{
    emit released();
    emit clicked();
}

void ClickableLabel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Repeats of a held key are skipped, so holding it clicks only once.
        if (!event->isAutoRepeat()) {
            event->accept();
            emit pressed();
            click();
        }
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void ButtonImageGallery::createItem(const QString& picture, const QString& caption,
                                    const std::function<void()>& action)
{
    auto* label = new ClickableLabel(caption);
    label->setPixmap(QPixmap(picture));
    label->setAccessibleName(caption);
    label->setScaledContents(true);
    label->setFixedWidth(kItemWidth);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The item with the keyboard focus is framed as well as brightened.
    label->setStyleSheet(QStringLiteral("QLabel { border: 1px solid lightgrey; } "
                                        "QLabel:focus { border: 2px solid #1fb5ad; }"));
    label->installEventFilter(this);
    auto* effect = new QGraphicsOpacityEffect(label);
    effect->setOpacity(kRestingOpacity);
    label->setGraphicsEffect(effect);
    // Without an action the label still emits clicked, but the gallery ties nothing to it.
    if (action)
        connect(label, &ClickableLabel::clicked, this, action);
    if (std::find(items.begin(), items.end(), label) == items.end())
        items.push_back(label);
}

bool ButtonImageGallery::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Enter && event->type() != QEvent::Leave)
        return false;
    auto* label = qobject_cast<ClickableLabel*>(watched);
    if (!label)
        return false;
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect()))
        effect->setOpacity(event->type() == QEvent::Enter ? 1.0 : kRestingOpacity);
    // Always false: the label still receives every event, the filter only changes its opacity.
    return false;
}
