// A periodic schedule that never piles up: ticks that fall due while the owner is busy are
// dropped, so a long step is followed by at most one tick (the one already due), and the
// schedule then continues after the present. Not thread-safe; one owner.
#pragma once

#include <algorithm>
#include <chrono>

#include "base/context.h"

namespace tavix::sensormesh {

class Ticker {
 public:
  Ticker(base::Duration period, base::Clock::time_point now) { Reset(period, now); }

  // Next tick one period after `now`.
  void Reset(base::Duration period, base::Clock::time_point now) {
    period_ = std::max(period, base::Duration(std::chrono::milliseconds(1)));
    next_ = now + period_;
  }
  base::Clock::time_point Next() const { return next_; }
  bool Due(base::Clock::time_point now) const { return now >= next_; }
  // The tick at Next() was taken at `now`: the next one is the first scheduled after `now`.
  void Taken(base::Clock::time_point now) {
    if (now >= next_) next_ += period_ * ((now - next_) / period_ + 1);
  }

 private:
  base::Duration period_;
  base::Clock::time_point next_;
};

}  // namespace tavix::sensormesh
