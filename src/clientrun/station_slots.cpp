#include "clientrun/station_slots.h"

#include <algorithm>
#include <map>

namespace tavix::clientrun {

class StationSlots::PortOwners {
 public:
  // Takes `port` for `slot` when no slot holds it; true when `slot` holds it now.
  bool Claim(uint16_t port, const Slot* slot) {
    base::MutexLock lock(mu_);
    auto [it, fresh] = owner_.try_emplace(port, slot);
    return fresh || it->second == slot;
  }
  // Gives `port` up when `slot` holds it.
  void Free(uint16_t port, const Slot* slot) {
    base::MutexLock lock(mu_);
    if (auto it = owner_.find(port); it != owner_.end() && it->second == slot) owner_.erase(it);
  }

 private:
  base::Mutex mu_;
  // Only compared, never followed: a slot frees its ports when it leaves.
  std::map<uint16_t, const Slot*> owner_ TAVIX_GUARDED_BY(mu_);
};

StationSlots::Slot::Slot(std::string peer, base::CancelFunc end, NowFn now, MediaFn media,
                         std::shared_ptr<PortOwners> owners)
    : peer_(std::move(peer)),
      end_(std::move(end)),
      now_(std::move(now)),
      media_(std::move(media)),
      owners_(std::move(owners)),
      lastActive_(now_().time_since_epoch().count()) {}

void StationSlots::Slot::SetMediaPorts(const std::vector<uint16_t>& rtpPorts) {
  std::vector<uint16_t> ports;
  for (uint16_t rtp : rtpPorts) {
    for (uint16_t port : {rtp, static_cast<uint16_t>(rtp + 1)}) {
      if (port == 0 || ports.size() >= kMaxMediaPorts) continue;
      if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
  }
  base::MutexLock lock(mu_);
  if (leftActive_) return;
  for (uint16_t port : mediaPorts_) {
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) owners_->Free(port, this);
  }
  // Taken now, so that the first to play a port keeps it while it is held.
  for (uint16_t port : ports) (void)owners_->Claim(port, this);
  mediaPorts_ = std::move(ports);
}

base::Clock::time_point StationSlots::Slot::LastActive() const {
  base::Clock::time_point last(base::Duration(lastActive_.load()));
  std::vector<uint16_t> ports;
  {
    base::MutexLock lock(mu_);
    if (leftActive_) return std::max(last, *leftActive_);
    ports = mediaPorts_;
  }
  if (!media_) return last;
  for (uint16_t port : ports) {
    // A port its first player left is taken over here.
    if (!owners_->Claim(port, this)) continue;
    if (auto at = media_(port)) last = std::max(last, *at);
  }
  return last;
}

void StationSlots::Slot::leave() {
  const auto last = LastActive();
  base::MutexLock lock(mu_);
  if (leftActive_) return;
  leftActive_ = last;
  for (uint16_t port : mediaPorts_) owners_->Free(port, this);
  mediaPorts_.clear();
}

StationSlots::StationSlots(int capacity, base::Duration giveWayAfter, base::Duration idleTimeout,
                           NowFn now, MediaFn media)
    : capacity_(capacity),
      giveWayAfter_(giveWayAfter),
      idleTimeout_(idleTimeout),
      now_(std::move(now)),
      media_(std::move(media)),
      owners_(std::make_shared<PortOwners>()) {}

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
      if (idlest == held_.end() || active < idlestActive) {
        idlest = it;
        idlestActive = active;
      }
    }
    if (idlest == held_.end() || now - idlestActive < giveWayAfter_) return a;
    a.gaveWay = std::move(*idlest);
    held_.erase(idlest);
    a.gaveWay->leave();
  }
  a.slot = std::make_shared<Slot>(std::move(peer), std::move(end), now_, media_, owners_);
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
  for (const auto& s : idle) s->leave();
  return idle;
}

void StationSlots::Release(const std::shared_ptr<Slot>& slot) {
  base::MutexLock lock(mu_);
  if (std::erase(held_, slot) > 0) slot->leave();
}

int StationSlots::Held() const {
  base::MutexLock lock(mu_);
  return static_cast<int>(held_.size());
}

}  // namespace tavix::clientrun
