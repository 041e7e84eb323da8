// Proxy: the proxy role's state for one connection attempt and, once registered, one session
// with the relay server.
//
// Start builds a new Proxy for every attempt: NewProxy, Connect, Register, Run, Close. The proxy
// owns its relay session (relaysession::Session: the control socket, the tunnel table, the
// keepalive and every task), the RTP tunnels (RTPTunnels) and sink, the MAVLink relay and the
// proxy's side of each tunnel; it plugs its differences into the session as its Endpoint. Its
// context is the session's, its own root, not the caller's: Close (or the keepalive's silence
// rule) ends it. Close may run twice and from any thread; the destructor joins the tasks, so a
// Proxy is destroyed only from a thread that is not one of its tasks.
//
// Threads: the session's read loop handles control messages one at a time in arrival order and
// calls the proxy's Endpoint hooks; handlers that dial, resolve or wait start tasks of their own.
// Writes to the control socket come from many tasks without a lock. The session's lock guards the
// tunnel table; the RTP tunnels keep their own lock; the two are never held together.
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
#include "relaysession/endpoint.h"
#include "relaysession/link.h"
#include "relaysession/session.h"

namespace tavix::proxyrun {

// Its parts hold the session's relaysession::Link; the proxy forwards that Link for its callers.
class Proxy : public relaysession::Link, private relaysession::Endpoint {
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

  const base::Context& ctx() const override { return session_.ctx(); }
  const Config& config() const { return cfg_; }
  uint32_t sessionID() const override { return cfg_.SessionID; }
  const Timings& timings() const { return cfg_.timings; }
  // Either auto-pull setting pulls the drone's video over RTSP.
  bool autoPull() const { return cfg_.SimAutoPull || cfg_.AutoPullVideo; }
  bool registered() const { return session_.registered(); }
  bool peerUp() const { return peerUp_.load(); }
  bool peerStatusReceived() const { return peerStatusReceived_.load(); }
  std::shared_ptr<base::net::UdpSocket> control() const { return session_.control(); }
  std::shared_ptr<UDPRelay> mavlinkRelay() const { return mavlink_.relay(); }
  uint64_t tunnelBytesToServer() const { return session_.tunnelBytesToServer(); }
  uint64_t tunnelBytesFromServer() const { return session_.tunnelBytesFromServer(); }
  uint64_t tunnelUnknownDrops() const { return tunnelUnknownDrops_.load(); }
  uint64_t tunnelBackpressureDrops() const { return tunnelBackpressureDrops_.load(); }

  base::Status sendControl(const protocol::Packet& packet) override {
    return session_.sendControl(packet);
  }
  base::Result<size_t> sendTunnelData(uint16_t tunnelID,
                                      std::span<const uint8_t> payload) override {
    return session_.sendTunnelData(tunnelID, payload);
  }
  base::Result<size_t> sendTunnelDataMany(
      uint16_t tunnelID, std::span<const std::span<const uint8_t>> payloads) override {
    return session_.sendTunnelDataMany(tunnelID, payloads);
  }
  base::Status sendV2Control(const protocol::Packet& packet) { return sendControl(packet); }
  base::Result<size_t> sendV2TunnelData(uint16_t tunnelID, std::span<const uint8_t> payload) {
    return sendTunnelData(tunnelID, payload);
  }

  // Tunnel table (tunnels.cpp, udp_tunnel.cpp); the table itself is the session's.
  // Ids of the tunnels that take datagrams, in order.
  std::vector<uint16_t> registeredTunnelIDs() const { return session_.consumingTunnelIDs(); }
  std::string resolveAddr(const std::string& target) const;
  base::Status startUDPTunnel(const std::shared_ptr<Tunnel>& t);
  std::shared_ptr<Tunnel> tunnel(uint16_t tunnelID) const;
  // The first tunnel (by id) for which `match` holds; called under the table's lock.
  std::shared_ptr<Tunnel> findTunnel(const std::function<bool(const Tunnel&)>& match) const;

  // The RTP tunnels (rtp_tunnels.h) and the pushed-RTP sink (rtp_sink.h).
  RTPTunnels& rtpTunnels() { return rtp_; }
  RTPSink& rtpSink() { return sink_; }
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

  // Starts fn on a task owned by this proxy's session (joined by the destructor).
  void go(std::function<void(const base::Context&)> fn) override { session_.go(std::move(fn)); }

 private:
  friend class ProxyPeers;  // the tunnel table, as the RTSP tunnels see it
  explicit Proxy(const Config& cfg);

  // The session's Endpoint hooks (control.cpp, tunnels.cpp).
  std::shared_ptr<relaysession::Tunnel> newTunnel(const protocol::OpenTunnelPayload& open) override;
  bool keepTunnel(const relaysession::Tunnel& open, const relaysession::Tunnel& fresh) override;
  void onTunnelOpened(const std::shared_ptr<relaysession::Tunnel>& t) override;
  base::Status startTunnel(const std::shared_ptr<relaysession::Tunnel>& t) override;
  void onStrayTunnelData(uint8_t tunnelID, std::span<const uint8_t> payload) override;
  void onTunnelTimeout(uint16_t tunnelID, const std::function<void()>& drop) override;
  void onPeerStatus(bool up, const std::vector<uint16_t>& closed) override;
  void onRegistered() override;
  void onRegisterRejected(std::string_view reason) override;
  bool onControl(const protocol::Envelope& env) override;
  void flushLogs() override;
  relaysession::TunnelConsumer queueConsumer(uint16_t tunnelID,
                                             std::shared_ptr<InboundQueue> inbound);

  const Config cfg_;
  // Declared before the parts, which may reach it (through its Link) while they are
  // built. The destructor closes it and joins its tasks before any member goes.
  relaysession::Session session_;

  // Session state.
  std::atomic<bool> peerUp_{false};
  std::atomic<bool> peerStatusReceived_{false};

  std::atomic<uint64_t> tunnelUnknownDrops_{0};
  std::atomic<uint64_t> tunnelBackpressureDrops_{0};
  // TUNNEL_DATA for no tunnel comes at the relay's pace: its line is limited.
  clilog::Limiter strayLog_;

  // The media parts and the sensor hooks; they reach the session through its Link.
  MediaFeeds mediaFeeds_;
  Recording recording_;
  Detection detection_;
  SensorHooks sensorHooks_;

  // The RTP tunnels and the sink reach the session through its Link.
  RTPTunnels rtp_;
  RTPSink sink_;
  MAVLinkWiring mavlink_;
  StatusReporter reporter_;
  // The RTSP tunnels and the auto-pull client; they reach the tunnel table through peers_, the
  // RTP tunnels above directly, the session through its Link.
  ProxyPeers peers_{*this};
  RTSPTunnels rtsp_{session_, peers_, rtp_, cfg_};
  AutoPullClient autoPull_{session_, rtp_, mediaFeeds_, cfg_};

  std::once_flag closeFlag_;
};

}  // namespace tavix::proxyrun
