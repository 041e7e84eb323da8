#include "appcore/relay_run.h"

namespace tavix::appcore {

RelayRun::RelayRun() : proxyLiveness_(proxyrun::NewLiveness()) {}

bool RelayRun::editDrone(const std::function<void(DroneSettings&)>& change) {
  const bool before = droneCfgValid();
  change(drone_);
  saveDroneConfig();
  return before != droneCfgValid();
}

void RelayRun::loadDroneConfig() { drone_ = droneStore_.Load(); }

void RelayRun::saveDroneConfig() { droneStore_.Save(drone_, role_); }

void RelayRun::setRelayStateWord(std::string_view word) {
  const auto known = parseRelayState(word);
  setRelayState(known.value_or(RelayState::kNone));
  if (!known) previewWord_ = std::string(word);
}

std::string RelayRun::relayStateWord() const {
  if (!previewWord_.empty()) return previewWord_;
  return std::string(relayStateText(relayState()));
}

}  // namespace tavix::appcore
