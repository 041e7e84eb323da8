// The relay tab's left column: deployment card, status card, connection strip and the last card
// (the drone link card in the proxy role, the ground-station card otherwise), with the relay
// session's controller behind them.
//
// One RelayTab per window, kept in ui::relayTab; the shell hosts the column it builds
// (relayLeftPanelBody) and fills the hooks for what belongs to other screens. The role, the relay
// state and the drone settings are ui::relay's (appcore::RelayRun); the run's figures are the
// controller's (session()). Everything here runs on the GUI thread; the session's tasks come back
// through RunOnUI. The column is rebuilt, never updated in place: every card reflects the state
// at its last rebuild.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/relay/drone_card.h"
#include "appcore/relay_state.h"
#include "appcore/relay_status.h"
#include "appcore/server_connection.h"
#include "appcore/session_control.h"

namespace tavix::app {

struct ui;

// The getting-started page of the product documentation, linked from the last card.
inline constexpr const char* kDocsGettingStarted =
    "https://docs.kovra.example/docs/getting-started/";

// What the column needs from the rest of the window; each may be left empty.
struct RelayShellHooks {
  std::function<QWidget*()> roleStrip;        // the role cards at the top of the column
  std::function<QWidget*()> serverBar;        // the control-server bar at the bottom
  std::function<void()> fetchDeployments;     // starts a load of the deployment list
  std::function<void(int)> selectDeployment;  // stores, saves and rebuilds; default does that
  std::function<void()> signIn;               // "Sign in" of the status card
  std::function<void()> stopMeshForward;
  std::function<void()> startMeshForward;
  std::function<bool()> meshGatewayConnected;
  std::function<void()> refreshMeshGateway;
  std::function<void()> stateChanged;  // after every relay state change (a run may have ended)
  // A request to the control server ended, with or without an answer.
  std::function<void(const appcore::ServerCall& call)> serverCallEnded;
};

class RelayTab {
 public:
  explicit RelayTab(ui& u, appcore::SessionTimings timings = {},
                    std::function<void(appcore::SessionHooks&)> adjustHooks = {});
  ~RelayTab();
  RelayTab(const RelayTab&) = delete;
  RelayTab& operator=(const RelayTab&) = delete;

  RelayShellHooks hooks;

  // ---- Session
  void onStartRelay();  // "Start tunnel", "Retry"
  void onStopRelay();   // "Stop tunnel", "Cancel"
  appcore::SessionController& session() { return *session_; }
  // Stores the state, rebuilds the column and, on the relay tab, the role strip.
  void setState(appcore::RelayState s);

  // ---- Column
  QWidget* relayLeftPanelBody();
  QWidget* relayColumn();
  void refreshRelayLeft();
  void refreshStatusPanel();

  QWidget* deploymentSelect();
  QWidget* refreshBtn();
  // The list opens under `anchor`, the chooser that was pressed; without one, under the chooser
  // the window shows.
  void openDeploymentMenu(const QWidget* anchor = nullptr);
  QWidget* statusPanel();
  QWidget* actionButton();
  QWidget* pathStrip();
  QWidget* relayConfig();
  QWidget* gcsCard();

 private:
  // The status card's sub text as it reads now; the card is otherwise only rebuilt on changes.
  appcore::StatusView statusNow() const;
  // Once a second while the run time shows: the sub text follows the clock.
  void tickUptime();

  ui& u_;
  DroneCard droneCard_;
  std::unique_ptr<appcore::SessionController> session_;
  QTimer uptimeTick_;  // runs while the status card shows a run time
  QString shownSub_;   // the status card's sub text as last drawn
};

// The shell's entry points into the relay column (each goes through ui::relayTab).
// The relay column itself (deployment card, status card, path strip, last card), inset
// (16, 16, 18, 18); also built on its own to measure the window's height.
QWidget* relayColumn(ui& u);
// Rebuilds the relay column into relayLeftHost; nothing while it is none.
void refreshRelayLeft(ui& u);

}  // namespace tavix::app
