/*
 * Collects lost sequence numbers and asks for them in batched NACK packets. OnLoss queues numbers
 * in pending_, OnArrival takes them out again, and Run calls Tick once per aggWindow_ to request
 * those that have waited long enough. Tick applies the burst and rate limits, encodes what is left
 * and moves it to requested_, which OnLoss consults to avoid asking again too soon. mu_ guards
 * these collections, while the counters are atomics.
 */
#include "rtpnack/emitter.h"

#include <algorithm>
#include <utility>

#include "rtpnack/generic_nack.h"

namespace tavix::rtpnack {

namespace {

base::Duration positiveOr(base::Duration d, base::Duration def) { return d > d.zero() ? d : def; }

}  // namespace

// Runs are cut on the plainly sorted list, so 65534, 65535, 0, 1 are two runs (0-1 and
// 65534-65535), not one run across the wrap.
std::vector<uint16_t> Emitter::dropBursts(const std::vector<uint16_t>& ready) {
  // Expects ascending input. With burstMin_ 3, the list 5, 6, 7, 10 loses 5 to 7, adding 3 to
  // supBurst_, and keeps 10. The loop runs one step past the end to close the last run.
  std::vector<uint16_t> kept;
  kept.reserve(ready.size());
  size_t begin = 0;
  for (size_t i = 1; i <= ready.size(); ++i) {
    if (i < ready.size() && ready[i] == static_cast<uint16_t>(ready[i - 1] + 1)) continue;
    const size_t len = i - begin;
    if (len >= static_cast<size_t>(burstMin_)) {
      supBurst_.fetch_add(len, std::memory_order_relaxed);
    } else {
      kept.insert(kept.end(), ready.begin() + static_cast<std::ptrdiff_t>(begin),
                  ready.begin() + static_cast<std::ptrdiff_t>(i));
    }
    begin = i;
  }
  return kept;
}

// Zero selects the default for the rate cap and the burst length rather than switching them off;
// Tick skips either check when the stored value is not above zero.
Emitter::Emitter(uint32_t senderSSRC, uint32_t mediaSSRC, SendFn sendFn, EmitterOptions opts)
    : senderSSRC_(senderSSRC),
      sendFn_(std::move(sendFn)),
      aggWindow_(positiveOr(opts.AggWindow, DefaultAggWindow)),
      requestTTL_(positiveOr(opts.RequestTTL, DefaultRequestTTL)),
      rateCap_(opts.RateCapPerSec == 0 ? DefaultRateCapPerSec : opts.RateCapPerSec),
      burstMin_(opts.BurstSkipMin == 0 ? DefaultBurstSkipMin : opts.BurstSkipMin),
      now_(opts.Now ? std::move(opts.Now) : [] { return base::Clock::now(); }),
      mediaSSRC_(mediaSSRC) {}

void Emitter::OnLoss(uint32_t mediaSSRC, std::span<const uint16_t> seqs) {
  if (seqs.empty()) return;
  const auto now = now_();
  base::MutexLock lock(mu_);
  // A zero SSRC leaves the known one in place; until one is known, Tick sends nothing and the
  // numbers stay queued.
  if (mediaSSRC != 0) mediaSSRC_ = mediaSSRC;
  for (uint16_t s : seqs) {
    // The first report's time stands, so repeated reports cannot keep postponing the request.
    if (pending_.contains(s)) continue;
    if (auto it = requested_.find(s); it != requested_.end() && now - it->second < requestTTL_) {
      supDedup_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    pending_.emplace(s, now);
  }
}

void Emitter::OnArrival(uint16_t seq) {
  base::MutexLock lock(mu_);
  if (pending_.erase(seq) > 0) cancelled_.fetch_add(1, std::memory_order_relaxed);
}

void Emitter::Run(const base::Context& ctx) {
  auto next = base::Clock::now() + aggWindow_;
  while (ctx.SleepFor(next - base::Clock::now())) {
    Tick(now_());
    next += aggWindow_;
    // After a stall, tick on the new time grid rather than in a burst of catch-up ticks.
    if (const auto now = base::Clock::now(); next < now) next = now + aggWindow_;
  }
}

void Emitter::Tick(base::Clock::time_point now) {
  std::vector<uint8_t> packet;
  size_t asked = 0;
  {
    base::MutexLock lock(mu_);
    if (mediaSSRC_ == 0) return;
    std::vector<uint16_t> ready;
    for (const auto& [seq, at] : pending_) {
      if (now - at >= aggWindow_) ready.push_back(seq);
    }
    if (ready.empty()) return;
    std::sort(ready.begin(), ready.end());

    if (burstMin_ > 0) ready = dropBursts(ready);
    if (ready.empty()) return;

    if (rateCap_ > 0) {
      // A sliding second: with a cap of 2 and sends at 0 and 400 ms, a tick at 900 ms is refused,
      // but at 1000 ms the first entry leaves and makes room.
      while (!rateBuf_.empty() && rateBuf_.front() <= now - std::chrono::seconds(1)) {
        rateBuf_.pop_front();
      }
      if (rateBuf_.size() >= static_cast<size_t>(rateCap_)) {
        // Refused numbers stay in pending_ for a later tick, and are counted again if that one is
        // refused too.
        supRate_.fetch_add(ready.size(), std::memory_order_relaxed);
        return;
      }
      rateBuf_.push_back(now);
    }

    auto encoded = Encode(senderSSRC_, mediaSSRC_, ready);
    if (!encoded) return;
    packet = std::move(*encoded);

    // Done only once encoding has succeeded, so a failed encode leaves the numbers pending.
    for (uint16_t s : ready) {
      pending_.erase(s);
      requested_[s] = now;
    }
    // OnLoss ignores entries of requestTTL_ or older, so dropping them at twice that age changes
    // no decision and bounds the map.
    std::erase_if(requested_, [&](const auto& kv) { return kv.second < now - 2 * requestTTL_; });
    asked = ready.size();
  }
  // Called without mu_, so a slow send does not hold up OnLoss or OnArrival, and the callback may
  // call back into them.
  sendFn_(std::move(packet));
  nacks_.fetch_add(1, std::memory_order_relaxed);
  seqs_.fetch_add(asked, std::memory_order_relaxed);
}

// The counters are read one by one, so a snapshot taken during a Tick may mix values from before
// and after it.
EmitterStats Emitter::Stats() const {
  EmitterStats s;
  s.NacksEmitted = nacks_.load(std::memory_order_relaxed);
  s.SeqsRequested = seqs_.load(std::memory_order_relaxed);
  s.SuppressedByBurst = supBurst_.load(std::memory_order_relaxed);
  s.SuppressedByRateCap = supRate_.load(std::memory_order_relaxed);
  s.SuppressedByDedup = supDedup_.load(std::memory_order_relaxed);
  s.CancelledByReorder = cancelled_.load(std::memory_order_relaxed);
  base::MutexLock lock(mu_);
  s.QueueDepth = pending_.size();
  return s;
}

}  // namespace tavix::rtpnack
