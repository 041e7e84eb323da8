// Tunnel: one relay tunnel of the proxy, opened by the relay's OPEN_TUNNEL.
//
// Owned by the proxy's tunnel table (shared with the tunnel's tasks). Its context is a child of
// the proxy's; ending it ends every task of the tunnel. The control read loop fills `inbound`
// without blocking; the tunnel's consumer pops from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/net.h"

namespace tavix::proxyrun {

using base::Bytes;
using InboundQueue = base::BoundedQueue<Bytes>;

// Capacity of every tunnel's inbound queue.
inline constexpr size_t kTunnelQueueCapacity = 1024;

struct Tunnel {
  uint16_t ID = 0;
  uint8_t Type = 0;
  uint16_t ServerPort = 0;  // relay's TCP port for a TCP tunnel
  uint16_t LocalPort = 0;   // port named by the relay; echoed in TUNNEL_READY
  std::string TargetAddr;   // target after symbolic resolution

  base::Context ctx;
  base::CancelFunc cancel;
  // The relay has delivered data on this tunnel (ends the fast registration retries).
  std::atomic<bool> regObserved{false};
  std::shared_ptr<InboundQueue> inbound;
  // The tunnel's connection to the relay's TCP port, set by the TCP tunnel once identified.
  std::atomic<std::shared_ptr<base::net::TcpConn>> tcpServerConn;

  // Cancels the context, closes the relay TCP connection when there is one, and closes and
  // empties the inbound queue: a closed tunnel's datagrams are released at once, even while a
  // task or an RTP tunnel still holds the queue. Idempotent.
  void end() {
    if (cancel) cancel();
    if (auto conn = tcpServerConn.load()) conn->Close();
    if (inbound) {
      inbound->Close();
      while (inbound->TryPop()) {
      }
    }
  }
};

}  // namespace tavix::proxyrun
