// NACKEmitters: the NACK side of the client's forward path. With NACKs on, each forward tunnel
// gets an emitter that asks the proxy again for lost packets with RTCP generic NACKs (the session
// id as sender SSRC), sent back through the tunnel, with its run task and its 30 s counters line.
//
// Owns the emitters of the tunnels still running, under its lock, so the status can sum their
// counters, and the sums of those whose tunnels have ended (a relay may open and close tunnels
// at will: an ended one is folded into the sums at the next start); the emitters' tasks run on
// the Link's tasks and end with the tunnel's context. start runs on a
// tunnel's starter task, status on the status task. Nothing fails.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "clientrun/client_status.h"
#include "clilog/limiter.h"
#include "relaysession/link.h"
#include "relaysession/session_timings.h"
#include "rtpnack/emitter.h"

namespace tavix::clientrun {

class NACKEmitters {
 public:
  // `reorderWindow` 0 or less keeps the emitter's own default; `statsInterval` is the period of
  // each emitter's counters line. The line each start writes is limited as `timings` limit a
  // peer's lines: the relay opens the tunnels at its own pace.
  NACKEmitters(relaysession::Link& link, bool enabled, std::chrono::nanoseconds reorderWindow,
               std::chrono::nanoseconds statsInterval, const relaysession::SessionTimings& timings);
  NACKEmitters(const NACKEmitters&) = delete;
  NACKEmitters& operator=(const NACKEmitters&) = delete;

  // A running emitter for one tunnel until `ctx` ends, sending through `send`; null when NACKs
  // are off.
  std::shared_ptr<rtpnack::Emitter> start(const base::Context& ctx, rtpnack::Emitter::SendFn send,
                                          const std::string& direction);

  // The emitters' sums; the gap counts are the loss monitor's, left for the caller.
  ClientNackStatus status() const;
  // Writes the held-back count of the start line once its interval has ended.
  void flushLogs() { enabledLog_.Flush(); }

 private:
  relaysession::Link& link_;
  const bool enabled_;
  const std::chrono::nanoseconds reorderWindow_;
  const std::chrono::nanoseconds statsInterval_;

  mutable base::Mutex mu_;
  struct running {
    base::Context ctx;  // the tunnel's
    std::shared_ptr<rtpnack::Emitter> emitter;
  };
  std::vector<running> emitters_ TAVIX_GUARDED_BY(mu_);
  // The counters of the emitters whose tunnels have ended.
  ClientNackStatus ended_ TAVIX_GUARDED_BY(mu_);
  clilog::Limiter enabledLog_;
};

}  // namespace tavix::clientrun
