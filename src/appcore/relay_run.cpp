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

}  // namespace tavix::appcore
