// Tracker keeps per-second packet and loss counts of the last `cap` seconds that saw traffic, so
// that a loss rate over the last few seconds can be shown.
//
// Threads: Record (the sampler task) and WindowRate (the statistics task) take one mutex.
// Nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tavix::lossbucket {

struct Bucket {
  int64_t UnixSec = 0;
  uint64_t Total = 0;  // packets received in that second
  uint64_t Lost = 0;   // packets lost in that second

  bool operator==(const Bucket&) const = default;
};

struct Rate {
  uint64_t Total = 0;
  uint64_t Lost = 0;
  double Percent = 0;  // lost / (total + lost) x 100, 0 when both are 0
};

class Tracker {
 public:
  // `cap` below 1 keeps one bucket.
  explicit Tracker(size_t cap);

  // Adds the deltas to the bucket of `unixSec`. A second older than the newest bucket is ignored;
  // a new second drops the oldest bucket once `cap` are held.
  void Record(int64_t unixSec, uint64_t totalDelta, uint64_t lostDelta);

  // Sums over the buckets of the last `seconds` seconds counted back from the newest bucket
  // (not from the wall clock); `seconds` of 0 or less counts as 1.
  Rate WindowRate(int seconds) const;

  // A copy of the buckets, oldest first.
  std::deque<Bucket> Buckets() const;

 private:
  const size_t cap_;
  mutable std::mutex mu_;
  std::deque<Bucket> buckets_;
};

// curr - prev, or 0 when curr < prev (a counter that restarted).
inline uint64_t MonotonicDelta(uint64_t curr, uint64_t prev) {
  return curr < prev ? 0 : curr - prev;
}

}  // namespace tavix::lossbucket
