#include "app/shell/signin_actions.h"

#include "app/relay/relay_tab.h"
#include "app/run_on_ui.h"
#include "app/shell/render.h"
#include "app/shell/role_screens.h"
#include "app/shell/signin_screen.h"
#include "appcore/signin_flow.h"
#include "clilog/clilog.h"

namespace tavix::app {
namespace {

void signInDone(ui& u, const serverapi::TokenPair& pair) {
  RunOnUI([&u, pair] { completeSignIn(u, pair); });
}

// A run is launched, or on its way (fetching its connection details).
bool runLive(const ui& u) { return u.relayTab->session().runLaunched() || roleLive(u); }

void showSignedOut(ui& u) {
  // A start still fetching its connection details must not launch once signed out.
  u.relayTab->session().dropPendingStart();
  u.signedIn = false;
  u.relay.setRelayState(appcore::RelayState::kSignedOut);
  u.signInPhase.clear();
  render(u);
}

}  // namespace

void onSignIn(ui& u) {
  const std::string server = u.server;
  u.tasks.Go([&u, server](const base::Context& ctx) {
    auto onOpenFailed = [&u](const std::string& url) {
      RunOnUI([&u, url] {
        appcore::SignInCard c{u.signInPhase, u.signInErr, u.signInURL};
        appcore::cardBrowserOpenFailed(c, url);
        u.signInPhase = c.phase;
        u.signInURL = c.url;
        refreshSignInCard(u);
      });
    };
    auto pair = appcore::browserSignIn(ctx, server, onOpenFailed);
    if (pair) {
      signInDone(u, *pair);
      return;
    }
    RunOnUI([&u] {
      appcore::SignInCard c{u.signInPhase, u.signInErr, u.signInURL};
      appcore::cardBrowserSignInFailed(c);
      if (c.phase == u.signInPhase && c.err == u.signInErr) return;
      u.signInPhase = c.phase;
      u.signInErr = c.err;
      refreshSignInCard(u);
    });
  });
  clilog::Print("opening browser for sign-in\u2026");
}

void onPasteSignIn(ui& u, const std::string& code) {
  std::string trimmed = appcore::trimCode(code);
  if (trimmed.empty()) return;
  const std::string server = u.server;
  u.tasks.Go([&u, server, trimmed = std::move(trimmed)](const base::Context& ctx) {
    auto pair = appcore::pasteSignIn(ctx, server, trimmed);
    if (pair) signInDone(u, *pair);
  });
  clilog::Print("exchanging pasted code\u2026");
}

void completeSignIn(ui& u, const serverapi::TokenPair& pair) {
  u.signedIn = true;
  u.userEmail = pair.Email;
  u.signInPhase.clear();
  u.relay.setRelayState(appcore::RelayState::kIdle);
  u.connState = appcore::ConnStatus::kConnecting;
  u.reauth.Clear();
  u.refetch.Clear();
  render(u);
  startAccountTasks(u);
}

void onSignOut(ui& u) {
  if (u.relayTab->session().runLaunched()) {
    clilog::Print("stop the relay before signing out");
    return;
  }
  if (auto st = appcore::clearAllTokens(); !st) {
    clilog::Printf("[auth] clearing stored tokens failed: {}", st.error().Message());
  }
  if (u.probe) u.probe->Stop();
  u.reauth.Clear();
  u.refetch.Clear();
  u.userEmail.clear();
  u.userName.clear();
  u.orgs.clear();
  u.deployments.clear();
  u.selectedDep = -1;
  showSignedOut(u);
  clilog::Print("signed out");
}

void surfaceReauth(ui& u, uint64_t gen) {
  if (!u.probe || !u.probe->IsCurrent(gen) || !u.signedIn) return;
  clilog::Print(
      "[auth] active-server token rejected (401) \u2014 re-authentication required");
  if (!u.reauth.Request(runLive(u))) return;
  showSignedOut(u);
}

void reauthAfterRun(ui& u) {
  if (runLive(u) || !u.reauth.RunEnded() || !u.signedIn) return;
  showSignedOut(u);
}

}  // namespace tavix::app
