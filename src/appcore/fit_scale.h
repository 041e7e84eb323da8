// The interface scale that makes the signed-in window (designed at 1398 x 812 units) fit the
// main display, as the text the GUI toolkit's scale variable takes. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tavix::appcore {

// The main display's size in whole units; ok is false (and both 0) unless both are positive.
struct screenPx {
  int w = 0;
  int h = 0;
  bool ok = false;
};

// "1" for a display at least as large as the design (never scaled up) or a size that is not
// positive; otherwise min(w / 1398, h / 812) x 0.96, at least 0.5, with three decimals ("0.879").
std::string computeFitScale(int64_t screenW, int64_t screenH);

// computeFitScale of a valid size, "1" when the display size is unknown.
std::string fitScaleFor(const screenPx& px);

// The scale in force and how it is shared: the toolkit paints whole only at a device pixel ratio
// of 1 or more, so the part of a scale under 1 is the widget kit's to apply to its own sizes.
struct displayScale {
  double scale = 1;  // the whole scale: the user's value, else the fitted one
  double kit = 1;    // the widget kit's share, min(scale, 1); the toolkit takes scale / kit
};

// Decides the scale from the toolkit's scale variable `var`: a value the user set wins, and
// fit() (the fitted scale text) is asked only when the variable is unset or empty. The variable
// is left holding the toolkit's share: the fitted value when it is 1 or more, "1" for any scale
// under 1 (the kit's share then), and a user's value of 1 or more untouched. A value that is not
// a positive number is left to the toolkit and counts as 1 here. What a call writes is no user's
// choice: a later call in the same process that finds it still there decides as the first did
// (fitting again, or taking the user's value it replaced), so every start fits its own screen.
// Must run before the GUI toolkit starts (it reads the variable once) and before any other
// thread exists (the environment is not thread-safe).
displayScale applyScaleVar(const char* var, const std::function<std::string()>& fit);

}  // namespace tavix::appcore
