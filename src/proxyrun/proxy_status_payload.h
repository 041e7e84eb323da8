// The PROXY_STATUS payload from this machine's network interfaces.
//
// Pure function, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/net.h"
#include "protocol/proxy_status.h"

namespace tavix::proxyrun {

// Every interface without the loopback flag, up or not, with its flags text, MTU and CIDR
// addresses, stamped with `unixSeconds`.
protocol::ProxyStatusPayload proxyStatusPayload(const std::vector<base::net::Interface>& ifaces,
                                                int64_t unixSeconds);

}  // namespace tavix::proxyrun
