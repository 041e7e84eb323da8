// The machine's role and its texts: the word the role file holds and the log shows, and the texts
// the role cards, the setup screen and the relay configuration card show. Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavix::appcore {

enum class Role {
  kNone,    // "": no role chosen yet
  kClient,  // "client"
  kProxy,   // "proxy"
};

std::string_view roleText(Role r);
// "client" and "proxy" name their role; any other text is kNone.
Role parseRole(std::string_view text);

struct roleInfo {
  std::string icon;  // glyph name
  std::string title;
  std::string machine;   // where the machine sits
  std::string cfgLabel;  // caption of the role's configuration card
  std::string desc;
  std::array<std::string, 2> fieldKeys;  // client only: where to point the GCS
  std::array<std::string, 2> fieldVals;
};

// The proxy's texts for kProxy, the client's for either other.
roleInfo roleInfoFor(Role role);

}  // namespace tavix::appcore
