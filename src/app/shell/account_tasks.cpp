#include "app/shell/account_tasks.h"

#include "app/mesh/mesh_workspace.h"
#include "app/run_on_ui.h"
#include "app/shell/account_block.h"
#include "app/shell/render.h"
#include "app/shell/role_screens.h"
#include "app/relay/relay_tab.h"
#include "app/shell/workspace_hosts.h"
#include "appcore/account_flow.h"
#include "clilog/clilog.h"

namespace tavix::app {

void fetchProfile(ui& u) {
  const std::string server = u.server;
  u.tasks.Go([&u, server](const base::Context& ctx) {
    auto name = appcore::fetchDisplayName(ctx, server);
    if (!name) return;
    RunOnUI([&u, name = *name] {
      u.userName = name;
      refreshAccountBlock(u);
    });
  });
}

void fetchOrgs(ui& u) {
  const std::string server = u.server;
  u.tasks.Go([&u, server](const base::Context& ctx) {
    auto orgs = appcore::fetchOrgs(ctx, server);
    if (!orgs) return;
    RunOnUI([&u, orgs = std::move(*orgs)] {
      u.orgs = orgs;
      refreshAccountBlock(u);
    });
  });
}

void fetchDeployments(ui& u) {
  const std::string server = u.server;
  // Loads may overlap (the refresh button starts one per tap): only the newest one applies.
  const int64_t gen = ++u.deploymentLoadGen;
  u.tasks.Go([&u, server, gen](const base::Context& ctx) {
    auto list = appcore::fetchDeployments(ctx, server);
    if (!list) return;
    RunOnUI([&u, gen, list = std::move(*list)] {
      if (gen != u.deploymentLoadGen) return;
      u.deployments = list;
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
