/*
 * Decides under the mutex whether a line passes, but runs the line and writes the note after
 * releasing it, so logging never happens with the lock held. Log, Flush and the destructor take
 * the pending count by exchanging it for 0, so no held-back line is reported twice.
 */
#include "clilog/limiter.h"

#include <utility>

#include "clilog/clilog.h"

namespace tavix::clilog {

Limiter::~Limiter() {
  uint64_t held = 0;
  {
    base::MutexLock lock(mu_);
    held = std::exchange(pending_, 0);
  }
  note(held);
}

void Limiter::Log(const std::function<void()>& line) {
  uint64_t held = 0;
  {
    base::MutexLock lock(mu_);
    const auto now = now_();
    // The first call starts the window whatever the clock says, since windowStart_ has not been
    // measured yet.
    if (inWindow_ == 0 || now - windowStart_ >= interval_) {
      windowStart_ = now;
      inWindow_ = 0;
    }
    if (inWindow_ >= burst_) {
      ++pending_;
      ++total_;
      return;
    }
    ++inWindow_;
    held = std::exchange(pending_, 0);
  }
  line();
  note(held);
}

void Limiter::Flush() {
  uint64_t held = 0;
  {
    base::MutexLock lock(mu_);
    if (pending_ == 0 || now_() - windowStart_ < interval_) return;
    held = std::exchange(pending_, 0);
  }
  note(held);
}

void Limiter::note(uint64_t held) const {
  if (held > 0) Printf("{}: {} similar lines suppressed", what_, held);
}

uint64_t Limiter::Suppressed() const {
  base::MutexLock lock(mu_);
  return total_;
}

}  // namespace tavix::clilog
