// RTPTunnelAccess: the few calls the proxy's video parts (the RTSP tunnels and the auto-pull
// client) make on its RTP tunnels, so that they hold this narrow view instead of the whole proxy.
//
// RTPTunnels (rtp_tunnels.h) implements it; every call may come from any thread. Failures to bind
// or register are logged by the RTP tunnels themselves; connect returns its error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "proxyrun/rtp_tunnel.h"
#include "proxyrun/tunnel.h"

namespace tavix::proxyrun {

class RTPTunnelAccess {
 public:
  virtual ~RTPTunnelAccess() = default;

  // Local address the media sockets bind to: all interfaces, or loopback in tests.
  virtual const std::string& mediaBindHost() const = 0;
  // The drone's RTSP host, resolved once; empty when there is none or it does not resolve.
  virtual std::optional<base::net::Addr> droneHost() = 0;
  // The RTP tunnel stored under `port`; null when there is none.
  virtual std::shared_ptr<RTPTunnel> get(int port) const = 0;
  // Binds mediaBindHost():port and registers a tunnel under the session's context; does nothing
  // when the port has a tunnel.
  virtual void request(int port) = 0;
  // Registers a tunnel for `port` that takes over `listener`, unless the port has a tunnel
  // already (then `listener` is closed). `only`: the senders it accepts (all when empty).
  virtual void requestWithListener(const base::Context& parent, int port,
                                   std::shared_ptr<base::net::UDPSocket> listener,
                                   std::optional<RTPSourceFilter> only = std::nullopt) = 0;
  // Creates, stores (replacing any entry) and announces a tunnel under `parent` (null: the
  // session's context).
  virtual std::shared_ptr<RTPTunnel> add(int port, std::shared_ptr<base::net::UDPSocket> listener,
                                         const base::Context* parent,
                                         std::optional<RTPSourceFilter> only = std::nullopt) = 0;
  // Wires the tunnel of local `port` to relay tunnel `relay` (type 5), whose datagrams it then
  // handles on the session's read task, and starts sending; "no RTP listener for port N" when the
  // port has none.
  virtual base::Status connect(int port, Tunnel& relay) = 0;
};

}  // namespace tavix::proxyrun
