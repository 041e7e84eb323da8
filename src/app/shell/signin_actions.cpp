/*
 * Moves the account between signed in and signed out and runs the network work behind it. Browser
 * and pasted-code sign-in run as tasks and post their result to the GUI thread, where both end in
 * completeSignIn. Signing out and a rejected token both end in showSignedOut; a rejection during a
 * live run is held by u.account.reauth() until reauthAfterRun.
 */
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
  // Called on the task's thread; the pair is copied because the task's own is gone by the time the
  // GUI thread runs this.
  RunOnUI([&u, pair] { completeSignIn(u, pair); });
}

// A run is launched, or on its way (fetching its connection details).
bool runLive(const ui& u) { return u.relayTab->session().runLaunched() || roleLive(u); }

void showSignedOut(ui& u) {
  // A start still fetching its connection details must not launch once signed out.
  u.relayTab->session().dropPendingStart();
  u.account.requireSignIn();
  u.relay.setRelayState(appcore::RelayState::kSignedOut);
  render(u);
}

}  // namespace

void onSignIn(ui& u) {
  // Copied on the GUI thread, so the task does not read the account and stays with the server that
  // was active at the click.
  const std::string server = u.account.server();
  u.tasks.Go([&u, server](const base::Context& ctx) {
    auto onOpenFailed = [&u](const std::string& url) {
      RunOnUI([&u, url] {
        u.account.changeSignInCard(
            [&url](appcore::SignInCard& c) { appcore::cardBrowserOpenFailed(c, url); });
        refreshSignInCard(u);
      });
    };
    auto pair = appcore::browserSignIn(ctx, server, onOpenFailed);
    if (pair) {
      signInDone(u, *pair);
      return;
    }
    RunOnUI([&u] {
      if (u.account.changeSignInCard(appcore::cardBrowserSignInFailed)) refreshSignInCard(u);
    });
  });
  clilog::Print("opening browser for sign-in\u2026");
}

void onPasteSignIn(ui& u, const std::string& code) {
  std::string trimmed = appcore::trimCode(code);
  if (trimmed.empty()) return;
  const std::string server = u.account.server();
  u.tasks.Go([&u, server, trimmed = std::move(trimmed)](const base::Context& ctx) {
    auto pair = appcore::pasteSignIn(ctx, server, trimmed);
    if (pair) signInDone(u, *pair);
  });
  clilog::Print("exchanging pasted code\u2026");
}

void completeSignIn(ui& u, const serverapi::TokenPair& pair) {
  // The account and relay states are set before render, which redraws the window for them.
  u.account.signedInAs(pair.Email);
  u.relay.setRelayState(appcore::RelayState::kIdle);
  render(u);
  startAccountTasks(u);
}

void onSignOut(ui& u) {
  // Only a launched run refuses. A start still fetching its details passes and is dropped in
  // showSignedOut.
  if (u.relayTab->session().runLaunched()) {
    clilog::Print("stop the relay before signing out");
    return;
  }
  if (auto st = u.account.signOut(); !st) {
    // A failure here is logged and the window still goes to the sign-in screen.
    clilog::Printf("[auth] clearing stored tokens failed: {}", st.error().Message());
  }
  showSignedOut(u);
  clilog::Print("signed out");
}

void surfaceReauth(ui& u, uint64_t gen) {
  // An answer from an outdated probe, or one that arrives after signing out, is dropped before it
  // is logged.
  if (!u.account.probeCurrent(gen) || !u.account.signedIn()) return;
  clilog::Print("[auth] active-server token rejected (401) \u2014 re-authentication required");
  if (!u.account.reauth().Request(runLive(u))) return;
  showSignedOut(u);
}

void reauthAfterRun(ui& u) {
  // The order matters: RunEnded is not called while a run is still live.
  if (runLive(u) || !u.account.reauth().RunEnded() || !u.account.signedIn()) return;
  showSignedOut(u);
}

}  // namespace tavix::app
