/*
 * Runs the account calls against a fake control server and a config directory made for the tests.
 * A test stores a token, often remembers a tenant, overrides the answers of some paths, and then
 * checks three things: the returned value, what config.json holds afterwards, and which requests
 * and log lines were produced. Request counts matter as much as results here, because they show
 * whether a tenant came from config.json, from the profile or from a probe. Several tests go
 * through more than one phase, and later counts include the requests of earlier ones.
 */
#include "appcore/account_flow.h"

#include <gtest/gtest.h>

#include "appcore/account_support_test.h"
#include "appcore/signin_flow.h"
#include "cliconfig/support_test.h"
#include "clilog/clilog.h"
#include "fixtures/fake_control_server.h"

namespace tavix::appcore {
namespace {

using cliconfig::testing::ConfigFixture;
using cliconfig::testing::WriteText;
using testfixtures::FakeControlServer;
using testing::Dep;
using testing::LoadedContext;
using testing::StoreTokens;
using testing::TokenWithOrg;

// No deadline is set here; the calls add their own from AccountTimings.
const base::Context kBackground = base::Context::Background();

// Two memberships with tenants, in the server's order; "tenant-x" is unknown to the server.
const char* kTwoMemberships = R"({"user_id":"user-1","email":"user-1@example.com",
  "memberships":[{"org_id":"org-x","tenant_id":"tenant-x","team_id":"team-x"},
                 {"org_id":"org-1","tenant_id":"tenant-1","team_id":"team-1"}]})";

// GoogleTest builds a new fixture for each test, so request counts and captured log lines start
// afresh.
class AccountFlowTest : public ::testing::Test {
 protected:
  // Signed in with a token that names `org` as the active organisation.
  void signInWithOrg(const std::string& org) {
    const std::string token = TokenWithOrg(org);
    // The token is made up here, so the server has to be told to accept it before a fetch sends
    // it.
    server.AcceptAccessToken(token);
    StoreTokens(token);
  }
  // Saves a tenant choice as an earlier run would have. The "-old" team and deployment are
  // markers: a test sees from them whether a new resolution rewrote the choice.
  void remember(const std::string& org, const std::string& tenant) {
    auto c = LoadedContext();
    c.OrgID = org;
    c.TenantID = tenant;
    c.TeamID = "team-old";
    c.Deployment = "dep-old";
    // A failed ASSERT in a helper leaves the helper, not the test that called it.
    ASSERT_TRUE(cliconfig::SaveContext(c));
  }

  // Members are destroyed in reverse order, so the config fixture outlives the server and the log
  // capture.
  ConfigFixture fx;
  FakeControlServer server;
  clilog::Capture log;
};

