#include "clientrun/station_slots.h"

#include <algorithm>

namespace tavix::clientrun {

StationSlots::Slot::Slot(std::string peer, base::CancelFunc end, NowFn now)
    : peer_(std::move(peer)),
      end_(std::move(end)),
      now_(std::move(now)),
      lastActive_(now_().time_since_epoch().count()) {}

StationSlots::StationSlots(int capacity, base::Duration giveWayAfter, base::Duration idleTimeout,
                           NowFn now)
    : capacity_(capacity),
      giveWayAfter_(giveWayAfter),
      idleTimeout_(idleTimeout),
      now_(std::move(now)) {}

StationSlots::Admission StationSlots::Admit(std::string peer, base::CancelFunc end) {
  Admission a;
  base::MutexLock lock(mu_);
  if (std::ssize(held_) >= capacity_) {
    auto idlest = std::min_element(held_.begin(), held_.end(), [](const auto& x, const auto& y) {
      return x->LastActive() < y->LastActive();
    });
    if (idlest == held_.end() || now_() - (*idlest)->LastActive() < giveWayAfter_) return a;
    a.gaveWay = std::move(*idlest);
    held_.erase(idlest);
  }
  a.slot = std::make_shared<Slot>(std::move(peer), std::move(end), now_);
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
