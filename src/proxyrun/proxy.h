// Proxy: the proxy role's state for one connection attempt and, once registered, one session
// with the relay server.
//
// Start builds a new Proxy for every attempt: NewProxy, Connect, Register, Run, Close. The proxy
// owns its control socket (one UDP socket connect()ed to the relay), the tunnel table, the RTP
// tunnels (RTPTunnels) and sink, the MAVLink relay and every task it starts (session tasks, tunnel
// tasks, registration retries). Its context is its own root, not the caller's: Close (or the
// keepalive's silence rule) ends it. Close may run twice and from any thread; the destructor joins
// the tasks, so a Proxy is destroyed only from a thread that is not one of its tasks.
//
// Threads: the control read loop is the only reader of the control socket and the only caller of
// handlePacket, so control messages are handled one at a time in arrival order; handlers that
// dial, resolve or wait start tasks of their own. Writes to the control socket come from many
// tasks without a lock (each write is one whole datagram). `mu` guards `tunnels`; the RTP
// tunnels keep their own lock; the two are never held together.
//
// Errors: NewProxy ("resolve server: %w"), Connect ("resolve server %s: %w" or the socket error)
// and Register (the write error) return them; everything else is logged and the session goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/net.h"
#include "base/task_group.h"
#include "clilog/limiter.h"
#include "mavlink/logger.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "proxyrun/config.h"
#include "proxyrun/detection.h"
#include "proxyrun/mavlink_relay.h"
#include "proxyrun/mavlink_wiring.h"
#include "proxyrun/media_feeds.h"
#include "proxyrun/autopull_client.h"
#include "proxyrun/proxy_peers.h"
#include "proxyrun/rtsp_tunnels.h"
#include "proxyrun/rtp_sink.h"
#include "proxyrun/rtp_tunnels.h"
#include "proxyrun/recording.h"
#include "proxyrun/sensor_hooks.h"
#include "proxyrun/status.h"
#include "proxyrun/status_reporter.h"
#include "base/time_cell.h"
#include "proxyrun/timings.h"
#include "proxyrun/tunnel.h"
#include "relaysession/link.h"

namespace tavix::proxyrun {

// The proxy is its own session until the shared session core takes that over: its parts reach it
// only through relaysession::Link.
class Proxy : public relaysession::Link {
 public:
  // Keeps a copy of cfg for the proxy's lifetime; every setting is read from it.
  static base::Result<std::unique_ptr<Proxy>> NewProxy(const Config& cfg);
  ~Proxy() override;
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  base::Status Connect();
  base::Status Register();
  // Starts the session tasks and blocks until the proxy's context ends. Always succeeds.
  base::Status Run();
  // One DISCONNECT datagram (10 bytes) when a control socket exists. Always succeeds.
  base::Status SendBye();
  void Close();

  // A snapshot for the OnStatus callback; any thread.
  ProxyStatus Status(base::Clock::time_point startTime) const;

  // ---- Module internals (the session's tasks, the video sources and tests use these). ----

  const base::Context& ctx() const override { return ctx_; }
  const Config& config() const { return cfg_; }
  uint32_t sessionID() const override { return cfg_.SessionID; }
  const Timings& timings() const { return cfg_.timings; }
  // Either auto-pull setting pulls the drone's video over RTSP.
  bool autoPull() const { return cfg_.SimAutoPull || cfg_.AutoPullVideo; }
  bool registered() const { return registered_.load(); }
  bool peerUp() const { return peerUp_.load(); }
  bool peerStatusReceived() const { return peerStatusReceived_.load(); }
  std::shared_ptr<base::net::UdpSocket> control() const { return control_.load(); }
  std::shared_ptr<UDPRelay> mavlinkRelay() const { return mavlink_.relay(); }
  uint64_t tunnelBytesToServer() const { return tunnelBytesToServer_.load(); }
  uint64_t tunnelBytesFromServer() const { return tunnelBytesFromServer_.load(); }
  uint64_t tunnelUnknownDrops() const { return tunnelUnknownDrops_.load(); }
  uint64_t tunnelBackpressureDrops() const { return tunnelBackpressureDrops_.load(); }

  std::array<uint8_t, 32> computeAuth() const;
  base::Status sendV2Control(const protocol::Packet& packet);
  base::Result<size_t> sendV2TunnelData(uint16_t tunnelID, std::span<const uint8_t> payload);
  base::Status sendControl(const protocol::Packet& packet) override {
    return sendV2Control(packet);
  }
  base::Result<size_t> sendTunnelData(uint16_t tunnelID,
                                      std::span<const uint8_t> payload) override {
    return sendV2TunnelData(tunnelID, payload);
  }

  // Control channel (control.cpp).
  void handleMessages(const base::Context& ctx);
  void handlePacket(const protocol::Packet& packet);
  void handlePing(const protocol::Packet& packet);
  void keepaliveLoop(const base::Context& ctx);
  std::vector<uint16_t> registeredTunnelIDs() const;

