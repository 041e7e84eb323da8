/*
 * Builds the JSON text from left to right in one string and copies it out as bytes at the end.
 * Commas and brackets are written by hand, so the order of the statements is the order of the
 * keys. InterfaceFlagsText makes text suited to an interface's flags, but the serializer does not
 * call it and writes Flags as the caller filled it.
 */
#include "protocol/proxy_status.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "base/net.h"
#include "protocol/json_text.h"

namespace tavix::protocol {

std::string InterfaceFlagsText(uint32_t flags) {
  using namespace base::net;
  // The order here is the order of the names in the result. A bit missing from the table is
  // dropped silently.
  static constexpr std::array<std::pair<uint32_t, std::string_view>, 6> kNames = {{
      {kFlagUp, "up"},
      {kFlagBroadcast, "broadcast"},
      {kFlagLoopback, "loopback"},
      {kFlagPointToPoint, "pointtopoint"},
      {kFlagMulticast, "multicast"},
      {kFlagRunning, "running"},
  }};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((flags & bit) == 0) continue;
    if (!out.empty()) out += '|';
    out += name;
  }
  // A mask with none but unlisted bits also gives "0".
  return out.empty() ? "0" : out;
}

Bytes SerializeProxyStatus(const ProxyStatusPayload& payload) {
  using namespace json_text;
  std::string out = "{";
  AppendKey(out, "interfaces");
  if (payload.Interfaces.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < payload.Interfaces.size(); ++i) {
      const auto& ifc = payload.Interfaces[i];
      // Writing the comma before each element except the first avoids a trailing one, which JSON
      // forbids.
      if (i > 0) out += ',';
      out += '{';
      AppendKey(out, "name");
      AppendString(out, ifc.Name);
      out += ',';
      AppendKey(out, "flags");
      AppendString(out, ifc.Flags);
      out += ',';
      AppendKey(out, "mtu");
      out += fmt::format("{}", ifc.MTU);
      out += ',';
      AppendKey(out, "addresses");
      if (ifc.Addresses.empty()) {
        out += "null";
      } else {
        out += '[';
        for (size_t j = 0; j < ifc.Addresses.size(); ++j) {
          if (j > 0) out += ',';
          AppendString(out, ifc.Addresses[j]);
        }
        out += ']';
      }
      out += '}';
    }
    out += ']';
  }
  out += ',';
  AppendKey(out, "timestamp");
  out += fmt::format("{}", payload.Timestamp);
  out += '}';
  return Bytes(out.begin(), out.end());
}

}  // namespace tavix::protocol
