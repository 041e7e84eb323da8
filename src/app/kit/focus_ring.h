// The keyboard focus mark of the kit's controls: a rounded accent outline drawn just outside the
// control, a small gap away from its edge, so it reads on the dark surfaces whatever the control
// itself looks like (filled with the accent, outlined in it, or a bare text link).
//
// The mark shows while the control holds the focus, unless a mouse click gave it: a pointer user
// sees where they clicked, a keyboard user needs to see where they are. It is drawn on the
// nearest scrolling viewport or window around the control (so it is clipped where the control is)
// and follows the control while it moves. GUI thread only.
#pragma once

#include <QWidget>

namespace tavix::app {

// Gives `control` the mark. Nothing when control is null.
void addFocusRing(QWidget* control);

// Whether `control`'s mark is showing.
bool focusRingShown(const QWidget* control);

}  // namespace tavix::app