TEST_F(AccountFlowTest, NothingIsFetchedWithoutAStoredToken) {
  EXPECT_FALSE(fetchDeployments(kBackground, server.URL()));
  EXPECT_FALSE(fetchOrgs(kBackground, server.URL()));
  EXPECT_FALSE(fetchDisplayName(kBackground, server.URL()));
  // The missing token is noticed before a client is built, so no request goes out; it is not
  // logged as a failure either.
  EXPECT_EQ(server.Count(), 0u);
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(AccountFlowTest, RememberedTenantIsUsedWhileTheTokensOrganisationMatches) {
  signInWithOrg("org-1");
  remember("org-1", "tenant-1");
  auto deps = fetchDeployments(kBackground, server.URL());
  ASSERT_TRUE(deps);
  ASSERT_EQ(deps->size(), 1u);
  EXPECT_EQ((*deps)[0].ID, "dep-1");
  // No profile request proves that the tenant came from config.json.
  EXPECT_EQ(server.CountPath("/me"), 0u);
  EXPECT_EQ(LoadedContext().Deployment, "dep-old");  // nothing re-resolved, nothing emptied
}

TEST_F(AccountFlowTest, RememberedTenantOfAnotherOrganisationIsNotUsed) {
  signInWithOrg("org-1");
  remember("org-2", "tenant-2");
  auto deps = fetchDeployments(kBackground, server.URL());
  ASSERT_TRUE(deps);
  EXPECT_EQ(server.CountPath("/me"), 1u);
  // The mismatch between org-1 in the token and org-2 in the file is found locally, so the stale
  // tenant is not even tried.
  EXPECT_EQ(server.CountPath("/tenants/tenant-2/deployments"), 0u);
  const auto c = LoadedContext();
  EXPECT_EQ(c.OrgID, "org-1");
  EXPECT_EQ(c.TenantID, "tenant-1");
  EXPECT_EQ(c.TeamID, "team-1");
  // The marker "dep-old" is gone, as the deployment is emptied along with the new choice.
  EXPECT_EQ(c.Deployment, "");
}

TEST_F(AccountFlowTest, RejectedTenantIsResolvedAgainThroughTheProfileOnce) {
  signInWithOrg("org-1");
  remember("org-1", "tenant-old");
  // The organisation still matches, so the remembered tenant is used first and this answer is what
  // sets off the second lookup.
  server.Override("/tenants/tenant-old/deployments",
                  {403, R"({"error":{"code":"forbidden","message":"not yours"}})"});
  auto deps = fetchDeployments(kBackground, server.URL());
  ASSERT_TRUE(deps);
  EXPECT_EQ(deps->size(), 1u);
  EXPECT_TRUE(
      log.Contains("list deployments: /tenants/tenant-old/deployments: not yours (HTTP "
                   "403) — re-resolving tenant from /me"));
  // The tenant that worked has replaced the rejected one, so the next fetch starts from tenant-1.
  EXPECT_EQ(LoadedContext().TenantID, "tenant-1");

  // A second rejection ends it: one retry only, the window keeps its list.
  server.Override("/tenants/tenant-1/deployments", {404, R"({"message":"gone"})"});
  EXPECT_FALSE(fetchDeployments(kBackground, server.URL()));
  // Three in all: one from the first fetch after its lookup, then two from the second fetch, which
  // lists the remembered tenant-1, is rejected, finds the same tenant in the profile and lists it
  // once more.
  EXPECT_EQ(server.CountPath("/tenants/tenant-1/deployments"), 3u);
  EXPECT_TRUE(log.Contains("list deployments: /tenants/tenant-1/deployments: gone (HTTP 404)"));
}

TEST_F(AccountFlowTest, SeveralMembershipsPickTheFirstThatLists) {
  // Without a claim no membership can match by organisation, which leaves the choice to the
  // probes.
  StoreTokens(FakeControlServer::kAccessToken);  // no organisation claim
  server.Override("/me", {200, kTwoMemberships});
  auto deps = fetchDeployments(kBackground, server.URL());
  ASSERT_TRUE(deps);
  EXPECT_EQ(LoadedContext().TenantID, "tenant-1");
  // The one request is the failed probe; tenant-1 is then probed with success and listed again for
  // the result.
  EXPECT_EQ(server.CountPath("/tenants/tenant-x/deployments"), 1u);

  // When no listing works, the first membership is the choice.
  server.Override("/tenants/tenant-1/deployments", {500, R"({"message":"down"})"});
  // The saved tenant-1 does not shorten this call: the token names no organisation, so the profile
  // is read and both memberships are probed again.
  EXPECT_FALSE(fetchDeployments(kBackground, server.URL()));
  EXPECT_EQ(LoadedContext().TenantID, "tenant-x");
}

TEST_F(AccountFlowTest, TheActiveOrganisationsMembershipWins) {
  signInWithOrg("org-1");
  server.Override("/me", {200, kTwoMemberships});
  ASSERT_TRUE(fetchDeployments(kBackground, server.URL()));
  // tenant-x comes first in the profile, yet it is not probed, because the claim decides before
  // the probes begin.
  EXPECT_EQ(server.CountPath("/tenants/tenant-x/deployments"), 0u);
  EXPECT_EQ(LoadedContext().OrgID, "org-1");
}

TEST_F(AccountFlowTest, ResolutionFailures) {
  StoreTokens(FakeControlServer::kAccessToken);
  // The only membership has an empty tenant and is filtered out, so the lookup fails although the
  // profile request worked.
  server.Override("/me", {200, R"({"email":"user-1@example.com","memberships":[
      {"org_id":"org-1","tenant_id":""}]})"});
  EXPECT_FALSE(fetchDeployments(kBackground, server.URL()));
  EXPECT_TRUE(log.Contains("resolve tenant: no tenant membership for user-1@example.com"));

  // A 401 on the profile ends the fetch at the tenant step; the re-resolution is for a rejected
  // listing.
  server.Override("/me", {401, R"({"message":"expired"})"});
  EXPECT_FALSE(fetchDeployments(kBackground, server.URL()));
  EXPECT_TRUE(log.Contains("resolve tenant: /me: expired (HTTP 401)"));
}

