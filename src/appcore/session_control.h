// The relay session: "Start tunnel" fetches the selected deployment's connection details, fills
// the proxy or client Config and runs that endpoint until "Stop tunnel"; the endpoint's reports
// come back as the relay state, the link flags, the sink status and the liveness verdict.
//
// Threads. The GUI thread calls every public method; the controller keeps its state there. The
// relay state itself is RelayRun's (hooks getState/setState); the verdict and sink slots are
// RelayRun's atomics, handed in by reference and outliving the controller. The
// connection-details fetch and each run live on tasks the controller owns (destruction cancels
// and joins them); those tasks never touch GUI state: they post through hooks.post or store into
// atomics.
//
// Generations. Every start takes a new generation, and every stop ends it. A fetch result, a
// status report, a liveness verdict or an end-of-run reset that belongs to an older generation
// is dropped, so "Cancel" during the fetch starts nothing, and a replaced run cannot reset the
// run that replaced it. "Retry" while a run is live ends that run first, and a new run calls the
// endpoint's Start only once the previous run has returned, so there is never more than one
// endpoint (and never more than one consumer of the sensor queues).
//
// The run's figures (relay address, start, link flags, cancel) are the controller's alone; the
// screens read them here. The preview mode, which runs no endpoint, shows sample figures through
// showPreview.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "appcore/connection_details.h"
#include "appcore/drone_settings.h"
#include "appcore/liveness_verdict.h"
#include "appcore/relay_run.h"
#include "appcore/relay_state.h"
#include "appcore/role_info.h"
#include "appcore/server_connection.h"
#include "base/context.h"
#include "base/task_group.h"
#include "clientrun/config.h"
#include "clientrun/rtp_loss.h"
#include "clientrun/timings.h"
#include "proxyrun/config.h"
#include "proxyrun/timings.h"

namespace tavix::appcore {

// What a run takes from the window, read on the GUI thread when the run is launched.
struct RunSettings {
  Role role = Role::kNone;  // kProxy runs the proxy; either other the client
  DroneLink drone;
};

struct SessionHooks {
  // Queues `fn` onto the GUI thread (RunOnUI). Required.
  std::function<void(std::function<void()>)> post;
  // GUI thread: the window's relay state, and setting it (with the rebuilds that follow: relay
  // column, role strip). Required.
  std::function<RelayState()> getState;
  std::function<void(RelayState)> setState;
  // GUI thread: the link flags or the liveness detail changed while the state did not.
  std::function<void()> detailChanged;
  // GUI thread: the settings a run takes. Required.
  std::function<RunSettings()> runSettings;
  // Mesh forwarding hand-over (GUI thread); each may be empty.
  std::function<void()> stopMeshForward;
  std::function<void()> startMeshForward;
  std::function<bool()> meshGatewayConnected;
  // Endpoint task: relay reachability as a proxy run reported it.
  std::function<void(bool)> setMeshCloudUp;
  // GUI thread (posted): redraw the mesh gateway card.
  std::function<void()> refreshMeshGateway;
  // GUI thread (posted): the connection-details request ended, with or without an answer (the
  // server bar follows it). May be empty.
  std::function<void(const ServerCall& call)> serverCallEnded;
  // Tests only: loopback port 0 in place of the templates' fixed local ports.
  std::function<void(proxyrun::Config&)> adjustProxyConfig;
  std::function<void(clientrun::Config&)> adjustClientConfig;
};

struct SessionTimings {
  std::chrono::milliseconds fetch = std::chrono::seconds(15);
  LivenessTimings liveness;
  std::function<proxyrun::WallTime()> livenessClock;  // empty: the system clock
  // What the run time is measured on, its start and the now it is read at; empty: the system
  // clock.
  std::function<proxyrun::WallTime()> uptimeClock;
  proxyrun::Timings proxy;
  clientrun::Timings client;
};

class SessionController {
 public:
  SessionController(SessionHooks hooks, std::shared_ptr<proxyrun::Liveness> liveness,
                    std::shared_ptr<proxyrun::SensorObservationQueue> observations,
                    std::shared_ptr<proxyrun::LocationReportQueue> locations, VerdictSlot& verdict,
                    SinkSlot& sinkStat, SessionTimings timings = {});
  ~SessionController();
  SessionController(const SessionController&) = delete;
  SessionController& operator=(const SessionController&) = delete;

