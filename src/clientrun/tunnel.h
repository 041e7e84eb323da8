// Tunnel: one relay tunnel as the client sees it, a row of the client's tunnel table.
//
// Made by Client::newTunnel on the session's read task and kept in the session's table. Its
// context is a child of the session's; ending it ends every task of the tunnel. The datagrams of
// a MAVLink or RTP forward tunnel take its direct path (handled on the read task); RTSP tunnels
// have none.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/net.h"
#include "base/time_cell.h"
#include "clientrun/direct_path.h"
#include "relaysession/tunnel.h"

namespace tavix::clientrun {

inline constexpr size_t kTunnelQueueCapacity = 1024;

// Types: 2 UDP listen (MAVLink), 4 TCP listen (RTSP), 5 UDP forward (RTP). TargetAddr is kept as
// the relay sent it; the client does not use it.
struct Tunnel : relaysession::Tunnel {
  // The local socket (MAVLink listen or RTP forward), set by the tunnel's starter task.
  std::atomic<std::shared_ptr<base::net::UDPSocket>> localConn;
  // Datagrams from the relay for a MAVLink or RTP forward tunnel.
  std::shared_ptr<DirectPath> direct;
  // When the relay last delivered a datagram on an RTP forward tunnel: the station whose port
  // it feeds is watching. Empty before the first.
  base::TimeCell lastPacket;

  // Cancels the tunnel and closes its local socket; the queue stays open. Safe to call more than
  // once and from any task; sockets stay allocated until the last task holding them lets go.
  void end() override {
    relaysession::Tunnel::end();
    if (auto conn = localConn.load()) conn->Close();
  }
};

// Keeps tunnel `t` registered at the relay for its life: fast retries until the relay's first
// datagram for it, then keepalives. `name` prefixes the registration's log lines. The client's
// parts get it from the client, which hands it on to the session.
using TunnelRegistrar = std::function<void(const std::shared_ptr<Tunnel>& t, std::string name)>;

}  // namespace tavix::clientrun
