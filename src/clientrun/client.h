// Client: the client role's state for one session with the relay server.
//
// Owns its relay session (relaysession::Session: the control socket, the tunnel table, the
// keepalive and every task) and the parts that carry the client's side of each tunnel: the
// MAVLink tunnel, the RTP forward path (FEC, NACKs, jitter buffer, statistics) and the RTSP
// listener, each reaching the session through its relaysession::Link. The client plugs its
// differences into the session as its Endpoint: it builds the tunnel table's rows, hands each
// tunnel to its part, runs the tunnel watchdog and puts the status report together. The loss
// monitor and tracker are the run's (RTPLoss), shared by every client Start builds. The client's
// context is the session's (not the caller's): it ends by keepalive silence, by the tunnel
// watchdog, or by Close.
//
// Threads: Start calls NewClient, Connect, Register, SendOperatorIdentity and Run on its own
// task; the stop watcher calls SendBye and Close from another. Control messages are handled one
// at a time on the session's read task; handlers that wait run on tasks of their own. All tasks
// belong to the session and are joined by the destructor, after Close.
// Failures are returned as base::Error values; Run and SendBye never fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "clientrun/client_status.h"
#include "clientrun/config.h"
#include "clientrun/mavlink_tunnel.h"
#include "clientrun/rtp_forward.h"
#include "clientrun/rtp_loss.h"
#include "clientrun/rtsp_listener.h"
#include "clientrun/tunnel.h"
#include "clientrun/tunnel_watchdog.h"
#include "clilog/limiter.h"
#include "mavlink/logger.h"
#include "protocol/envelope.h"
#include "relaysession/session.h"

namespace tavix::clientrun {

class Client : private relaysession::Endpoint {
 public:
  // Resolves the relay address and the default GCS address. Errors: "resolve server: %w",
  // "resolve gcs-mavlink: %w". `loss` must outlive the client.
  static base::Result<std::unique_ptr<Client>> NewClient(const Config& cfg, RTPLoss& loss);

  // Closes, cancels and joins every task.
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Set by Start right after NewClient, before Connect.
  void SetMavLogger(std::shared_ptr<mavlink::Logger> logger) { mavlink_.setLogger(logger); }
  void SetOperatorUserID(std::string userID) { operatorUserID_ = std::move(userID); }

  // Resolves the relay again and dials the control socket. Errors: "resolve server %s: %w" or
  // the socket's own error.
  base::Status Connect();
  // Writes REGISTER (role 2) and notes the time as the last sign of life. The relay's answer is
  // not awaited.
  base::Status Register();
  // Writes OPERATOR_IDENTITY when a user id is set; does nothing otherwise.
  base::Status SendOperatorIdentity();
  // Runs the session tasks and blocks until the client's context ends. Never fails.
  base::Status Run();
  // Writes one DISCONNECT (reason: user quit) with a short write deadline, when dialled.
  base::Status SendBye();
  // Ends the session: cancels the client, ends every tunnel and closes the control socket.
  // Safe to call more than once and from any task.
  void Close();

  // A snapshot for the status callback; startTime is the session's start.
  ClientStatus Status(base::Clock::time_point startTime) const;

  // The client's own context; ends with the session.
  const base::Context& ctx() const { return session_.ctx(); }

 private:
  Client(const Config& cfg, RTPLoss& loss);

  // The session's Endpoint hooks.
  std::shared_ptr<relaysession::Tunnel> newTunnel(const protocol::OpenTunnelPayload& open) override;
  void onTunnelOpened(const std::shared_ptr<relaysession::Tunnel>& t) override;
  base::Status startTunnel(const std::shared_ptr<relaysession::Tunnel>& t) override;
  void onPeerStatus(bool up, const std::vector<uint16_t>& closed) override;
  bool onControl(const protocol::Envelope& env) override;
  void flushLogs() override;

  uint16_t localPortFor(uint8_t type, uint16_t requested) const;
  // The hook the parts register their tunnels with.
  TunnelRegistrar tunnelRegistrar();
  // The hooks the RTSP listener reaches the tunnel table and the relay's address with.
  RTSPListener::Hooks rtspHooks();
  // When an RTP forward tunnel to local port `port` last carried a packet; nothing when none did.
  std::optional<base::Clock::time_point> lastPacketTo(uint16_t port) const;

  // Configuration, fixed for the client's life.
  std::string operatorUserID_;
  const std::string mavlinkListen_;
  const std::string rtspListen_;
  // The clock RTP forward tunnels stamp their last packet with (the station slots read it).
  const std::function<base::Clock::time_point()> now_;

  std::atomic<bool> peerUp_{false};  // the last PEER_STATUS said up

  // The lines each OPEN_TUNNEL writes, limited: the relay sends them at its own pace.
  clilog::Limiter storedLog_;  // an RTSP tunnel, stored for routing
  clilog::Limiter openLog_;
  clilog::Limiter peerStatusLog_;  // PEER_STATUS, also limited

  // Declared before the parts, which reach it through its Link. The destructor closes it and
  // joins its tasks before any part goes.
  relaysession::Session session_;
  TunnelWatchdog watchdog_;
  MAVLinkTunnel mavlink_;
  RTPForward rtp_;
  RTSPListener rtsp_;
};

}  // namespace tavix::clientrun
