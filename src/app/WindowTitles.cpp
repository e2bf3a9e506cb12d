/*
 * Installs an application-wide event filter that gives each untitled dialog window the program's
 * name as it is shown; the filter's QObject parent is owner.
 */
#include "WindowTitles.h"

#include "StartupRules.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>

namespace {

class UntitledWindows : public QObject
{
public:
    explicit UntitledWindows(QObject* owner) : QObject(owner) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Show is rare: the type is looked at before anything else.
        if (event->type() != QEvent::Show)
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        // Non-dialogs cast to null, and embedded dialogs are not windows; a title already set is
        // kept.
        if (dialog && dialog->isWindow() && dialog->windowTitle().isEmpty())
            dialog->setWindowTitle(QLatin1String(kApplicationName));
        // Returning false lets every event, Show included, reach its widget.
        return false;
    }
};

} // namespace

void titleUntitledWindows(QObject* owner)
{
    if (qApp)
        qApp->installEventFilter(new UntitledWindows(owner));
}
