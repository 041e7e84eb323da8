/*
 * Decides who keeps a slot by when each holder was last in use: the later of its last Touch and
 * the latest media credited to a port it plays. All slots share one PortClaims, which
 * SetMediaPorts feeds, LastActive asks and leave clears. Locks nest in one order,
 * StationSlots::mu_ and then a Slot's mu_. A slot taken out stays readable through its shared_ptr.
 */
#include "clientrun/station_slots.h"

#include <algorithm>

namespace tavix::clientrun {

StationSlots::Slot::Slot(std::string peer, base::CancelFunc end, NowFn now,
                         std::shared_ptr<PortClaims> claims)
    : peer_(std::move(peer)),
      end_(std::move(end)),
      now_(std::move(now)),
      claims_(std::move(claims)),
      lastActive_(now_().time_since_epoch().count()) {}

void StationSlots::Slot::SetMediaPorts(const std::vector<uint16_t>& playing,
                                       const std::vector<uint16_t>& paused) {
  std::vector<MediaPort> ports;
  auto add = [&](const std::vector<uint16_t>& rtpPorts, bool isPlaying) {
    for (uint16_t rtp : rtpPorts) {
      for (uint16_t port : {rtp, static_cast<uint16_t>(rtp + 1)}) {
        // For RTP port 65535 the next port wraps to 0 and is skipped.
        if (port == 0 || ports.size() >= kMaxMediaPorts) continue;
        if (std::none_of(ports.begin(), ports.end(),
                         [&](const MediaPort& p) { return p.port == port; })) {
          ports.push_back({port, isPlaying});
        }
      }
    }
  };
  // Playing ports go first, so they win a port named in both lists and are the last to be cut by
  // kMaxMediaPorts.
  add(playing, true);
  add(paused, false);
  base::MutexLock lock(mu_);
  // A copy task may still report ports after the slot was taken out; a claim made then would
  // outlive the Forget in leave.
  if (leftActive_) return;
  for (const MediaPort& old : mediaPorts_) {
    if (std::none_of(ports.begin(), ports.end(),
                     [&](const MediaPort& p) { return p.port == old.port; })) {
      claims_->Stop(old.port, this);
    }
  }
  // A port is claimed when its session first plays, and stays claimed while it is paused.
  for (const MediaPort& p : ports) claims_->Claim(p.port, this);
  mediaPorts_ = std::move(ports);
}

base::Clock::time_point StationSlots::Slot::LastActive() const {
  base::Clock::time_point last(base::Duration(lastActive_.load()));
  std::vector<MediaPort> ports;
  {
    base::MutexLock lock(mu_);
    if (leftActive_) return std::max(last, *leftActive_);
    // Copied so that mu_ is not held while the claims are asked.
    ports = mediaPorts_;
  }
  for (const MediaPort& p : ports) {
    if (!p.playing) continue;
    if (auto at = claims_->MediaFor(p.port, this)) last = std::max(last, *at);
  }
  return last;
}

void StationSlots::Slot::leave() {
  // Read before locking, as LastActive takes mu_ itself, and before Forget, while media still
  // counts for this slot.
  const auto last = LastActive();
  base::MutexLock lock(mu_);
  if (leftActive_) return;
  leftActive_ = last;
  claims_->Forget(this);
  mediaPorts_.clear();
}

StationSlots::StationSlots(int capacity, base::Duration giveWayAfter, base::Duration idleTimeout,
                           base::Duration firstMediaWait, NowFn now, MediaFn media)
    : capacity_(capacity),
      giveWayAfter_(giveWayAfter),
      idleTimeout_(idleTimeout),
      now_(now),
      claims_(std::make_shared<PortClaims>(firstMediaWait, std::move(now), std::move(media))) {}

StationSlots::Admission StationSlots::Admit(std::string peer, base::CancelFunc end) {
  Admission a;
  const auto now = now_();
  base::MutexLock lock(mu_);
  if (std::ssize(held_) >= capacity_) {
    // Each holder's last use is looked up once: it may ask the tunnel table.
    auto idlest = held_.end();
    base::Clock::time_point idlestActive;
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      const auto active = (*it)->LastActive();
      // The strict comparison lets the earliest admitted holder give way on a tie.
      if (idlest == held_.end() || active < idlestActive) {
        idlest = it;
        idlestActive = active;
      }
    }
    // With a giveWayAfter_ of 2 s, 1999 ms idle refuses the newcomer and exactly 2 s admits it. A
    // capacity of 0 leaves no holder to take out, so it refuses too.
    if (idlest == held_.end() || now - idlestActive < giveWayAfter_) return a;
    a.gaveWay = std::move(*idlest);
    held_.erase(idlest);
    a.gaveWay->leave();
  }
  a.slot = std::make_shared<Slot>(std::move(peer), std::move(end), now_, claims_);
  held_.push_back(a.slot);
  return a;
}

std::vector<std::shared_ptr<StationSlots::Slot>> StationSlots::TakeIdle() {
  std::vector<std::shared_ptr<Slot>> idle;
  const auto now = now_();
  base::MutexLock lock(mu_);
  std::erase_if(held_, [&](const std::shared_ptr<Slot>& s) {
    if (now - s->LastActive() < idleTimeout_) return false;
    idle.push_back(s);
    return true;
  });
  // Done after the scan, so every holder is judged before any idle one gives up its ports.
  for (const auto& s : idle) s->leave();
  return idle;
}

void StationSlots::Release(const std::shared_ptr<Slot>& slot) {
  base::MutexLock lock(mu_);
  // Nothing is erased when Admit or TakeIdle took the slot out first; they have already called
  // leave.
  if (std::erase(held_, slot) > 0) slot->leave();
}

int StationSlots::Held() const {
  base::MutexLock lock(mu_);
  return static_cast<int>(held_.size());
}

}  // namespace tavix::clientrun
