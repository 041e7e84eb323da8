// The account's background work against the active control server: the tenant the window works
// in, its deployments, the user's organisations and display name, the organisation switch, the
// selected deployment, the configured servers and the control-server switch.
//
// The fetches block for their network exchange and run on the caller's worker task with the
// server URL captured when the task started; they read the stored tokens afresh and log their
// failures themselves ("resolve tenant: ...", "list deployments: ...", "list orgs: ..."). A
// result of nullopt means "change nothing in the window".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/account_refetch.h"
#include "appcore/server_connection.h"
#include "base/context.h"
#include "base/error.h"
#include "cliconfig/context.h"
#include "serverapi/client.h"
#include "serverapi/records.h"

namespace tavix::appcore {

struct AccountTimings {
  std::chrono::milliseconds deployments = std::chrono::seconds(15);
  std::chrono::milliseconds orgs = std::chrono::seconds(10);
  std::chrono::milliseconds profile = std::chrono::seconds(10);
  std::chrono::milliseconds switchOrg = std::chrono::seconds(20);
};

// The "org_id" claim of the stored access token, "" without tokens or claim. The claim is read,
// not verified: it only picks which tenant to list, and the server authorises every call itself.
std::string currentActiveOrg();

// An APIError with HTTP status 403 or 404: the server does not accept the tenant.
bool isTenantRejection(const base::Error& err);

// The remembered tenant of config.json when it was remembered for the organisation of the current
// token, else resolveTenantFromMe.
base::Result<std::string> resolveTenant(const base::Context& ctx, const serverapi::Client& client);

// The tenant from the profile's memberships: the one of the active organisation, else (several
// memberships) the first whose deployments can be listed, else the first. The winner is
// remembered in config.json with its organisation and team, and the saved deployment emptied.
// "no tenant membership for <email>" when no membership has a tenant.
base::Result<std::string> resolveTenantFromMe(const base::Context& ctx,
                                              const serverapi::Client& client);

// What an account fetch tells besides its result: why it failed (appcore/account_refetch.h: a
// rejected token or no answer is worth making again once the server answers; kNone otherwise,
// also when it worked), and whether the server answered (appcore/server_connection.h), which the
// server bar follows. Each fetch below fills it in when given.
struct FetchReport {
  FetchFailure failure = FetchFailure::kNone;
  Reach reach = Reach::kUnknown;
};

// The tenant's deployments, with one re-resolution through the profile when the server rejects
// the tenant. Logs "loaded" nothing; the caller logs "loaded %d deployment(s)" once it has applied
// the list.
std::optional<std::vector<serverapi::Deployment>> fetchDeployments(
    const base::Context& ctx, const std::string& server, const AccountTimings& timings = {},
    FetchReport* report = nullptr);

// The user's organisations; logs "list orgs: <err>".
std::optional<std::vector<serverapi::Org>> fetchOrgs(const base::Context& ctx,
                                                     const std::string& server,
                                                     const AccountTimings& timings = {},
                                                     FetchReport* report = nullptr);

// The profile's display name when it is not empty; every failure is silent.
std::optional<std::string> fetchDisplayName(const base::Context& ctx, const std::string& server,
                                            const AccountTimings& timings = {},
                                            FetchReport* report = nullptr);

// The index to select in a freshly loaded list: the deployment with `selectedID` when it is still
// listed, else 0 (or -1 for an empty list). The selection follows the deployment, not its place.
int keptSelection(std::string_view selectedID, const std::vector<serverapi::Deployment>& list);

// Remembers the selected deployment's id in config.json; a file that does not load is kept aside
// first. A failed save is the error line "[cfg] error: the selected deployment is not saved: ...".
void saveSelectedDeployment(const std::string& id);

// Whether a chosen organisation should be switched to: not for an empty id or the active one;
// refused with "can't switch org while the relay is live — stop the relay first" while live.
bool orgSwitchWanted(std::string_view orgID, bool relayLive);

// Makes the organisation active on the server and re-mints and stores the tokens; the remembered
// tenant choice of config.json is emptied so that the next listing resolves it again.
// Errors: "no active credentials", the switch request's, "re-mint after switch failed: <cause>",
// the token store's.
base::Status doSwitchOrg(const base::Context& ctx, const std::string& server,
                         const std::string& orgID, const AccountTimings& timings = {});

// The window state after a control-server switch.
struct ServerSwitch {
  std::string server;  // base URL of the new active server
  bool signedIn = false;
  std::string userEmail;
};

// The configured control servers and the name of the active one, read from config.json afresh
// on every call, so a picker shows the file as it is now; both empty when it cannot be loaded.
struct ServerChoices {
  std::vector<cliconfig::ServerEntry> servers;
  std::string active;
};
ServerChoices configuredServers();

// Makes the named server active. nullopt (window unchanged) for an empty name, while the relay is
// live ("can't switch control server while the relay is live — stop the relay first") and when
// the name is unknown or the save fails ("switch control server: <err> — error: ..."). Logs "[cfg]
// switched control server → <host>" on success.
std::optional<ServerSwitch> switchServer(std::string_view name, bool relayLive,
                                         std::chrono::system_clock::time_point now);

}  // namespace tavix::appcore
