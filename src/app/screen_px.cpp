#include "app/screen_px.h"

#include <stdlib.h>

#if defined(__APPLE__)
#include <CoreGraphics/CoreGraphics.h>
#else
#include <xcb/xcb.h>
#endif

namespace tavix::app {
namespace {

appcore::screenPx checked(int w, int h) {
  if (w <= 0 || h <= 0) return {};
  return {w, h, true};
}

}  // namespace

appcore::screenPx primaryScreenPx() {
#if defined(__APPLE__)
  const CGRect bounds = CGDisplayBounds(CGMainDisplayID());
  return checked(static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height));
#else
  const char* display = ::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return {};
  int screenNum = 0;
  xcb_connection_t* conn = xcb_connect(display, &screenNum);
  appcore::screenPx px;
  if (xcb_connection_has_error(conn) == 0) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; it.rem > 0 && i < screenNum; ++i) xcb_screen_next(&it);
    if (it.rem > 0) px = checked(it.data->width_in_pixels, it.data->height_in_pixels);
  }
  xcb_disconnect(conn);
  return px;
#endif
}

std::string fitScale() { return appcore::fitScaleFor(primaryScreenPx()); }

}  // namespace tavix::app
