// The mesh link strip: Sensors (LoRa) — Gateway (USB) — Cloud (Sync), each station and segment
// lit, waiting or dark by the gateway state, the sensors heard and the cloud flag, with a caption
// saying the same in words. Colours are palette names. Pure functions, any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "appcore/mesh_conn_state.h"

namespace tavix::appcore {

struct meshLinkClasses {
  std::array<std::string, 3> stations;  // "off", "idle", "here", "active"
  std::array<std::string, 2> segments;  // "down", "wait", "ok"
  bool operator==(const meshLinkClasses&) const = default;
};
meshLinkClasses meshLinkClassesFor(meshConn state, int heard, bool cloud);

struct meshCaption {
  std::string text;
  std::string color;
  bool operator==(const meshCaption&) const = default;
};
meshCaption meshPathCaption(meshConn state, int heard, bool cloud);

// A station's box fill, box stroke, icon and label colours (palette names or "#rrggbb").
struct meshStationStyle {
  std::string fill, stroke, icon, label;
};
meshStationStyle meshStationStyleFor(std::string_view cls);

}  // namespace tavix::appcore
