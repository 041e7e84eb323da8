// The size of the main display, asked of the window system directly because the answer is needed
// before the GUI toolkit starts (it decides the toolkit's scale).
#pragma once

#include "appcore/fit_scale.h"

namespace tavix::app {

// macOS: the main display's bounds (CoreGraphics), truncated to integers. Elsewhere: the X
// server's default screen (the root window) when $DISPLAY reaches one; with several monitors
// that is the desktop they span together. ok is false, and both 0, unless both are positive or
// when no display answers. Any thread; blocks for at most one connection attempt.
appcore::screenPx primaryScreenPx();

// The scale text for the main display: appcore::fitScaleFor(primaryScreenPx()).
std::string fitScale();

}  // namespace tavix::app
