#include "rtpbuffer/jitter_buffer.h"

#include <utility>

namespace tavix::rtpbuffer {

JitterBuffer::JitterBuffer(base::Duration delay, NowFn now)
    : delay_(delay),
      now_(now ? std::move(now) : [] { return base::Clock::now(); }),
      capacity_(DefaultCapacity),
      packets_(DefaultCapacity) {
  for (auto& p : packets_) p.data.reserve(MaxPacketSize);
}

void JitterBuffer::Enqueue(std::span<const uint8_t> data) {
  if (data.empty()) return;
  const auto releaseAt = now_() + delay_;
  base::MutexLock lock(mu_);
  const bool wasEmpty = count_ == 0;
  if (count_ == capacity_) {
    tail_ = (tail_ + 1) % capacity_;
    count_--;
    dropped_++;
  }
  packet& slot = packets_[head_];
  // Within the reserved room this copies without allocating; a longer packet grows the slot once.
  slot.data.assign(data.begin(), data.end());
  slot.releaseAt = releaseAt;
  head_ = (head_ + 1) % capacity_;
  count_++;
  enqueued_++;
  lock.unlock();
  if (wasEmpty) filled_.notify_one();
}

bool JitterBuffer::TryRelease(std::vector<uint8_t>& out) {
  const auto now = now_();
  base::MutexLock lock(mu_);
  if (count_ == 0 || now < packets_[tail_].releaseAt) return false;
  const packet& slot = packets_[tail_];
  out.assign(slot.data.begin(), slot.data.end());
  tail_ = (tail_ + 1) % capacity_;
  count_--;
  released_++;
  return true;
}

bool JitterBuffer::WaitForRelease(const base::Context& ctx) {
  const std::stop_token stop = ctx.StopToken();
  // A context whose deadline passes ends without a stop request until someone asks it: the waits
  // are bounded by the deadline too.
  const auto deadline = ctx.Deadline().value_or(base::Clock::time_point::max());
  base::MutexLock lock(mu_);
  for (;;) {
    const auto now = base::Clock::now();
    if (stop.stop_requested() || now >= deadline) return false;
    if (count_ == 0) {
      if (deadline == base::Clock::time_point::max()) {
        filled_.wait(lock, stop, [&]() TAVIX_REQUIRES(mu_) { return count_ > 0; });
      } else {
        filled_.wait_until(lock, stop, deadline, [&]() TAVIX_REQUIRES(mu_) { return count_ > 0; });
      }
      continue;
    }
    const auto due = packets_[tail_].releaseAt;
    if (now >= due) return true;
    // Only the time or the end of the context wakes this wait: an Enqueue never makes the oldest
    // packet due sooner, and after a drop of the oldest the next one is looked at again here.
    filled_.wait_until(lock, stop, std::min(due, deadline), [] { return false; });
  }
}

uint64_t JitterBuffer::Enqueued() const {
  base::MutexLock lock(mu_);
  return enqueued_;
}

uint64_t JitterBuffer::Released() const {
  base::MutexLock lock(mu_);
  return released_;
}

uint64_t JitterBuffer::Dropped() const {
  base::MutexLock lock(mu_);
  return dropped_;
}

size_t JitterBuffer::Count() const {
  base::MutexLock lock(mu_);
  return count_;
}

}  // namespace tavix::rtpbuffer
