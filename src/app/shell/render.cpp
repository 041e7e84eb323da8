#include "app/shell/render.h"

#include <QMainWindow>

#include "app/kit/host.h"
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
namespace {

// The screen a body widget was built for.
constexpr const char* kScreenOf = "shellScreen";

}  // namespace

void render(ui& u) {
  QWidget* body = nullptr;
  QSize size(kitPxCeil(appcore::kSmallWindowW), kitPxCeil(appcore::kSmallWindowH));
  const appcore::Screen screen = appcore::screenFor(u.relay.role(), u.relay.relayState());
  // The same screen built again keeps the keyboard where it was (Host); a new one starts it on
  // its first control, never at the place the old screen had it.
  const QWidget* before = u.frame.bodyHost ? u.frame.bodyHost->child() : nullptr;
  const bool newScreen =
      before == nullptr || before->property(kScreenOf) != QVariant(static_cast<int>(screen));
  switch (screen) {
    case appcore::Screen::kSetup:
      u.frame.setChrome(nullptr);
      body = setupScreen(u);
      break;
    case appcore::Screen::kSignIn:
      u.frame.setChrome(nullptr);
      body = signInScreen(u);
      break;
    case appcore::Screen::kShell:
      body = signedInShell(u);
      // fitHeight is measured on widgets made at the kit scale already.
      size = QSize(kitPxCeil(appcore::kShellWindowW), static_cast<int>(fitHeight(u) * 1.1f));
      break;
  }
  body->setProperty(kScreenOf, static_cast<int>(screen));
  if (u.frame.bodyHost) {
    u.frame.bodyHost->setChild(body);
    u.frame.bodyHost->updateGeometry();
  }
  if (newScreen && u.frame.shellHost) focusFirstControl(u.frame.shellHost);
  u.frame.fitWindow(size);
}

void connectShell(ui& u) {
  RelayShellHooks& h = u.relayTab->hooks;
  h.roleStrip = [&u] { return roleStrip(u); };
  h.serverBar = [&u] { return hostServerBar(u); };
  h.fetchDeployments = [&u] { fetchDeployments(u); };
  h.selectDeployment = [&u](int index) { selectDeployment(u, index); };
  h.signIn = [&u] {
    u.account.changeSignInCard(appcore::cardStartBrowser);
    refreshSignInCard(u);
    onSignIn(u);
  };
  h.stateChanged = [&u] { reauthAfterRun(u); };
  h.serverCallEnded = [&u](const appcore::ServerCall& call) { serverCallEnded(u, call); };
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
  u.account.setServer(appcore::savedServer());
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
  u.account.setSignIn(s.signedIn, s.userEmail, s.userName);
  u.relay.setRelayStateWord(s.relayState);
  u.tabKey = s.tabKey;
  u.account.setConnection(s.connState, {});
  u.account.setDeployments(s.deployments, s.selectedDep);
  // On the clock the run time is read on, so the preview's run time is the age it names.
  const auto relayStart = s.relayAge.count() > 0 ? u.relayTab->session().uptimeNow() - s.relayAge
                                                 : std::chrono::system_clock::time_point{};
  u.relayTab->session().showPreview(s.relayAddr, relayStart, s.cloudUp, s.peerUp, s.relayRTTms);
}

}  // namespace tavix::app
