// The NACK emitter of one forward tunnel: asks the proxy again for lost packets with RTCP
// generic NACKs, sent back through the same tunnel with the session id as sender SSRC.
#include "clientrun/client.h"
#include "clilog/clilog.h"

namespace tavix::clientrun {

std::shared_ptr<rtpnack::Emitter> Client::startNackEmitter(const base::Context& ctx,
                                                           rtpnack::Emitter::SendFn send,
                                                           const std::string& direction) {
  if (!enableNack_) return nullptr;
  rtpnack::EmitterOptions opts;
  // Every other option keeps the emitter's defaults; a non-positive window means its default.
  opts.AggWindow = std::chrono::duration_cast<base::Duration>(nackReorderWindow_);
  auto emitter = std::make_shared<rtpnack::Emitter>(session_.sessionID(), 0, std::move(send), opts);
  {
    base::MutexLock lock(rtp_.nackEmittersMu);
    rtp_.nackEmitters.push_back(emitter);
  }
  session_.go([ctx, emitter](const base::Context&) { emitter->Run(ctx); });
  session_.go([this, ctx, emitter, direction](const base::Context&) {
    while (ctx.SleepFor(timings_.rtpStatsInterval)) {
      const auto st = emitter->Stats();
      clilog::Printf(
          "[RTP] NACK {}: emitted={} seqs={} sup_burst={} sup_rate={} sup_dedup={} "
          "cancelled_reorder={}",
          direction, st.NacksEmitted, st.SeqsRequested, st.SuppressedByBurst,
          st.SuppressedByRateCap, st.SuppressedByDedup, st.CancelledByReorder);
    }
  });
  clilog::Printf("[RTP] NACK emitter enabled on {}", direction);
  return emitter;
}

}  // namespace tavix::clientrun
