// StatusReporter: what the proxy reports by itself while a session runs: PROXY_STATUS to the
// relay server (at once, then every proxyStatusInterval), the "[MAVLink] to=… from=… drone=…"
// line every mavlinkStatsInterval and the RTP loss lines every rtpStatsInterval.
//
// Owns the two reporting loops; reads the MAVLink relay's counters through MAVLinkWiring and the
// loss monitor of the RTP tunnels, and reaches the session only through the Link. Both must
// outlive the session's tasks.
//
// Threads: Start from Run's task; the loops run on the session's tasks until its context ends.
// Failures: when the interfaces cannot be listed, "Failed to get interfaces: <err>" is logged and
// that PROXY_STATUS skipped; a failed write is ignored (the next one follows).
#pragma once

#include "base/context.h"
#include "proxyrun/mavlink_wiring.h"
#include "proxyrun/timings.h"
#include "relaysession/link.h"
#include "rtpmon/monitor.h"

namespace tavix::proxyrun {

class StatusReporter {
 public:
  // `timings` must outlive it.
  StatusReporter(relaysession::Link& link, const Timings& timings, const MAVLinkWiring& mavlink,
                 const rtpmon::Monitor& rtpMon);
  StatusReporter(const StatusReporter&) = delete;
  StatusReporter& operator=(const StatusReporter&) = delete;

  // Starts both loops on the session's tasks; returns at once.
  void Start();
  // One PROXY_STATUS: the non-loopback interfaces.
  void SendProxyStatus();

 private:
  void statusLoop(const base::Context& ctx);
  void statsLoop(const base::Context& ctx);

  relaysession::Link& link_;
  const Timings& timings_;
  const MAVLinkWiring& mavlink_;
  const rtpmon::Monitor& rtpMon_;
};

}  // namespace tavix::proxyrun
