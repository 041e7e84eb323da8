// TimeCell: an instant that several tasks read and write without a lock, and the wall clock as
// Unix nanoseconds for the atomics that store wall times.
//
// A TimeCell is empty until the first Store. It holds steady-clock time, so ages are immune to
// wall-clock jumps.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

#include "base/context.h"

namespace tavix::base {

class TimeCell {
 public:
  void Store(Clock::time_point t) { ns_.store(t.time_since_epoch().count()); }
  void StoreNow() { Store(Clock::now()); }
  void Clear() { ns_.store(kEmpty); }

  std::optional<Clock::time_point> Load() const {
    int64_t v = ns_.load();
    if (v == kEmpty) return std::nullopt;
    return Clock::time_point(Clock::duration(v));
  }

 private:
  static constexpr int64_t kEmpty = INT64_MIN;
  std::atomic<int64_t> ns_{kEmpty};
};

// Wall-clock time as Unix nanoseconds.
inline int64_t UnixNanosNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tavix::base
