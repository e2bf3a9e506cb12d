#pragma once

#include <QString>

class QWidget;

// Names for a screen reader the inputs of the form rows under root that have
// no name of their own: an editor, box or button without text in a grid
// takes its row's caption (the nearest label to its left), after the
// caption of its block where that caption stands further left (a row
// of "Activate at:" under "Cell over-voltage"); in a row of widgets, the
// nearest label before it. A name already given stays.
void nameInputsByTheirCaptions(QWidget* root);

// A label's text as a name: without markup, line breaks and a closing ":".
QString captionAsName(const QString& text);
