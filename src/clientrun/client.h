// Client: the client role's state for one session with the relay server.
//
// Owns one connected UDP socket to the relay (the control socket) that carries every relay
// envelope both ways, the table of tunnels the relay has opened, the counters the status reads,
// and every task of the session. The client's context is its own (not the caller's): it ends by
// keepalive silence, by the tunnel watchdog, or by Close.
//
// Threads: Start calls NewClient, Connect, Register, SendOperatorIdentity and Run on its own
// task; the stop watcher calls SendBye and Close from another. Control messages are handled one
// at a time on the control read task; handlers that wait run on tasks of their own. All tasks
// belong to the client's task group and are joined by the destructor, after Close.
// Failures are returned as base::Error values; Run and SendBye never fail.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "base/task_group.h"
#include "clientrun/client_status.h"
#include "clientrun/config.h"
#include "clientrun/rtp_state.h"
#include "base/time_cell.h"
#include "clientrun/timings.h"
#include "clilog/limiter.h"
#include "clientrun/tunnel.h"
#include "mavlink/logger.h"
#include "protocol/envelope.h"

namespace tavix::clientrun {

// The address shown for a listen address: a wildcard or empty host is replaced by the machine's
// host name ("studio:5554"); anything else is returned unchanged.
std::string displayBindAddr(const std::string& bind);

// The last rejection of a tunnel request.
struct TunnelRequestNACK {
  uint16_t requestID = 0;
  uint8_t reason = 0;
};

class Client {
 public:
  // Resolves the relay address and the default GCS address. Errors: "resolve server: %w",
  // "resolve gcs-mavlink: %w".
  static base::Result<std::unique_ptr<Client>> NewClient(const Config& cfg);

  // Closes, cancels and joins every task.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Set by Start right after NewClient, before Connect.
  void SetMavLogger(std::shared_ptr<mavlink::Logger> logger) { mavLogger_ = std::move(logger); }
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
  const base::Context& ctx() const { return tasks_.ctx(); }

 private:
  explicit Client(const Config& cfg);

  // Writers of the control socket.
  base::Status sendV2Control(const protocol::Packet& packet);
  base::Result<size_t> sendV2TunnelData(uint16_t tunnelID, std::span<const uint8_t> payload);
  std::array<uint8_t, 32> computeAuth() const;
  std::shared_ptr<base::net::UdpSocket> control() const { return control_.load(); }
  base::net::Addr serverAddr() const;

  // Session tasks (run.cpp, control_loop.cpp).
  void handleMessages(const base::Context& ctx);
  void handlePacket(const protocol::Envelope& env);
  void handlePing(std::span<const uint8_t> payload);
  void keepaliveLoop(const base::Context& ctx);
  void tunnelWatchdogLoop(const base::Context& ctx);
  void handleTunnelData(uint8_t tunnelID, std::span<const uint8_t> payload);

  // Tunnel table (tunnel_table.cpp).
  void handleOpenTunnel(std::span<const uint8_t> payload);
  void handleCloseTunnel(std::span<const uint8_t> payload, bool timeout);
  void handlePeerStatus(std::span<const uint8_t> payload);
  void dropTunnelLocal(uint16_t id, std::string_view reason);
  void reRegisterTunnel(const std::shared_ptr<Tunnel>& tunnel);
  void startTunnel(const std::shared_ptr<Tunnel>& tunnel);
  void sendTunnelReady(uint16_t id, uint16_t port);
  void sendTunnelError(uint16_t id, std::string_view text);
  uint16_t localPortFor(uint8_t type, uint16_t requested) const;
  // Starts the relay-side registration of a UDP tunnel (fast retries, then keepalives).
  void startTunnelRegistration(const std::shared_ptr<Tunnel>& tunnel, std::string name);

  // MAVLink tunnel (mavlink_tunnel.cpp).
  base::Status startUDPListen(const std::shared_ptr<Tunnel>& tunnel);
  void relayUDPListen(const std::shared_ptr<Tunnel>& tunnel);

