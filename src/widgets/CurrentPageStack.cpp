#include "CurrentPageStack.h"

#include <QAbstractItemView>
#include <QEvent>

#include <algorithm>

CurrentPageStack::CurrentPageStack(QWidget* parent)
    : QStackedWidget(parent)
{
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
}

QSize CurrentPageStack::sizeHint() const
{
    const QWidget* page = currentWidget();
    return page ? page->sizeHint().expandedTo(page->minimumSize()) : QStackedWidget::sizeHint();
}

namespace {

// The most height the lists shown in a page ask for beyond their least.
int listRoom(const QWidget* widget)
{
    int room = 0;
    for (const QObject* child : widget->children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        if (!w || w->isHidden() || w->isWindow())
            continue;
        if (const auto* list = qobject_cast<const QAbstractItemView*>(w))
            room = std::max(room, list->sizeHint().height() - list->minimumSizeHint().height());
        else
            room = std::max(room, listRoom(w));
    }
    return room;
}

} // namespace

// Pages are laid out for the room they ask for; some would let themselves be
// squeezed far below it (their editors then overlap): scroll instead. Lists
// scroll their own rows, so a page may give up the rows they ask for.
QSize CurrentPageStack::minimumSizeHint() const
{
    QSize least = sizeHint();
    if (const QWidget* page = currentWidget())
        least.setHeight(std::max(page->minimumSizeHint().height(), least.height() - listRoom(page)));
    return least;
}

bool CurrentPageStack::event(QEvent* event)
{
    const bool done = QStackedWidget::event(event);
    // The stack's layout speaks up only when its largest page changes: the
    // shown page's own changes (a tab chosen, rows shown) are told here.
    if (event->type() == QEvent::LayoutRequest && sizeHint() != m_toldHint) {
        m_toldHint = sizeHint();
        updateGeometry();
    }
    return done;
}
