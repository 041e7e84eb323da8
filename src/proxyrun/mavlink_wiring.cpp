/*
 * Creates one MAVLink relay on demand and points it at whichever tunnel was wired last. Wire
 * publishes the relay in an atomic pointer, sets its sender and queue, and only then starts it, so
 * the other methods may meet a relay that has not started yet.
 */
#include "proxyrun/mavlink_wiring.h"

#include "clilog/clilog.h"

namespace tavix::proxyrun {

MAVLinkWiring::MAVLinkWiring(relaysession::Link& link, const Config& cfg)
    : link_(link), cfg_(cfg), logger_(mavlink::NewLogger(cfg.MavlinkLog)) {}

base::Result<std::shared_ptr<UDPRelay>> MAVLinkWiring::Wire(uint16_t tunnelID,
                                                            std::shared_ptr<InboundQueue> inbound) {
  auto relay = relay_.load();
  if (!relay) {
    auto made = UDPRelay::NewUDPRelay(link_.ctx(), "MAVLink", cfg_.MavlinkListen, cfg_.DroneMavlink,
                                      logger_, cfg_.timings);
    if (!made) return base::FailWrap("create mavlink relay", made.error());
    std::shared_ptr<UDPRelay> expected;
    // Succeeds only while relay_ is still null; otherwise it loads the pointer already stored
    // there into `expected`, and this call closes its own relay and wires that one.
    if (relay_.compare_exchange_strong(expected, *made)) {
      relay = *made;
    } else {
      (*made)->Close();
      relay = expected;
    }
  }
  relay->SetServerSender(
      [&link = link_, tunnelID](std::span<const uint8_t> data) {
        return link.sendTunnelData(tunnelID, data);
      },
      std::move(inbound));
  // exchange returns the previous value, so a single caller sees false and starts the relay.
  if (!started_.exchange(true)) {
    relay->Start();
    clilog::Printf("MAVLink relay started: listening on {}, drone at {}", cfg_.MavlinkListen,
                   cfg_.DroneMavlink);
  }
  return relay;
}

std::optional<MAVLinkRelayStats> MAVLinkWiring::Stats() const {
  auto relay = relay_.load();
  if (!relay) return std::nullopt;
  return relay->Stats();
}

void MAVLinkWiring::flushLogs() {
  if (auto relay = relay_.load()) relay->flushLogs();
}

void MAVLinkWiring::Close() {
  if (auto relay = relay_.load()) relay->Close();
}

}  // namespace tavix::proxyrun
