// Tunnel: one relay tunnel of the proxy, opened by the relay's OPEN_TUNNEL.
//
// Made by the proxy's newTunnel and owned by the session's tunnel table (shared with the
// tunnel's tasks). Its context is a child of the session's; ending it ends every task of the
// tunnel. The tunnel's consumer fills `inbound` on the session's read task without blocking; the
// tunnel's task pops from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/net.h"
#include "relaysession/tunnel.h"

namespace tavix::proxyrun {

using base::Bytes;
using InboundQueue = base::BoundedQueue<Bytes>;

// Capacity of every tunnel's inbound queue.
inline constexpr size_t kTunnelQueueCapacity = 1024;

// LocalPort is the port named by the relay; TargetAddr the target after symbolic resolution.
struct Tunnel : relaysession::Tunnel {
  std::shared_ptr<InboundQueue> inbound;
  // The tunnel's connection to the relay's TCP port, set by the TCP tunnel once identified.
  std::atomic<std::shared_ptr<base::net::TcpConn>> tcpServerConn;

  // Cancels the context, closes the relay TCP connection when there is one, and closes and
  // empties the inbound queue: a closed tunnel's datagrams are released at once, even while a
  // task or an RTP tunnel still holds the queue. Idempotent.
  void end() override {
    relaysession::Tunnel::end();
    if (auto conn = tcpServerConn.load()) conn->Close();
    if (inbound) {
      inbound->Close();
      while (inbound->TryPop()) {
      }
    }
  }
};

}  // namespace tavix::proxyrun
