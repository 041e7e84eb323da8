// Tunnel: one relay tunnel of the proxy, opened by the relay's OPEN_TUNNEL.
//
// Made by the proxy's newTunnel and owned by the session's tunnel table (shared with the
// tunnel's tasks). Its context is a child of the session's; ending it ends every task of the
// tunnel. The tunnel's consumer fills `inbound` on the session's read task without blocking; the
// tunnel's task pops from it. An RTP forward tunnel, once its RTP tunnel is wired, has its
// datagrams handled right where they are read instead (setDirect): no copy, no queue, no thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/mutex.h"
#include "base/net.h"
#include "relaysession/tunnel.h"

namespace tavix::proxyrun {

using base::Bytes;
using InboundQueue = base::BoundedQueue<Bytes>;

// Capacity of every tunnel's inbound queue.
inline constexpr size_t kTunnelQueueCapacity = 1024;

// Handles one of the relay's datagrams on the session's read task; false when it no longer can
// (its RTP tunnel has ended), and the datagram then takes the queue as any tunnel's would.
using DirectHandler = std::function<bool(std::span<const uint8_t> datagram)>;

// LocalPort is the port named by the relay; TargetAddr the target after symbolic resolution.
struct Tunnel : relaysession::Tunnel {
  std::shared_ptr<InboundQueue> inbound;

  // Hands `handler` what has queued, in order, then routes every later datagram to it; a later
  // call replaces the handler (the RTP tunnel of the port was replaced). Any thread.
  void setDirect(DirectHandler handler);
  // One datagram from the read task: to the direct handler when there is one that takes it, else
  // to `queue` (the back-pressure consumer that fills `inbound`).
  void take(std::span<const uint8_t> datagram, const relaysession::TunnelConsumer& queue);
  // The tunnel's connection to the relay's TCP port, set by the TCP tunnel once identified.
  std::atomic<std::shared_ptr<base::net::TCPConn>> tcpServerConn;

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

 private:
  // Held while datagrams queue without a handler and while setDirect drains them, so that none
  // slips between the drain and the switch.
  base::Mutex directMu_;
  std::atomic<std::shared_ptr<const DirectHandler>> direct_;
};

}  // namespace tavix::proxyrun
