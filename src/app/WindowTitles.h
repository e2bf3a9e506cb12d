#pragma once

class QObject;

// A box or dialog shown with no title of its own takes the program's name:
// what the title bar shows of it anyway, and what a screen reader then
// names it by (an untitled window has no name for it). Lives as long as
// owner.
void titleUntitledWindows(QObject* owner);
