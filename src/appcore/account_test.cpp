#include "appcore/account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// The window's side of the server bar, pumped by hand: the account signed in to `server`, the
// probe's reports posted to the queue as the window's thread would get them, and every state the
// bar was drawn in, each change once, in order.
class BarWindow {
 public:
  using Sleep = std::function<bool(const base::Context&, base::Duration)>;

  explicit BarWindow(const std::string& server, Sleep sleep = {}) {
    account.setServer(server);
    account.setSignIn(true, "user-1@example.com", "");
    hooks = [this, sleep] {
      ServerProbe::Hooks h;
      h.onState = [this](uint64_t gen, ConnStatus s, std::chrono::nanoseconds rtt,
                         base::Clock::time_point sent) {
        ui.Post([this, gen, s, rtt, sent] {
          if (account.probeCurrent(gen) && account.probeReported(s, rtt, sent, hooks)) drawn();
        });
      };
      if (sleep) h.sleep = sleep;
      return h;
    };
  }

  // A call to `server` sent at `sent` ended so; true when the bar changed.
  bool Ended(const std::string& server, base::Clock::time_point sent, Reach reach) {
    if (!account.serverCallEnded({server, sent, reach}, hooks)) return false;
    drawn();
    return true;
  }
  bool PumpUntil(ConnStatus state, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return ui.PumpUntil([&] { return account.connState() == state; }, timeout);
  }
  // What the bar says now.
  std::string Now() const { return serverStatus(true, account.connState(), {}).text; }

  testing::UIQueue ui;
  Account::ProbeHooks hooks;
  std::vector<std::string> shown;
  Account account;  // last: its probe is joined before what it posts to goes

 private:
  void drawn() {
    if (shown.empty() || shown.back() != Now()) shown.push_back(Now());
  }
};

// A fetch of the deployments from `server`, and what it told of the server.
ServerCall FetchDeploymentsFrom(const std::string& server, const AccountTimings& timings = {}) {
  ServerCall call{server, base::Clock::now(), Reach::kUnknown};
  FetchReport report;
  fetchDeployments(base::Context::Background(), server, timings, &report);
  call.reach = report.reach;
  return call;
}

constexpr const char* kConnecting = "Connecting\u2026";
constexpr const char* kConnected = "Connected";
constexpr const char* kDisconnected = "Disconnected \u00b7 retrying";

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
  BarWindow w(url + "/");
  Account& a = w.account;
  a.startProbe(w.hooks);
  ASSERT_TRUE(w.PumpUntil(ConnStatus::kConnected));
  ASSERT_TRUE(w.ui.PumpUntil([&] { return !a.probeRunning(); }));  // the probe ends on its answer

  server.reset();
  const ServerCall silent = FetchDeploymentsFrom(url);
  ASSERT_EQ(silent.reach, Reach::kNoAnswer);
  EXPECT_FALSE(w.Ended("http://127.0.0.1:1", silent.sent, silent.reach));  // not the active one
  EXPECT_EQ(w.Now(), kConnected);
  EXPECT_TRUE(w.Ended(url, silent.sent, silent.reach));
  EXPECT_EQ(w.Now(), kDisconnected);
  EXPECT_TRUE(a.probeRunning());
  EXPECT_FALSE(w.Ended(url, silent.sent, silent.reach));  // the probe is at work already

  server = std::make_unique<FakeControlServer>(port);
  ASSERT_TRUE(w.PumpUntil(ConnStatus::kConnected, 30s));
  EXPECT_GT(a.connRTT().count(), 0);
  EXPECT_EQ(server->CountPath("/me"), 1u);

  ASSERT_TRUE(w.ui.PumpUntil([&] { return !a.probeRunning(); }));
  a.requireSignIn();
  EXPECT_FALSE(w.Ended(url, silent.sent, silent.reach));  // signed out: nothing to say connected
  EXPECT_FALSE(a.probeRunning());
}

