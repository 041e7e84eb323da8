/*
 * Turns the relay's tunnel declarations into Tunnel objects and accounts for the datagrams that
 * nothing takes. A declaration goes through newTunnel, which checks the id, resolves the target
 * and installs the consumer. keepTunnel then decides whether a tunnel already open under that id
 * stays, and onTunnelOpened hands a new one to the table to be started. Look-ups and removals are
 * passed on to the session's table and cast back to this endpoint's Tunnel type, so no second list
 * of tunnels has to be kept in step.
 */
#include "proxyrun/tunnels.h"

#include <fmt/ranges.h>

#include <optional>

#include "base/net.h"
#include "base/text.h"
#include "clilog/clilog.h"
#include "clilog/every_nth.h"
#include "protocol/constants.h"
#include "relaysession/peer_log_limiter.h"

namespace tavix::proxyrun {

using relaysession::PeerLogLimiter;

// Each kind of line has its own limiter, so a flood of one kind cannot use up the burst of
// another.
Tunnels::Tunnels(relaysession::Link& link, relaysession::TableLink& table, MAVLinkWiring& mavlink,
                 const Config& cfg, bool autoPull)
    : link_(link),
      table_(table),
      mavlink_(mavlink),
      cfg_(cfg),
      autoPull_(autoPull),
      strayLog_(PeerLogLimiter("TunnelData for unregistered tunnel", cfg.timings)),
      badIDLog_(PeerLogLimiter("Tunnel id outside 1-255", cfg.timings)),
      unknownTargetLog_(PeerLogLimiter("Unknown target", cfg.timings)),
      declineLog_(PeerLogLimiter("Declining RTSP relay tunnel", cfg.timings)),
      rebuildLog_(PeerLogLimiter("Tunnel re-declared", cfg.timings)),
      openLog_(PeerLogLimiter("Opening tunnel", cfg.timings)) {}

// A limiter added to the class has to be flushed here too, or its held-back count goes unreported
// once lines of that kind stop coming.
void Tunnels::flushLogs() {
  strayLog_.Flush();
  badIDLog_.Flush();
  unknownTargetLog_.Flush();
  declineLog_.Flush();
  rebuildLog_.Flush();
  openLog_.Flush();
}

std::string Tunnels::resolveAddr(const std::string& target) {
  if (!target.starts_with("@")) return target;
  std::string name = target.substr(1);
  std::optional<std::string> portOverride;
  if (auto colon = name.find(':'); colon != std::string::npos) {
    portOverride = name.substr(colon + 1);
    name.resize(colon);
  }
  // Has to follow the port cut: "rtsp_target:8554" does not end in "_target".
  if (name.ends_with("_target")) name.resize(name.size() - std::string_view("_target").size());
  std::string addr;
  if (name == "rtsp") addr = cfg_.DroneRTSP.Addr;
  if (name == "mavlink") addr = cfg_.DroneMavlink;
  // Also reached for a known name whose address is not configured, such as "@mavlink" without
  // DroneMavlink.
  if (addr.empty()) {
    unknownTargetLog_.Log([&] {
      clilog::Printf("Unknown target: {} (from {})", base::EscapeControl(name),
                     base::EscapeControl(target));
    });
    return target;
  }
  if (!portOverride) return addr;
  std::string host = addr;
  // An address that does not split, or has no host part, is used whole as the host.
  if (auto hp = base::net::SplitHostPort(addr); hp && !hp->first.empty()) host = hp->first;
  return base::net::JoinHostPort(host, *portOverride);
}

std::shared_ptr<relaysession::Tunnel> Tunnels::newTunnel(const protocol::OpenTunnelPayload& open) {
  // Ids outside 1-255 cannot be carried: the envelope has one byte for the tunnel id, so such a
  // tunnel would send and receive on another tunnel's id, or on the control channel.
  if (open.TunnelID == 0 || open.TunnelID > 255) {
    const std::string err = fmt::format("tunnel id {} outside 1-255", open.TunnelID);
    badIDLog_.Log([&] { clilog::Printf("Tunnel {} failed: {}", open.TunnelID, err); });
    table_.sendTunnelError(open.TunnelID, err);
    return nullptr;
  }
  const std::string target = resolveAddr(open.TargetAddr);
  // This decline is only logged; unlike a bad id, it sends no TUNNEL_ERROR.
  if (autoPull_ && open.Type == protocol::TunnelTCPConnect) {
    declineLog_.Log([&] {
      clilog::Printf(
          "autopull owns the RTSP pull; declining default RTSP relay tunnel id={} (would "
          "double-dial drone {})",
          open.TunnelID, base::EscapeControl(target));
    });
    return nullptr;
  }
  auto t = std::make_shared<Tunnel>();
  t->ID = open.TunnelID;
  t->Type = open.Type;
  t->ServerPort = open.ServerPort;
  t->LocalPort = open.LocalPort;
  t->TargetAddr = target;
  t->inbound = std::make_shared<InboundQueue>(kTunnelQueueCapacity);
  t->consumer = queueConsumer(t->ID, t->inbound);
  // The capture moves the queue consumer out before the wrapper is assigned, so take can still
  // fall back to the queue. Capturing the shared_ptr instead of the raw pointer would make the
  // tunnel own itself and never be freed.
  if (t->Type == protocol::TunnelUDPForward) {
    // Video goes straight to its RTP tunnel once that is wired; the tunnel owns this consumer,
    // so the raw pointer lives as long as the calls.
    t->consumer = [raw = t.get(), queue = std::move(t->consumer)](std::span<const uint8_t> d) {
      raw->take(d, queue);
    };
  }
  return t;
}

// Both targets are already resolved. The ports are not compared, so a declaration that changes
// only a port keeps the open tunnel.
bool Tunnels::keepTunnel(const relaysession::Tunnel& open, const relaysession::Tunnel& fresh) {
  if (open.Type == fresh.Type && open.TargetAddr == fresh.TargetAddr) return true;
  rebuildLog_.Log([&] {
    clilog::Printf(
        "Tunnel {} re-declared as type={} target={} (was type={} target={}) \u2014 rebuilding "
        "(stale-type heal)",
        fresh.ID, fresh.Type, base::EscapeControl(fresh.TargetAddr), open.Type,
        base::EscapeControl(open.TargetAddr));
  });
  return false;
}

void Tunnels::onTunnelOpened(const std::shared_ptr<relaysession::Tunnel>& t) {
  openLog_.Log([&] {
    clilog::Printf("Opening tunnel: id={} type={} server_port={} target={}", t->ID, t->Type,
                   t->ServerPort, base::EscapeControl(t->TargetAddr));
  });
  table_.startTunnel(t);
}

void Tunnels::onStrayTunnelData(uint8_t tunnelID, std::span<const uint8_t> payload) {
  // Counted outside the limiter, so the number in the line includes drops whose own lines were
  // held back.
  const uint64_t drops = unknownDrops_.fetch_add(1) + 1;
  strayLog_.Log([&] {
    clilog::Printf(
        "WARN: TunnelData for unregistered tunnel {} dropped (drop #{}, {}B, registered=[{}]) "
        "\u2014 no consumer bound on this side",
        tunnelID, drops, payload.size(), fmt::join(registeredTunnelIDs(), " "));
  });
}

// The lambda shares ownership of the queue but holds a plain pointer to this object for the
// counter.
relaysession::TunnelConsumer Tunnels::queueConsumer(uint16_t tunnelID,
                                                    std::shared_ptr<InboundQueue> inbound) {
  return [this, tunnelID, inbound = std::move(inbound)](std::span<const uint8_t> payload) {
    if (inbound->TryPush(Bytes(payload.begin(), payload.end()))) return;
    // One count serves the queues of all tunnels, so the number logged is not the named tunnel's
    // own.
    const uint64_t drops = backpressureDrops_.fetch_add(1) + 1;
    if (clilog::FirstAndEveryNth(drops, 100)) {
      clilog::Printf("WARN: tunnel {} inbound full \u2014 dropped {}B on backpressure (drop #{})",
                     tunnelID, payload.size(), drops);
    }
  };
}

std::shared_ptr<Tunnel> Tunnels::tunnel(uint16_t tunnelID) const {
  return relaysession::As<Tunnel>(table_.tunnel(tunnelID));
}

std::shared_ptr<Tunnel> Tunnels::findTunnel(const std::function<bool(const Tunnel&)>& match) const {
  // Every tunnel in the table was made by newTunnel, so each is one of ours.
  return relaysession::As<Tunnel>(table_.findTunnel(
      [&match](const relaysession::Tunnel& t) { return match(static_cast<const Tunnel&>(t)); }));
}

bool Tunnels::removeIfCurrent(const std::shared_ptr<Tunnel>& t) {
  return table_.removeTunnelIfCurrent(t);
}

std::vector<std::shared_ptr<Tunnel>> Tunnels::removeAllOfType(uint8_t type) {
  std::vector<std::shared_ptr<Tunnel>> removed;
  for (auto& t :
       table_.takeTunnels([type](const relaysession::Tunnel& t) { return t.Type == type; })) {
    removed.push_back(relaysession::As<Tunnel>(std::move(t)));
  }
  return removed;
}

std::shared_ptr<Tunnel> Tunnels::runningForward(uint16_t port) const {
  return findTunnel([port](const Tunnel& t) {
    // An ended tunnel can still be in the table; its queue is closed, so it must not be offered
    // for wiring.
    return t.Type == protocol::TunnelUDPForward && t.LocalPort == port && !t.ctx.Done();
  });
}

}  // namespace tavix::proxyrun
