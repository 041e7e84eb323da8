// Periods and back-offs of the RTSP tunnel to the drone, in one record of Timings.
//
// The defaults are the documented values; tests shrink them. Read-only once a Proxy is built.
#pragma once

#include <array>
#include <chrono>

namespace tavix::proxyrun {

struct RTSPTunnelTimings {
  // Redial delay after n failed drone dials: base * 2^(n-1), at most retryMax.
  std::chrono::nanoseconds tcpMuxRetryBase = std::chrono::seconds(1);
  std::chrono::nanoseconds tcpMuxRetryMax = std::chrono::seconds(60);
  // Waits before the replays of a request the drone answered with a retryable status.
  std::array<std::chrono::nanoseconds, 5> rtspRetryDelays = {
      std::chrono::milliseconds(500), std::chrono::seconds(1), std::chrono::seconds(2),
      std::chrono::seconds(4), std::chrono::seconds(8)};
  // A drone connection that carried no data and ended sooner than this counts as a failed dial,
  // so a drone that accepts and closes at once is redialled with the back-off, not in a loop.
  std::chrono::nanoseconds productiveConnection = std::chrono::seconds(1);
  // Connect time-out of the relay and drone dials (the system's own is minutes long).
  std::chrono::nanoseconds dialTimeout = std::chrono::seconds(10);
  // A write to a peer that stops reading fails after this long.
  std::chrono::nanoseconds writeTimeout = std::chrono::seconds(10);
};

}  // namespace tavix::proxyrun
