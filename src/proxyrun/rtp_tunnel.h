// RTPTunnel: the proxy's RTP tunnel for one local port (the key port), kept in the proxy's
// rtpTunnels table.
//
// This record holds what the tunnel table needs to find, age and remove a tunnel; the media path
// (pre-ready buffer, retransmission cache, pacer, relay wiring) extends it. Counters and flags are
// atomics read by the status and the idle sweep while the tunnel's tasks write them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/context.h"
#include "base/net.h"

namespace tavix::proxyrun {

struct RTPTunnel {
  int Port = 0;                                    // key port
  uint16_t RequestID = 0;                          // id sent in REQUEST_TUNNEL
  std::shared_ptr<base::net::UdpSocket> Listener;  // local socket the media arrives on

  base::Context ctx;
  base::CancelFunc cancel;

  std::atomic<int64_t> LastPacketAt{0};  // Unix ns of the last accepted datagram; 0 = none
  std::atomic<uint64_t> Packets{0};      // datagrams accepted from the local side
  int64_t CreatedAt = 0;                 // Unix ns at creation
  std::atomic<bool> sink{false};         // belongs to the RTP sink; the idle sweep skips it

  // Cancels the tunnel and closes its listener. Idempotent.
  void end() {
    if (cancel) cancel();
    if (Listener) Listener->Close();
  }
};

}  // namespace tavix::proxyrun
