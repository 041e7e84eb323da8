#include "clientrun/station_slots.h"

#include <algorithm>

namespace tavix::clientrun {

StationSlots::Slot::Slot(std::string peer, base::CancelFunc end, NowFn now, MediaFn media)
    : peer_(std::move(peer)),
      end_(std::move(end)),
      now_(std::move(now)),
      media_(std::move(media)),
      lastActive_(now_().time_since_epoch().count()) {}

void StationSlots::Slot::WatchMedia(uint16_t rtp) {
  base::MutexLock lock(mu_);
  for (uint16_t port : {rtp, static_cast<uint16_t>(rtp + 1)}) {
    if (port == 0 || mediaPorts_.size() >= kMaxMediaPorts) continue;
    if (std::find(mediaPorts_.begin(), mediaPorts_.end(), port) == mediaPorts_.end()) {
      mediaPorts_.push_back(port);
    }
  }
}

base::Clock::time_point StationSlots::Slot::LastActive() const {
  base::Clock::time_point last(base::Duration(lastActive_.load()));
  if (!media_) return last;
  std::vector<uint16_t> ports;
  {
    base::MutexLock lock(mu_);
    ports = mediaPorts_;
  }
  for (uint16_t port : ports) {
    if (auto at = media_(port)) last = std::max(last, *at);
  }
  return last;
}

StationSlots::StationSlots(int capacity, base::Duration giveWayAfter, base::Duration idleTimeout,
                           NowFn now, MediaFn media)
    : capacity_(capacity),
      giveWayAfter_(giveWayAfter),
      idleTimeout_(idleTimeout),
      now_(std::move(now)),
      media_(std::move(media)) {}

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
  }
  a.slot = std::make_shared<Slot>(std::move(peer), std::move(end), now_, media_);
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
  return idle;
}

void StationSlots::Release(const std::shared_ptr<Slot>& slot) {
  base::MutexLock lock(mu_);
  std::erase(held_, slot);
}

int StationSlots::Held() const {
  base::MutexLock lock(mu_);
  return static_cast<int>(held_.size());
}

}  // namespace tavix::clientrun
