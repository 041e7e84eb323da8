/*
 * Runs the account's calls to the control server and keeps config.json in step with their outcome.
 * A fetch takes the stored token, works under one deadline and hands back data or nullopt, with
 * the reason for a failure going to the optional FetchReport. Listing deployments first needs a
 * tenant, taken from config.json or from the profile, and a tenant the server rejects is looked up
 * in the profile once more. Choices are saved through one load, change and save helper. The two
 * switches meet in the token epoch: the organisation switch captures it before its requests, and
 * the control-server switch advances it.
 */
#include "appcore/account_flow.h"

#include "appcore/account_refetch.h"
#include "appcore/names.h"
#include "appcore/signin_flow.h"
#include "appcore/startup.h"
#include "cliconfig/context.h"
#include "cliconfig/tokens.h"
#include "clilog/clilog.h"
#include "serverapi/errors.h"

namespace tavix::appcore {
namespace {

// The stored access token, or nullopt when there is none (nothing is fetched then).
std::optional<std::string> accessToken() {
  auto tokens = loadActiveTokens();
  // A token record with an empty AccessToken counts the same as no record.
  if (!tokens || tokens->AccessToken.empty()) return std::nullopt;
  return tokens->AccessToken;
}

// Notes in `*report` (when given) what the fetch's end with `err` tells.
void noteFailure(FetchReport* report, const base::Error& err) {
  if (report == nullptr) return;
  // The two are judged separately: an HTTP 401 is worth another try and is still an answer from
  // the server.
  report->failure = classifyFetchFailure(err);
  report->reach = reachOfFailure(err);
}

// Leaves failure alone, because the fetches reset the report at their start and it still reads
// kNone here.
void noteAnswered(FetchReport* report) {
  if (report != nullptr) report->reach = Reach::kAnswered;
}

// Every write of the account's choices loads config.json afresh and changes only its own fields.
// A file that does not load is kept aside by the save, which then writes the change into a new
// one; a save that fails is an error line naming `what` was not kept.
template <class Fn>
void updateContext(std::string_view what, Fn change) {
  auto loaded = cliconfig::LoadContext();
  // When the load fails the change is applied to a default Context, so fields it does not set are
  // saved with their defaults.
  cliconfig::Context ctx = loaded ? std::move(*loaded) : cliconfig::Context{};
  change(ctx);
  // The failure ends here and callers get no status: resolveTenantFromMe, for one, still returns
  // the tenant it chose.
  if (auto st = cliconfig::SaveContext(ctx); !st) {
    clilog::Printf("[cfg] error: {} is not saved: {}", what, st.error().Message());
  }
}

}  // namespace

// Callers read "" as unknown, not as an organisation: resolveTenant then passes over the
// remembered tenant, and orgSwitchWanted finds no active organisation to compare with.
std::string currentActiveOrg() {
  auto tokens = loadActiveTokens();
  if (!tokens) return "";
  return cliconfig::OrgIDFromToken(tokens->AccessToken);
}

bool isTenantRejection(const base::Error& err) {
  const auto* api = err.As<serverapi::APIError>();
  // A 401 is left out on purpose of the retry: another tenant does not help a rejected token, so
  // it goes straight to the failure report.
  return api != nullptr && (api->Code == 403 || api->Code == 404);
}

base::Result<std::string> resolveTenant(const base::Context& ctx, const serverapi::Client& client) {
  auto cfg = cliconfig::LoadContext();
  const std::string org = currentActiveOrg();
  // The saved tenant counts only together with its organisation: with a token for org-1 and a
  // saved org-2 it is passed over. The check for an empty org keeps two empty ids from passing as
  // a match.
  if (cfg && !cfg->TenantID.empty() && !org.empty() && org == cfg->OrgID) return cfg->TenantID;
  return resolveTenantFromMe(ctx, client);
}

base::Result<std::string> resolveTenantFromMe(const base::Context& ctx,
                                              const serverapi::Client& client) {
  auto me = client.Me(ctx);
  if (!me) return base::Fail(me.error());
  std::vector<serverapi::Membership> kept;
  for (const auto& m : me->Memberships) {
    // A membership without a tenant has nothing to list, and saving its empty id would read as
    // nothing remembered.
    if (!m.TenantID.empty()) kept.push_back(m);
  }
  if (kept.empty()) return base::Fail(base::Errorf("no tenant membership for {}", me->Email));

  // Points into kept, which must not grow or shrink from here on, or the pointer would dangle.
  const serverapi::Membership* winner = nullptr;
  if (const std::string org = currentActiveOrg(); !org.empty()) {
    for (const auto& m : kept) {
      if (m.OrgID == org) {
        winner = &m;
        break;
      }
    }
  }
  // A single membership would win whatever a probe said, so none is made. With several, the probes
  // go out in the server's order and use up the caller's deadline; the list itself is dropped, and
  // fetchDeployments lists the winner again.
  if (winner == nullptr && kept.size() > 1) {
    for (const auto& m : kept) {
      if (client.ListDeployments(ctx, m.TenantID)) {
        winner = &m;
        break;
      }
    }
  }
  // Reached with one membership, or when no probe worked; front() is valid because an empty kept
  // has already returned.
  if (winner == nullptr) winner = &kept.front();

  // The organisation is saved along with the tenant because resolveTenant compares it with the
  // token's. The deployment is emptied since its id may belong to another tenant.
  updateContext("the chosen tenant", [&](cliconfig::Context& c) {
    c.OrgID = winner->OrgID;
    c.TenantID = winner->TenantID;
    c.TeamID = winner->TeamID;
    c.Deployment.clear();
  });
  return winner->TenantID;
}

std::optional<std::vector<serverapi::Deployment>> fetchDeployments(const base::Context& ctx,
                                                                   const std::string& server,
                                                                   const AccountTimings& timings,
                                                                   FetchReport* report) {
  // Reset before the token check, so that leaving without a token reports kNone and kUnknown, not
  // what an earlier call left behind.
  if (report != nullptr) *report = {};
  auto token = accessToken();
  if (!token) return std::nullopt;
  // One deadline covers the whole chain of profile, probes, listing and retry: the default 15
  // seconds are for their sum, not for a single request.
  auto [opCtx, cancel] = base::Context::WithTimeout(ctx, timings.deployments);
  const serverapi::Client client = serverapi::New(server, *token);

  auto tenant = resolveTenant(opCtx, client);
  if (!tenant) {
    clilog::Printf("resolve tenant: {}", tenant.error().Message());
    noteFailure(report, tenant.error());
    cancel();
    return std::nullopt;
  }
  auto list = client.ListDeployments(opCtx, *tenant);
  if (!list && isTenantRejection(list.error())) {
    clilog::Printf("list deployments: {} \u2014 re-resolving tenant from /me",
                   list.error().Message());
    // Goes to the profile directly, because resolveTenant would find the organisation still
    // matching and return the rejected tenant again.
    auto again = resolveTenantFromMe(opCtx, client);
    // When the second lookup fails, its error takes the place of the rejection, so the log line
    // and report below tell of the later failure.
    list = again ? client.ListDeployments(opCtx, *again)
                 : base::Result<std::vector<serverapi::Deployment>>(base::Fail(again.error()));
  }
  cancel();
  if (!list) {
    clilog::Printf("list deployments: {}", list.error().Message());
    noteFailure(report, list.error());
    return std::nullopt;
  }
  noteAnswered(report);
  return std::move(*list);
}

std::optional<std::vector<serverapi::Org>> fetchOrgs(const base::Context& ctx,
                                                     const std::string& server,
                                                     const AccountTimings& timings,
                                                     FetchReport* report) {
  if (report != nullptr) *report = {};
  auto token = accessToken();
  if (!token) return std::nullopt;
  auto [opCtx, cancel] = base::Context::WithTimeout(ctx, timings.orgs);
  auto orgs = serverapi::New(server, *token).ListOrgs(opCtx);
  // The exchange is over, so one cancel here serves both the failure and the success path.
  cancel();
  if (!orgs) {
    clilog::Printf("list orgs: {}", orgs.error().Message());
    noteFailure(report, orgs.error());
    return std::nullopt;
  }
  noteAnswered(report);
  return std::move(*orgs);
}

std::optional<std::string> fetchDisplayName(const base::Context& ctx, const std::string& server,
                                            const AccountTimings& timings, FetchReport* report) {
  if (report != nullptr) *report = {};
  auto token = accessToken();
  if (!token) return std::nullopt;
  auto [opCtx, cancel] = base::Context::WithTimeout(ctx, timings.profile);
  auto me = serverapi::New(server, *token).Me(opCtx);
  cancel();
  // Reported before the name is looked at: a profile with an empty name returns nullopt but still
  // counts as answered.
  if (me) {
    noteAnswered(report);
  } else {
    noteFailure(report, me.error());
  }
  if (!me || me->DisplayName.empty()) return std::nullopt;
  return me->DisplayName;
}

int keptSelection(std::string_view selectedID, const std::vector<serverapi::Deployment>& list) {
  if (list.empty()) return -1;
  // An empty id is kept out of the search, so a listed record without an ID is not mistaken for
  // the selected one.
  if (!selectedID.empty()) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].ID == selectedID) return static_cast<int>(i);
    }
  }
  return 0;
}