  // Tunnel table (tunnels.cpp, udp_tunnel.cpp).
  void handleOpenTunnel(const protocol::Packet& packet);
  void handleCloseTunnel(const protocol::Packet& packet);
  void handleTunnelTimeout(const protocol::Packet& packet);
  void handlePeerStatus(const protocol::Packet& packet);
  std::string resolveAddr(const std::string& target) const;
  void startTunnel(const std::shared_ptr<Tunnel>& t);
  base::Status startUDPTunnel(const std::shared_ptr<Tunnel>& t);
  void sendTunnelReady(uint16_t tunnelID, uint16_t port);
  void sendTunnelError(uint16_t tunnelID, std::string_view text);
  void reRegisterTunnel(const std::shared_ptr<Tunnel>& t);
  void dropTunnelLocal(uint16_t tunnelID, std::string_view reason);
  std::shared_ptr<Tunnel> tunnel(uint16_t tunnelID) const;

  // The RTP tunnels (rtp_tunnels.h) and the pushed-RTP sink (rtp_sink.h).
  RTPTunnels& rtpTunnels() { return rtp_; }
  RTPSink& rtpSink() { return sink_; }
  // Keeps relay tunnel `tunnelID` registered from the control socket until `ctx` ends (one write
  // now, then udpreg's retries on a task); nothing when no socket is dialled.
  void registerTunnel(const base::Context& ctx, uint16_t tunnelID,
                      const std::atomic<bool>& observed, std::shared_ptr<const void> keepAlive,
                      std::string name);
  // Local address the media sockets bind to (the RTP tunnels'): all interfaces, or loopback in
  // tests.
  const std::string& mediaBindHost() const { return rtp_.mediaBindHost(); }
  void setMediaBindHost(std::string host) { rtp_.setMediaBindHost(std::move(host)); }

  // Video sources and relay-driven features.
  AutoPullClient& autoPullClient() { return autoPull_; }
  RTSPTunnels& rtspTunnels() { return rtsp_; }

  // The media parts (media_feeds.h, recording.h, detection.h): the control dispatch hands them
  // their messages; the RTP tunnels copy to the feeds and the video sources set their codec.
  MediaFeeds& mediaFeeds() { return mediaFeeds_; }
  Recording& recording() { return recording_; }
  Detection& detection() { return detection_; }

  // Sensor store-and-forward (sensor_hooks.h).
  SensorHooks& sensorHooks() { return sensorHooks_; }

  // Starts fn on a task owned by this proxy (joined by the destructor).
  void go(std::function<void(const base::Context&)> fn) override { tasks_->Go(std::move(fn)); }

 private:
  friend class ProxyPeers;  // the tunnel table, as the RTSP tunnels see it
  explicit Proxy(const Config& cfg);

  const Config cfg_;
  base::net::Addr serverAddr_;  // written by Connect before Run; read afterwards

  // Session state.
  std::atomic<std::shared_ptr<base::net::UdpSocket>> control_;
  base::TimeCell lastAckTime_;
  std::atomic<bool> peerUp_{false};
  std::atomic<bool> peerStatusReceived_{false};
  std::atomic<bool> registered_{false};

  std::atomic<uint64_t> tunnelBytesToServer_{0};
  std::atomic<uint64_t> tunnelBytesFromServer_{0};
  std::atomic<uint64_t> tunnelUnknownDrops_{0};
  std::atomic<uint64_t> tunnelBackpressureDrops_{0};

  // The media parts and the sensor hooks; they reach the session through this proxy's Link.
  MediaFeeds mediaFeeds_;
  Recording recording_;
  Detection detection_;
  SensorHooks sensorHooks_;

  mutable std::shared_mutex mu_;  // guards tunnels_
  std::map<uint16_t, std::shared_ptr<Tunnel>> tunnels_;

  // The RTP tunnels and the sink reach the session through this proxy's Link.
  RTPTunnels rtp_;
  RTPSink sink_;
  MAVLinkWiring mavlink_;
  StatusReporter reporter_;
  // Lines a peer can trigger per datagram, limited (control.cpp).
  std::unique_ptr<clilog::Limiter> badEnvelopeLog_;
  std::unique_ptr<clilog::Limiter> unknownTypeLog_;
  // The RTSP tunnels and the auto-pull client; they reach the tunnel table through peers_, the
  // RTP tunnels above directly, the session through this proxy's Link.
  ProxyPeers peers_{*this};
  RTSPTunnels rtsp_{*this, peers_, rtp_, cfg_};
  AutoPullClient autoPull_{*this, rtp_, mediaFeeds_, cfg_};

  base::Context ctx_;
  base::CancelFunc cancel_;
  std::once_flag closeFlag_;
  std::unique_ptr<base::TaskGroup> tasks_;  // declared last: joined before anything above goes
};

}  // namespace tavix::proxyrun
