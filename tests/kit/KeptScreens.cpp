// Linked into every sanitized test that uses Qt's GUI module (see
// bms_keep_test_screens in cmake/BmsTargets.cmake).
//
// Qt's offscreen platform never frees its screen. Suppressing that leak by
// its module still makes the leak check start a symbolizer at every test's
// exit, a third of a second of processor time each; the screen is instead
// marked as kept on purpose once the application has made it, so the check
// finds nothing to report. Any other leak is reported as before.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <sanitizer/lsan_interface.h>

namespace {

void keepScreens()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->handle())
            __lsan_ignore_object(screen->handle());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(keepScreens)
