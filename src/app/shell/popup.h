// The window's one pop-up (the organisation menu, the deployment menu): content shown over the
// window under the control that opened it, above a transparent layer that hides it when the user
// clicks anywhere else or presses Escape. Drawn inside the window, so its rounded corners show
// the window behind them as every other card's do. Kept in the ui record's activePopup so that a
// choice can hide it. GUI thread only.
//
// From the keyboard it is a menu: it takes the focus when it opens (marked only when opened from
// the keyboard) on its current choice, the row the content marked with markFirstFocus (host.h),
// else on its first control; Down and Up (and Tab and Shift+Tab) go round its controls
// only, Enter or Space chooses, Escape closes it, and when it closes the focus goes back to the
// control that had it before (when that still exists).
#pragma once

#include <QWidget>

#include "app/ui.h"

namespace tavix::app {

// Hides the current pop-up and shows `content` (a list of choices) under `anchor`, the control
// that opened it, as wide as the anchor (at least `minWidth` kit units, for a menu whose rows need
// more room than a small anchor has) and inside both the window and the screen: below the anchor
// when it fits there, else above it when more room is there, scrolling when it is taller than the
// room it gets. It covers what it covers whole or sits clear of it: a text or control beside the
// anchor that its edge would cut through (a link right under the anchor) moves it past that.
void showPopupUnder(ui& u, QWidget* content, const QWidget* anchor, double minWidth = 0);

// A menu's frame in the kit's style: `rows` on the raised surface inside a rounded outline, kept
// clear of its corners so the outline shows whole; the rows' focus marks are drawn inside them.
QWidget* menuFrame(QWidget* rows);

// Hides and drops the current pop-up; nothing when none is shown.
void hidePopup(ui& u);

}  // namespace tavix::app
