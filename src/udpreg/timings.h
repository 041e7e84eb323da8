// The periods of a tunnel registration: the fast retries until the tunnel's first inbound
// datagram, then the keepalive for the life of the tunnel. Tests shrink them.
#pragma once

#include <chrono>

#include "base/context.h"

namespace tavix::udpreg {

inline constexpr base::Duration DefaultInterval = std::chrono::seconds(1);
inline constexpr int DefaultMaxRetries = 30;
inline constexpr base::Duration DefaultKeepaliveInterval = std::chrono::seconds(15);

struct Timings {
  base::Duration Interval = DefaultInterval;                    // fast period
  int MaxRetries = DefaultMaxRetries;                           // fast attempts
  base::Duration KeepaliveInterval = DefaultKeepaliveInterval;  // slow period
};

}  // namespace tavix::udpreg
