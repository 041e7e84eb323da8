// Periods, windows and limits of the sensor forwarder, in one place.
//
// The defaults are the documented values; tests shrink them. Copied into a forwarder when it is
// made; nothing writes them afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavix::sensoroutbox {

using namespace std::chrono_literals;

struct Timings {
  // After an ACK, rows forwarded this recently are sent again with the never-forwarded ones: a
  // session that died silently may have swallowed them.
  std::chrono::nanoseconds replayWindow = 120s;
  // Rows a replay reads at a time, so a large backlog never sits in memory at once.
  size_t replayPageRows = 500;
  // Prune period (the first prune one period after the start), the age after which forwarded
  // rows go, and the row cap of the file.
  std::chrono::nanoseconds pruneInterval = 1h;
  std::chrono::nanoseconds outboxMaxAge = 7 * 24h;
  int64_t outboxMaxRows = 1'000'000;
  // USB feed: pause after a link to the gateway ended, and between scans that found none.
  std::chrono::nanoseconds gatewayLinkPause = 1500ms;
  std::chrono::nanoseconds gatewayScanPause = 2s;
};

}  // namespace tavix::sensoroutbox
