// Emitter asks the proxy again for lost RTP packets, with restraint.
//
// A reported loss waits AggWindow before it is asked for (a reordered packet usually turns up in
// that time), runs of BurstSkipMin or more consecutive losses are not asked for (a burst that long
// is beyond repair in time), a number asked for is not asked for again within RequestTTL, and at
// most RateCapPerSec NACK packets leave in any one second. Finished RTCP generic NACKs are handed
// to the send function.
//
// The pending and asked-for numbers live in maps whose nodes come from a pool the emitter owns, so
// a reported loss allocates nothing once the pool has grown to the usual number of losses.
//
// Threads: OnLoss and OnArrival come from the packet-forwarding task, Run (and so Tick) from the
// emitter's own task, Stats from any task. All state is under one mutex; the send function is
// called without it held, from the task that runs Run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory_resource>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"

namespace tavix::rtpnack {

using namespace std::chrono_literals;

struct EmitterOptions {
  // How long a loss waits before it is asked for; also the tick period. Non-positive: 75 ms.
  base::Duration AggWindow{0};
  // How long an asked-for number is not asked for again. Non-positive: 200 ms.
  base::Duration RequestTTL{0};
  // Most NACK packets in any one-second window. 0: 60; negative: no cap.
  int RateCapPerSec = 0;
  // Shortest run of consecutive losses that is not asked for. 0: 6; negative: no run skipped.
  int BurstSkipMin = 0;
  // Time source for loss reports; steady_clock::now when empty. Tests move it by hand.
  std::function<base::Clock::time_point()> Now;
};

inline constexpr base::Duration DefaultAggWindow = 75ms;
inline constexpr base::Duration DefaultRequestTTL = 200ms;
inline constexpr int DefaultRateCapPerSec = 60;
inline constexpr int DefaultBurstSkipMin = 6;

struct EmitterStats {
  uint64_t NacksEmitted = 0;
  uint64_t SeqsRequested = 0;
  uint64_t SuppressedByBurst = 0;
  uint64_t SuppressedByRateCap = 0;
  uint64_t SuppressedByDedup = 0;
  uint64_t CancelledByReorder = 0;
  // Numbers pending now.
  uint64_t QueueDepth = 0;
};

class Emitter {
 public:
  using SendFn = std::function<void(std::vector<uint8_t> packet)>;

  // `senderSSRC` is written into every NACK (the client passes its session id); `mediaSSRC` may
  // be 0 until the loss reports tell it.
  Emitter(uint32_t senderSSRC, uint32_t mediaSSRC, SendFn sendFn, EmitterOptions opts = {});
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // Reports lost numbers of the stream `mediaSSRC` (0 keeps the SSRC already known).
  void OnLoss(uint32_t mediaSSRC, std::span<const uint16_t> seqs);
  // Reports that a number arrived after all (late, or rebuilt from FEC).
  void OnArrival(uint16_t seq);

  // Ticks every AggWindow until `ctx` ends.
  void Run(const base::Context& ctx);
  // One aggregation step at time `now`: asks for the losses that have waited long enough. Run
  // calls it; tests call it directly with a moved clock.
  void Tick(base::Clock::time_point now);

  EmitterStats Stats() const;

 private:
  // `ready` (sorted) without its runs of burstMin_ or more consecutive numbers, counted.
  std::vector<uint16_t> dropBursts(const std::vector<uint16_t>& ready);

  const uint32_t senderSSRC_;
  const SendFn sendFn_;
  const base::Duration aggWindow_;
  const base::Duration requestTTL_;
  const int rateCap_;
  const int burstMin_;
  const std::function<base::Clock::time_point()> now_;

  mutable base::Mutex mu_;
  uint32_t mediaSSRC_ TAVIX_GUARDED_BY(mu_);
  // Declared before the maps so that it outlives them. Used under mu_.
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::unordered_map<uint16_t, base::Clock::time_point> pending_ TAVIX_GUARDED_BY(mu_){&pool_};
  std::pmr::unordered_map<uint16_t, base::Clock::time_point> requested_ TAVIX_GUARDED_BY(mu_){
      &pool_};
  std::deque<base::Clock::time_point> rateBuf_ TAVIX_GUARDED_BY(mu_);

  std::atomic<uint64_t> nacks_{0};
  std::atomic<uint64_t> seqs_{0};
  std::atomic<uint64_t> supBurst_{0};
  std::atomic<uint64_t> supRate_{0};
  std::atomic<uint64_t> supDedup_{0};
  std::atomic<uint64_t> cancelled_{0};
};

}  // namespace tavix::rtpnack
