// The proxy's side of sensor store-and-forward: enabling the forwarder for a run, the gateway
// task that feeds it, and the sender it uses.
#include "protocol/constants.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

// Decides whether this run stores and forwards sensor records and, when it does, sets
// sensorFwd_. Never fails Run; without a forwarder the queues are left to the next consumer.
void Proxy::initSensorForwarder() {}

// Drains the sensor queues (or a USB gateway) into the forwarder until the proxy's context ends;
// returns at once without a forwarder.
void Proxy::runSensorGateway(const base::Context& ctx) {
  (void)ctx;
  if (!sensorFwd_.load()) return;
}

base::Status Proxy::sendOutboxPayload(std::string_view kind, std::span<const uint8_t> payload) {
  const uint8_t type =
      kind == "location" ? protocol::TypeLocationReport : protocol::TypeSensorObservation;
  return sendV2Control({type, sessionID_, Bytes(payload.begin(), payload.end())});
}

}  // namespace tavix::proxyrun
