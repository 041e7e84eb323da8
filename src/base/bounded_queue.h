// A fixed-capacity queue between tasks.
//
// Producers never block: TryPush returns false when the queue is full or closed, and the caller
// counts the drop. Consumers block in Pop until an item arrives, the time-out passes, the context
// ends or the queue is closed and drained. Safe for any number of producers and consumers.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "base/context.h"
#include "base/mutex.h"

namespace tavix::base {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  bool TryPush(T value) {
    {
      MutexLock lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // nullopt on time-out, on the context's end (even with items queued: a cancelled consumer
  // stops at once), or once the queue is closed and empty.
  std::optional<T> Pop(const Context& ctx, Duration timeout) {
    if (ctx.Done()) return std::nullopt;
    MutexLock lock(mu_);
    cv_.wait_until(lock, ctx.StopToken(), DeadlineAfter(timeout),
                   [&]() TAVIX_REQUIRES(mu_) { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  std::optional<T> TryPop() {
    MutexLock lock(mu_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  // Refuses further pushes and wakes every waiting consumer; queued items can still be popped.
  void Close() {
    {
      MutexLock lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool Closed() const {
    MutexLock lock(mu_);
    return closed_;
  }
  size_t Size() const {
    MutexLock lock(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable Mutex mu_;
  CondVar cv_;
  std::deque<T> items_ TAVIX_GUARDED_BY(mu_);
  bool closed_ TAVIX_GUARDED_BY(mu_) = false;
};

}  // namespace tavix::base
