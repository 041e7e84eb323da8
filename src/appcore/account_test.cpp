#include "appcore/account.h"

#include <gtest/gtest.h>

#include "appcore/account_flow.h"
#include "appcore/account_support_test.h"
#include "appcore/session_support_test.h"
#include "cliconfig/support_test.h"
#include "clilog/clilog.h"

namespace tavix::appcore {
namespace {

using testing::Dep;
using testing::LoadedContext;

class AccountTest : public ::testing::Test {
 protected:
  void twoServers() {
    cliconfig::testing::WriteText(fx.dir() / "config.json",
                                  R"({"servers":[{"name":"a","url":"https://a.example:8443/api"},
                       {"name":"b","url":"https://b.example/api"}],"active_server":"a"})");
  }

  cliconfig::testing::ConfigFixture fx;
  clilog::Capture log;
  Account account;
};

// The selection follows the deployment, not its place; only a selection that moves to another
// deployment is written to config.json.
TEST_F(AccountTest, ReloadedListKeepsTheSelectedDeploymentByID) {
  twoServers();
  account.setDeployments({Dep("d1"), Dep("d2")}, 1);
  EXPECT_EQ(account.selectedDepID(), "d2");

  account.applyDeployments({Dep("d0"), Dep("d2"), Dep("d1")});
  EXPECT_EQ(account.selectedDep(), 1);
  EXPECT_EQ(LoadedContext().Deployment, "");  // still the same deployment: nothing saved

  account.applyDeployments({Dep("d1"), Dep("d3")});  // "d2" is gone: the first takes its place
  EXPECT_EQ(account.selectedDep(), 0);
  EXPECT_EQ(account.selectedDepID(), "d1");
  EXPECT_EQ(LoadedContext().Deployment, "d1");

  account.applyDeployments({});
  EXPECT_EQ(account.selectedDep(), -1);
  EXPECT_EQ(account.selectedDeployment(), nullptr);
  account.applyDeployments({Dep("d3"), Dep("d1")});  // the id outlived the empty list
  EXPECT_EQ(account.selectedDep(), 1);

  for (int outside : {-1, 2}) {
    EXPECT_FALSE(account.select(outside)) << outside;
    EXPECT_EQ(account.selectedDep(), 1) << outside;
  }
  ASSERT_TRUE(account.select(0));
  EXPECT_EQ(account.selectedDeployment()->ID, "d3");
  EXPECT_EQ(LoadedContext().Deployment, "d3");
}

// The probe found the server answering; then it goes away. A fetch that gets no answer turns the
// connection disconnected at once and sets the probe's retry loop going, which finds the server
// again once it is back where it was. Only the active server counts, signed in, and only while
// no probe is at work.
TEST_F(AccountTest, AServerThatStopsAnsweringIsProbedAgainUntilItIsBack) {
  using namespace std::chrono_literals;
  using testfixtures::FakeControlServer;
  testing::StoreTokens(FakeControlServer::kAccessToken);
  auto server = std::make_unique<FakeControlServer>();
  const int port = server->Port();
  const std::string url = server->URL();
  testing::UIQueue ui;  // the window's thread, pumped by hand
  Account a;            // after the queue: its probe is joined before the queue goes
  a.setServer(url + "/");
  a.setSignIn(true, "user-1@example.com", "");
  const auto hooks = [&] {
    ServerProbe::Hooks h;
    h.onState = [&](uint64_t gen, ConnStatus s, std::chrono::nanoseconds rtt) {
      ui.Post([&a, gen, s, rtt] {
        if (a.probeCurrent(gen)) a.setConnection(s, rtt);
      });
    };
    return h;
  };
  a.startProbe(hooks);
  ASSERT_TRUE(ui.PumpUntil([&] { return a.connState() == ConnStatus::kConnected; }));
  ASSERT_TRUE(ui.PumpUntil([&] { return !a.probeRunning(); }));  // the probe ends on its answer

  server.reset();
  FetchFailure failure = FetchFailure::kNone;
  EXPECT_FALSE(fetchDeployments(base::Context::Background(), url, {}, &failure));
  ASSERT_EQ(failure, FetchFailure::kNoAnswer);
  EXPECT_FALSE(a.serverUnreachable("http://127.0.0.1:1", hooks));  // not the active server
  EXPECT_EQ(a.connState(), ConnStatus::kConnected);
  EXPECT_TRUE(a.serverUnreachable(url, hooks));
  EXPECT_EQ(a.connState(), ConnStatus::kDisconnected);
  EXPECT_TRUE(a.probeRunning());
  EXPECT_FALSE(a.serverUnreachable(url, hooks));  // the probe is at work already

  server = std::make_unique<FakeControlServer>(port);
  ASSERT_TRUE(ui.PumpUntil([&] { return a.connState() == ConnStatus::kConnected; }, 30s));
  EXPECT_GT(a.connRTT().count(), 0);
  EXPECT_EQ(server->CountPath("/me"), 1u);

  ASSERT_TRUE(ui.PumpUntil([&] { return !a.probeRunning(); }));
  a.requireSignIn();
  EXPECT_FALSE(a.serverUnreachable(url, hooks));  // signed out: nothing to say connected
  EXPECT_FALSE(a.probeRunning());
}

