/*
 * Connects a session to its sensor forwarder: feeds, ACKs and Close go in through fwd_, and
 * records come back out through SendPayload to the link. Until Init has stored a forwarder,
 * RunFeeds, OnACK and Close do nothing.
 */
#include "proxyrun/sensor_hooks.h"

#include "protocol/constants.h"
#include "sensoroutbox/forwarder_setup.h"

namespace tavix::proxyrun {

SensorHooks::SensorHooks(relaysession::Link& link, std::function<bool()> registered,
                         std::shared_ptr<sensoroutbox::SensorObservationQueue> observations,
                         std::shared_ptr<sensoroutbox::LocationReportQueue> locations)
    : link_(link),
      registered_(std::move(registered)),
      observations_(std::move(observations)),
      locations_(std::move(locations)) {}

void SensorHooks::Init() {
  // Only the observation queue counts here; a location queue alone still passes false.
  if (!sensoroutbox::StoreAndForwardWanted(observations_ != nullptr)) return;
  // The forwarder's tasks end with Close, before these hooks go.
  sensoroutbox::ForwarderLinks links{
      [this](std::string_view kind, std::span<const uint8_t> payload) {
        return SendPayload(kind, payload);
      },
      [this] { return registered_(); },
  };
  auto fwd = sensoroutbox::EnableSensorForwarder(std::move(links), link_.ctx());
  // Stored before the Done check: in the reverse order, a Close landing between the two would miss
  // the forwarder and leave it open.
  fwd_.store(fwd);
  // A Close that ran meanwhile found no forwarder to close: close it here.
  if (fwd && link_.ctx().Done()) fwd->Close();
}

void SensorHooks::RunFeeds() {
  if (auto fwd = fwd_.load()) fwd->RunFeeds(observations_, locations_);
}

void SensorHooks::OnACK() {
  if (auto fwd = fwd_.load()) fwd->Replay();
}

void SensorHooks::Close() {
  if (auto fwd = fwd_.load()) fwd->Close();
}

base::Status SensorHooks::SendPayload(std::string_view kind, std::span<const uint8_t> payload) {
  const uint8_t type =
      kind == "location" ? protocol::TypeLocationReport : protocol::TypeSensorObservation;
  // The session id is read at send time, so a replayed record carries the id the link reports
  // then.
  return link_.sendControl({type, link_.sessionID(), base::Bytes(payload.begin(), payload.end())});
}

}  // namespace tavix::proxyrun
