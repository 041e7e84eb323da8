#include "app/shell/account_tasks.h"

#include "app/mesh/mesh_workspace.h"
#include "app/relay/relay_tab.h"
#include "app/run_on_ui.h"
#include "app/shell/account_block.h"
#include "app/shell/render.h"
#include "app/shell/role_screens.h"
#include "app/shell/server_bar.h"
#include "app/shell/workspace_hosts.h"
#include "appcore/account_flow.h"
#include "clilog/clilog.h"

namespace tavix::app {
namespace {

using appcore::AccountFetch;

void fetchAgain(ui& u, AccountFetch kind) {
  switch (kind) {
    case AccountFetch::kProfile:
      return fetchProfile(u);
    case AccountFetch::kDeployments:
      return fetchDeployments(u);
    case AccountFetch::kOrgs:
      return fetchOrgs(u);
  }
}

// A fetch has ended (GUI thread): one that failed only for want of a usable token or of an
// answer is made again once the server answers. The server bar follows the call too.
void fetchEnded(ui& u, AccountFetch kind, appcore::AccountRefetch::Ticket ticket,
                appcore::FetchFailure failure, const appcore::ServerCall& call) {
  const auto next =
      u.account.refetch().Finished(kind, ticket, failure != appcore::FetchFailure::kNone);
  serverCallEnded(u, call);
  switch (next) {
    case appcore::AccountRefetch::Next::kNothing:
      return;
    case appcore::AccountRefetch::Next::kFetchAgain:
      for (AccountFetch again : u.account.refetch().FetchesWith(kind)) fetchAgain(u, again);
      return;
    case appcore::AccountRefetch::Next::kProbe:
      // Only after a probe that found the server answering: one that is still at work will
      // report, and one that ended on a rejected token is taking the user to the sign-in screen.
      if (u.account.signedIn() && u.account.connState() == appcore::ConnStatus::kConnected &&
          !u.account.probeRunning()) {
        probeActiveServer(u);
      }
      return;
  }
}

// Runs `fetch` on a task against the server of now and hands its result to `apply` on the GUI
// thread, after the refetch bookkeeping of `kind`. `fetch(ctx, server, report)` returns an
// optional result; `apply` gets the value when there is one. A result for which `current()` no
// longer holds (a newer fetch of the same kind is on its way) is dropped whole.
template <class Fetch, class Apply, class Current>
void fetchThen(ui& u, AccountFetch kind, Fetch fetch, Apply apply, Current current) {
  const std::string server = u.account.server();
  const auto ticket = u.account.refetch().Started(kind);
  u.tasks.Go([&u, kind, server, ticket, fetch, apply, current](const base::Context& ctx) {
    appcore::FetchReport report;
    const auto sent = base::Clock::now();
    auto result = fetch(ctx, server, &report);
    const appcore::ServerCall call{server, sent, report.reach};
    RunOnUI([&u, kind, ticket, failure = report.failure, call, apply, current,
             result = std::move(result)] {
      if (!current()) return;
      fetchEnded(u, kind, ticket, failure, call);
      if (result) apply(*result);
    });
  });
}

bool always() { return true; }

}  // namespace

void fetchProfile(ui& u) {
  fetchThen(
      u, AccountFetch::kProfile,
      [](const base::Context& ctx, const std::string& server, appcore::FetchReport* report) {
        return appcore::fetchDisplayName(ctx, server, {}, report);
      },
      [&u](const std::string& name) {
        u.account.setUserName(name);
        refreshAccountBlock(u);
      },
      always);
}

void fetchOrgs(ui& u) {
  fetchThen(
      u, AccountFetch::kOrgs,
      [](const base::Context& ctx, const std::string& server, appcore::FetchReport* report) {
        return appcore::fetchOrgs(ctx, server, {}, report);
      },
      [&u](const std::vector<serverapi::Org>& orgs) {
        u.account.setOrgs(orgs);
        refreshAccountBlock(u);
      },
      always);
}

void refetchAfterAnswer(ui& u) {
  for (AccountFetch kind : u.account.refetch().Answered()) fetchAgain(u, kind);
}

void fetchDeployments(ui& u) {
  // Loads may overlap (the refresh button starts one per tap): only the newest one applies.
  const int64_t gen = u.account.startDeploymentLoad();
  fetchThen(
      u, AccountFetch::kDeployments,
      [](const base::Context& ctx, const std::string& server, appcore::FetchReport* report) {
        return appcore::fetchDeployments(ctx, server, {}, report);
      },
      [&u](const std::vector<serverapi::Deployment>& list) {
        u.account.applyDeployments(list);
        refreshRelayLeft(u);
        clilog::Printf("loaded {} deployment(s)", u.account.deployments().size());
        maybeAutoStartMesh(u);
      },
      [&u, gen] { return u.account.newestDeploymentLoad(gen); });
}

void selectDeployment(ui& u, int index) {
  if (u.account.select(index)) refreshRelayLeft(u);
}

void onSwitchOrg(ui& u, const std::string& orgID) {
  if (!appcore::orgSwitchWanted(orgID, roleLive(u))) return;
  const std::string server = u.account.server();
  u.tasks.Go([&u, server, orgID](const base::Context& ctx) {
    const auto sent = base::Clock::now();
    const auto st = appcore::doSwitchOrg(ctx, server, orgID);
    const appcore::ServerCall call{server, sent, appcore::reachOf(st)};
    RunOnUI([&u, call] { serverCallEnded(u, call); });
    if (!st) {
      clilog::Printf("switch org: {}", st.error().Message());
      return;
    }
    RunOnUI([&u, orgID] {
      u.account.orgSwitched();
      render(u);
      fetchProfile(u);
      fetchOrgs(u);
      fetchDeployments(u);
      clilog::Printf("[cfg] switched org \u2192 {}", orgID);
    });
  });
}

}  // namespace tavix::app