void saveSelectedDeployment(const std::string& id) {
  updateContext("the selected deployment", [&](cliconfig::Context& c) { c.Deployment = id; });
}

bool orgSwitchWanted(std::string_view orgID, bool relayLive) {
  // Comes before the relay check, so choosing the active organisation while the relay is live logs
  // no refusal.
  if (orgID.empty() || orgID == currentActiveOrg()) return false;
  if (relayLive) {
    clilog::Print("can't switch org while the relay is live \u2014 stop the relay first");
    return false;
  }
  return true;
}

base::Status doSwitchOrg(const base::Context& ctx, const std::string& server,
                         const std::string& orgID, const AccountTimings& timings) {
  // Captured before the tokens are read, so that a control-server switch during the requests shows
  // as a changed epoch when persistTokensAt is given this one.
  const uint64_t epoch = tokenEpoch();
  auto [opCtx, cancel] = base::Context::WithTimeout(ctx, timings.switchOrg);
  // A lambda, so that its several early returns all pass through the one cancel below.
  auto run = [&]() -> base::Status {
    auto tokens = loadActiveTokens();
    if (!tokens || tokens->AccessToken.empty()) return base::Fail("no active credentials");
    // The id is escaped as one path segment by the client, so it cannot reach another endpoint.
    if (auto st = serverapi::New(server, tokens->AccessToken).SwitchOrg(opCtx, orgID); !st) {
      return st;
    }
    // Has to follow the switch: the active organisation is read from the token's claim, so the
    // stored token must be replaced for the change to show here.
    auto pair = serverapi::New(server, "").TokenRefresh(opCtx, tokens->RefreshToken);
    if (!pair) return base::FailWrap("re-mint after switch failed", pair.error());
    // Checked before storing, since an empty token would overwrite the stored one and leave the
    // user without credentials.
    if (pair->AccessToken.empty()) {
      return base::Fail("re-mint after switch failed: the server returned no access token");
    }
    // Stored before the tenant choice is emptied, so a failed store leaves config.json as it was.
    if (auto st = persistTokensAt(epoch, *pair); !st) return st;
    updateContext("the cleared tenant choice", [](cliconfig::Context& c) {
      c.OrgID.clear();
      c.TenantID.clear();
      c.TeamID.clear();
      c.Deployment.clear();
    });
    return {};
  };
  auto st = run();
  cancel();
  return st;
}

