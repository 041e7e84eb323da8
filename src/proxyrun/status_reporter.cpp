/*
 * Reports on a running proxy through two loops started on the link. One sends the relay a list of
 * the machine's network interfaces, the other logs MAVLink counters and RTP loss. Both work from
 * due times on the monotonic side of the code and end once SleepFor reports that their context is
 * over.
 */
#include "proxyrun/status_reporter.h"

#include <algorithm>
#include <chrono>

#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/proxy_status.h"
#include "proxyrun/proxy_status_payload.h"

namespace tavix::proxyrun {

// Time and interfaces are passed in, so the result depends on the arguments alone. Loopback
// interfaces are left out.
protocol::ProxyStatusPayload proxyStatusPayload(const std::vector<base::net::Interface>& ifaces,
                                                int64_t unixSeconds) {
  protocol::ProxyStatusPayload p;
  for (const auto& i : ifaces) {
    if (i.flags & base::net::kFlagLoopback) continue;
    p.Interfaces.push_back({i.name, protocol::InterfaceFlagsText(i.flags), i.mtu, i.addrs});
  }
  p.Timestamp = unixSeconds;
  return p;
}

StatusReporter::StatusReporter(relaysession::Link& link, const Timings& timings,
                               const MAVLinkWiring& mavlink, const rtpmon::Monitor& rtpMon)
    : link_(link), timings_(timings), mavlink_(mavlink), rtpMon_(rtpMon) {}

void StatusReporter::Start() {
  link_.go([this](const base::Context& c) { statsLoop(c); });
  link_.go([this](const base::Context& c) { statusLoop(c); });
}

void StatusReporter::SendProxyStatus() {
  auto ifaces = base::net::Interfaces();
  if (!ifaces) {
    // A failed lookup costs only this report; statusLoop tries again at its next due time.
    clilog::Printf("Failed to get interfaces: {}", ifaces.error().Message());
    return;
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Serialising never fails (invalid UTF-8 in a name is replaced), so there is no
  // "Failed to serialize status" case to report.
  auto payload = protocol::SerializeProxyStatus(proxyStatusPayload(*ifaces, now));
  (void)link_.sendControl({protocol::TypeProxyStatus, link_.sessionID(), std::move(payload)});
}

// PROXY_STATUS to the relay at once and then periodically.
void StatusReporter::statusLoop(const base::Context& ctx) {
  SendProxyStatus();
  auto next = base::Clock::now() + timings_.proxyStatusInterval;
  while (ctx.SleepFor(next - base::Clock::now())) {
    SendProxyStatus();
    // Counting from the last due time keeps the pace steady: with a 10 s interval and a send that
    // takes 1 s, the next sleep is 9 s.
    next += timings_.proxyStatusInterval;
  }
}

// The MAVLink counters and RTP loss lines.
void StatusReporter::statsLoop(const base::Context& ctx) {
  const auto start = base::Clock::now();
  auto nextMav = start + timings_.mavlinkStatsInterval;
  auto nextRTP = start + timings_.rtpStatsInterval;
  for (;;) {
    // Sleeps until the earlier of the two due times. With intervals of 10 and 15 s it wakes at 10,
    // 15, 20 and 30 s, and at 30 s both blocks below run, which is why they are separate checks.
    if (!ctx.SleepFor(std::min(nextMav, nextRTP) - base::Clock::now())) return;
    const auto now = base::Clock::now();
    if (now >= nextMav) {
      // Moved on even when there are no statistics to log; otherwise the due time would stay in
      // the past and the loop would stop pausing.
      nextMav += timings_.mavlinkStatsInterval;
      if (auto st = mavlink_.Stats()) {
        clilog::Printf("[MAVLink] to={} from={} drone={}", st->ToServer, st->FromServer, st->Drone);
      }
    }
    if (now >= nextRTP) {
      nextRTP += timings_.rtpStatsInterval;
      rtpMon_.LogStats();
    }
  }
}

}  // namespace tavix::proxyrun
