// The client's side of the tunnel table: its tunnels (local port, direct path), the starter per
// tunnel type, and its lines for OPEN_TUNNEL and PEER_STATUS.
#include <charconv>

#include "clientrun/client.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"

namespace tavix::clientrun {

namespace net = base::net;

namespace {

// The port of a "host:port" address when it is a decimal number above 0.
std::optional<uint16_t> listenPort(const std::string& addr) {
  auto hp = net::SplitHostPort(addr);
  if (!hp) return std::nullopt;
  const std::string& port = hp->second;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  if (ec != std::errc() || end != port.data() + port.size() || v == 0 || v > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

uint16_t Client::localPortFor(uint8_t type, uint16_t requested) const {
  // The GCS-facing sockets are fixed by the configuration, whatever port the relay names.
  std::optional<uint16_t> fixed;
  if (type == protocol::TunnelUDPListen) fixed = listenPort(mavlinkListen_);
  if (type == protocol::TunnelTCPListen) fixed = listenPort(rtspListen_);
  return fixed.value_or(requested);
}

std::shared_ptr<relaysession::Tunnel> Client::newTunnel(const protocol::OpenTunnelPayload& open) {
  auto t = std::make_shared<Tunnel>();
  t->ID = open.TunnelID;
  t->Type = open.Type;
  t->ServerPort = open.ServerPort;
  t->LocalPort = localPortFor(open.Type, open.LocalPort);
  t->TargetAddr = open.TargetAddr;
  // RTSP tunnels carry their bytes over TCP: their datagrams are dropped.
  if (t->Type == protocol::TunnelUDPForward) {
    t->direct = std::make_shared<DirectPath>(kTunnelQueueCapacity);
    t->consumer = [this, direct = t->direct](std::span<const uint8_t> payload) {
      lastTunnelActivity_.StoreNow();
      direct->Take(payload);
    };
    t->batchEnd = [direct = t->direct] { direct->EndBatch(); };
  } else if (t->Type != protocol::TunnelTCPListen) {
    // MAVLink: handled on the read task too, one datagram at a time.
    t->direct = std::make_shared<DirectPath>(kTunnelQueueCapacity);
    t->consumer = [this, direct = t->direct](std::span<const uint8_t> payload) {
      lastTunnelActivity_.StoreNow();
      direct->Take(payload);
    };
  }
  return t;
}

void Client::onTunnelOpened(const std::shared_ptr<relaysession::Tunnel>& t) {
  lastTunnelActivity_.StoreNow();
  if (t->Type == protocol::TunnelTCPListen) {
    // Every GCS connection arrives at the session's RTSP listener; this entry only tells it
    // which relay port to dial.
    clilog::Printf(
        "Tunnel {}: RTSP listener already active on port {}, skipping bind (tunnel stored for "
        "routing)",
        t->ID, t->LocalPort);
    session_.sendTunnelReady(t->ID, t->LocalPort);
    return;
  }
  clilog::Printf("Opening tunnel: id={} type={} server_port={} local_port={}", t->ID, t->Type,
                 t->ServerPort, t->LocalPort);
  session_.startTunnel(t);
}

base::Status Client::startTunnel(const std::shared_ptr<relaysession::Tunnel>& tunnel) {
  // The entry stays after a failure: its data still counts as activity until the relay drops it.
  auto t = relaysession::As<Tunnel>(tunnel);
  switch (t->Type) {
    case protocol::TunnelUDPListen:
      return startUDPListen(t);
    case protocol::TunnelUDPForward:
      return startUDPForward(t);
    default:
      return base::Fail(base::Errorf(
          "unsupported tunnel type for client: {} (expected LISTEN or FORWARD types)", t->Type));
  }
}

void Client::startTunnelRegistration(const std::shared_ptr<Tunnel>& t, std::string name) {
  session_.registerTunnel(t->ctx, t->ID, t->regObserved, t, std::move(name));
}

void Client::onPeerStatus(bool up, const std::vector<uint16_t>& closed) {
  (void)closed;
  peerUp_.store(up);
  // On "down" the tunnel activity time stays: the watchdog ends the session unless new tunnels
  // bring data.
  clilog::Print(up ? "Proxy connected" : "Proxy disconnected");
}

}  // namespace tavix::clientrun
