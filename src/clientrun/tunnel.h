// Tunnel: one relay tunnel as the client sees it, a row of the client's tunnel table.
//
// Made by Client::newTunnel on the session's read task and kept in the session's table. Its
// context is a child of the session's; ending it ends every task of the tunnel. A MAVLink
// tunnel's inbound queue is filled by the tunnel's consumer on the read task without blocking and
// drained by the MAVLink writer; an RTP forward tunnel's datagrams take its direct path (handled
// on the read task); RTSP tunnels have neither.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/net.h"
#include "clientrun/direct_path.h"
#include "relaysession/tunnel.h"

namespace tavix::clientrun {

using Datagram = std::vector<uint8_t>;
using DatagramQueue = base::BoundedQueue<Datagram>;

inline constexpr size_t kTunnelQueueCapacity = 1024;

// Types: 2 UDP listen (MAVLink), 4 TCP listen (RTSP), 5 UDP forward (RTP). TargetAddr is kept as
// the relay sent it; the client does not use it.
struct Tunnel : relaysession::Tunnel {
  // The local socket (MAVLink listen or RTP forward), set by the tunnel's starter task.
  std::atomic<std::shared_ptr<base::net::UdpSocket>> localConn;
  // Datagrams from the relay for a MAVLink tunnel.
  std::shared_ptr<DatagramQueue> inbound;
  // Datagrams from the relay for an RTP forward tunnel.
  std::shared_ptr<DirectPath> direct;

  // Cancels the tunnel and closes its local socket; the queue stays open. Safe to call more than
  // once and from any task; sockets stay allocated until the last task holding them lets go.
  void end() override {
    relaysession::Tunnel::end();
    if (auto conn = localConn.load()) conn->Close();
  }
};

}  // namespace tavix::clientrun
