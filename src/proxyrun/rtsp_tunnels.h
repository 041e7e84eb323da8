// RTSPTunnels: the proxy's RTSP tunnels (relay TCP tunnels of type 3 that carry a ground
// station's RTSP conversation to the drone's RTSP server) and the SETUP port mappings they share.
//
// Owns the port mapping table (for each station RTP port seen in a SETUP, the local port pair
// the drone is told to send to, and its two sockets until RTP tunnels take them over) and the
// lock that makes "look up, else allocate and store" one step. Each tunnel runs as an
// rtspTunnel task started on the session (Link::go). It reaches the session only through
// relaysession::Link, the tunnel table through TunnelTable (the proxy's Tunnels) and the RTP
// tunnels through RTPTunnelAccess; all three outlive it.
//
// Threads: startTCPTunnel runs on the tunnel's start task, reconnect on the control read task;
// the tunnel tasks and their pumps use the mappings from any thread. Failures of a tunnel are
// logged and end that tunnel; startTCPTunnel returns the relay dial's or the connect envelope's
// error (the caller answers TUNNEL_ERROR).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "clilog/limiter.h"
#include "proxyrun/config.h"
#include "proxyrun/port_map.h"
#include "proxyrun/rtp_tunnel_access.h"
#include "proxyrun/tunnel.h"
#include "relaysession/link.h"

namespace tavix::proxyrun {

class RTSPTunnels {
 public:
  // What the RTSP tunnels use of the session's tunnel table. Any thread.
  class TunnelTable {
   public:
    virtual ~TunnelTable() = default;
    // Removes t when its id still names t; false when it does not.
    virtual bool removeIfCurrent(const std::shared_ptr<Tunnel>& t) = 0;
    // Removes every tunnel of `type` from the table and returns them in id order.
    virtual std::vector<std::shared_ptr<Tunnel>> removeAllOfType(uint8_t type) = 0;
    // A running UDP forward tunnel (type 5) whose local port is `port`; null when none.
    virtual std::shared_ptr<Tunnel> runningForward(uint16_t port) const = 0;
  };

  // `cfg` (the drone's RTSP address, the API key, the timings) is read, never copied.
  RTSPTunnels(relaysession::Link& link, TunnelTable& table, RTPTunnelAccess& rtp,
              const Config& cfg);
  RTSPTunnels(const RTSPTunnels&) = delete;
  RTSPTunnels& operator=(const RTSPTunnels&) = delete;

  // Dials the relay's TCP port of tunnel t at `relayIP`, identifies it with the connect
  // envelope and starts the tunnel's task, which dials the drone. Errors: the dial's, or
  // "send tcp connect envelope: <cause>".
  base::Status startTCPTunnel(const std::shared_ptr<Tunnel>& t, const std::string& relayIP);
  // RTSP_RECONNECT: ends and removes every RTSP tunnel; their tasks end by themselves, so this
  // never waits (it runs on the control read task).
  void reconnect();
  // Writes the held-back counts of the limited lines once their interval has ended.
  void flushLogs();

 private:
  friend class rtspTunnel;
  friend class RTSPTunnelsTestPeer;

  // The mapping of a station RTP port, made (with a fresh even/odd local pair) when there is
  // none; errors come from the pair's allocation.
  base::Result<std::shared_ptr<const portMapping>> allocateProxyPorts(uint16_t gcsRTP)
      TAVIX_EXCLUDES(allocMu_);
  // A fresh pair in place of a mapping whose RTP tunnels have ended.
  base::Result<std::shared_ptr<const portMapping>> replaceProxyPorts(
      const std::shared_ptr<const portMapping>& stale) TAVIX_EXCLUDES(allocMu_);
  base::Result<std::shared_ptr<const portMapping>> allocateMapping(uint16_t gcsRTP)
      TAVIX_REQUIRES(allocMu_);
  // At kMaxPortMappings: releases the mapping whose RTP tunnel was used least recently (a dead
  // one first), ending its RTP tunnels and closing its sockets.
  void releaseLeastUsedMapping() TAVIX_REQUIRES(allocMu_);
  // Unix ns of the mapping's last RTP packet (or of its RTP tunnel's creation); 0 when its RTP
  // tunnel has ended.
  int64_t mappingLastUse(const portMapping& m) const;
  // Both RTP tunnels made for the mapping are still in the table and running.
  bool mappingLive(const portMapping& m) const;
  // Registers the mapping's two RTP tunnels (keys: the station's ports) under `parent`.
  void requestMappedRTPTunnels(const base::Context& parent, const portMapping& m,
                               std::optional<RTPSourceFilter> only);
  // Every mapping's proxy port in drone data rewritten back to the station's port.
  std::string rewriteSETUPResponse(std::string data);

  relaysession::Link& link_;
  TunnelTable& table_;
  RTPTunnelAccess& rtp_;
  const Config& cfg_;
  // RTSP_RECONNECT comes at the relay's pace: its lines are limited.
  clilog::Limiter reconnectLog_;
  clilog::Limiter reconnectClosedLog_;
  // Each tunnel the relay opens writes these as it starts and ends, whichever tunnel it is: the
  // relay may open and close tunnels again and again.
  clilog::Limiter connectedLog_;
  clilog::Limiter dialFailLog_;
  clilog::Limiter shutdownLog_;
  clilog::Limiter serverLostLog_;

  portMappingTable portMappings_;  // shared by every RTSP tunnel
  // Held across look-up, allocation and store, so concurrent pumps make one mapping per port.
  base::Mutex allocMu_;
};

}  // namespace tavix::proxyrun