TEST_F(AccountFlowTest, EscapesIdsPutIntoPaths) {
  signInWithOrg("org-1");
  // The organisation matches, so this id goes into the request path just as it was saved.
  remember("org-1", "../orgs/org-2/switch");
  (void)fetchDeployments(kBackground, server.URL());
  // The slashes arrive as %2F, so the id stays one segment of the tenants path; the next check
  // shows that the switch endpoint was not reached.
  EXPECT_EQ(server.CountPath("/tenants/..%2Forgs%2Forg-2%2Fswitch/deployments"), 1u);
  EXPECT_EQ(server.CountPath("/orgs/org-2/switch"), 0u);
}

TEST_F(AccountFlowTest, OrganisationsAndProfile) {
  StoreTokens(FakeControlServer::kAccessToken);
  auto orgs = fetchOrgs(kBackground, server.URL());
  ASSERT_TRUE(orgs);
  EXPECT_EQ(orgs->size(), 2u);
  EXPECT_EQ(fetchDisplayName(kBackground, server.URL()), "Ada Field");

  // A profile that arrives with an empty name gives nullopt, so the window keeps the name it
  // shows.
  server.Override("/me", {200, R"({"display_name":""})"});
  EXPECT_FALSE(fetchDisplayName(kBackground, server.URL()));
  // Unlike the display name, a failed organisation list leaves a log line.
  server.Override("/api/orgs", {503, R"({"message":"busy"})"});
  EXPECT_FALSE(fetchOrgs(kBackground, server.URL()));
  EXPECT_TRUE(log.Contains("list orgs: /api/orgs: busy (HTTP 503)"));
}

// Which failures are worth making again once the server answers, and why: a rejected token or
// no answer at all. Beside it, whether the server answered, which the server bar follows: any
// status below 500 is an answer; a 5xx (perhaps a gateway before a server that is down) and a
// failure after the exchange tell nothing either way.
TEST_F(AccountFlowTest, FailuresSayWhetherTheyAreWorthMakingAgainAndWhetherTheServerAnswered) {
  StoreTokens(FakeControlServer::kAccessToken);
  // Starts with values that a successful fetch must not leave, so the first check also proves that
  // the report is reset.
  FetchReport report{FetchFailure::kRejected, Reach::kNoAnswer};
  const auto is = [&](FetchFailure failure, Reach reach) {
    return report.failure == failure && report.reach == reach;
  };
  ASSERT_TRUE(fetchDeployments(kBackground, server.URL(), {}, &report));
  EXPECT_TRUE(is(FetchFailure::kNone, Reach::kAnswered));

  const char* expired = R"({"error":{"code":"token_expired","message":"expired"}})";
  // The token has no organisation claim, so the deployments fetch must ask for the profile too,
  // and this one override makes both fetches fail.
  server.Override("/me", {401, expired});
  EXPECT_FALSE(fetchDeployments(kBackground, server.URL(), {}, &report));  // tenant from /me
  EXPECT_TRUE(is(FetchFailure::kRejected, Reach::kAnswered));
  EXPECT_FALSE(fetchDisplayName(kBackground, server.URL(), {}, &report));
  EXPECT_TRUE(is(FetchFailure::kRejected, Reach::kAnswered));
  server.Override("/api/orgs", {401, expired});
  EXPECT_FALSE(fetchOrgs(kBackground, server.URL(), {}, &report));
  EXPECT_TRUE(is(FetchFailure::kRejected, Reach::kAnswered));
  // A 503 gives kNone because another try after a probe is meant for a 401 or for silence, and
  // kUnknown because it is a 5xx.
  server.Override("/api/orgs", {503, R"({"message":"busy"})"});
  EXPECT_FALSE(fetchOrgs(kBackground, server.URL(), {}, &report));
  EXPECT_TRUE(is(FetchFailure::kNone, Reach::kUnknown));
  // The request succeeds but the lookup finds no tenant. That error is neither an API nor a
  // network error, so it falls through to kNone and kUnknown.
  server.Override("/me", {200, R"({"email":"user-1@example.com","memberships":[]})"});
  EXPECT_FALSE(fetchDeployments(kBackground, server.URL(), {}, &report));  // no membership
  EXPECT_TRUE(is(FetchFailure::kNone, Reach::kUnknown));
  // The same profile has no display name: nullopt is returned, yet the exchange itself worked and
  // counts as an answer.
  EXPECT_FALSE(fetchDisplayName(kBackground, server.URL(), {}, &report));  // no name, answered
  EXPECT_TRUE(is(FetchFailure::kNone, Reach::kAnswered));

  // Nothing answers at all.
  std::string closed;
  {
    // The server lives only for this block; its URL is kept and nothing listens there afterwards.
    FakeControlServer gone;
    closed = gone.URL();
  }
  EXPECT_FALSE(fetchDeployments(kBackground, closed, {}, &report));
  EXPECT_TRUE(is(FetchFailure::kNoAnswer, Reach::kNoAnswer));
  EXPECT_FALSE(fetchDisplayName(kBackground, closed, {}, &report));
  EXPECT_TRUE(is(FetchFailure::kNoAnswer, Reach::kNoAnswer));
  EXPECT_FALSE(fetchOrgs(kBackground, closed, {}, &report));
  EXPECT_TRUE(is(FetchFailure::kNoAnswer, Reach::kNoAnswer));

  // No token: nothing was asked.
  StoreTokens("");
  // The report still holds kNoAnswer from the call before, so these values show that it is reset
  // even when no request is made.
  EXPECT_FALSE(fetchOrgs(kBackground, server.URL(), {}, &report));
  EXPECT_TRUE(is(FetchFailure::kNone, Reach::kUnknown));
}

