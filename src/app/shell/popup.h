// The window's one pop-up (the organisation menu, the deployment menu): content shown over the
// window at a given place, above a transparent layer that hides it when the user clicks anywhere
// else or presses Escape. Drawn inside the window, so its rounded corners show the window behind
// them as every other card's do. Kept in the ui record's activePopup so that a choice can hide
// it. GUI thread only.
#pragma once

#include <QPoint>
#include <QWidget>

#include "app/ui.h"

namespace tavix::app {

// Hides the current pop-up and shows `content` with its top-left corner at `topLeft` of the
// window's canvas.
void showPopup(ui& u, QWidget* content, QPoint topLeft);

// Hides the current pop-up and shows `content` (a list of choices) under `anchor`, the control
// that opened it, as wide as the anchor and inside both the window and the screen: below the
// anchor when it fits there, else above it when more room is there, scrolling when it is taller
// than the room it gets.
void showPopupUnder(ui& u, QWidget* content, const QWidget* anchor);

// Hides and drops the current pop-up; nothing when none is shown.
void hidePopup(ui& u);

}  // namespace tavix::app
