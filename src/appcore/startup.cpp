/*
 * Works out the state the window starts from: the server, the stored sign-in and the screen, or
 * sample data for a preview. The functions that read files load them afresh on each call and share
 * nothing, so two calls can differ if a file changes in between. applyPreview belongs before
 * applyScreenshotTab, because the "sim" preview sets the tab as well.
 */
#include "appcore/startup.h"

#include "appcore/config_problem.h"
#include "base/text.h"
#include "cliconfig/context.h"
#include "clilog/clilog.h"

namespace tavix::appcore {

std::string savedServer() {
  auto ctx = cliconfig::LoadContext();
  if (!ctx) return std::string(cliconfig::DefaultServerURL());
  return ctx->ActiveServerURL();
}

bool logConfigLoadError() {
  const auto problem = configLoadProblem();
  // kNoServerURL is let through because that file did load: its odd fields are still listed first,
  // its error line follows them, and the result is false.
  if (problem && problem->outcome != ConfigProblem::Outcome::kNoServerURL) {
    clilog::Print(configProblemLine(*problem));
    return true;
  }
  // A file that loads may still hold a field of the wrong type: that setting alone is out of use,
  // and each such field is named once, here, where the user sees it.
  auto ctx = cliconfig::LoadContext();
  const auto path = cliconfig::ConfigFilePath();
  if (!ctx || !path) return false;
  for (const auto& field : ctx->Kept.unread) {
    clilog::Printf(
        "[cfg] warning: {}: the field {} cannot be read ({}); it is not used and is kept in the "
        "file as it stands until that setting is changed",
        path->string(), base::Quote(field.field), field.why);
  }
  // The active server's url among them leaves no server to reach: that is named as an error.
  if (problem) clilog::Print(configProblemLine(*problem));
  return false;
}

bool tokensUsable(const cliconfig::Tokens& tokens, std::chrono::system_clock::time_point now) {
  if (tokens.AccessToken.empty()) return false;
  // An expiry of zero is a set value and counts as past. With now at 1800000000, an expiry of
  // 1800000001 is usable and one of 1800000000 is not.
  return !tokens.AccessExpiresAt.has_value() || *tokens.AccessExpiresAt > now;
}

InitialSignIn initialSignIn(std::chrono::system_clock::time_point now) {
  auto tokens = cliconfig::LoadTokens();
  if (tokens && tokensUsable(*tokens, now)) return {true, tokens->UserEmail, "idle"};
  return {false, "", "signedout"};
}

Screen screenFor(Role role, RelayState relayState) {
  // The role is checked first, so someone without a role gets the setup screen even when signed
  // out.
  if (role == Role::kNone) return Screen::kSetup;
  if (relayState == RelayState::kSignedOut) return Screen::kSignIn;
  return Screen::kShell;
}

namespace {

serverapi::Deployment sampleDeployment(std::string id, std::string label) {
  serverapi::Deployment d;
  d.ID = std::move(id);
  d.Name = std::move(label);
  d.Status = "provisioned";
  return d;
}

void sampleUser(StartState& s) {
  s.signedIn = true;
  s.userName = "Mira Castell";
  s.userEmail = "mira.castell@example.com";
  s.connState = ConnStatus::kConnected;
}

}  // namespace

void applyPreview(std::string_view value, StartState& s) {
  if (value == "setup") {
    // Clearing the role is enough, as screenFor then picks setup whatever the relay state; the
    // rest stays as loaded.
    s.role.clear();
    return;
  }
  if (value == "signedout") {
    if (s.role.empty()) s.role = "client";
    s.signedIn = false;
    s.relayState = "signedout";
    return;
  }
  if (value == "sim") {
    if (s.role.empty()) s.role = "proxy";
    sampleUser(s);
    s.relayState = "idle";
    s.tabKey = TabKey::kSim;
    s.deployments = {sampleDeployment("dep_47Yc", "Ridge survey")};
    s.selectedDep = 0;
    return;
  }
  if (s.role.empty()) s.role = "client";
  sampleUser(s);
  // Taken over unchecked, so a misspelt preview such as "Sim" ends up here as a relay state.
  s.relayState = std::string(value);
  s.relayAddr = hostOnly(cliconfig::DefaultServerURL());
  s.deployments = {sampleDeployment("dep_47Yc", "Ridge survey"),
                   sampleDeployment("dep_5512", "Harbour inspection")};
  s.selectedDep = 0;
  if (value == "relaying") {
    s.cloudUp = true;
    s.peerUp = true;
    // 252 seconds show a run 4:12 old. Other relay states leave the run figures as they were.
    s.relayAge = std::chrono::seconds(252);
    s.relayRTTms = 38;
  }
}

void applyScreenshotTab(std::string_view tab, StartState& s) {
  if (const auto key = parseTabKey(tab)) s.tabKey = *key;
}

}  // namespace tavix::appcore
