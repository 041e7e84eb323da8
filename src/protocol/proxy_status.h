// The PROXY_STATUS payload: the proxy's network interfaces as JSON.
//
//   {"interfaces":[{"name":..,"flags":"up|broadcast","mtu":1500,"addresses":["192.0.2.5/24"]}],
//    "timestamp":1700000000}
// Empty lists are written as null. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/envelope.h"

namespace tavix::protocol {

struct ProxyNetworkInterface {
  std::string Name;                    // "name"
  std::string Flags;                   // "flags", see InterfaceFlagsText
  int MTU = 0;                         // "mtu"
  std::vector<std::string> Addresses;  // "addresses", CIDR; null when empty
};

struct ProxyStatusPayload {
  std::vector<ProxyNetworkInterface> Interfaces;  // "interfaces"; null when empty
  int64_t Timestamp = 0;                          // "timestamp", Unix seconds
};

// The names of the set flags (base::net::InterfaceFlag bits) joined by "|" in the order up,
// broadcast, loopback, pointtopoint, multicast, running; "0" when none is set.
std::string InterfaceFlagsText(uint32_t flags);

// The compact JSON text, no trailing newline. Never fails; invalid UTF-8 is replaced.
Bytes SerializeProxyStatus(const ProxyStatusPayload& payload);

}  // namespace tavix::protocol
