/*
 * Sums traffic per second into a queue of buckets whose times strictly increase from front to
 * back. Record adds to the back bucket or appends a later one, and trims the front. WindowRate
 * relies on that order: it walks from the back and stops at the first bucket that is too old.
 */
#include "lossbucket/tracker.h"

#include <algorithm>

namespace tavix::lossbucket {

// With a cap of 0, Record would call pop_front on an empty deque, which is undefined.
Tracker::Tracker(size_t cap) : cap_(std::max<size_t>(cap, 1)) {}

void Tracker::Record(int64_t unixSec, uint64_t totalDelta, uint64_t lostDelta) {
  std::lock_guard lock(mu_);
  if (!buckets_.empty()) {
    Bucket& newest = buckets_.back();
    if (unixSec == newest.UnixSec) {
      newest.Total += totalDelta;
      newest.Lost += lostDelta;
      return;
    }
    if (unixSec < newest.UnixSec) return;
  }
  if (buckets_.size() >= cap_) buckets_.pop_front();
  buckets_.push_back(Bucket{.UnixSec = unixSec, .Total = totalDelta, .Lost = lostDelta});
}

Rate Tracker::WindowRate(int seconds) const {
  std::lock_guard lock(mu_);
  Rate r;
  if (buckets_.empty()) return r;
  // The cutoff itself is excluded: with the newest bucket at 101 and a window of 2 it is 99, so
  // seconds 100 and 101 count.
  const int64_t cutoff = buckets_.back().UnixSec - std::max(seconds, 1);
  for (auto it = buckets_.rbegin(); it != buckets_.rend() && it->UnixSec > cutoff; ++it) {
    r.Total += it->Total;
    r.Lost += it->Lost;
  }
  // Without traffic the division would be 0/0, a NaN, so Percent keeps its 0.
  if (r.Total + r.Lost > 0) {
    r.Percent = static_cast<double>(r.Lost) / static_cast<double>(r.Total + r.Lost) * 100;
  }
  return r;
}

std::deque<Bucket> Tracker::Buckets() const {
  std::lock_guard lock(mu_);
  return buckets_;
}

}  // namespace tavix::lossbucket
