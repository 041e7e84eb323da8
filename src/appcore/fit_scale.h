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

// Sets the environment variable `var` to fit() when it is unset or empty; a value the user set is
// left alone. Must run before the GUI toolkit starts (it reads the variable once) and before any
// other thread exists (the environment is not thread-safe). Returns the value in force.
std::string applyScaleVar(const char* var, const std::function<std::string()>& fit);

}  // namespace tavix::appcore
