// RTPTunnels: the proxy's RTP tunnels, one per local media port (see rtp_tunnel.h for one
// tunnel's life), with the table that holds them, the loss monitor over everything they read,
// and the media path from the local sockets to the relay and back.
//
// Owns the table and its lock, the request numbering, the drone host (resolved once), the loss
// monitor "proxy" and its rate-limited log line. Each tunnel owns its socket, its pre-ready
// buffer, its retransmission cache and its pacer. Reaches the session only through the Link it
// is given (context, session id, control messages, tunnel data, tasks) and two hooks: the copy
// to the recording and detection feeds, and the relay tunnel's registration.
//
// Users: the video sources (the RTP sink, the auto-pull client, the RTSP tunnels' SETUP port
// mappings) register tunnels; the tunnel table connects one when the relay opens its type-5
// tunnel and forwards REQUEST_TUNNEL_NACK; the status task reads Stats. Every member may be
// called from any thread; each tunnel runs a reader task (which also cleans up after it) and,
// once connected, a pacer task, both on the Link's tasks; the relay's datagrams for a tunnel are
// handled on the session's read task.
//
// Failures: connect returns "no RTP listener for port N"; a port that cannot be bound, a drone
// host that does not resolve and writes that fail are logged (or dropped) and the tunnels go on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/net.h"
#include "clilog/limiter.h"
#include "protocol/envelope.h"
#include "proxyrun/config.h"
#include "proxyrun/nack_pacer.h"
#include "proxyrun/rtp_tunnel.h"
#include "proxyrun/rtp_tunnel_access.h"
#include "proxyrun/status.h"
#include "proxyrun/tunnel.h"
#include "relaysession/link.h"
#include "rtpmon/monitor.h"

namespace tavix::proxyrun {

class RTPTunnels final : public RTPTunnelAccess {
 public:
  // Keeps relay tunnel `tunnelID` registered at the relay until `ctx` ends: one write at once,
  // then fast retries until `observed` is set, then keepalives. `keepAlive` holds whatever owns
  // `observed` for that long; `name` prefixes the log lines.
  using TunnelRegistrar = std::function<void(
      const base::Context& ctx, uint16_t tunnelID, const std::atomic<bool>& observed,
      std::shared_ptr<const void> keepAlive, std::string name)>;
  struct Hooks {
    // Every datagram sent to the relay as an original (RTP and RTCP ports alike); may be empty.
    std::function<void(std::span<const uint8_t>)> copyToMediaFeeds;
    // May be empty (then a connected tunnel is not registered; tests without a relay).
    TunnelRegistrar registerTunnel;
  };

  // The totals the status reports.
  struct Stats {
    int TunnelCount = 0;
    uint64_t ToServer = 0;  // RTP packets the loss monitor has seen from the local side
    ProxyNackStatus NACK;
  };

  // `link` and `cfg` must outlive this object and every task it starts.
  RTPTunnels(relaysession::Link& link, const Config& cfg, Hooks hooks);
  RTPTunnels(const RTPTunnels&) = delete;
  RTPTunnels& operator=(const RTPTunnels&) = delete;

  // ---- The video sources ----

  // Set before the first tunnel.
  void setMediaBindHost(std::string host) { mediaBindHost_ = std::move(host); }
  bool has(int port) const;
  // Marks the port's tunnel as the RTP sink's, which the idle sweep leaves alone.
  void markSink(int port);

  // RTPTunnelAccess (rtp_tunnel_access.h): what the video sources and the tunnel table use.
  const std::string& mediaBindHost() const override { return mediaBindHost_; }
  std::optional<base::net::Addr> droneHost() override;
  std::shared_ptr<RTPTunnel> get(int port) const override;
  void request(int port) override;
  void requestWithListener(const base::Context& parent, int port,
                           std::shared_ptr<base::net::UDPSocket> listener,
                           std::optional<RTPSourceFilter> only = std::nullopt) override;
  std::shared_ptr<RTPTunnel> add(int port, std::shared_ptr<base::net::UDPSocket> listener,
                                 const base::Context* parent,
                                 std::optional<RTPSourceFilter> only = std::nullopt) override;
  base::Status connect(int port, Tunnel& relay) override;

  // ---- The tunnel table ----

  // REQUEST_TUNNEL_NACK: the relay refused a request; its tunnel ends.
  void handleRequestTunnelNACK(const protocol::Packet& packet);
  // Removes and ends the port's tunnel; returns it (null when there was none).
  std::shared_ptr<RTPTunnel> remove(int port);
  // Ends tunnels (sink's excepted) with no datagram within the idle window, every sweep interval
  // until `ctx` ends.
  void idleCleanupLoop(const base::Context& ctx);
  // One sweep at `nowUnixNs`; returns the ports it ended, in order.
  std::vector<int> idleSweep(int64_t nowUnixNs);

  // ---- Reporting ----

  Stats stats() const;
  // Writes the held-back counts of the limited lines once their interval has ended.
  void flushLogs();
  // Loss monitor "proxy" over every RTP packet taken from the local listeners (its periodic
  // lines are the status reporter's).
  const rtpmon::Monitor& lossMonitor() const { return mon_; }

 private:
  void put(const std::shared_ptr<RTPTunnel>& t);
  pacerOptions nackPacerOptions() const;
  // The reader: until the tunnel or the session (`owner`) ends, then the clean-up.
  void readLocal(const std::shared_ptr<RTPTunnel>& t, const base::Context& owner);
  void cleanUp(const std::shared_ptr<RTPTunnel>& t);
  // One datagram the reader took from the local listener; true when it is to be sent now (the
  // tunnel is connected), which the reader does for its whole batch at once.
  bool takeLocal(RTPTunnel& t, std::span<const uint8_t> datagram, const base::net::Addr& from);
  // Keeps an original in the cache and the feeds; the send is the caller's.
  void noteOriginal(RTPTunnel& t, std::span<const uint8_t> datagram);
  // Sends the cached packet again, copied through `pkt` (the caller's buffer, reused).
  void resend(RTPTunnel& t, uint32_t ssrc, uint16_t seq, std::vector<uint8_t>& pkt);
  // One datagram of the relay's for the tunnel, on the session's read task: a NACK for the
  // pacer, anything else for the drone. False once the tunnel has ended.
  bool fromRelay(RTPTunnel& t, std::span<const uint8_t> datagram);

  relaysession::Link& link_;
  const Config& cfg_;
  const Hooks hooks_;
  std::string mediaBindHost_ = "0.0.0.0";  // set before the first tunnel

  mutable base::SharedMutex mu_;
  std::map<int, std::shared_ptr<RTPTunnel>> tunnels_ TAVIX_GUARDED_BY(mu_);  // by key port
  std::atomic<uint32_t> requestID_{0};

  std::once_flag droneHostOnce_;
  std::optional<base::net::Addr> droneHost_;  // written once under droneHostOnce_

  rtpmon::Monitor mon_;  // "proxy": every RTP packet taken from the local listeners
  clilog::Limiter lossLog_;
  // REQUEST_TUNNEL_NACK comes at the relay's pace: its lines are limited.
  clilog::Limiter badNACKLog_;
  clilog::Limiter nackLog_;
  // So do the NACKs it passes on in the tunnels.
  clilog::Limiter nackRxLog_;
  clilog::Limiter nackBadLog_;
  // And each forward tunnel it opens for a port.
  clilog::Limiter connectedLog_;

  friend class RTPTunnelsTestPeer;
};

}  // namespace tavix::proxyrun
