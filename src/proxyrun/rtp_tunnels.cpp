// The RTP tunnel table: registering tunnels and cleaning them up, the relay's refusals, the idle
// sweep and the totals for the status. The media path is in rtp_tunnels_media.cpp.
#include "proxyrun/rtp_tunnels.h"

#include <algorithm>

#include "base/text.h"
#include "base/time_cell.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "relaysession/peer_log_limiter.h"

namespace tavix::proxyrun {

using relaysession::PeerLogLimiter;

// Keeps one tunnel per local port in a map under `mu_`, from registration to clean-up. `request`
// and `requestWithListener` both lead to `add`, which stores the tunnel, starts its reader task
// and sends REQUEST_TUNNEL to the relay. A tunnel leaves the map through `remove`, a refusal from
// the relay or the idle sweep, which erase the entry and call `end()`, or through its own reader,
// which runs `cleanUp` when it stops. Since the entry may be gone or replaced by then, `cleanUp`
// erases it only if it still holds the same tunnel.
RTPTunnels::RTPTunnels(relaysession::Link& link, const Config& cfg, Hooks hooks)
    : link_(link),
      cfg_(cfg),
      hooks_(std::move(hooks)),
      mon_("proxy", rtpmon::Options{.TrackingWindow = rtpmon::DefaultTrackingWindow, .Now = {}}),
      lossLog_(PeerLogLimiter("[RTP] LOSS drone->proxy", cfg.timings)),
      badNACKLog_(PeerLogLimiter("Invalid REQUEST_TUNNEL_NACK", cfg.timings)),
      nackLog_(PeerLogLimiter("[RTP] Tunnel request rejected", cfg.timings)),
      nackRxLog_(PeerLogLimiter("[NACK] rx", cfg.timings)),
      nackBadLog_(PeerLogLimiter("[NACK] rx decode failed", cfg.timings)),
      connectedLog_(PeerLogLimiter("[RTP] Tunnel connected", cfg.timings)) {}

void RTPTunnels::flushLogs() {
  lossLog_.Flush();
  badNACKLog_.Flush();
  nackLog_.Flush();
  nackRxLog_.Flush();
  nackBadLog_.Flush();
  connectedLog_.Flush();
}

bool RTPTunnels::has(int port) const {
  base::SharedLock lock(mu_);
  return tunnels_.contains(port);
}

// Returns a shared reference, so the tunnel object outlives its removal from the map for as long
// as a caller holds it. It may therefore have ended by the time it is used.
std::shared_ptr<RTPTunnel> RTPTunnels::get(int port) const {
  base::SharedLock lock(mu_);
  auto it = tunnels_.find(port);
  return it == tunnels_.end() ? nullptr : it->second;
}

// Overwrites an existing entry for the port without ending the tunnel that was there.
void RTPTunnels::put(const std::shared_ptr<RTPTunnel>& t) {
  base::ExclusiveLock lock(mu_);
  tunnels_[t->Port] = t;
}

// Does nothing when the port has no tunnel, so it has to follow the registration.
void RTPTunnels::markSink(int port) {
  base::ExclusiveLock lock(mu_);
  if (auto it = tunnels_.find(port); it != tunnels_.end()) it->second->sink.store(true);
}

std::shared_ptr<RTPTunnel> RTPTunnels::remove(int port) {
  std::shared_ptr<RTPTunnel> old;
  {
    base::ExclusiveLock lock(mu_);
    if (auto it = tunnels_.find(port); it != tunnels_.end()) {
      old = it->second;
      tunnels_.erase(it);
    }
  }
  // Ended after the lock is released; the local reference keeps the tunnel alive once the map has
  // dropped its own.
  if (old) old->end();
  return old;
}

// A setting of zero or below leaves the pacer's default in place.
pacerOptions RTPTunnels::nackPacerOptions() const {
  pacerOptions o = defaultPacerOptions();
  if (cfg_.NACKBudgetFrac > 0) o.BudgetFrac = cfg_.NACKBudgetFrac;
  if (cfg_.NACKBootstrapPPS > 0) o.BootstrapPPS = cfg_.NACKBootstrapPPS;
  return o;
}

void RTPTunnels::request(int port) {
  if (has(port)) return;
  auto sock = base::net::UDPSocket::Bind(
      base::net::JoinHostPort(mediaBindHost_, static_cast<uint16_t>(port)));
  if (!sock) {
    clilog::Printf("[RTP] Failed to listen on :{}: {}", port, sock.error().Message());
    return;
  }
  // Video comes in bursts (a frame's packets back to back): a large receive buffer rides them out.
  // A listener handed over by its owner (the sink, a SETUP mapping) keeps the size it was given.
  (void)(*sock)->GrowReadBuffer(kMediaReadBuffer);
  // The null parent makes `add` put the tunnel under the session's context.
  add(port, std::shared_ptr<base::net::UDPSocket>(std::move(*sock)), nullptr);
}

void RTPTunnels::requestWithListener(const base::Context& parent, int port,
                                     std::shared_ptr<base::net::UDPSocket> listener,
                                     std::optional<RTPSourceFilter> only) {
  if (has(port)) {
    // The caller has handed the socket over, so a refused one is closed here.
    if (listener) listener->Close();
    return;
  }
  add(port, std::move(listener), &parent, std::move(only));
}

std::shared_ptr<RTPTunnel> RTPTunnels::add(int port, std::shared_ptr<base::net::UDPSocket> listener,
                                           const base::Context* parent,
                                           std::optional<RTPSourceFilter> only) {
  auto t = std::make_shared<RTPTunnel>(nackPacerOptions());
  t->Port = port;
  t->Listener = std::move(listener);
  t->only = std::move(only);
  // The tunnel gets its own cancel function, so ending it leaves the parent and the parent's other
  // tunnels running.
  std::tie(t->ctx, t->cancel) = base::Context::WithCancel(parent ? *parent : link_.ctx());
  // Numbers start at 1 and are cut to 16 bits: the 65535th request gets 65535, the next one 0. The
  // relay's refusal is matched to its tunnel by this number.
  t->RequestID = static_cast<uint16_t>(requestID_.fetch_add(1) + 1);
  {
    base::MutexLock lock(t->BufferMu);
    t->Buffer.reserve(100);
  }
  t->CreatedAt = base::UnixNanosNow();

  // Stored before the reader starts, so that a parent that has already ended still removes it.
  put(t);
  // The reader cleans up after itself: the tunnel ends with the session too, whatever its parent.
  link_.go([this, t](const base::Context& owner) {
    // The task's copy of `t` keeps the tunnel alive until the reader and the clean-up are both
    // done, even if the map has dropped it.
    readLocal(t, owner);
    cleanUp(t);
  });
  (void)link_.sendControl(
      {protocol::TypeRequestTunnel, link_.sessionID(),
       protocol::SerializeRequestTunnel(t->RequestID, static_cast<uint16_t>(port))});
  clilog::Printf("[RTP] Requested tunnel for port {} (reqID={})", port, t->RequestID);
  return t;
}

void RTPTunnels::cleanUp(const std::shared_ptr<RTPTunnel>& t) {
  if (t->cancel) t->cancel();
  bool mine = false, any = false;
  {
    base::ExclusiveLock lock(mu_);
    if (auto it = tunnels_.find(t->Port); it != tunnels_.end()) {
      any = true;
      // Compares the tunnel itself, not just the port: a newer tunnel may already be stored under
      // the same port and must stay.
      if (it->second == t) {
        mine = true;
        tunnels_.erase(it);
      }
    }
  }
  if (mine) {
    // Tunnels taken out by `remove`, a refusal or the sweep had their listener closed by `end()`
    // already.
    if (t->Listener) t->Listener->Close();
    clilog::Printf("[RTP] Cleaned up tunnel gcsPort={} on parent-ctx cancel (tvx-1ilv)", t->Port);
  } else {
    clilog::Printf("[RTP] Cleanup fired for gcsPort={} but entry was missing/mismatched (ok={})",
                   t->Port, any);
  }
}

std::optional<base::net::Addr> RTPTunnels::droneHost() {
  // Concurrent first callers wait for one lookup. A failure is kept too: later calls return empty
  // without trying again.
  std::call_once(droneHostOnce_, [this] {
    const std::string& rtsp = cfg_.DroneRTSP.Addr;
    if (rtsp.empty()) return;
    std::string host = rtsp;
    if (auto hp = base::net::SplitHostPort(rtsp)) host = hp->first;
    if (host.empty()) return;
    if (auto literal = base::net::Addr::FromIPPort(host, 0)) {
      droneHost_ = *literal;
      return;
    }
    // A name is resolved once, so that every datagram goes to the same address and none to the
    // unspecified one.
    auto addrs = base::net::Resolve(link_.ctx(), host, 0);
    if (!addrs || addrs->empty()) {
      clilog::Printf("[RTP] drone host {} did not resolve ({}); nothing is sent towards it",
                     base::EscapeControl(host),
                     addrs ? std::string("no address") : addrs.error().Message());
      return;
    }
    droneHost_ = addrs->front();
  });
  return droneHost_;
}

void RTPTunnels::handleRequestTunnelNACK(const protocol::Packet& packet) {
  auto p = protocol::ParseRequestTunnelNACK(packet.Payload);
  if (!p) {
    badNACKLog_.Log(
        [&] { clilog::Printf("Invalid REQUEST_TUNNEL_NACK: {}", p.error().Message()); });
    return;
  }
  std::shared_ptr<RTPTunnel> removed;
  {
    base::ExclusiveLock lock(mu_);
    // The map is keyed by port, so the request number has to be searched for. With no match
    // nothing ends, and the line below reports port 0.
    for (auto it = tunnels_.begin(); it != tunnels_.end(); ++it) {
      if (it->second->RequestID == p->RequestID) {
        removed = it->second;
        tunnels_.erase(it);
        break;
      }
    }
  }
  if (removed) removed->end();
  nackLog_.Log([&] {
    clilog::Printf("[RTP] Tunnel request rejected: reqID={} port={} reason={}", p->RequestID,
                   removed ? removed->Port : 0, protocol::NACKReasonText(p->Reason));
  });
}

void RTPTunnels::idleCleanupLoop(const base::Context& ctx) {
  const auto every = cfg_.timings.rtpIdleSweepInterval;
  auto next = base::Clock::now() + every;
  while (ctx.SleepFor(next - base::Clock::now())) {
    // Advances from the planned time rather than from now, so the time a sweep takes does not add
    // up into drift.
    next += every;
    idleSweep(base::UnixNanosNow());
  }
}

std::vector<int> RTPTunnels::idleSweep(int64_t nowUnixNs) {
  const auto window = cfg_.timings.rtpIdleWindow;
  const int64_t threshold = nowUnixNs - window.count();
  std::vector<int> ports;
  base::ExclusiveLock lock(mu_);
  for (auto it = tunnels_.begin(); it != tunnels_.end();) {
    const RTPTunnel& t = *it->second;
    const int64_t lastPacket = t.LastPacketAt.load();
    // A tunnel that has had no packet is judged by its age. With a 60 s window at time 100 s the
    // threshold is 40 s: a last packet at exactly 40 s keeps the tunnel, while one created at 40 s
    // without any packet is ended.
    const bool idle = lastPacket != 0 ? lastPacket < threshold : t.CreatedAt <= threshold;
    if (t.sink.load() || !idle) {
      ++it;
      continue;
    }
    it->second->end();
    ports.push_back(it->first);
    clilog::Printf("[RTP] Idle-GC'd tunnel gcsPort={} (no packets for >{}; tvx-1ilv)", it->first,
                   base::FormatDuration(window));
    // Erased last, because the log line above still reads the entry; `erase` returns the next one
    // to look at.
    it = tunnels_.erase(it);
  }
  return ports;
}

RTPTunnels::Stats RTPTunnels::stats() const {
  Stats s;
  {
    base::SharedLock lock(mu_);
    s.TunnelCount = static_cast<int>(tunnels_.size());
    // Counts are summed over the tunnels now in the map, so a total can fall when one is removed.
    // The rates take the highest tunnel instead: budgets of 100 and 250 report 250.
    for (const auto& [port, t] : tunnels_) {
      s.NACK.NackReceivedCount += t->NackReceived.load();
      s.NACK.RetransmitCount += t->Retransmits.load();
      s.NACK.NackEvictedCount += t->NackEvicted.load();
      const auto ps = t->NackPacer.Stats();
      s.NACK.NackBudgetPPS = std::max(s.NACK.NackBudgetPPS, ps.BudgetPPS);
      s.NACK.NackDroppedCount += ps.Dropped;
      s.NACK.NominalPPS = std::max(s.NACK.NominalPPS, ps.NominalPPS);
    }
  }
  // Comes from the shared loss monitor, not from the map, so it still includes packets of tunnels
  // that have been removed.
  s.ToServer = mon_.TotalPackets();
  return s;
}

}  // namespace tavix::proxyrun
