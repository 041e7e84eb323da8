// RTSPListener: the session's RTSP listener for the GCS. Each accepted station connection is
// carried byte for byte over a TCP connection of its own to the relay's port for the session's
// RTSP tunnel, which is asked for (REQUEST_TUNNEL) when the relay has opened none.
//
// Owns the listen address, the station slots (at most kMaxConnections carried at once, idle ones
// swept or making room), the relay's last refusal of a tunnel request and the limited lines a
// local peer writes at will (a connection refused, admitted, connected to the relay, closed).
// Reaches the session only through the Link it is given and four hooks (the tunnel table's RTSP
// tunnel, the relay's IP, the connect envelope, when RTP last reached a local port).
//
// Threads: run is the listener's task and blocks until its context ends; each admitted
// connection is handled on a task of its own, plus one copy task per direction, all on the
// Link's tasks. onRequestTunnelNACK runs on the session's read task, flushLogs on the keepalive.
// Failures are logged: a listener that cannot bind logs "RTSP listener error: ..." and returns;
// a connection that cannot reach the relay is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/crypto.h"
#include "base/net.h"
#include "clientrun/config.h"
#include "clientrun/station_slots.h"
#include "clientrun/timings.h"
#include "clientrun/tunnel.h"
#include "clilog/limiter.h"
#include "relaysession/link.h"

namespace tavix::clientrun {

class RTSPListener {
 public:
  // What the listener uses of the session beyond its Link. Any thread.
  struct Hooks {
    // The session's RTSP tunnel (TCP listen or connect); null when there is none.
    std::function<std::shared_ptr<Tunnel>()> findTunnel;
    // The relay's IP, where the tunnel's server port is dialled.
    std::function<std::string()> relayIP;
    // The TCP_TUNNEL_CONNECT envelope that identifies a connection to tunnel `tunnelID`.
    std::function<base::Bytes(uint16_t tunnelID)> connectEnvelope;
    // When the relay's RTP last reached local port `port` (a station's media port); nothing when
    // no RTP forward tunnel feeds it or none has carried a packet.
    StationSlots::MediaFn mediaAt;
  };

  // Concurrent station connections the listener carries; each costs a relay connection and
  // tasks. Ground stations open one or two.
  static constexpr int kMaxConnections = 8;

  // `link` must outlive this object and every task it starts.
  RTSPListener(relaysession::Link& link, const Config& cfg, Hooks hooks);
  RTSPListener(const RTSPListener&) = delete;
  RTSPListener& operator=(const RTSPListener&) = delete;

  // Listens and admits station connections until `ctx` ends.
  void run(const base::Context& ctx);
  // REQUEST_TUNNEL_NACK: the relay refused the tunnel request; the waiting connection says why.
  void onRequestTunnelNACK(std::span<const uint8_t> payload);
  // Writes the held-back counts of the limited lines once their interval has ended.
  void flushLogs();

 private:
  // The last rejection of a tunnel request.
  struct TunnelRequestNACK {
    uint16_t requestID = 0;
    uint8_t reason = 0;
  };

  // Admits a station connection to a slot and starts its handler, or refuses it.
  void admit(const base::Context& ctx, std::shared_ptr<base::net::TCPConn> gcs);
  // Logs why a station connection is taken out of its slot and ends it.
  void endStation(const StationSlots::Slot& station, std::string_view why);
  // Handles one admitted connection until `ctx` (the connection's own) ends or it closes.
  void handle(const base::Context& ctx, std::shared_ptr<base::net::TCPConn> gcs,
              StationSlots::Slot& station);
  // The session's RTSP tunnel, asked for once when there is none; null when none came.
  std::shared_ptr<Tunnel> awaitTunnel(const base::Context& ctx);
  void requestTunnel();

  relaysession::Link& link_;
  const Hooks hooks_;
  const std::string listen_;
  const Timings timings_;
  // One for each line a connection writes: a flood of connections writes a few of each per
  // interval and the counts of the rest.
  clilog::Limiter refusedLog_;
  clilog::Limiter admittedLog_;
  clilog::Limiter connectedLog_;
  clilog::Limiter closedLog_;
  // REQUEST_TUNNEL_NACK comes at the relay's pace: its lines are limited too.
  clilog::Limiter badNACKLog_;
  clilog::Limiter nackLog_;
  std::atomic<std::shared_ptr<const TunnelRequestNACK>> lastNACK_;
  // Station connections being handled or relayed now.
  StationSlots stations_;
};

}  // namespace tavix::clientrun
