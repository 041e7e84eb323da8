// Rate limiting of log lines that a peer can trigger at will (one per datagram), so that a
// careless or hostile peer cannot flood the log. What is held back is counted and reported with
// the next line that passes.
//
// Thread-safe: any task may call Log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/mutex.h"

namespace tavix::clilog {

class Limiter {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `burst` lines per `interval`; `what` names the kind of line in the suppression note.
  Limiter(std::string what, int burst, Clock::duration interval)
      : what_(std::move(what)), burst_(burst), interval_(interval) {}

  // Runs `line` (which logs one line) when the limit allows it, and then, if lines were held
  // back since the last one that passed, logs "<what>: <n> similar lines suppressed".
  void Log(const std::function<void()>& line);

  // Lines held back since the start.
  uint64_t Suppressed() const;

 private:
  const std::string what_;
  const int burst_;
  const Clock::duration interval_;
  mutable base::Mutex mu_;
  Clock::time_point windowStart_ TAVIX_GUARDED_BY(mu_);  // guarded by mu_
  int inWindow_ TAVIX_GUARDED_BY(mu_) = 0;               // guarded by mu_
  uint64_t pending_ TAVIX_GUARDED_BY(mu_) = 0;           // held back since the last line that passed; guarded by mu_
  uint64_t total_ TAVIX_GUARDED_BY(mu_) = 0;             // guarded by mu_
};

}  // namespace tavix::clilog