ServerChoices configuredServers() {
  auto cfg = cliconfig::LoadContext();
  if (!cfg) return {};
  return {cfg->Servers, cfg->ActiveServer};
}

std::optional<ServerSwitch> switchServer(std::string_view name, bool relayLive,
                                         std::chrono::system_clock::time_point now) {
  if (name.empty()) return std::nullopt;
  if (relayLive) {
    clilog::Print(
        "can't switch control server while the relay is live \u2014 stop the relay first");
    return std::nullopt;
  }
  if (auto st = cliconfig::SetActiveServer(name); !st) {
    clilog::Printf("switch control server: {} \u2014 error: the control server is not switched",
                   st.error().Message());
    return std::nullopt;
  }
  // Advanced after the switch is saved, so a refused or failed switch leaves the epoch of running
  // work valid.
  advanceTokenEpoch();
  ServerSwitch out;
  // Read back after SetActiveServer, so this is the URL of the new server, and the tokens loaded
  // next are that server's.
  out.server = savedServer();
  auto tokens = loadActiveTokens();
  if (tokens && tokensUsable(*tokens, now)) {
    out.signedIn = true;
    out.userEmail = tokens->UserEmail;
  }
  clilog::Printf("[cfg] switched control server \u2192 {}", hostOnly(out.server));
  return out;
}

}  // namespace tavix::appcore
