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
  std::lock_guard lock(mu_);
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
}

bool JitterBuffer::TryRelease(std::vector<uint8_t>& out) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  if (count_ == 0 || now < packets_[tail_].releaseAt) return false;
  const packet& slot = packets_[tail_];
  out.assign(slot.data.begin(), slot.data.end());
  tail_ = (tail_ + 1) % capacity_;
  count_--;
  released_++;
  return true;
}

uint64_t JitterBuffer::Enqueued() const {
  std::lock_guard lock(mu_);
  return enqueued_;
}

uint64_t JitterBuffer::Released() const {
  std::lock_guard lock(mu_);
  return released_;
}

uint64_t JitterBuffer::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

size_t JitterBuffer::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace tavix::rtpbuffer
