/*
 * Runs the sign-in operations against a fake control server and reads the outcome back through
 * cliconfig::LoadTokens, the captured log and the requests the server recorded. The browser is
 * passed in as a function, so a test decides whether the loopback callback arrives: TestBrowser
 * follows the link, while a stub that reports success and opens nothing lets the wait run out. A
 * log capture has to exist before the call whose lines it is asked for. The last four tests need
 * no server: the epoch check, the expiry conversion, openBrowser with a script as $BROWSER, and
 * the card's phases.
 */
#include "appcore/signin_flow.h"

#include <gtest/gtest.h>

#include <thread>

#include "cliconfig/support_test.h"
#include "clilog/clilog.h"
#include "fixtures/fake_control_server.h"

namespace tavix::appcore {
namespace {

namespace fs = std::filesystem;
using cliconfig::testing::ConfigFixture;
using cliconfig::testing::FakeStore;
using testfixtures::FakeControlServer;

// Stands in for the user's browser: follows the sign-in URL through the server's redirect to the
// program's loopback callback, on a thread of its own like a real browser.
class TestBrowser {
 public:
  // Returns success before the request is made, so the caller can go on to wait for the callback
  // that this request leads to. A failed request shows only as a sign-in that never completes.
  base::Status Open(std::string_view url) {
    opened.push_back(std::string(url));
    // The thread owns its copy of the URL, since the view need not outlive the call.
    threads_.emplace_back([u = std::string(url)] {
      const size_t pathAt = u.find('/', u.find("//") + 2);
      httplib::Client c(u.substr(0, pathAt));
      // The callback is reached only through the server's redirect; without this the client would
      // stop at the first answer and the sign-in would wait until its time limit.
      c.set_follow_location(true);
      c.set_connection_timeout(5);
      (void)c.Get(u.substr(pathAt));
    });
    return {};
  }
  std::vector<std::string> opened;