  // "Start tunnel" and "Retry": a start for `deploymentID` (none: "select a deployment first" is
  // logged and nothing changes) against the control server `server`.
  void onStartRelay(const std::optional<std::string>& deploymentID, const std::string& server);
  // "Stop tunnel" and "Cancel".
  void onStopRelay();
  // Signing out: a start whose connection details are still being fetched is dropped (nothing
  // launches); the state is left to the caller and a launched run is not touched.
  void dropPendingStart();

  // The run's figures, as of the last setState or detailChanged.
  bool runLaunched() const { return static_cast<bool>(runCancel_); }
  // Cancels the launched run's context only (no state change): for quitting the program.
  base::CancelFunc runCancel() const { return runCancel_; }
  const std::string& relayAddr() const { return relayAddr_; }
  proxyrun::WallTime relayStart() const { return relayStart_; }  // zero when none
  proxyrun::WallTime uptimeNow() const;                          // the clock relayStart was read on
  bool cloudUp() const { return cloudUp_; }
  bool peerUp() const { return peerUp_; }
  // The relay had answered earlier in this run: a link down now is lost, not yet to come.
  bool cloudWasUp() const { return cloudWasUp_; }
  int relayRTT() const { return relayRTT_; }  // ms; only the preview sets it, shown when positive

  // The preview's sample run, shown until a run is launched: figures only, nothing runs.
  void showPreview(std::string relayAddr, proxyrun::WallTime relayStart, bool cloudUp, bool peerUp,
                   int relayRTT);

 private:
  friend class SessionControllerTestPeer;
  struct Alive {};

  void post(std::function<void()> fn);
  void launchRelay(uint64_t gen, SessionParams params);
  void endOfRun(uint64_t gen);
  void applyLinkState(uint64_t gen, bool cloud, bool peer);
  void applylivenessVerdict(uint64_t gen, const livenessVerdict& v);
  void runWorker(const base::Context& ctx, uint64_t gen, SessionParams params, RunSettings settings,
                 std::shared_future<void> previous);
  void cancelFetch();
  // Hands a finished call that told something of the server to the window.
  void serverCallEnded(const ServerCall& call);
  RelayState state() const { return hooks_.getState(); }
  void setState(RelayState s) { hooks_.setState(s); }

  SessionHooks hooks_;
  std::shared_ptr<proxyrun::Liveness> liveness_;
  std::shared_ptr<proxyrun::SensorObservationQueue> observations_;
  std::shared_ptr<proxyrun::LocationReportQueue> locations_;
  SessionTimings timings_;
  // The client's loss figures, kept for the window's life so that they count on from the first
  // session of the process; each client run reports to it.
  const std::shared_ptr<clientrun::RTPLoss> clientLoss_ = std::make_shared<clientrun::RTPLoss>();

  // GUI thread.
  std::string relayAddr_;
  proxyrun::WallTime relayStart_{};
  bool cloudUp_ = false, peerUp_ = false, cloudWasUp_ = false;
  int relayRTT_ = 0;
  base::CancelFunc fetchCancel_;
  base::CancelFunc runCancel_;
  uint64_t gen_ = 0;
  std::optional<uint64_t> meshRestartAfter_;  // a stopped run after whose end the mesh resumes
  std::shared_future<void> lastRunDone_;

  // Any thread.
  std::atomic<uint64_t> currentGen_{0};
  VerdictSlot& verdict_;
  SinkSlot& sinkStat_;

  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  base::TaskGroup tasks_;  // last: its tasks are joined before the members they use go
};

}  // namespace tavix::appcore
