#include "appcore/relay_run.h"

namespace tavix::appcore {

RelayRun::RelayRun() : proxyLiveness_(proxyrun::NewLiveness()) {}

bool RelayRun::editDrone(const std::function<void(DroneSettings&)>& change) {
  const bool before = droneCfgValid();
  change(drone_);
  (void)saveDroneConfig();  // a failure is logged and kept in droneSaveError()
  return before != droneCfgValid();
}

void RelayRun::loadDroneConfig() { drone_ = droneStore_.Load(); }

base::Status RelayRun::saveDroneConfig() {
  // Invalid settings are never saved; the last save's outcome still stands.
  if (!droneCfgValid()) return {};
  auto st = droneStore_.Save(drone_, role_);
  droneSaveError_ = st ? std::string() : st.error().Message();
  return st;
}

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
