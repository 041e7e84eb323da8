#include "app/shell/render.h"

#include <QMainWindow>

#include "app/kit/theme.h"
#include "app/relay/relay_tab.h"
#include "app/shell/account_tasks.h"
#include "app/shell/role_screens.h"
#include "app/shell/server_bar.h"
#include "app/shell/signed_in_shell.h"
#include "app/shell/signin_actions.h"
#include "app/shell/signin_screen.h"
#include "appcore/role_file.h"

namespace tavix::app {

void render(ui& u) {
  QWidget* body = nullptr;
  QSize size(kitPxCeil(appcore::kSmallWindowW), kitPxCeil(appcore::kSmallWindowH));
  switch (appcore::screenFor(u.relay.role(), u.relay.relayState())) {
    case appcore::Screen::kSetup:
      u.setChrome(nullptr);
      body = setupScreen(u);
      break;
    case appcore::Screen::kSignIn:
      u.setChrome(nullptr);
      body = signInScreen(u);
      break;
    case appcore::Screen::kShell:
      body = signedInShell(u);
      // fitHeight is measured on widgets made at the kit scale already.
      size = QSize(kitPxCeil(appcore::kShellWindowW), static_cast<int>(fitHeight(u) * 1.1f));
      break;
  }
  if (u.bodyHost) {
    u.bodyHost->setChild(body);
    u.bodyHost->updateGeometry();
  }
  u.fitWindow(size);
}

void connectShell(ui& u) {
  RelayShellHooks& h = u.relayTab->hooks;
  h.roleStrip = [&u] { return roleStrip(u); };
  h.serverBar = [&u] { return hostServerBar(u); };
  h.fetchDeployments = [&u] { fetchDeployments(u); };
  h.selectDeployment = [&u](int index) { selectDeployment(u, index); };
  h.signIn = [&u] {
    u.signInErr.clear();
    u.signInPhase = "waiting";
    refreshSignInCard(u);
    onSignIn(u);
  };
  h.stateChanged = [&u] { reauthAfterRun(u); };
}

void startAccountTasks(ui& u) {
  probeActiveServer(u);
  fetchProfile(u);
  fetchDeployments(u);
  fetchOrgs(u);
}

appcore::StartState startState(ui& u) {
  appcore::StartState s;
  s.role = appcore::loadRole();
  u.server = appcore::savedServer();
  const auto in = appcore::initialSignIn(std::chrono::system_clock::now());
  s.signedIn = in.signedIn;
  s.userEmail = in.userEmail;
  s.relayState = in.relayState;
  if (const QByteArray preview = qgetenv("TAVIX_GUI_PREVIEW"); !preview.isEmpty()) {
    appcore::applyPreview(preview.toStdString(), s);
  }
  if (!qEnvironmentVariableIsEmpty("TAVIX_GUI_SCREENSHOT")) {
    appcore::applyScreenshotTab(qgetenv("TAVIX_GUI_SCREENSHOT_TAB").toStdString(), s);
  }
  return s;
}

void applyStartState(ui& u, const appcore::StartState& s) {
  u.relay.loadDroneConfig();
  u.relay.setRole(appcore::parseRole(s.role));
  u.signedIn = s.signedIn;
  u.userEmail = s.userEmail;
  u.userName = s.userName;
  // A preview word that names no state shows no state.
  u.relay.setRelayState(
      appcore::parseRelayState(s.relayState).value_or(appcore::RelayState::kNone));
  u.tabKey = s.tabKey;
  u.connState = s.connState;
  u.deployments = s.deployments;
  u.selectedDep = s.selectedDep;
  if (s.selectedDep >= 0 && s.selectedDep < static_cast<int>(s.deployments.size())) {
    u.selectedDepID = s.deployments[s.selectedDep].ID;
  }
  const auto relayStart = s.relayAge.count() > 0 ? std::chrono::system_clock::now() - s.relayAge
                                                 : std::chrono::system_clock::time_point{};
  u.relayTab->session().showPreview(s.relayAddr, relayStart, s.cloudUp, s.peerUp, s.relayRTTms);
}

}  // namespace tavix::app
