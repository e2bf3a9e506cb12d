#pragma once

// What a question or warning double does while "open": it holds its caller
// until a short timer answers, as a real box does. Timers, received lines and
// queued signals keep arriving meanwhile, so a job that runs its next step
// behind its own box shows in the test.
//
// In a widgets program the double is a small real modal dialog: it takes the
// keyboard focus while open (a focus change the window reacts to, as it
// does to a real box), and when it closes the window that was active before
// is activated again, as a window manager does, and its editor has the
// focus back. Elsewhere (no widgets, or off
// the GUI thread) a nested event loop holds the caller.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#endif

namespace testkit {

// How long a double's box stays open before it is answered.
constexpr int kBoxOpenMs = 60;

// Holds like a box until done() holds, checked while the box is open, or
// until ms have passed: a box the user leaves open while something else
// happens (the link comes back behind it).
inline void holdLikeABoxUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer open;
    open.start();
    QTimer check;
    check.setInterval(done ? 10 : ms);
#ifdef QT_WIDGETS_LIB
    if (qobject_cast<QApplication*>(QCoreApplication::instance())
        && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QPointer<QWidget> before = QApplication::activeWindow();
        QDialog box;
        box.setObjectName(QStringLiteral("testkitBox"));
        box.setWindowTitle(QStringLiteral("box"));
        auto* layout = new QVBoxLayout(&box);
        auto* ok = new QPushButton(QStringLiteral("OK"), &box);
        ok->setDefault(true);
        layout->addWidget(ok);
        box.setModal(true);
        QObject::connect(&check, &QTimer::timeout, &box, [&] {
            if ((done && done()) || open.elapsed() >= ms)
                box.accept();
        });
        check.start();
        box.exec();
        // The window manager gives the focus back to the window the box
        // covered, before the user can do anything else.
        if (before && before->isVisible()) {
            QApplication::setActiveWindow(before);
            before->activateWindow();
        }
        return;
    }
#endif
    QEventLoop loop;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if ((done && done()) || open.elapsed() >= ms)
            loop.quit();
    });
    check.start();
    loop.exec(QEventLoop::DialogExec);
}

inline void holdLikeABox(int ms = kBoxOpenMs)
{
    holdLikeABoxUntil({}, ms);
}

} // namespace testkit