 private:
  // Joined on destruction. The tests declare the browser after the server, so it goes first and
  // its requests end while the server still stands.
  std::vector<std::jthread> threads_;
};

// The credential store refuses and credentials.json cannot be replaced (a folder sits in its
// place): every way of storing tokens fails.
void BreakTokenStore(ConfigFixture& fx) {
  fx.store().SetMode(FakeStore::Mode::kFailing);
  // The inner folder keeps credentials.json from being an empty directory, which a plain remove
  // could clear away.
  fs::create_directories(fx.dir() / "credentials.json" / "x");
}

TEST(SignInFlowTest, BrowserSignInStoresTheTokens) {
  ConfigFixture fx;
  FakeControlServer server;
  TestBrowser browser;
  clilog::Capture log;
  bool openFailed = false;
  auto pair = browserSignIn(
      base::Context::Background(), server.URL(), [&](const std::string&) { openFailed = true; }, {},
      [&](std::string_view url) { return browser.Open(url); });
  ASSERT_TRUE(pair) << pair.error().Message();
  EXPECT_EQ(pair->Email, "user-1@example.com");
  EXPECT_FALSE(openFailed);
  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_TRUE(browser.opened[0].starts_with(server.URL() + "/authorize?state="));
  auto stored = cliconfig::LoadTokens();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->AccessToken, FakeControlServer::kAccessToken);
  EXPECT_EQ(stored->UserEmail, "user-1@example.com");
  // 1767225600 is 2026-01-01T00:00:00Z, so the expiry is carried over as whole seconds.
  EXPECT_EQ(stored->AccessExpiresAt, base::FromUnixSeconds(1767225600));
  EXPECT_FALSE(log.Contains("storing tokens failed"));
  // The exchange names the factor the desktop program signs in with.
  bool sawExchange = false;
  // Searches all requests rather than assuming a position; sawExchange keeps the test from passing
  // when no exchange was made and the loop checked nothing.
  for (const auto& r : server.Requests()) {
    if (r.path == "/cli/token/exchange") {
      sawExchange = true;
      EXPECT_NE(r.body.find("\"factor\":\"google\""), std::string::npos) << r.body;
    }
  }
  EXPECT_TRUE(sawExchange);
}

TEST(SignInFlowTest, BrowserThatCannotOpenHandsOverTheLinkAndKeepsWaiting) {
  ConfigFixture fx;
  FakeControlServer server;
  clilog::Capture log;
  std::string shownURL;
  TestBrowser laterByHand;  // the user opens the copied link themselves
  auto pair = browserSignIn(
      base::Context::Background(), server.URL(),
      [&](const std::string& url) {
        // The sign-in is blocked in this callback, so it must return before the wait can go on;
        // Open does, as its request runs on another thread. shownURL needs no lock because it is
        // read after browserSignIn has returned.
        shownURL = url;
        (void)laterByHand.Open(url);
      },
      {}, [](std::string_view) -> base::Status { return base::Fail("no opener found"); });
  ASSERT_TRUE(pair) << pair.error().Message();
  EXPECT_TRUE(shownURL.starts_with(server.URL() + "/authorize"));
  EXPECT_TRUE(log.Contains("sign-in: browser open failed: no opener found"));
}

TEST(SignInFlowTest, BrowserSignInFailuresAreLogged) {
  ConfigFixture fx;
  clilog::Capture log;
  {
    // Login init refused.
    FakeControlServer server;
    server.Override("/cli/login/init", {500, R"({"message":"down"})"});
    // An empty callback is enough here, since this opener never reports a failure.
    auto pair = browserSignIn(base::Context::Background(), server.URL(), nullptr, {},
                              [](std::string_view) { return base::Status(); });
    ASSERT_FALSE(pair);
    // The line is built up from the step, the path, the server's own message and the status:
    // "down" with 500 becomes "down (HTTP 500)".
    EXPECT_TRUE(log.Contains("sign-in failed: login init: /cli/login/init: down (HTTP 500)"));
  }
  {
    // Nobody finishes in the browser: the time limit ends the wait.
    FakeControlServer server;
    SignInTimings quick;
    // Replaces the default of five minutes. The opener claims success but visits nothing, so only
    // this limit can end the call.
    quick.browser = std::chrono::milliseconds(200);
    auto pair = browserSignIn(base::Context::Background(), server.URL(), nullptr, quick,
                              [](std::string_view) { return base::Status(); });
    ASSERT_FALSE(pair);
    EXPECT_TRUE(pair.error().Is(base::ErrDeadlineExceeded())) << pair.error().Message();
  }
  EXPECT_FALSE(cliconfig::LoadTokens()->AccessToken.size());
}

TEST(SignInFlowTest, TokensThatCannotBeStoredAreLoggedAndKeepTheRunSignedIn) {
  ConfigFixture fx;
  BreakTokenStore(fx);
  FakeControlServer server;
  clilog::Capture log;
  auto pair = pasteSignIn(base::Context::Background(), server.URL(), FakeControlServer::kPasteCode);
  ASSERT_TRUE(pair) << pair.error().Message();
  EXPECT_TRUE(log.Contains("[auth] storing tokens failed: "));
  // Nothing reached the store, yet this run still finds its tokens.
  auto stored = cliconfig::LoadTokens();
  // Either answer from the broken store will do, an error or empty tokens; what matters is that
  // the access token checked below cannot have come from it.
  EXPECT_TRUE(!stored || stored->AccessToken.empty());
  auto held = loadActiveTokens();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->AccessToken, FakeControlServer::kAccessToken);
  // No token text in any log line.
  for (const auto& m : log.Messages()) EXPECT_EQ(m.find("access-1"), std::string::npos) << m;

  // Sign-out forgets them too.
  (void)clearAllTokens();
  // The status of the sign-out was dropped because the tokens held in memory must go even when the
  // store's deletion fails.
  auto after = loadActiveTokens();
  EXPECT_TRUE(!after || after->AccessToken.empty());
}

TEST(SignInFlowTest, PastedCode) {
  ConfigFixture fx;
  FakeControlServer server;
  clilog::Capture log;
  EXPECT_EQ(trimCode("  \n PASTE-CODE-1 \t\n"), "PASTE-CODE-1");
  EXPECT_EQ(trimCode(" \r\n\t "), "");

  auto bad = pasteSignIn(base::Context::Background(), server.URL(), "WRONG");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(log.Contains("paste sign-in failed: /cli/token/exchange-paste: "));
  EXPECT_TRUE(cliconfig::LoadTokens()->AccessToken.empty());

  auto good = pasteSignIn(base::Context::Background(), server.URL(), trimCode("  PASTE-CODE-1\n"));
  ASSERT_TRUE(good) << good.error().Message();
  // Compares the whole body, so the code went out trimmed and with no other field. It looks at the
  // latest request and so must stay ahead of any further call to the server.
  EXPECT_EQ(server.Last()->body, R"({"code":"PASTE-CODE-1"})");
  EXPECT_EQ(cliconfig::LoadTokens()->AccessToken, FakeControlServer::kAccessToken);
}

