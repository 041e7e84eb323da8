// TimeCell: an instant that several tasks read and write without a lock.
//
// Empty until the first Store. Holds steady-clock time, so ages are immune to wall-clock jumps.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

#include "base/context.h"

namespace tavix::proxyrun {

class TimeCell {
 public:
  void Store(base::Clock::time_point t) { ns_.store(t.time_since_epoch().count()); }
  void StoreNow() { Store(base::Clock::now()); }

  std::optional<base::Clock::time_point> Load() const {
    int64_t v = ns_.load();
    if (v == kEmpty) return std::nullopt;
    return base::Clock::time_point(base::Clock::duration(v));
  }

 private:
  static constexpr int64_t kEmpty = INT64_MIN;
  std::atomic<int64_t> ns_{kEmpty};
};

}  // namespace tavix::proxyrun
