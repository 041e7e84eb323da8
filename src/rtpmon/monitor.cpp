/*
 * Turns the sequence numbers of received packets into per-stream counts and gap events. Track
 * first settles whether the packet fills an earlier gap, then compares it with LastSeq to tell an
 * old or next packet, a restart and a new gap apart. Missing numbers go through addPending into
 * pendingLost, with expiry as a time-ordered queue beside it, and dropOldPending removes those
 * past the window. The readers take the shared lock and see only the counts.
 */
#include "rtpmon/monitor.h"

#include <mutex>
#include <utility>

#include "clilog/clilog.h"
#include "rtp/rtp_header.h"

namespace tavix::rtpmon {

Monitor::Monitor(std::string name, Options opts)
    : name_(std::move(name)),
      trackingWindow_(opts.TrackingWindow > base::Duration::zero() ? opts.TrackingWindow
                                                                   : DefaultTrackingWindow),
      now_(opts.Now ? std::move(opts.Now) : [] { return base::Clock::now(); }) {}

// A number already pending keeps its first time and gets no second queue entry. Once the queue is
// given up as unordered, pendingLost alone holds the times.
void Monitor::addPending(Stream& s, uint16_t seq, base::Clock::time_point now) const {
  if (!s.pendingLost.try_emplace(seq, now).second) return;
  if (s.expiryUnordered) return;
  if (!s.expiry.empty() && now < s.expiry.back().second) {
    s.expiryUnordered = true;
    s.expiry.clear();
    return;
  }
  s.expiry.emplace_back(seq, now);
}

void Monitor::dropOldPending(Stream& s, base::Clock::time_point now) const {
  const auto cutoff = now - trackingWindow_;
  if (s.expiryUnordered) {
    std::erase_if(s.pendingLost, [&](const auto& kv) { return kv.second < cutoff; });
    // Queueing may resume only with nothing pending, since the numbers still in the map have no
    // queue entry and would never expire from it.
    s.expiryUnordered = !s.pendingLost.empty();
    return;
  }
  while (!s.expiry.empty() && s.expiry.front().second < cutoff) {
    const uint16_t seq = s.expiry.front().first;
    s.expiry.pop_front();
    // The number may have arrived since, or been added again later (then it has its own entry).
    if (auto p = s.pendingLost.find(seq); p != s.pendingLost.end() && p->second < cutoff) {
      s.pendingLost.erase(p);
    }
  }
}

std::optional<GapEvent> Monitor::Track(std::span<const uint8_t> packet) {
  const auto header = rtp::RTPHeader::Parse(packet);
  if (!header) return std::nullopt;
  const uint16_t seq = header->Sequence();
  const uint32_t ssrc = header->SSRC();
  // Read before the lock, so two tasks tracking at once may enter with their times swapped;
  // addPending copes with such a step back.
  const auto now = now_();

  base::ExclusiveLock lock(mu_);
  auto [it, inserted] = streams_.try_emplace(ssrc, &pool_);
  Stream& s = it->second;
  if (inserted) {
    s.stats.SSRC = ssrc;
    s.stats.LastSeq = seq;
    s.stats.Initialized = true;
    s.stats.TotalPackets = 1;
    return std::nullopt;
  }

  s.stats.TotalPackets++;
  if (auto p = s.pendingLost.find(seq); p != s.pendingLost.end()) {
    // An age of exactly the window still counts as late, matching the strict comparison with
    // cutoff in dropOldPending.
    if (now - p->second <= trackingWindow_) {
      if (s.stats.LostPackets > 0) s.stats.LostPackets--;
      s.stats.LateArrivals++;
    }
    // Erased in either case, so a second copy of the number is not counted as another late
    // arrival.
    s.pendingLost.erase(p);
  }

  // Takes the short way round the 16-bit circle: from 65534 to 1 is -65533, which becomes 3, so
  // 65535 and 0 are missing. From 2 to 65535 is 65533, which becomes -3, an older packet.
  int diff = static_cast<int>(seq) - static_cast<int>(s.stats.LastSeq);
  if (diff < -32768) diff += 65536;
  if (diff > 32768) diff -= 65536;

  if (diff <= 1) {
    if (diff == 1) s.stats.LastSeq = seq;
    dropOldPending(s, now);
    return std::nullopt;
  }
  // From 10, number 1009 is a jump of 999 and reports 998 lost, while 1010 restarts the counts.
  // Pending numbers must go too, or a later packet could match a gap from before the restart.
  if (diff >= gapResetThreshold) {
    s.stats.LastSeq = seq;
    s.stats.TotalPackets = 1;
    s.stats.LostPackets = 0;
    s.stats.LateArrivals = 0;
    s.pendingLost.clear();
    s.expiry.clear();
    s.expiryUnordered = false;
    return std::nullopt;
  }

  const GapEvent ev{.SSRC = ssrc,
                    .Expected = static_cast<uint16_t>(s.stats.LastSeq + 1),
                    .Got = seq,
                    .Lost = diff - 1};
  s.stats.LastSeq = seq;
  s.stats.LostPackets += static_cast<uint64_t>(diff - 1);
  gapsDetected_++;
  for (int i = 0; i < diff - 1; ++i) addPending(s, static_cast<uint16_t>(ev.Expected + i), now);
  dropOldPending(s, now);
  return ev;
}

uint64_t Monitor::GapsDetected() const {
  base::SharedLock lock(mu_);
  return gapsDetected_;
}

// The sum can fall between calls, because a restart sets its stream's count back to 1;
// gapsDetected_ is not reset.
uint64_t Monitor::TotalPackets() const {
  base::SharedLock lock(mu_);
  uint64_t n = 0;
  for (const auto& [_, s] : streams_) n += s.stats.TotalPackets;
  return n;
}

uint64_t Monitor::LateArrivals() const {
  base::SharedLock lock(mu_);
  uint64_t n = 0;
  for (const auto& [_, s] : streams_) n += s.stats.LateArrivals;
  return n;
}

std::map<uint32_t, StreamStats> Monitor::GetStats() const {
  base::SharedLock lock(mu_);
  std::map<uint32_t, StreamStats> out;
  for (const auto& [ssrc, s] : streams_) out.emplace(ssrc, s.stats);
  return out;
}

void Monitor::LogStats() const {
  base::SharedLock lock(mu_);
  for (const auto& [ssrc, s] : streams_) {
    const auto& st = s.stats;
    if (st.TotalPackets == 0) continue;
    // The share is of packets expected, received plus lost: 9 received and 1 lost give 10%.
    const double pct = static_cast<double>(st.LostPackets) /
                       static_cast<double>(st.TotalPackets + st.LostPackets) * 100;
    clilog::Printf("[RTP] {} SSRC={:08x}: total={} lost={} late={} ({:.2f}%)", name_, ssrc,
                   st.TotalPackets, st.LostPackets, st.LateArrivals, pct);
  }
}

}  // namespace tavix::rtpmon
