// Link: what one part of an endpoint (a tunnel kind, recording, detection, sensor forwarding)
// may do with the relay session it belongs to, and nothing more.
//
// Parts hold a Link& instead of the whole endpoint, so each part's reach is visible in its
// constructor. The session implements it; tests may implement it over a real socket too.
// Every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/context.h"
#include "base/error.h"
#include "protocol/envelope.h"

namespace tavix::relaysession {

class Link {
 public:
  virtual ~Link();

  // The session's context: ends when the session ends (Close, silence, or the user's stop).
  virtual const base::Context& ctx() const = 0;
  // The relay session id this endpoint registered with.
  virtual uint32_t sessionID() const = 0;
  // One control message to the relay (tunnel id 0). Fails when no socket is dialled or the
  // write fails; nothing is retried.
  virtual base::Status sendControl(const protocol::Packet& packet) = 0;
  // One TUNNEL_DATA datagram for `tunnelID`; returns the bytes written.
  virtual base::Result<size_t> sendTunnelData(uint16_t tunnelID,
                                              std::span<const uint8_t> payload) = 0;
  // One TUNNEL_DATA datagram per payload for `tunnelID`, in order, with as few system calls as
  // the link can manage. Returns how many were sent: all, or those before a failure; the failure
  // itself when it hit the first. The default sends them one by one.
  virtual base::Result<size_t> sendTunnelDataMany(
      uint16_t tunnelID, std::span<const std::span<const uint8_t>> payloads);
  // Runs fn on a task the session owns; the session joins it before it goes.
  virtual void go(std::function<void(const base::Context&)> fn) = 0;
};

}  // namespace tavix::relaysession
