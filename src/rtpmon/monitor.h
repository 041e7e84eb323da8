// Monitor follows the sequence numbers of every RTP stream (by SSRC) that passes an endpoint.
//
// It counts packets, losses and late arrivals, reports each gap as soon as it shows (the client
// turns gaps into NACK requests) and writes one statistics line per stream on request. A missing
// number that arrives within TrackingWindow of its gap becomes a late arrival instead of a loss.
// A forward jump of 1000 or more restarts the stream's counts (the sender restarted).
//
// Missing numbers are remembered in maps whose nodes come from a pool the monitor owns, and expire
// from a queue kept in arrival order, so a gap costs no heap allocation once the pool has grown to
// the usual number of pending losses, and expiring costs nothing while no number is due.
//
// Threads: Track from the forwarding task(s) under the write lock; the sums, GetStats and
// LogStats from any task under the read lock. Nothing fails: packets that are not RTP version 2
// are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory_resource>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "base/context.h"
#include "base/mutex.h"

namespace tavix::rtpmon {

using namespace std::chrono_literals;

inline constexpr base::Duration DefaultTrackingWindow = 500ms;
// A forward jump this large or larger restarts a stream's counts.
inline constexpr int gapResetThreshold = 1000;

struct Options {
  // Non-positive: DefaultTrackingWindow.
  base::Duration TrackingWindow{0};
  // Time source; steady_clock::now when empty. Tests move it by hand.
  std::function<base::Clock::time_point()> Now;
};

struct StreamStats {
  uint32_t SSRC = 0;
  // Highest number seen, in modulo-65536 order.
  uint16_t LastSeq = 0;
  bool Initialized = false;
  uint64_t TotalPackets = 0;
  uint64_t LostPackets = 0;
  uint64_t LateArrivals = 0;
};

struct GapEvent {
  uint32_t SSRC = 0;
  uint16_t Expected = 0;  // first missing number
  uint16_t Got = 0;       // the number that revealed the gap
  int Lost = 0;           // how many numbers are missing

  bool operator==(const GapEvent&) const = default;
};

class Monitor {
 public:
  explicit Monitor(std::string name, Options opts = {});
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Accounts one received packet; returns the gap it revealed, if any.
  std::optional<GapEvent> Track(std::span<const uint8_t> packet);

  uint64_t GapsDetected() const;
  uint64_t TotalPackets() const;  // summed over all streams
  uint64_t LateArrivals() const;  // summed over all streams
  std::map<uint32_t, StreamStats> GetStats() const;

  // One line per stream with at least one packet:
  // "[RTP] <name> SSRC=%08x: total=%d lost=%d late=%d (%.2f%%)".
  void LogStats() const;

 private:
  struct Stream {
    explicit Stream(std::pmr::memory_resource* mem) : pendingLost(mem), expiry(mem) {}
    StreamStats stats;
    std::pmr::unordered_map<uint16_t, base::Clock::time_point> pendingLost;
    // Every number as it was added to pendingLost, oldest first; an entry whose number has since
    // left pendingLost (or was added again later) is skipped when it expires.
    std::pmr::deque<std::pair<uint16_t, base::Clock::time_point>> expiry;
    // Set when the clock went back while numbers were pending: expiry is then out of time order,
    // so pendingLost is scanned whole until it has emptied.
    bool expiryUnordered = false;
  };
  void addPending(Stream& s, uint16_t seq, base::Clock::time_point now) const TAVIX_REQUIRES(mu_);
  void dropOldPending(Stream& s, base::Clock::time_point now) const TAVIX_REQUIRES(mu_);

  const std::string name_;
  const base::Duration trackingWindow_;
  const std::function<base::Clock::time_point()> now_;

  mutable base::SharedMutex mu_;
  // Declared before streams_ so that it outlives the maps drawing on it. Used under the write lock.
  std::pmr::unsynchronized_pool_resource pool_;
  std::unordered_map<uint32_t, Stream> streams_ TAVIX_GUARDED_BY(mu_);
  uint64_t gapsDetected_ TAVIX_GUARDED_BY(mu_) = 0;
};

}  // namespace tavix::rtpmon