TEST_F(AccountTest, SignOutDeletesTheTokensAndForgetsTheUser) {
  testing::StoreTokens("tok-1");
  account.signedInAs("user-1@example.com");
  account.setUserName("Ada");
  account.setOrgs({serverapi::Org{}, serverapi::Org{}});
  account.setDeployments({Dep("d1")}, 0);
  account.changeSignInCard(cardShowPaste);
  // A fetch that failed for want of an answer is owed until the account settles.
  const auto ticket = account.refetch().Started(AccountFetch::kOrgs);
  ASSERT_EQ(account.refetch().Finished(AccountFetch::kOrgs, ticket, true),
            AccountRefetch::Next::kProbe);

  EXPECT_TRUE(account.signOut());
  EXPECT_FALSE(account.signedIn());
  EXPECT_EQ(account.userEmail(), "");
  EXPECT_EQ(account.userName(), "");
  EXPECT_TRUE(account.orgs().empty());
  EXPECT_TRUE(account.deployments().empty());
  EXPECT_EQ(account.selectedDep(), -1);
  EXPECT_EQ(account.signInPhase(), SignInPhase::kStart);
  const auto tokens = cliconfig::LoadTokens();
  EXPECT_TRUE(!tokens || tokens->AccessToken.empty());
  EXPECT_TRUE(account.refetch().Answered().empty());
}

// Signing out of one server leaves the other server's sign-in, and a credentials.json it cannot
// read is kept aside, not deleted, with the credential store and without it.
TEST_F(AccountTest, SignOutIsOfTheActiveServerAndDestroysNothingItCannotRead) {
  twoServers();
  for (const bool store : {true, false}) {
    SCOPED_TRACE(store ? "store" : "no store");
    if (!store) fx.env().Set("TAVIX_NO_KEYRING", "1");
    cliconfig::Tokens t;
    t.AccessToken = "a-token";
    ASSERT_TRUE(cliconfig::SaveTokensFor("a", t));
    t.AccessToken = "b-token";
    ASSERT_TRUE(cliconfig::SaveTokensFor("b", t));
    account.signedInAs("a@example.com");
    EXPECT_TRUE(account.signOut());
    EXPECT_EQ(cliconfig::LoadTokens()->AccessToken, "");
    ASSERT_TRUE(cliconfig::SetActiveServer("b"));
    EXPECT_EQ(cliconfig::LoadTokens()->AccessToken, "b-token");
    ASSERT_TRUE(cliconfig::SetActiveServer("a"));

    const auto creds = fx.dir() / "credentials.json";
    const std::string cut = R"({"servers":{"b":{"access_token":"b-tok)";
    cliconfig::testing::WriteText(creds, cut);
    EXPECT_TRUE(account.signOut());
    const auto kept = cliconfig::testing::Asides(fx.dir(), "credentials.json");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(cliconfig::testing::ReadText(fx.dir() / kept[0]), cut);
    EXPECT_TRUE(log.Contains(creds.string() + " is not valid JSON; kept as " + kept[0]));
    std::filesystem::remove(fx.dir() / kept[0]);
  }
}

TEST_F(AccountTest, ServerSwitchTakesTheNewServersStoredSignIn) {
  twoServers();
  const auto now = std::chrono::system_clock::now();
  account.setServer("https://a.example:8443/api");
  account.signedInAs("a@example.com");
  account.setConnection(ConnStatus::kConnected, std::chrono::milliseconds(30));
  account.setDeployments({Dep("d1")}, 0);
  account.setUserName("Ada");

  // Refused while the relay is live: nothing changes.
  EXPECT_FALSE(account.switchServer("b", true, now));
  EXPECT_EQ(account.server(), "https://a.example:8443/api");
  EXPECT_EQ(account.deployments().size(), 1u);

  // No tokens for "b": signed out there, with nothing of "a" left on screen.
  ASSERT_TRUE(account.switchServer("b", false, now));
  EXPECT_EQ(account.server(), "https://b.example/api");
  EXPECT_FALSE(account.signedIn());
  EXPECT_EQ(account.userEmail(), "");
  EXPECT_EQ(account.userName(), "");
  EXPECT_TRUE(account.deployments().empty());
  EXPECT_EQ(account.selectedDep(), -1);

  cliconfig::Tokens t;
  t.AccessToken = "tok-a";
  t.UserEmail = "a@example.com";
  ASSERT_TRUE(cliconfig::SaveTokensFor("a", t));
  ASSERT_TRUE(account.switchServer("a", false, now));
  EXPECT_TRUE(account.signedIn());
  EXPECT_EQ(account.userEmail(), "a@example.com");
  EXPECT_EQ(account.connState(), ConnStatus::kConnecting);  // the probe has not answered yet
}

// A picker rebuilt after the file changed shows the file as it is now.
TEST_F(AccountTest, ConfiguredServersAreReadAfreshOnEveryCall) {
  twoServers();
  auto choices = configuredServers();
  ASSERT_EQ(choices.servers.size(), 2u);
  EXPECT_EQ(choices.servers[1].Name, "b");
  EXPECT_EQ(choices.active, "a");
  ASSERT_TRUE(cliconfig::SetActiveServer("b"));
  EXPECT_EQ(configuredServers().active, "b");
  cliconfig::testing::WriteText(fx.dir() / "config.json", "{not json");
  choices = configuredServers();
  EXPECT_TRUE(choices.servers.empty());
  EXPECT_EQ(choices.active, "");
}

TEST_F(AccountTest, CardChangesSayWhetherTheCardChanged) {
  EXPECT_FALSE(account.changeSignInCard(cardBrowserSignInFailed));  // not waiting: no error
  EXPECT_TRUE(account.changeSignInCard(cardStartBrowser));
  EXPECT_TRUE(account.changeSignInCard(cardBrowserSignInFailed));
  EXPECT_EQ(account.signInErr(), kSignInErrText);
  EXPECT_EQ(account.signInPhase(), SignInPhase::kStart);
}

}  // namespace
}  // namespace tavix::appcore
