// Tunnels: the proxy's relay tunnels as the session's tunnel table holds them: each OPEN_TUNNEL
// made into a Tunnel (symbolic target resolved, inbound queue and its consumer), the UDP connect
// tunnels (type 1: the MAVLink relay, or a connected UDP socket with two pumps), and the counts
// and lines for what no tunnel or a full queue drops. It is the RTSP tunnels' view of the table.
//
// Owns the drop counters and the rate-limited lines for TUNNEL_DATA that no tunnel takes and for
// what each OPEN_TUNNEL writes (flushLogs writes what they held back). The table and its lock
// stay the session's, reached through relaysession::TableLink; the session's tasks and tunnel
// data through relaysession::Link; the MAVLink relay through MAVLinkWiring. All three, and
// `cfg`, outlive this object and every task it starts.
//
// Threads: newTunnel, keepTunnel, onTunnelOpened, onStrayTunnelData and the consumers run on the
// session's control read task, startUDPTunnel on the tunnel's start task, its pumps on the
// session's tasks; the look-ups, counters and the RTSP tunnels' calls from any thread.
// Failures: newTunnel answers an id outside 1-255 with TUNNEL_ERROR itself and declines it (null),
// as it declines TCP tunnels while the auto-pull client owns the drone's RTSP; startUDPTunnel
// returns the target's resolve or dial error, or the MAVLink relay's (the session answers
// TUNNEL_ERROR).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "clilog/limiter.h"
#include "protocol/payloads.h"
#include "proxyrun/config.h"
#include "proxyrun/mavlink_wiring.h"
#include "proxyrun/rtsp_tunnels.h"
#include "proxyrun/tunnel.h"
#include "relaysession/link.h"
#include "relaysession/table_link.h"
#include "relaysession/tunnel.h"

namespace tavix::proxyrun {

class Tunnels final : public RTSPTunnels::TunnelTable {
 public:
  // Reads DroneRTSP, DroneMavlink and the timings from `cfg`. `autoPull`: the auto-pull client
  // pulls the drone's video, so the relay's TCP (RTSP) tunnels are declined.
  Tunnels(relaysession::Link& link, relaysession::TableLink& table, MAVLinkWiring& mavlink,
          const Config& cfg, bool autoPull);
  Tunnels(const Tunnels&) = delete;
  Tunnels& operator=(const Tunnels&) = delete;

  // ---- The session's tunnel hooks (relaysession::Endpoint) ----

  // The tunnel for OPEN_TUNNEL `open`, not yet stored; null when declined.
  std::shared_ptr<relaysession::Tunnel> newTunnel(const protocol::OpenTunnelPayload& open);
  // Keeps the open tunnel when the relay re-declares it unchanged; else logs why it is rebuilt.
  bool keepTunnel(const relaysession::Tunnel& open, const relaysession::Tunnel& fresh);
  // Logs the stored tunnel and starts it on a task of its own.
  void onTunnelOpened(const std::shared_ptr<relaysession::Tunnel>& t);
  // Counts and logs (rate-limited) TUNNEL_DATA that no tunnel takes.
  void onStrayTunnelData(uint8_t tunnelID, std::span<const uint8_t> payload);
  // Writes the held-back counts of the limited lines once their interval has ended.
  void flushLogs();

  // Starts UDP connect tunnel t (type 1): wires it to the MAVLink relay when its target is the
  // drone's MAVLink port, else pumps datagrams both ways through a socket connected to the
  // target. Either way the tunnel is registered at the relay until it ends.
  base::Status startUDPTunnel(const std::shared_ptr<Tunnel>& t);

  // "@rtsp" and "@mavlink" (with an optional "_target" and ":port") as the drone's addresses;
  // any other target as it is (an unknown symbolic one is logged, limited).
  std::string resolveAddr(const std::string& target);

  // ---- Look-ups and counters; any thread ----

  std::shared_ptr<Tunnel> tunnel(uint16_t tunnelID) const;
  // The first tunnel (by id) for which `match` holds; called under the table's lock.
  std::shared_ptr<Tunnel> findTunnel(const std::function<bool(const Tunnel&)>& match) const;
  // Ids of the tunnels that take datagrams, in order.
  std::vector<uint16_t> registeredTunnelIDs() const { return table_.consumingTunnelIDs(); }
  uint64_t unknownDrops() const { return unknownDrops_.load(); }
  uint64_t backpressureDrops() const { return backpressureDrops_.load(); }

  // RTSPTunnels::TunnelTable
  bool removeIfCurrent(const std::shared_ptr<Tunnel>& t) override;
  std::vector<std::shared_ptr<Tunnel>> removeAllOfType(uint8_t type) override;
  std::shared_ptr<Tunnel> runningForward(uint16_t port) const override;

 private:
  // The consumer of every proxy tunnel: copies the payload into the tunnel's queue, counting and
  // logging (rate-limited) what a full queue drops.
  relaysession::TunnelConsumer queueConsumer(uint16_t tunnelID,
                                             std::shared_ptr<InboundQueue> inbound);

  relaysession::Link& link_;
  relaysession::TableLink& table_;
  MAVLinkWiring& mavlink_;
  const Config& cfg_;
  const bool autoPull_;

  std::atomic<uint64_t> unknownDrops_{0};
  std::atomic<uint64_t> backpressureDrops_{0};
  // TUNNEL_DATA for no tunnel comes at the relay's pace: its line is limited.
  clilog::Limiter strayLog_;
  // So does OPEN_TUNNEL: each line it writes is limited, per kind, with a burst that lets every
  // line of a session's few opens through.
  clilog::Limiter badIDLog_;
  clilog::Limiter unknownTargetLog_;
  clilog::Limiter declineLog_;
  clilog::Limiter rebuildLog_;
  clilog::Limiter openLog_;
};

}  // namespace tavix::proxyrun
