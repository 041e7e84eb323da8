#include "clilog/limiter.h"

#include "clilog/clilog.h"

namespace tavix::clilog {

void Limiter::Log(const std::function<void()>& line) {
  uint64_t held = 0;
  {
    base::MutexLock lock(mu_);
    const auto now = Clock::now();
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
    held = pending_;
    pending_ = 0;
  }
  line();
  if (held > 0) Printf("{}: {} similar lines suppressed", what_, held);
}

uint64_t Limiter::Suppressed() const {
  base::MutexLock lock(mu_);
  return total_;
}

}  // namespace tavix::clilog
