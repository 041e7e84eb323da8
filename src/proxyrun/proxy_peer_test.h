// The tests' view of a Proxy's session state and parts, which the proxy keeps to itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

// A friend of Proxy that holds nothing but a reference, so it is cheap to build as a temporary, as
// in ProxyTestPeer(p).control(). The Proxy must outlive it. Calls go straight to the live members,
// so what they read can change between two calls while the session's tasks run; tests poll for a
// state they expect.
class ProxyTestPeer {
 public:
  explicit ProxyTestPeer(Proxy& proxy) : p_(proxy) {}

  // The session.
  const base::Context& ctx() const { return p_.session_.ctx(); }
  bool registered() const { return p_.session_.registered(); }
  std::shared_ptr<base::net::UDPSocket> control() const { return p_.session_.control(); }
  base::Status sendControl(const protocol::Packet& packet) {
    return p_.session_.sendControl(packet);
  }
  base::Result<size_t> sendTunnelData(uint16_t tunnelID, std::span<const uint8_t> payload) {
    return p_.session_.sendTunnelData(tunnelID, payload);
  }
  uint64_t tunnelBytesToServer() const { return p_.session_.tunnelBytesToServer(); }
  uint64_t tunnelBytesFromServer() const { return p_.session_.tunnelBytesFromServer(); }
  // The task belongs to the session and is joined by the Proxy's destructor, so whatever fn
  // captures by reference must outlive the Proxy.
  void go(std::function<void(const base::Context&)> fn) { p_.session_.go(std::move(fn)); }
  bool peerUp() const { return p_.peerUp_.load(); }
  // Needed beside peerUp(), which is false both before the first PEER_STATUS and after one that
  // says down.
  bool peerStatusReceived() const { return p_.peerStatusReceived_.load(); }

  // The tunnel table.
  Tunnels& tunnels() { return p_.tunnels_; }
  std::string resolveAddr(const std::string& target) const {
    return p_.tunnels_.resolveAddr(target);
  }
  std::shared_ptr<Tunnel> tunnel(uint16_t tunnelID) const { return p_.tunnels_.tunnel(tunnelID); }
  std::vector<uint16_t> registeredTunnelIDs() const { return p_.tunnels_.registeredTunnelIDs(); }
  uint64_t tunnelUnknownDrops() const { return p_.tunnels_.unknownDrops(); }
  uint64_t tunnelBackpressureDrops() const { return p_.tunnels_.backpressureDrops(); }

  // The parts.
  RTPTunnels& rtpTunnels() { return p_.rtp_; }
  RTPSink& rtpSink() { return p_.sink_; }
  // Set before the first media socket: loopback keeps the tests' sockets off the network.
  void setMediaBindHost(std::string host) { p_.rtp_.setMediaBindHost(std::move(host)); }
  RTSPTunnels& rtspTunnels() { return p_.rtsp_; }
  AutoPullClient& autoPullClient() { return p_.autoPull_; }
  MediaFeeds& mediaFeeds() { return p_.mediaFeeds_; }
  Recording& recording() { return p_.recording_; }
  Detection& detection() { return p_.detection_; }
  SensorHooks& sensorHooks() { return p_.sensorHooks_; }
  // Null until a tunnel to the MAVLink relay has been opened, so tests wait for it before they use
  // it.
  std::shared_ptr<UDPRelay> mavlinkRelay() const { return p_.mavlink_.relay(); }

 private:
  Proxy& p_;
};

}  // namespace tavix::proxyrun
