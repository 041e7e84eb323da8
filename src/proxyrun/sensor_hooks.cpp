// The proxy's side of sensor store-and-forward: enabling the forwarder for a run, the gateway
// task that feeds it, and the sender it uses.
#include "protocol/constants.h"
#include "proxyrun/proxy.h"
#include "sensoroutbox/forwarder_setup.h"

namespace tavix::proxyrun {

// Decides whether this run stores and forwards sensor records and, when it does, sets
// sensorFwd_. Never fails Run; without a forwarder the queues are left to the next consumer.
void Proxy::initSensorForwarder() {
  if (!sensoroutbox::StoreAndForwardWanted(cfg_.SensorObservations != nullptr)) return;
  // The forwarder's tasks end with Close, before this proxy goes.
  sensoroutbox::ForwarderLinks links{
      [this](std::string_view kind, std::span<const uint8_t> payload) {
        return sendOutboxPayload(kind, payload);
      },
      [this] { return registered_.load(); },
  };
  auto fwd = sensoroutbox::EnableSensorForwarder(std::move(links), ctx_);
  sensorFwd_.store(fwd);
  // A Close that ran meanwhile found no forwarder to close: close it here.
  if (fwd && ctx_.Done()) fwd->Close();
}

// Starts the forwarder's prune task and its feed (the sensor queues); returns at once without a
// forwarder. The feed's tasks belong to the forwarder and end with its Close.
void Proxy::runSensorGateway(const base::Context& ctx) {
  (void)ctx;
  auto fwd = sensorFwd_.load();
  if (!fwd) return;
  fwd->RunFeeds(cfg_.SensorObservations, cfg_.LocationReports);
}

base::Status Proxy::sendOutboxPayload(std::string_view kind, std::span<const uint8_t> payload) {
  const uint8_t type =
      kind == "location" ? protocol::TypeLocationReport : protocol::TypeSensorObservation;
  return sendV2Control({type, cfg_.SessionID, Bytes(payload.begin(), payload.end())});
}

}  // namespace tavix::proxyrun
