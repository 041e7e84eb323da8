/*
 * Sampling sums the monitor's running totals over its streams and files their growth in the
 * tracker, from which the periodic line takes its windowed rate. New losses reach that line only
 * after a sample, while the per-stream lines come straight from the monitor.
 */
#include "clientrun/rtp_loss.h"

#include <cstdint>

#include "clilog/clilog.h"

namespace tavix::clientrun {

namespace {

struct LossSums {
  uint64_t total = 0;
  uint64_t lost = 0;
};

LossSums sumLoss(const rtpmon::Monitor& monitor) {
  LossSums s;
  for (const auto& [ssrc, st] : monitor.GetStats()) {
    s.total += st.TotalPackets;
    s.lost += st.LostPackets;
  }
  return s;
}

}  // namespace

RTPLoss::RTPLoss() : monitor_("client"), tracker_(kLossTrackerBuckets) {}

void RTPLoss::statsLoop(const base::Context& ctx, std::chrono::nanoseconds interval) const {
  while (ctx.SleepFor(interval)) logStats();
}

void RTPLoss::logStats() const {
  const auto rate = tracker_.WindowRate(lossWindowSeconds);
  clilog::Printf("[RTP] server->client loss (last {}s): lost={} ({:.2f}%/win)", lossWindowSeconds,
                 rate.Lost, rate.Percent);
  monitor_.LogStats();
}

void RTPLoss::samplerLoop(const base::Context& ctx, std::chrono::nanoseconds interval) {
  // Starts from the current totals because the monitor outlives sessions; starting from zero would
  // record earlier sessions' packets again.
  LossSums prev = sumLoss(monitor_);
  while (ctx.SleepFor(interval)) {
    const LossSums cur = sumLoss(monitor_);
    const auto unixSec = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // A count that went down (a stream restarted, or late arrivals undid losses) adds nothing.
    tracker_.Record(unixSec, lossbucket::MonotonicDelta(cur.total, prev.total),
                    lossbucket::MonotonicDelta(cur.lost, prev.lost));
    // Moves on even after a drop: lost counts 5, 3, 4 record 0, then 1.
    prev = cur;
  }
}

}  // namespace tavix::clientrun
