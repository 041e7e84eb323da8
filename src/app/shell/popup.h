// The window's one pop-up (the organisation menu, the deployment menu): content shown over the
// window at a given place, above a transparent layer that hides it when the user clicks anywhere
// else. Kept in the ui record's activePopup so that a choice can hide it. GUI thread only.
#pragma once

#include <QPoint>
#include <QWidget>

#include "app/ui.h"

namespace tavix::app {

// Hides the current pop-up and shows `content` with its top-left corner at `topLeft` of the
// window's canvas.
void showPopup(ui& u, QWidget* content, QPoint topLeft);

// Hides and drops the current pop-up; nothing when none is shown.
void hidePopup(ui& u);

}  // namespace tavix::app
