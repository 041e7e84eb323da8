// nackPacer: paces the retransmissions one RTP tunnel sends on the relay's NACKs.
//
// Requested (SSRC, sequence number) pairs wait in a bounded queue and are released one by one to
// the tunnel's resend function by a token bucket counted in thousandths of a packet. During the
// first BootstrapDur after creation the budget is BootstrapPPS; afterwards it is BudgetFrac of
// the measured rate of original packets (at least 1 per second), so resends never take more
// than a set share of the uplink the video itself uses. A queued request is never discarded by
// the budget; only a full queue refuses requests (counted).
//
// Threads: Enqueue on the session's read task, ObserveOriginal on the tunnel's reader, Run (the
// only consumer of the queue and the only writer of the rate fields and the bucket) on its own
// task, Stats on the status task. `mu_` guards the bucket and is never held while waiting or
// sending; everything else is atomic. Nothing fails.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/mutex.h"

namespace tavix::proxyrun {

struct pacerOptions {
  double BudgetFrac = 0.2;  // share of the measured original rate allowed for resends
  int BootstrapPPS = 60;    // budget while bootstrapping, and the size of the first bucket
  std::chrono::nanoseconds BootstrapDur = std::chrono::seconds(5);
  double BucketCapSec = 1.0;  // bucket capacity in seconds of budget
  int QueueCap = 1024;        // 0 or less counts as 1
  std::chrono::nanoseconds MeasureWindow = std::chrono::seconds(5);  // rate average's constant

  // Periods of the drop log line and of the rate sample, and the clock the budget is computed
  // with (steady_clock::now when empty); tests change them.
  std::chrono::nanoseconds DropLogInterval = std::chrono::seconds(1);
  std::chrono::nanoseconds MeasureInterval = std::chrono::milliseconds(500);
  std::function<base::Clock::time_point()> Now;
};

pacerOptions defaultPacerOptions();

struct pacedSeq {
  uint32_t ssrc = 0;
  uint16_t seq = 0;
};

struct pacerStats {
  int BudgetPPS = 0;
  uint64_t NominalPPS = 0;
  uint64_t Enqueued = 0;
  uint64_t Dropped = 0;
  uint64_t Released = 0;
  uint64_t Originals = 0;
};

class nackPacer {
 public:
  explicit nackPacer(pacerOptions opts);
  nackPacer(const nackPacer&) = delete;
  nackPacer& operator=(const nackPacer&) = delete;

  // One original packet sent (not a flushed pre-ready one, not a resend).
  void ObserveOriginal() { originalCount_.fetch_add(1); }
  // Offers one request without waiting; false (and counted) when the queue is full.
  bool Enqueue(uint32_t ssrc, uint16_t seq);
  // Releases queued requests to `send` within the budget until `ctx` ends; requests still queued
  // then are abandoned. A second Run shares the queue and the bucket.
  void Run(const base::Context& ctx, const std::function<void(uint32_t, uint16_t)>& send);

  int budgetPPS() const;
  pacerStats Stats() const;

 private:
  friend class NackPacerTestPeer;

  // The pieces of Run: one rate sample; one token, waiting for it (false when `ctx` ended
  // first); one token if the bucket holds it now (else the milli-tokens still missing in
  // `need`); the bucket filled at the bootstrap rate.
  void updateMeasuredPPS();
  bool consumeOneToken(const base::Context& ctx);
  bool tryTakeToken(int64_t* need);
  void fillBucket();

  base::Clock::time_point now() const { return opts_.Now ? opts_.Now() : base::Clock::now(); }
  int64_t nowNs() const { return now().time_since_epoch().count(); }

  const pacerOptions opts_;
  std::atomic<uint64_t> originalCount_{0};
  std::atomic<int64_t> lastSampleTime_{0};  // clock ns of the last rate sample; 0 = none yet
  std::atomic<uint64_t> lastSampleCount_{0};
  std::atomic<uint64_t> measuredPPS_{0};
  const base::Clock::time_point startedAt_;

  base::Mutex mu_;
  int64_t tokens_ TAVIX_GUARDED_BY(mu_) = 0;  // milli-tokens; 1000 pay for one resend
  base::Clock::time_point lastTk_ TAVIX_GUARDED_BY(mu_);

  base::BoundedQueue<pacedSeq> queue_;
  std::atomic<uint64_t> enqueued_{0}, dropped_{0}, released_{0};
};

}  // namespace tavix::proxyrun
