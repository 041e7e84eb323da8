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
// answer is made again once the server answers.
void fetchEnded(ui& u, AccountFetch kind, appcore::AccountRefetch::Ticket ticket, bool stale) {
  switch (u.refetch.Finished(kind, ticket, stale)) {
    case appcore::AccountRefetch::Next::kNothing:
      return;
    case appcore::AccountRefetch::Next::kFetchAgain:
      return fetchAgain(u, kind);
    case appcore::AccountRefetch::Next::kProbe:
      // Only after a probe that found the server answering: one that is still at work will
      // report, and one that ended on a rejected token is taking the user to the sign-in screen.
      if (u.signedIn && u.connState == appcore::ConnStatus::kConnected &&
          (!u.probe || !u.probe->Running())) {
        probeActiveServer(u);
      }
      return;
  }
}

}  // namespace

void fetchProfile(ui& u) {
  const std::string server = u.server;
  const auto ticket = u.refetch.Started();
  u.tasks.Go([&u, server, ticket](const base::Context& ctx) {
    bool stale = false;
    auto name = appcore::fetchDisplayName(ctx, server, {}, &stale);
    RunOnUI([&u, ticket, stale, name = std::move(name)] {
      fetchEnded(u, AccountFetch::kProfile, ticket, stale);
      if (!name) return;
      u.userName = *name;
      refreshAccountBlock(u);
    });
  });
}

void fetchOrgs(ui& u) {
  const std::string server = u.server;
  const auto ticket = u.refetch.Started();
  u.tasks.Go([&u, server, ticket](const base::Context& ctx) {
    bool stale = false;
    auto orgs = appcore::fetchOrgs(ctx, server, {}, &stale);
    RunOnUI([&u, ticket, stale, orgs = std::move(orgs)] {
      fetchEnded(u, AccountFetch::kOrgs, ticket, stale);
      if (!orgs) return;
      u.orgs = *orgs;
      refreshAccountBlock(u);
    });
  });
}

void refetchAfterAnswer(ui& u) {
  for (AccountFetch kind : u.refetch.Answered()) fetchAgain(u, kind);
}

void fetchDeployments(ui& u) {
  const std::string server = u.server;
  // Loads may overlap (the refresh button starts one per tap): only the newest one applies.
  const int64_t gen = ++u.deploymentLoadGen;
  const auto ticket = u.refetch.Started();
  u.tasks.Go([&u, server, gen, ticket](const base::Context& ctx) {
    bool stale = false;
    auto fetched = appcore::fetchDeployments(ctx, server, {}, &stale);
    RunOnUI([&u, gen, ticket, stale, fetched = std::move(fetched)] {
      if (gen != u.deploymentLoadGen) return;
      fetchEnded(u, AccountFetch::kDeployments, ticket, stale);
      if (!fetched) return;
      u.deployments = *fetched;
      // The selection follows the deployment's id, so a reordered or shorter list never starts a
      // session for a different deployment than the one shown selected before.
      const int index = appcore::keptSelection(u.selectedDepID, u.deployments);
      if (index >= 0 && u.deployments[index].ID != u.selectedDepID) {
        selectDeployment(u, index);
      } else {
        u.selectedDep = index;
        refreshRelayLeft(u);
      }
      clilog::Printf("loaded {} deployment(s)", u.deployments.size());
      maybeAutoStartMesh(u);
    });
  });
}

void selectDeployment(ui& u, int index) {
  if (index < 0 || index >= static_cast<int>(u.deployments.size())) return;
  u.selectedDep = index;
  u.selectedDepID = u.deployments[index].ID;
  appcore::saveSelectedDeployment(u.selectedDepID);
  refreshRelayLeft(u);
}

void onSwitchOrg(ui& u, const std::string& orgID) {
  if (!appcore::orgSwitchWanted(orgID, roleLive(u))) return;
  const std::string server = u.server;
  u.tasks.Go([&u, server, orgID](const base::Context& ctx) {
    if (auto st = appcore::doSwitchOrg(ctx, server, orgID); !st) {
      clilog::Printf("switch org: {}", st.error().Message());
      return;
    }
    RunOnUI([&u, orgID] {
      u.deployments.clear();
      u.selectedDep = -1;
      render(u);
      fetchProfile(u);
      fetchOrgs(u);
      fetchDeployments(u);
      clilog::Printf("[cfg] switched org \u2192 {}", orgID);
    });
  });
}

}  // namespace tavix::app