TEST_F(AccountFlowTest, SelectionFollowsTheDeploymentId) {
  const std::vector<serverapi::Deployment> reordered = {Dep("b"), Dep("c"), Dep("a")};
  // The id "a" now stands at index 2, and the selection moves there with it.
  EXPECT_EQ(keptSelection("a", reordered), 2);
  EXPECT_EQ(keptSelection("gone", reordered), 0);
  EXPECT_EQ(keptSelection("", reordered), 0);
  // An empty list has no index to fall back to, so the answer is -1 and not 0.
  EXPECT_EQ(keptSelection("a", {}), -1);

  saveSelectedDeployment("dep-9");
  EXPECT_EQ(LoadedContext().Deployment, "dep-9");
}

// A choice is never dropped in silence: over a file that does not parse it is written after the
// file is kept aside, and a save that fails is an error line.
TEST_F(AccountFlowTest, ASelectedDeploymentIsWrittenOrAnErrorLine) {
  const auto config = fx.dir() / "config.json";
  WriteText(config, "{broken");
  // The load fails on the broken text, so the id is written into a default Context.
  saveSelectedDeployment("dep-10");
  const auto kept = cliconfig::testing::Asides(fx.dir(), "config.json");
  ASSERT_EQ(kept.size(), 1u);
  // The file kept aside holds the old text unchanged, so nothing the user wrote is lost.
  EXPECT_EQ(cliconfig::testing::ReadText(fx.dir() / kept[0]), "{broken");
  EXPECT_EQ(LoadedContext().Deployment, "dep-10");

  std::filesystem::remove(config);
  // A directory with an entry in it now stands where the file belongs, so the save cannot rename
  // its new file into place.
  std::filesystem::create_directories(config / "inner");
  saveSelectedDeployment("dep-11");
  ASSERT_FALSE(log.Messages().empty());
  const std::string line = log.Messages().back();
  EXPECT_TRUE(line.starts_with("[cfg] error: the selected deployment is not saved: rename "))
      << line;
}

