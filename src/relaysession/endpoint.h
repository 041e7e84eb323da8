// Endpoint: what an endpoint (proxy or client) plugs into its Session.
//
// The session speaks the protocol both endpoints share; where the two differ it asks the
// endpoint. Every hook is called on the session's control read task, one control message at a
// time in arrival order, except startTunnel, which runs on a task of its own per tunnel, and
// flushLogs, which runs on the keepalive task. Hooks must not block the read task for long:
// whatever dials, resolves or waits starts a task (Session::go).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "relaysession/tunnel.h"

namespace tavix::relaysession {

class Endpoint {
 public:
  virtual ~Endpoint();

  // ---- Tunnel table ----

  // A tunnel for OPEN_TUNNEL `open` as this endpoint sees it (target resolved, local port
  // chosen, consumer set), not yet stored. Null declines the request: the endpoint has logged
  // and answered it, and the table stays as it is.
  virtual std::shared_ptr<Tunnel> newTunnel(const protocol::OpenTunnelPayload& open) = 0;
  // OPEN_TUNNEL for an id that is open: true keeps `open` and re-sends its registration (the
  // relay forgot our binding); false ends it and stores `fresh` instead (the endpoint logs why).
  virtual bool keepTunnel(const Tunnel& open, const Tunnel& fresh) {
    (void)open;
    (void)fresh;
    return true;
  }
  // `t` has just been stored. The endpoint logs it and either starts it with
  // Session::startTunnel or answers at once.
  virtual void onTunnelOpened(const std::shared_ptr<Tunnel>& t) = 0;
  // Sets up tunnel `t` on a task of its own (Session::startTunnel). An error is logged and
  // answered with TUNNEL_ERROR, success with TUNNEL_READY.
  virtual base::Status startTunnel(const std::shared_ptr<Tunnel>& t) = 0;
  // TUNNEL_DATA for an id that has no tunnel, or a tunnel without a consumer. Counted already
  // in the session's bytes from the relay.
  virtual void onStrayTunnelData(uint8_t tunnelID, std::span<const uint8_t> payload) {
    (void)tunnelID;
    (void)payload;
  }
  // TUNNEL_TIMEOUT for `tunnelID`; `drop` drops the tunnel (with its "Dropped tunnel" line).
  virtual void onTunnelTimeout(uint16_t tunnelID, const std::function<void()>& drop) {
    (void)tunnelID;
    drop();
  }
  // PEER_STATUS. On "down" the session has already ended and removed every tunnel (`closed`
  // lists their ids in order).
  virtual void onPeerStatus(bool up, const std::vector<uint16_t>& closed) = 0;

  // ---- Registration and other control messages ----

  // ACK: the relay took our REGISTER ("Registered with server" is logged already, limited).
  virtual void onRegistered() {}
  // REGISTER_NACK, right after "ERROR: Registration rejected by server: <reason>", and only when
  // that line was written (it is limited): the hint that follows it. The default gives the hint
  // about the credentials.
  virtual void onRegisterRejected(std::string_view reason);
  // Any control message the session does not handle itself. False when the type is not one of
  // the endpoint's: the session logs it as unknown (rate-limited).
  virtual bool onControl(const protocol::Envelope& env) {
    (void)env;
    return false;
  }

  // ---- Logging ----

  // Writes the held-back counts of the endpoint's own limited lines whose interval has ended
  // (clilog::Limiter::Flush). Called on the keepalive task, once per keepalive period.
  virtual void flushLogs() {}
};

}  // namespace tavix::relaysession
