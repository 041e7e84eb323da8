// RTPLoss: the loss the client sees on its video: the loss monitor ("client") that every forward
// tunnel's packets pass through, the tracker that keeps its counts as one-second buckets, and the
// two loops that report them (the 30 s loss line and the 1 s sampler).
//
// Start hands one to every Client it builds, so the loss figures and the 30 s loss line span
// reconnects; it outlives every client of the run. The desktop keeps one for the life of the
// process (Config::Loss), so its figures also run on across runs. Each session runs the two loops
// on its own tasks (they end with the session); the forward paths call monitor().Track from the
// session's read task; the status task reads the monitor. Every member may be called from any
// thread. Nothing here fails.
#pragma once

#include <chrono>
#include <cstddef>

#include "base/context.h"
#include "lossbucket/tracker.h"
#include "rtpmon/monitor.h"

namespace tavix::clientrun {

// The span of the periodic loss line, in seconds.
inline constexpr int lossWindowSeconds = 30;
// One-second buckets the tracker keeps.
inline constexpr size_t kLossTrackerBuckets = 300;

class RTPLoss {
 public:
  RTPLoss();
  RTPLoss(const RTPLoss&) = delete;
  RTPLoss& operator=(const RTPLoss&) = delete;

  rtpmon::Monitor& monitor() { return monitor_; }
  const rtpmon::Monitor& monitor() const { return monitor_; }
  const lossbucket::Tracker& tracker() const { return tracker_; }

  // The loss line over the last lossWindowSeconds and the monitor's per-stream lines, every
  // `interval` until `ctx` ends.
  void statsLoop(const base::Context& ctx, std::chrono::nanoseconds interval) const;
  // Turns the monitor's running counts into the tracker's buckets, every `interval` until `ctx`
  // ends.
  void samplerLoop(const base::Context& ctx, std::chrono::nanoseconds interval);

 private:
  void logStats() const;

  rtpmon::Monitor monitor_;
  lossbucket::Tracker tracker_;
};

}  // namespace tavix::clientrun
