/*
 * Translates a role to its word and back through one table, and picks the fixed texts for its
 * cards.
 */
#include "appcore/role_info.h"

#include "appcore/enum_words.h"

namespace tavix::appcore {

namespace {

// Both directions read this table, so a new role needs a row here to be printed and parsed.
constexpr EnumWord<Role> kWords[] = {
    {Role::kNone, ""},
    {Role::kClient, "client"},
    {Role::kProxy, "proxy"},
};

}  // namespace

std::string_view roleText(Role r) { return wordOf(kWords, r); }

Role parseRole(std::string_view text) { return valueOf(kWords, text).value_or(Role::kNone); }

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
  // Prompts and addresses pair up by index: the MAVLink prompt with the first address, RTSP with
  // the second.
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
