// Tunnel: one relay tunnel, a row of the session's tunnel table.
//
// Made by the endpoint (Endpoint::newTunnel) when the relay sends OPEN_TUNNEL, and stored by the
// session, which gives it a context that is a child of the session's: ending it ends every task
// of the tunnel. Endpoints derive from it to add their own sockets and queues, and extend end()
// to close them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/context.h"

namespace tavix::relaysession {

// Takes the payload of each TUNNEL_DATA datagram of one tunnel. Called on the session's read task,
// one datagram at a time, with a span into the read buffer that is valid only during the call
// (until the tunnel's batchEnd call when it has one): copy what must be kept longer, never block
// (a full queue drops). The consumer decides whether the datagram is queued for a task of the
// tunnel or handled right there.
using TunnelConsumer = std::function<void(std::span<const uint8_t> payload)>;
// Told that the read loop has handed over every datagram of one receive call (see
// Tunnel::batchEnd).
using TunnelBatchEnd = std::function<void()>;

class Tunnel {
 public:
  virtual ~Tunnel();

  uint16_t ID = 0;
  uint8_t Type = 0;         // protocol::TunnelUDPConnect ... TunnelUDPForward
  uint16_t ServerPort = 0;  // relay's TCP port for a TCP tunnel
  uint16_t LocalPort = 0;   // the endpoint's port for it; echoed in TUNNEL_READY
  std::string TargetAddr;   // as the endpoint sees it (the proxy resolves symbolic targets)

  // Set by the session when the tunnel is stored.
  base::Context ctx;
  base::CancelFunc cancel;
  // The relay has delivered data on this tunnel (ends the fast registration retries).
  std::atomic<bool> regObserved{false};
  // The session's: repeated OPEN_TUNNELs asking for a re-registration, counted from the one that
  // started the running re-registration; 0 when none runs. Later repeats are folded into it.
  std::atomic<uint64_t> reRegisterAsks{0};
  // Set by the endpoint before the tunnel is stored and not changed afterwards. Empty: the
  // tunnel takes no datagrams (they count as stray, see Endpoint::strayTunnelData).
  TunnelConsumer consumer;
  // Optional, set like the consumer. The read loop takes up to a few datagrams per receive call
  // and calls this once per call for each tunnel whose consumer got some of them (in the order
  // they were first seen), after the last was dispatched and before the next receive: the spans
  // of that call stay valid until then, so a consumer may hold them and send them on together
  // here. Runs on the read task; never blocks for long.
  TunnelBatchEnd batchEnd;

  // Ends the tunnel: cancels its context. Overrides close what the endpoint added and call this.
  // Idempotent; any thread.
  virtual void end();
};

// The endpoint's own tunnel type for a tunnel it made; null for null.
template <class T>
std::shared_ptr<T> As(std::shared_ptr<Tunnel> t) {
  return std::dynamic_pointer_cast<T>(std::move(t));
}

}  // namespace tavix::relaysession