TEST(SignInFlowTest, TokensFromWorkStartedBeforeASignOutAreNotStored) {
  ConfigFixture fx;
  serverapi::TokenPair pair;
  pair.AccessToken = "late";
  // An organisation switch or refresh in flight when the user signs out.
  const uint64_t before = tokenEpoch();
  // Storing works while the epoch is unchanged, which shows that the refusal below comes from the
  // sign-out and not from the pair. The epoch is compared with a value read here, never with a
  // fixed number, since other tests sign out as well.
  ASSERT_TRUE(persistTokensAt(before, pair));
  (void)clearAllTokens();
  auto st = persistTokensAt(before, pair);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "signed out or switched server meanwhile");
  EXPECT_TRUE(cliconfig::LoadTokens()->AccessToken.empty());
  EXPECT_TRUE(persistTokens(pair));  // a new sign-in stores as usual
  EXPECT_EQ(cliconfig::LoadTokens()->AccessToken, "late");
}

TEST(SignInFlowTest, ExpiriesOfZeroAreThePastNotUnset) {
  serverapi::TokenPair p;
  p.AccessToken = "a";
  auto t = tokensFromPair(p);
  // The expiries were left at zero. An unset expiry would make tokensUsable accept the token for
  // good, so zero has to arrive as a set time in the past.
  ASSERT_TRUE(t.AccessExpiresAt.has_value());
  EXPECT_EQ(base::FormatOptionalRFC3339(t.AccessExpiresAt), "1970-01-01T00:00:00Z");
  EXPECT_EQ(base::FormatOptionalRFC3339(t.RefreshExpiresAt), "1970-01-01T00:00:00Z");
}

TEST(SignInFlowTest, BrowserFromEnvironmentWithoutAShellAndOnlyForWebURLs) {
  cliconfig::testing::TempDir dir;
  cliconfig::testing::ScopedEnv env;
  const fs::path out = dir.path() / "opened";
  const fs::path script = dir.path() / "browser.sh";
  // printf '%s' writes the argument without a newline, so the file can be compared with the URL
  // exactly.
  cliconfig::testing::WriteText(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + out.string() + "'\n");
  fs::permissions(script, fs::perms(0755));
  // The second entry does not exist, so the URL can only arrive if the list is split and its first
  // entry is started.
  env.Set("BROWSER", (script.string() + ":/nonexistent/second").c_str());

  // Shell syntax in the URL reaches the program as one plain argument.
  const std::string url = "https://example.com/a?x=1&y=$(touch%20/tmp/x);z";
  ASSERT_TRUE(openBrowser(url));
  // openBrowser does not wait for the program to finish, so the file is polled for, at most 500
  // times 10 ms, or about 5 s.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string got;
  // The shell creates the file before printf fills it, so its existence is not enough; this loop
  // waits for the full text.
  for (int i = 0; i < 500 && got != url; ++i) {
    got = cliconfig::testing::ReadText(out);
    if (got != url) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, url);

  // A local file, a script and a text that a program would read as an option: none may reach the
  // browser, although $BROWSER still names a working one.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "-h"}) {
    auto st = openBrowser(refused);
    ASSERT_FALSE(st) << refused;
    EXPECT_NE(st.error().Message().find("only http and https URLs are opened"), std::string::npos);
  }
}

TEST(SignInFlowTest, CardPhases) {
  SignInCard c;
  c.err = "old";
  cardStartBrowser(c);
  EXPECT_EQ(c, (SignInCard{SignInPhase::kWaiting, "", ""}));
  cardBrowserSignInFailed(c);
  EXPECT_EQ(c, (SignInCard{SignInPhase::kStart, std::string(kSignInErrText), ""}));

  // A failure after the user moved on to pasting changes nothing on screen.
  c = {};
  cardStartBrowser(c);
  cardShowPaste(c);
  // The browser wait can end after the user has left it, so the phase decides whether its failure
  // still counts.
  cardBrowserSignInFailed(c);
  EXPECT_EQ(c, (SignInCard{SignInPhase::kPaste, "", ""}));

  c = {SignInPhase::kWaiting, "", ""};
  cardBrowserOpenFailed(c, "https://x/authorize");
  EXPECT_EQ(c, (SignInCard{SignInPhase::kPaste, "", "https://x/authorize"}));
  cardBack(c);
  EXPECT_EQ(c, (SignInCard{SignInPhase::kStart, "", ""}));

  c = {SignInPhase::kPaste, "e", "u"};
  cardReset(c);
  EXPECT_EQ(c.phase, SignInPhase::kStart);
}

}  // namespace
}  // namespace tavix::appcore
