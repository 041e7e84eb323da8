// Proxy: the proxy role's state for one connection attempt and, once registered, one session
// with the relay server.
//
// Start builds a new Proxy for every attempt: NewProxy, Connect, Register, StartVideoSource, Run,
// Close. The proxy owns its relay session (relaysession::Session: the control socket, the tunnel
// table, the keepalive and every task), its side of that table (Tunnels: it makes each relay
// tunnel and runs the UDP ones), the RTP and RTSP tunnels and sink, the MAVLink relay, the media
// parts and the sensor hooks; it plugs its differences into the session as its Endpoint, handing
// each hook to the part it belongs to. Its context is the session's, its own root, not the
// caller's: Close (or the keepalive's silence rule) ends it. Close may run twice and from any
// thread; the destructor joins the tasks, so a Proxy is destroyed only from a thread that is not
// one of its tasks. Tests reach the parts through ProxyTestPeer.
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
#include "base/time_cell.h"
#include "clilog/limiter.h"
#include "mavlink/logger.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "proxyrun/autopull_client.h"
#include "proxyrun/config.h"
#include "proxyrun/detection.h"
#include "proxyrun/mavlink_relay.h"
#include "proxyrun/mavlink_wiring.h"
#include "proxyrun/media_feeds.h"
#include "proxyrun/recording.h"
#include "proxyrun/rtp_sink.h"
#include "proxyrun/rtp_tunnels.h"
#include "proxyrun/rtsp_tunnels.h"
#include "proxyrun/sensor_hooks.h"
#include "proxyrun/status.h"
#include "proxyrun/status_reporter.h"
#include "proxyrun/timings.h"
#include "proxyrun/tunnel.h"
#include "proxyrun/tunnels.h"
#include "relaysession/endpoint.h"
#include "relaysession/link.h"
#include "relaysession/peer_log_limiter.h"
#include "relaysession/session.h"

namespace tavix::proxyrun {

// Its parts reach the session through its Link (and the tunnel table through its TableLink).
class Proxy : private relaysession::Endpoint {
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

  // Starts the video source the settings choose, on a task of the session: the auto-pull client
  // when either auto-pull setting is on, else the pushed-RTP sink when it has a port; none
  // otherwise.
  void StartVideoSource();

  // A snapshot for the OnStatus callback; any thread.
  ProxyStatus Status(base::Clock::time_point startTime) const;

 private:
  friend class ProxyTestPeer;
  explicit Proxy(const Config& cfg);

  // Either auto-pull setting pulls the drone's video over RTSP.
  bool autoPull() const { return cfg_.SimAutoPull || cfg_.AutoPullVideo; }

  // The session's Endpoint hooks (proxy.cpp, control.cpp); the tunnel table's go to tunnels_.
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

  const Config cfg_;
  // Declared before the parts, which may reach it (through its Link) while they are
  // built. The destructor closes it and joins its tasks before any member goes.
  relaysession::Session session_;

  // Session state.
  std::atomic<bool> peerUp_{false};
  std::atomic<bool> peerStatusReceived_{false};
  // PEER_STATUS comes at the relay's pace: its line is limited.
  clilog::Limiter peerStatusLog_{
      relaysession::PeerLogLimiter("Client connected or disconnected", cfg_.timings)};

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
  // The proxy's side of the tunnel table, which the RTSP tunnels use; they and the auto-pull
  // client reach the RTP tunnels above directly, the session through its Link.
  Tunnels tunnels_{session_, session_, mavlink_, cfg_, autoPull()};
  RTSPTunnels rtsp_{session_, tunnels_, rtp_, cfg_};
  AutoPullClient autoPull_{session_, rtp_, mediaFeeds_, cfg_};

  std::once_flag closeFlag_;
};

}  // namespace tavix::proxyrun
