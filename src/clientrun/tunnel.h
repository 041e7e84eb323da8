// Tunnel: one relay tunnel as the client sees it, a row of the client's tunnel table.
//
// Made by the OPEN_TUNNEL handler on the control read task and kept in the table under the
// client's lock. Its context is a child of the client's; ending it ends every task of the tunnel.
// The inbound queue is filled by the control read loop without blocking and drained by the
// tunnel's consumer (the MAVLink writer or the RTP forward loop); RTSP tunnels have none.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/net.h"

namespace tavix::clientrun {

using Datagram = std::vector<uint8_t>;
using DatagramQueue = base::BoundedQueue<Datagram>;

inline constexpr size_t kTunnelQueueCapacity = 1024;

struct Tunnel {
  uint16_t ID = 0;
  uint8_t Type = 0;  // 2 UDP listen (MAVLink), 4 TCP listen (RTSP), 5 UDP forward (RTP)
  uint16_t ServerPort = 0;
  uint16_t LocalPort = 0;
  std::string TargetAddr;  // kept as the relay sent it; the client does not use it

  base::Context ctx;
  base::CancelFunc cancel;

  // The local socket (MAVLink listen or RTP forward), set by the tunnel's starter task.
  std::atomic<std::shared_ptr<base::net::UdpSocket>> localConn;
  // Set by the consumer for every datagram it takes; ends the fast registration retries.
  std::atomic<bool> regObserved{false};
  // Datagrams from the relay; null for RTSP tunnels, which carry their bytes over TCP.
  std::shared_ptr<DatagramQueue> inbound;

  // Cancels the tunnel and closes its local socket. Safe to call more than once and from any
  // task; sockets stay allocated until the last task holding them lets go.
  void Shutdown() {
    if (cancel) cancel();
    if (auto conn = localConn.load()) conn->Close();
  }
};

}  // namespace tavix::clientrun
