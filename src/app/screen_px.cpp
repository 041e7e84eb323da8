/*
 * Reads the display size once, in the constructor, and reports an unusable answer as a result that
 * is not ok. A caller that keeps a screenQuery also keeps its X connection; primaryScreenPx and
 * the free fitScale drop theirs on return.
 */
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

screenQuery::screenQuery() {
#if defined(__APPLE__)
  const CGRect bounds = CGDisplayBounds(CGMainDisplayID());
  px_ = checked(static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height));
#else
  const char* display = ::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return;
  int screenNum = 0;
  xcb_connection_t* conn = xcb_connect(display, &screenNum);
  // Stored before the error check, so the destructor also disconnects a failed connection.
  conn_ = conn;
  if (xcb_connection_has_error(conn) != 0) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // With DISPLAY ":0.1", screenNum is 1 and the iterator advances once; rem stops it running past
  // the last screen.
  for (int i = 0; it.rem > 0 && i < screenNum; ++i) xcb_screen_next(&it);
  if (it.rem > 0) px_ = checked(it.data->width_in_pixels, it.data->height_in_pixels);
#endif
}

screenQuery::~screenQuery() {
#if !defined(__APPLE__)
  // xcb_connect always returns a connection object, failed or not, to be disconnected.
  if (conn_ != nullptr) xcb_disconnect(static_cast<xcb_connection_t*>(conn_));
#endif
}

appcore::screenPx primaryScreenPx() { return screenQuery().px(); }

std::string fitScale() { return appcore::fitScaleFor(primaryScreenPx()); }

}  // namespace tavix::app
