// Client: the client role's state for one session with the relay server.
//
// Owns its relay session (relaysession::Session: the control socket, the tunnel table, the
// keepalive and every task), the client's side of each tunnel (MAVLink listen, RTP forward, the
// RTSP listener) and the counters the status reads. The client plugs its differences into the
// session as its Endpoint. The client's context is the session's (not the caller's): it ends by
// keepalive silence, by the tunnel watchdog, or by Close.
//
// Threads: Start calls NewClient, Connect, Register, SendOperatorIdentity and Run on its own
// task; the stop watcher calls SendBye and Close from another. Control messages are handled one
// at a time on the session's read task; handlers that wait run on tasks of their own. All tasks
// belong to the session and are joined by the destructor, after Close.
// Failures are returned as base::Error values; Run and SendBye never fail.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "base/time_cell.h"
#include "clientrun/client_status.h"
#include "clientrun/config.h"
#include "clientrun/rtp_state.h"
#include "clientrun/station_slots.h"
#include "clientrun/timings.h"
#include "clientrun/tunnel.h"
#include "clilog/limiter.h"
#include "mavlink/logger.h"
#include "protocol/envelope.h"
#include "relaysession/session.h"

namespace tavix::clientrun {

// The address shown for a listen address: a wildcard or empty host is replaced by the machine's
// host name ("studio:5554"); anything else is returned unchanged.
std::string displayBindAddr(const std::string& bind);

// The last rejection of a tunnel request.
struct TunnelRequestNACK {
  uint16_t requestID = 0;
  uint8_t reason = 0;
};

class Client : private relaysession::Endpoint {
 public:
  // Resolves the relay address and the default GCS address. Errors: "resolve server: %w",
  // "resolve gcs-mavlink: %w".
  static base::Result<std::unique_ptr<Client>> NewClient(const Config& cfg);

  // Closes, cancels and joins every task.
  ~Client() override;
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
  const base::Context& ctx() const { return session_.ctx(); }

 private:
  explicit Client(const Config& cfg);

  // The session's Endpoint hooks (tunnel_table.cpp, control_loop.cpp).
  std::shared_ptr<relaysession::Tunnel> newTunnel(const protocol::OpenTunnelPayload& open) override;
  void onTunnelOpened(const std::shared_ptr<relaysession::Tunnel>& t) override;
  base::Status startTunnel(const std::shared_ptr<relaysession::Tunnel>& t) override;
  void onPeerStatus(bool up, const std::vector<uint16_t>& closed) override;
  bool onControl(const protocol::Envelope& env) override;
  void flushLogs() override;

  void tunnelWatchdogLoop(const base::Context& ctx);
  uint16_t localPortFor(uint8_t type, uint16_t requested) const;
  // Starts the relay-side registration of a UDP tunnel (fast retries, then keepalives).
  void startTunnelRegistration(const std::shared_ptr<Tunnel>& tunnel, std::string name);

  // MAVLink tunnel (mavlink_tunnel.cpp).
  base::Status startUDPListen(const std::shared_ptr<Tunnel>& tunnel);
  void relayUDPListen(const std::shared_ptr<Tunnel>& tunnel);

  // RTP tunnel (rtp_forward.cpp, rtp_fec.cpp, rtp_nack.cpp, rtp_jitter.cpp): the forward path
  // from the relay to the player's loopback port.
  base::Status startUDPForward(const std::shared_ptr<Tunnel>& tunnel);
  // Starts `path` with a forward tunnel's per-datagram handler (and, without a buffer delay, its
  // batch flush) towards `conn`, with its NACK emitter and jitter buffer tasks started on `ctx`.
  struct forwardState;
  void startForwardPath(DirectPath& path, const base::Context& ctx,
                        std::shared_ptr<base::net::UdpSocket> conn, const std::string& direction,
                        std::atomic<bool>& observed, const rtpnack::Emitter::SendFn& send);
  void forwardOne(forwardState& st, std::span<const uint8_t> datagram);
  // The packet to forward in place of `pkt`: `pkt` itself, a packet FEC rebuilt (held in
  // `rebuilt`), or nothing (a FEC packet that rebuilt nothing).
  std::optional<std::span<const uint8_t>> fecDemux(std::span<const uint8_t> pkt,
                                                   std::vector<uint8_t>& rebuilt);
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
  // Admits a station connection to a slot and starts its handler, or refuses it.
  void admitStation(const base::Context& ctx, std::shared_ptr<base::net::TcpConn> gcsConn);
  // Logs why a station connection is taken out of its slot and ends it.
  void endStation(const StationSlots::Slot& station, std::string_view why);
  // Handles one admitted connection until `ctx` (the connection's own) ends or it closes.
  void handleRTSPConnection(const base::Context& ctx, std::shared_ptr<base::net::TcpConn> gcsConn,
                            StationSlots::Slot& station);
  // Concurrent station connections the listener carries; each costs a relay connection and
  // tasks. Ground stations open one or two.
  static constexpr int kMaxRTSPConnections = 8;
  std::shared_ptr<Tunnel> findRTSPTunnel() const;
  void requestRTSPTunnel();
  void handleRequestTunnelNACK(std::span<const uint8_t> payload);
  void relayTCPConnection(const base::Context& ctx, std::shared_ptr<base::net::TcpConn> gcsConn,
                          std::shared_ptr<base::net::TcpConn> relayConn,
                          StationSlots::Slot& station);
  void relayTCPWithRTSP(const base::Context& ctx, base::net::TcpConn& from, base::net::TcpConn& to,
                        std::string_view direction, StationSlots::Slot& station);

  // Configuration, fixed for the client's life.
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
  // Lines a peer (the relay, the station) can trigger at its own pace, limited: the RTP loss
  // lines (rtp_forward.cpp), the player's write errors (rtp_jitter.cpp) and the refused station
  // connections (rtsp_listener.cpp).
  clilog::Limiter lossLog_;
  clilog::Limiter rtpWriteLog_;
  clilog::Limiter refusedLog_;
  std::shared_ptr<mavlink::Logger> mavLogger_;

  base::TimeCell lastTunnelActivity_;  // last OPEN_TUNNEL or tunnel datagram queued
  std::atomic<std::shared_ptr<const TunnelRequestNACK>> lastTunnelNACK_;
  // Station connections being handled or relayed now.
  StationSlots stations_;

  std::atomic<uint64_t> mavToServer_{0};
  std::atomic<uint64_t> mavFromServer_{0};
  std::atomic<bool> peerUp_{false};  // the last PEER_STATUS said up

  RTPState rtp_;  // FEC decoder, NACK emitters and their counters

  // Declared last: destroyed first, so tasks are joined while the state above still exists.
  relaysession::Session session_;
};

}  // namespace tavix::clientrun
