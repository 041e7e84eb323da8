// MAVLinkWiring: the proxy's one MAVLink relay (UDPRelay), made on the first MAVLink tunnel and
// wired to each newer one.
//
// Owns the relay and the MAVLink logger it writes through (from Config::MavlinkLog). The relay's
// context is a child of the session's, and it sends to the relay server through the Link as
// TUNNEL_DATA on the tunnel it is wired to. The relay goes with this object, which therefore must
// outlive every session task that may use it (the proxy joins its tasks first).
//
// Threads: Wire runs on a tunnel's start task (two may race: one relay is kept, the other made is
// closed); relay, Stats and Close from any thread.
// Failures: Wire returns "create mavlink relay: %w" when the relay cannot be made (the drone or
// listen address does not resolve, or the bind fails); the proxy answers that tunnel with an
// error and the next MAVLink tunnel tries again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"
#include "mavlink/logger.h"
#include "proxyrun/config.h"
#include "proxyrun/mavlink_relay.h"
#include "proxyrun/tunnel.h"
#include "relaysession/link.h"

namespace tavix::proxyrun {

class MAVLinkWiring {
 public:
  // Reads MavlinkListen, DroneMavlink, MavlinkLog and timings from `cfg`, which must outlive it.
  MAVLinkWiring(relaysession::Link& link, const Config& cfg);
  MAVLinkWiring(const MAVLinkWiring&) = delete;
  MAVLinkWiring& operator=(const MAVLinkWiring&) = delete;

  // Wires tunnel `tunnelID` both ways to the relay (datagrams from the relay server arrive on
  // `inbound`), making the relay first and starting it once. Returns the relay, whose RegObserved
  // flag tells the tunnel's registration retry that the relay server has answered.
  base::Result<std::shared_ptr<UDPRelay>> Wire(uint16_t tunnelID,
                                               std::shared_ptr<InboundQueue> inbound);
  // Null before the first MAVLink tunnel.
  std::shared_ptr<UDPRelay> relay() const { return relay_.load(); }
  // The relay's counters; empty before the first MAVLink tunnel.
  std::optional<MAVLinkRelayStats> Stats() const;
  // Writes the relay's held-back line counts once their interval has ended; nothing before the
  // first MAVLink tunnel.
  void flushLogs();
  // Closes the relay (its tasks end); idempotent.
  void Close();

 private:
  relaysession::Link& link_;
  const Config& cfg_;
  const std::shared_ptr<mavlink::Logger> logger_;  // null logs nothing
  std::atomic<std::shared_ptr<UDPRelay>> relay_;
  std::atomic<bool> started_{false};
};

}  // namespace tavix::proxyrun
