// The texts of the two machine roles, as the role cards, the setup screen and the relay
// configuration card show them. Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavix::appcore {

struct roleInfo {
  std::string icon;      // glyph name
  std::string title;
  std::string machine;   // where the machine sits
  std::string cfgLabel;  // caption of the role's configuration card
  std::string desc;
  std::array<std::string, 2> fieldKeys;  // client only: where to point the GCS
  std::array<std::string, 2> fieldVals;
};

// The proxy's texts for "proxy", the client's for anything else.
roleInfo roleInfoFor(std::string_view role);

}  // namespace tavix::appcore
