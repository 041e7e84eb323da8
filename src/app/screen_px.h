// The size of the main display, asked of the window system directly because the answer is needed
// before the GUI toolkit starts (it decides the toolkit's scale).
#pragma once

#include <string>

#include "appcore/fit_scale.h"

namespace tavix::app {

// macOS: the main display's bounds (CoreGraphics), truncated to integers. Elsewhere: the X
// server's default screen (the root window) when $DISPLAY reaches one; with several monitors
// that is the desktop they span together. ok is false, and both 0, unless both are positive or
// when no display answers. Any thread; blocks for at most one connection attempt.
appcore::screenPx primaryScreenPx();

// The scale text for the main display: appcore::fitScaleFor(primaryScreenPx()).
std::string fitScale();

// Keeps the connection over which the screen size was read open until it is destroyed. An X
// server whose last client leaves resets itself and refuses connections meanwhile; on a bare
// server (a kiosk, a test display) the toolkit connecting just after the size was read would be
// refused. Make one before the toolkit starts and let it go once the toolkit is connected.
class screenQuery {
 public:
  screenQuery();
  ~screenQuery();
  screenQuery(const screenQuery&) = delete;
  screenQuery& operator=(const screenQuery&) = delete;

  const appcore::screenPx& px() const { return px_; }
  std::string fitScale() const { return appcore::fitScaleFor(px_); }

 private:
  void* conn_ = nullptr;  // the X connection, when one was made
  appcore::screenPx px_;
};

}  // namespace tavix::app