TEST_F(AccountFlowTest, OrganisationSwitch) {
  signInWithOrg("org-1");
  remember("org-1", "tenant-1");

  EXPECT_FALSE(orgSwitchWanted("", false));
  EXPECT_FALSE(orgSwitchWanted("org-1", false));  // already active
  // The relay blocks a switch that would otherwise be wanted, as the same id with the relay
  // stopped shows below.
  EXPECT_FALSE(orgSwitchWanted("org-2", true));
  EXPECT_TRUE(log.Contains("can't switch org while the relay is live — stop the relay first"));
  EXPECT_TRUE(orgSwitchWanted("org-2", false));

  ASSERT_TRUE(doSwitchOrg(kBackground, server.URL(), "org-2"));
  EXPECT_EQ(server.CountPath("/orgs/org-2/switch"), 1u);
  // The token from the refresh has replaced the one made for org-1.
  EXPECT_EQ(cliconfig::LoadTokens()->AccessToken, FakeControlServer::kAccessToken);
  const auto c = LoadedContext();
  // Joining the four fields gives "" only if every one of them is empty.
  EXPECT_EQ(c.OrgID + c.TenantID + c.TeamID + c.Deployment, "");
}

TEST_F(AccountFlowTest, OrganisationSwitchFailures) {
  // Nothing is stored yet, so the switch ends before its first request.
  EXPECT_EQ(doSwitchOrg(kBackground, server.URL(), "org-2").error().Message(),
            "no active credentials");

  StoreTokens(FakeControlServer::kAccessToken);
  // The server refuses the switch itself, so the error carries no re-mint prefix and no refresh is
  // attempted.
  auto refused = doSwitchOrg(kBackground, server.URL(), "org-9");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "/orgs/org-9/switch: not a member (HTTP 403)");

  // The server switched but gave no usable token: the stored tokens stay as they were.
  server.Override("/cli/token/refresh", {200, R"({"access_token":""})"});
  auto empty = doSwitchOrg(kBackground, server.URL(), "org-2");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Message().starts_with("re-mint after switch failed"));
  // The empty access token is caught before the store, so the earlier refresh token remains.
  EXPECT_EQ(cliconfig::LoadTokens()->RefreshToken, "refresh-1");

  // Here the switch works and the refresh fails, so the server's cause follows the prefix that
  // tells the two steps apart.
  server.Override("/cli/token/refresh", {401, R"({"message":"refresh token rejected"})"});
  EXPECT_EQ(doSwitchOrg(kBackground, server.URL(), "org-2").error().Message(),
            "re-mint after switch failed: /cli/token/refresh: refresh token rejected (HTTP 401)");
}

TEST_F(AccountFlowTest, ServerSwitch) {
  // Server "b" points at the fake server, while "a" is a name that is configured and not
  // contacted.
  WriteText(fx.dir() / "config.json",
            R"({"servers":[{"name":"a","url":"https://a.example:8443/api"},
                           {"name":"b","url":")" +
                server.URL() + R"("}],"active_server":"a"})");
  const auto now = std::chrono::system_clock::now();
  EXPECT_FALSE(switchServer("", false, now));
  EXPECT_FALSE(switchServer("b", true, now));
  EXPECT_TRUE(
      log.Contains("can't switch control server while the relay is live — stop the relay first"));
  // An unknown name passes the first two checks and fails in SetActiveServer; the active server
  // stays "a".
  EXPECT_FALSE(switchServer("zz", false, now));
  EXPECT_TRUE(log.Contains("switch control server: no configured server named \"zz\""));
  EXPECT_EQ(LoadedContext().ActiveServer, "a");

  // No tokens for "b": signed out there. Work still running for "a" can no longer store tokens.
  const uint64_t before = tokenEpoch();
  auto sw = switchServer("b", false, now);
  // The epoch was read after the three refused calls, so the change belongs to this switch alone.
  EXPECT_NE(tokenEpoch(), before);
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->server, server.URL());
  EXPECT_FALSE(sw->signedIn);
  EXPECT_TRUE(log.Contains("[cfg] switched control server → 127.0.0.1"));

  // Tokens stored for "a" with an unset expiry count as valid.
  cliconfig::Tokens t;
  t.AccessToken = "tok-a";
  t.UserEmail = "a@example.com";
  // Stored under "a" while "b" is active, so the switch back has to pick the tokens by the new
  // active server.
  ASSERT_TRUE(cliconfig::SaveTokensFor("a", t));
  sw = switchServer("a", false, now);
  ASSERT_TRUE(sw);
  EXPECT_TRUE(sw->signedIn);
  // The address is filled in along with signedIn; for "b", without tokens, it stayed at its
  // default.
  EXPECT_EQ(sw->userEmail, "a@example.com");
  EXPECT_TRUE(log.Contains("[cfg] switched control server → a.example"));
}

}  // namespace
}  // namespace tavix::appcore
