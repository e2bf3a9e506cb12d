/*
 * Gives a window a filter, owned by the window and so deleted with it, that closes the window when
 * an unmodified Escape press reaches the window itself.
 */
#include "WindowKeys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace {

class EscapeCloses : public QObject
{
public:
    explicit EscapeCloses(QWidget* window) : QObject(window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_ || event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift+Escape or Ctrl+Escape passes on untouched; returning true stops the press at the
        // window.
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
            return false;
        window_->close();
        return true;
    }

private:
    QWidget* window_;
};

} // namespace

void closeWithEscape(QWidget* window)
{
    if (window)
        window->installEventFilter(new EscapeCloses(window));
}
