/*
 * Starts an emitter for each forward tunnel when NACKs are on and reports their counters as one
 * total. start records the emitter with its tunnel's context under the lock, then gives the Link
 * two tasks tied to that context: the emitter's run loop and its periodic counters line. status
 * adds the listed emitters to the sums carried over from dropped ones.
 */
#include "clientrun/nack_emitters.h"

#include "clilog/clilog.h"
#include "relaysession/peer_log_limiter.h"

namespace tavix::clientrun {

NACKEmitters::NACKEmitters(relaysession::Link& link, bool enabled,
                           std::chrono::nanoseconds reorderWindow,
                           std::chrono::nanoseconds statsInterval,
                           const relaysession::SessionTimings& timings)
    : link_(link),
      enabled_(enabled),
      reorderWindow_(reorderWindow),
      statsInterval_(statsInterval),
      enabledLog_(relaysession::PeerLogLimiter("RTP NACK emitter enabled", timings)) {}

std::shared_ptr<rtpnack::Emitter> NACKEmitters::start(const base::Context& ctx,
                                                      rtpnack::Emitter::SendFn send,
                                                      const std::string& direction) {
  if (!enabled_) return nullptr;
  rtpnack::EmitterOptions opts;
  // Every other option keeps the emitter's defaults; a non-positive window means its default.
  opts.AggWindow = std::chrono::duration_cast<base::Duration>(reorderWindow_);
  auto emitter = std::make_shared<rtpnack::Emitter>(link_.sessionID(), 0, std::move(send), opts);
  {
    base::MutexLock lock(mu_);
    // Adding to the sums and dropping the record happen under one lock, so status counts an ended
    // emitter once: 5 NACKs folded here plus 3 from a live emitter give 8. Queue depth is not
    // carried over, being a level and not a running count.
    std::erase_if(emitters_, [this](const running& r) TAVIX_REQUIRES(mu_) {
      if (!r.ctx.Done()) return false;
      const auto st = r.emitter->Stats();
      ended_.NackEmittedCount += st.NacksEmitted;
      ended_.NackSeqsRequestedCount += st.SeqsRequested;
      ended_.NackDedupHitsCount += st.SuppressedByDedup;
      return true;
    });
    emitters_.push_back({ctx, emitter});
  }
  link_.go([ctx, emitter](const base::Context&) { emitter->Run(ctx); });
  // The tasks share ownership of the emitter, so dropping its record in a later start cannot
  // destroy it under them.
  link_.go([ctx, emitter, direction, every = statsInterval_](const base::Context&) {
    while (ctx.SleepFor(every)) {
      const auto st = emitter->Stats();
      clilog::Printf(
          "[RTP] NACK {}: emitted={} seqs={} sup_burst={} sup_rate={} sup_dedup={} "
          "cancelled_reorder={}",
          direction, st.NacksEmitted, st.SeqsRequested, st.SuppressedByBurst,
          st.SuppressedByRateCap, st.SuppressedByDedup, st.CancelledByReorder);
    }
  });
  enabledLog_.Log([&] { clilog::Printf("[RTP] NACK emitter enabled on {}", direction); });
  return emitter;
}

ClientNackStatus NACKEmitters::status() const {
  base::MutexLock lock(mu_);
  ClientNackStatus nack = ended_;
  // An ended tunnel's emitter stays listed until the next start, so its queue depth is still
  // included here.
  for (const auto& r : emitters_) {
    const auto st = r.emitter->Stats();
    nack.NackEmittedCount += st.NacksEmitted;
    nack.NackSeqsRequestedCount += st.SeqsRequested;
    nack.NackDedupHitsCount += st.SuppressedByDedup;
    nack.NackQueueDepth += static_cast<int>(st.QueueDepth);
  }
  return nack;
}

}  // namespace tavix::clientrun