// After an outage the probe waits long between tries (up to 30 s). The server comes back and a
// request (the user refreshing the list) gets its answer: the bar turns connected now, through a
// probe attempt made at once, not after the rest of the wait.
TEST_F(AccountTest, AnAnswerWhileDisconnectedEndsTheProbesWait) {
  using testfixtures::FakeControlServer;
  testing::StoreTokens(FakeControlServer::kAccessToken);
  auto server = std::make_unique<FakeControlServer>();
  const int port = server->Port();
  const std::string url = server->URL();
  std::atomic<int> waits{0}, waitsEnded{0};
  // A wait as long as the probe's longest: only a new start of the probe ends it.
  BarWindow w(url, [&](const base::Context& ctx, base::Duration) {
    ++waits;
    const bool live = ctx.SleepFor(std::chrono::hours(1));
    ++waitsEnded;
    return live;
  });
  Account& a = w.account;
  a.startProbe(w.hooks);
  ASSERT_TRUE(w.PumpUntil(ConnStatus::kConnected));
  ASSERT_TRUE(w.ui.PumpUntil([&] { return !a.probeRunning(); }));

  server.reset();
  const ServerCall silent = FetchDeploymentsFrom(url);
  ASSERT_EQ(silent.reach, Reach::kNoAnswer);
  EXPECT_TRUE(w.Ended(url, silent.sent, silent.reach));
  ASSERT_TRUE(w.ui.PumpUntil([&] { return waits == 1; }));  // the probe is waiting

  server = std::make_unique<FakeControlServer>(port);
  const ServerCall answered = FetchDeploymentsFrom(url);
  ASSERT_EQ(answered.reach, Reach::kAnswered);
  EXPECT_TRUE(w.Ended(url, answered.sent, answered.reach));
  ASSERT_TRUE(w.PumpUntil(ConnStatus::kConnected)) << w.Now();
  EXPECT_EQ(w.shown, (std::vector<std::string>{kConnecting, kConnected, kDisconnected, kConnecting,
                                               kConnected}));
  EXPECT_GT(a.connRTT().count(), 0);
  ASSERT_TRUE(w.ui.PumpUntil([&] { return !a.probeRunning() && waitsEnded == 1; }));
  EXPECT_EQ(waits, 1);  // the waiting probe was replaced, not woken to try on its own
}

// A request sent while the server was slow gives up after the probe, trying later, found it
// answering. That old silence is not news: the bar stays connected, shows every state once, and
// no probe starts again.
TEST_F(AccountTest, ASlowRequestThatGivesUpLateDoesNotSwingTheBar) {
  using testfixtures::FakeControlServer;
  testing::StoreTokens(FakeControlServer::kAccessToken);
  FakeControlServer server;
  server.Hold("/me");  // the server is slow to say who the user is
  BarWindow w(server.URL());
  Account& a = w.account;

  // The profile is asked for first, and gives up unanswered after its time-out...
  const auto profileSent = base::Clock::now();
  FetchReport profile;
  std::thread asking([&] {
    AccountTimings t;
    t.profile = std::chrono::milliseconds(200);
    fetchDisplayName(base::Context::Background(), server.URL(), t, &profile);
  });
  // ...while the probe, started after it, waits for its own answer.
  a.startProbe(w.hooks);
  ASSERT_TRUE(w.PumpUntil(ConnStatus::kConnecting));
  asking.join();
  ASSERT_EQ(profile.reach, Reach::kNoAnswer);
  server.Release("/me");
  ASSERT_TRUE(w.PumpUntil(ConnStatus::kConnected));
  ASSERT_TRUE(w.ui.PumpUntil([&] { return !a.probeRunning(); }));

  // The profile's silence reaches the window only now.
  EXPECT_FALSE(w.Ended(server.URL(), profileSent, profile.reach));
  EXPECT_EQ(w.Now(), kConnected);
  EXPECT_FALSE(a.probeRunning());
  EXPECT_EQ(w.shown, (std::vector<std::string>{kConnecting, kConnected}));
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
