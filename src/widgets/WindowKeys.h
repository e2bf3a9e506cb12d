#pragma once

class QWidget;

// A window of its own that is not a dialog closes with Escape, as a dialog
// does. Only an Escape no control in it took (an editor of a table cell
// takes its own) closes it; closing hides a window that is not deleted on
// close.
void closeWithEscape(QWidget* window);