  // RTP tunnel (rtp_forward.cpp, rtp_fec.cpp, rtp_nack.cpp, rtp_jitter.cpp): the forward path
  // from the relay to the player's loopback port.
  base::Status startUDPForward(const std::shared_ptr<Tunnel>& tunnel);
  void relayUDPForwardFromChan(const base::Context& ctx, DatagramQueue& queue,
                               std::shared_ptr<base::net::UdpSocket> conn,
                               const std::string& direction, std::atomic<bool>& observed,
                               const rtpnack::Emitter::SendFn& send);
  // The packet to forward in place of `pkt`, or nothing (a FEC packet that rebuilt nothing).
  std::optional<Datagram> fecDemux(Datagram pkt);
  // Null when NACKs are off.
  std::shared_ptr<rtpnack::Emitter> startNackEmitter(const base::Context& ctx,
                                                     rtpnack::Emitter::SendFn send,
                                                     const std::string& direction);
  void runJitterWriter(const base::Context& ctx, rtpbuffer::JitterBuffer& buffer,
                       base::net::UdpSocket& conn, const std::string& direction);
  void runJitterStats(const base::Context& ctx, const rtpbuffer::JitterBuffer& buffer,
                      const std::string& direction);
  // The video path's session-wide tasks (rtp_stats.cpp), started by Run.
  void startRTPSessionTasks();
  void rtpStatsLoop(const base::Context& ctx);
  void logRtpStats() const;
  void lossSamplerLoop(const base::Context& ctx);
  // The status's video part (client_status_rtp.cpp).
  void fillRTPStatus(ClientRTPStatus& rtp) const;

  // RTSP (rtsp_listener.cpp, tcp_relay.cpp).
  void startRTSPListener(const base::Context& ctx);
  void handleRTSPConnection(std::shared_ptr<base::net::TcpConn> gcsConn);
  // Concurrent station connections the listener carries; each costs a relay connection and
  // tasks, so the rest are closed at once. Ground stations open one or two.
  static constexpr int kMaxRTSPConnections = 8;
  std::shared_ptr<Tunnel> findRTSPTunnel() const;
  void requestRTSPTunnel();
  void handleRequestTunnelNACK(std::span<const uint8_t> payload);
  void relayTCPConnection(const base::Context& ctx, std::shared_ptr<base::net::TcpConn> gcsConn,
                          std::shared_ptr<base::net::TcpConn> relayConn);
  void relayTCPWithRTSP(const base::Context& ctx, base::net::TcpConn& from, base::net::TcpConn& to,
                        std::string_view direction);

  // Configuration, fixed for the client's life.
  const std::string serverHost_;
  const uint32_t sessionID_;
  const std::string apiKey_;
  std::string operatorUserID_;
  const std::string mavlinkListen_;
  const std::string rtspListen_;
  const std::string gcsMavlinkHost_;
  std::optional<base::net::Addr> gcsMavlink_;
  const std::chrono::nanoseconds rtpBufferDelay_;
  const bool enableNack_;
  const std::chrono::nanoseconds nackReorderWindow_;
  const uint8_t fecPT_;
  const Timings timings_;
  // Lines a peer can trigger per datagram, limited (control_loop.cpp, rtp_forward.cpp).
  clilog::Limiter badEnvelopeLog_;
  clilog::Limiter unknownTypeLog_;
  clilog::Limiter lossLog_;
  std::shared_ptr<mavlink::Logger> mavLogger_;

  // The resolved relay address, replaced by every Connect.
  mutable std::mutex addrMu_;
  base::net::Addr serverAddr_;

  std::atomic<std::shared_ptr<base::net::UdpSocket>> control_;

  mutable std::shared_mutex mu_;  // guards tunnels_
  std::map<uint16_t, std::shared_ptr<Tunnel>> tunnels_;

  base::TimeCell lastAckTime_;         // last control message received (and the registration)
  base::TimeCell lastTunnelActivity_;  // last OPEN_TUNNEL or tunnel datagram queued
  std::atomic<std::shared_ptr<const TunnelRequestNACK>> lastTunnelNACK_;
  // Station connections being handled or relayed now (at most kMaxRTSPConnections).
  std::atomic<int> rtspConnections_{0};

  std::atomic<uint64_t> mavToServer_{0};
  std::atomic<uint64_t> mavFromServer_{0};
  std::atomic<uint64_t> tunnelBytesToServer_{0};
  std::atomic<uint64_t> tunnelBytesFromServer_{0};

  RTPState rtp_;  // FEC decoder, NACK emitters and their counters

  std::once_flag closeOnce_;
  // Declared last: destroyed first, so tasks are joined while the state above still exists.
  base::TaskGroup tasks_;
};

}  // namespace tavix::clientrun
