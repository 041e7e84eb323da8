#include "clientrun/direct_path.h"

#include <utility>

namespace tavix::clientrun {

void DirectPath::Take(std::span<const uint8_t> datagram) {
  if (!started_.load(std::memory_order_acquire)) {
    base::MutexLock lock(mu_);
    // Start may be handing the kept ones over right now: once it has, this one follows them.
    if (!started_.load(std::memory_order_relaxed)) {
      if (early_.size() < capacity_) early_.emplace_back(datagram.begin(), datagram.end());
      return;
    }
  }
  handler_(datagram);
}

void DirectPath::EndBatch() {
  // Not started: whatever this batch brought was copied into early_ (or dropped).
  if (started_.load(std::memory_order_acquire) && flush_) flush_();
}

void DirectPath::Start(Handler handler, Flush flush) {
  base::MutexLock lock(mu_);
  handler_ = std::move(handler);
  flush_ = std::move(flush);
  for (const auto& d : early_) handler_(d);
  // The handler may hold spans into the kept copies: they leave before the copies go.
  if (flush_) flush_();
  std::deque<std::vector<uint8_t>>().swap(early_);
  started_.store(true, std::memory_order_release);
}

}  // namespace tavix::clientrun
