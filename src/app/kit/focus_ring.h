// The keyboard focus mark of the kit's controls: a rounded accent outline drawn just outside the
// control, a small gap away from its edge, so it reads on the dark surfaces whatever the control
// itself looks like (filled with the accent, outlined in it, or a bare text link).
//
// The mark shows while the control holds focus that the keyboard gave it (Tab, Shift+Tab, a
// shortcut, or the program moving the focus for a keyboard user, see focus_watch.h): a keyboard
// user needs to see where they are, a pointer user sees where they clicked and gets no mark, nor
// does the control the window focuses by itself when it opens. A mark that showed when the window
// lost its activation shows again when it comes back. It is drawn on the nearest scrolling
// viewport or window around the control (so it is clipped where the control is) and follows the
// control while it moves. GUI thread only.
#pragma once

#include <QWidget>

namespace tavix::app {

// Gives `control` the mark. Nothing when control is null.
void addFocusRing(QWidget* control);

// Draws `control`'s mark just inside its edge instead of outside it, for a control that fills a
// frame of its own (a row of a menu), so the mark stays within that frame. Nothing when the
// control has no mark.
void insetFocusRing(QWidget* control);

// Whether `control`'s mark is showing.
bool focusRingShown(const QWidget* control);

}  // namespace tavix::app
