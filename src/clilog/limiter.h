// Rate limiting of log lines that a peer can trigger at will (one per datagram, one per
// connection), so that a careless or hostile peer cannot flood the log. What is held back is
// counted and reported once the interval in which it was held back has ended: with the next line
// that passes, or by Flush, which the owner calls from a periodic task it already runs, so that
// a burst followed by silence is reported too. The destructor reports what is still held back.
//
// Thread-safe: any task may call Log and Flush.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/mutex.h"

namespace tavix::clilog {

class Limiter {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;

  // At most `burst` lines per `interval`; `what` names the kind of line in the suppression note.
  // `now` is the clock the intervals are measured with (tests move it by hand).
  Limiter(std::string what, int burst, Clock::duration interval, NowFn now = Clock::now)
      : what_(std::move(what)), burst_(burst), interval_(interval), now_(std::move(now)) {}
  ~Limiter();
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // Runs `line` (which logs one line) when the limit allows it, and then, if lines were held
  // back since the last one that passed, logs "<what>: <n> similar lines suppressed".
  void Log(const std::function<void()>& line);

  // Logs "<what>: <n> similar lines suppressed" when lines were held back and the interval in
  // which they were held back has ended; nothing otherwise.
  void Flush();

  // Lines held back since the start.
  uint64_t Suppressed() const;

 private:
  // Writes the note for `held` lines (nothing for 0).
  void note(uint64_t held) const;

  const std::string what_;
  const int burst_;
  const Clock::duration interval_;
  const NowFn now_;
  mutable base::Mutex mu_;
  Clock::time_point windowStart_ TAVIX_GUARDED_BY(mu_);
  int inWindow_ TAVIX_GUARDED_BY(mu_) = 0;
  uint64_t pending_ TAVIX_GUARDED_BY(mu_) = 0;  // held back since the last note
  uint64_t total_ TAVIX_GUARDED_BY(mu_) = 0;
};

}  // namespace tavix::clilog
