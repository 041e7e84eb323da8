// The video path's session-wide tasks: the 30 s loss line with the per-stream lines, and the
// sampler that turns the monitor's running counts into per-second loss buckets.
#include <chrono>

#include "clientrun/client.h"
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

void Client::startRTPSessionTasks() {
  session_.go([this](const base::Context& ctx) { rtpStatsLoop(ctx); });
  session_.go([this](const base::Context& ctx) { lossSamplerLoop(ctx); });
}

void Client::rtpStatsLoop(const base::Context& ctx) {
  while (ctx.SleepFor(timings_.rtpStatsInterval)) logRtpStats();
}

void Client::logRtpStats() const {
  const auto rate = lossTracker().WindowRate(lossWindowSeconds);
  clilog::Printf("[RTP] server->client loss (last {}s): lost={} ({:.2f}%/win)", lossWindowSeconds,
                 rate.Lost, rate.Percent);
  lossMonitor().LogStats();
}

void Client::lossSamplerLoop(const base::Context& ctx) {
  const rtpmon::Monitor& monitor = lossMonitor();
  lossbucket::Tracker& tracker = lossTracker();
  LossSums prev = sumLoss(monitor);
  while (ctx.SleepFor(timings_.lossSampleInterval)) {
    const LossSums cur = sumLoss(monitor);
    const auto unixSec = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // A count that went down (a stream restarted, or late arrivals undid losses) adds nothing.
    tracker.Record(unixSec, lossbucket::MonotonicDelta(cur.total, prev.total),
                   lossbucket::MonotonicDelta(cur.lost, prev.lost));
    prev = cur;
  }
}

}  // namespace tavix::clientrun
