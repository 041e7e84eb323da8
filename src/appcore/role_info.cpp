#include "appcore/role_info.h"

namespace tavix::appcore {

std::string_view roleText(Role r) {
  switch (r) {
    case Role::kClient:
      return "client";
    case Role::kProxy:
      return "proxy";
    case Role::kNone:
      break;
  }
  return "";
}

Role parseRole(std::string_view text) {
  if (text == "client") return Role::kClient;
  if (text == "proxy") return Role::kProxy;
  return Role::kNone;
}

roleInfo roleInfoFor(Role role) {
  if (role == Role::kProxy) {
    return {"drone",
            "In the field",
            "On the same network as the drone",
            "Drone link",
            "The box next to the aircraft. Connects Kovra Relay to the drone's video and MAVLink "
            "link.",
            {},
            {}};
  }
  return {"monitor",
          "In the Command Center",
          "On a separate network from the drone",
          "Configuration for your GCS:",
          "This laptop, at the command center. Bridges the live feed and controls to your "
          "ground-control station (GCS).",
          {"Point your GCS MAVLink to:", "Point your GCS RTSP to:"},
          {"127.0.0.1:14551", "127.0.0.1:5554"}};
}

}  // namespace tavix::appcore
