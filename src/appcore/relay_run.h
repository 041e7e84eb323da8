// The relay run's state apart from the run itself: the machine's role, the relay state, the drone
// link settings of the proxy role and what a proxy run reports while it runs (the liveness record,
// its latest verdict, the RTP sink status). The run's own figures (relay address, start, link
// flags, cancel) are its SessionController's.
//
// One per window, made before any screen and living until the window goes. Threads: the GUI
// thread changes the role, the state and the drone settings; the relay state is an atomic any
// thread may read (the mesh link task does); the verdict and sink slots are stored by the run's
// tasks and read on the GUI thread. Loading the drone settings never fails to the caller; a save
// that fails is an error line (DroneSettingsStore) and is kept here until a save succeeds, so the
// drone card can say the edit was not saved.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "appcore/drone_settings.h"
#include "appcore/liveness_verdict.h"
#include "appcore/relay_state.h"
#include "appcore/role_info.h"
#include "proxyrun/liveness.h"
#include "proxyrun/status.h"

namespace tavix::appcore {

using SinkSlot = std::atomic<std::shared_ptr<const proxyrun::SinkStatus>>;

class RelayRun {
 public:
  RelayRun();
  RelayRun(const RelayRun&) = delete;
  RelayRun& operator=(const RelayRun&) = delete;

  // ---- Role (GUI thread)
  Role role() const { return role_; }
  void setRole(Role r) { role_ = r; }

  // ---- Relay state (any thread reads; the GUI thread writes)
  RelayState relayState() const { return relayState_.load(); }
  void setRelayState(RelayState s) {
    relayState_.store(s);
    previewWord_.clear();
  }
  // The preview may name a state the program does not know: it is then shown and logged as given
  // and counts as no known state. A known word sets that state. GUI thread.
  void setRelayStateWord(std::string_view word);
  // The state as shown and logged: the preview's own word, else the state's text. GUI thread.
  std::string relayStateWord() const;
  bool live() const { return relayLive(relayState()); }

  // ---- Drone link (GUI thread)
  const DroneSettings& drone() const { return drone_; }
  // Applies `change` to the settings and saves them (the store writes only what changed, and
  // nothing while they are invalid for the role). Returns whether their validity flipped.
  bool editDrone(const std::function<void(DroneSettings&)>& change);
  // Changes the settings without saving: the form switches or the derived addresses are unchanged.
  void setDrone(DroneSettings s) { drone_ = std::move(s); }
  bool droneCfgValid() const { return drone_.droneCfgValid(role_); }
  void loadDroneConfig();  // once at start-up
  base::Status saveDroneConfig();
  // Why the last save of the settings failed; empty once one succeeds, and before any.
  const std::string& droneSaveError() const { return droneSaveError_; }

  // ---- What a proxy run reports (slots: any thread)
  const std::shared_ptr<proxyrun::Liveness>& proxyLiveness() const { return proxyLiveness_; }
  VerdictSlot& livenessVerdict() { return livenessVerdict_; }
  SinkSlot& sinkStat() { return sinkStat_; }

 private:
  Role role_ = Role::kNone;
  std::atomic<RelayState> relayState_{RelayState::kNone};
  std::string previewWord_;  // GUI thread; set only while the state is kNone
  DroneSettings drone_;
  DroneSettingsStore droneStore_;
  std::string droneSaveError_;
  std::shared_ptr<proxyrun::Liveness> proxyLiveness_;  // the process's one record
  VerdictSlot livenessVerdict_;
  SinkSlot sinkStat_;
};

}  // namespace tavix::appcore
