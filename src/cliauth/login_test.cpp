#include "cliauth/login.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixtures/fake_control_server.h"
#include "serverapi/transport.h"

namespace tavix::cliauth {
namespace {

using namespace std::chrono_literals;
using testfixtures::FakeControlServer;

// The page the "browser" ended on, or the reason it got none.
struct Visit {
  int status = 0;
  std::string body;
  std::string error;
};

// Plays the browser with libcurl: follows the control server's redirect to the loopback
// callback, on a thread of its own as a real browser would, while Login waits.
class Browser {
 public:
  explicit Browser(FakeControlServer& server) : server_(server) {}
  ~Browser() = default;

  // The opener Login calls: visits `first_paths` on the loopback listener, then the URL.
  BrowserOpener Opener(std::vector<std::string> first_paths = {}, bool visit_url = true) {
    return [this, first_paths, visit_url](const std::string& url) {
      // The loopback listener is the redirect URI the program just sent to the server.
      auto init = server_.Last();
      std::string redirect = nlohmann::json::parse(init->body)["redirect_uri"];
      std::string listener = redirect.substr(0, redirect.rfind("/callback"));
      openedURL_ = url;
      thread_ = std::jthread([this, url, listener, first_paths, visit_url] {
        for (const auto& p : first_paths) early_.push_back(get(listener + p));
        if (visit_url) {
          visit_.set_value(get(url));
        } else {
          visit_.set_value(Visit{});
        }
      });
      return base::Status{};
    };
  }

  Visit Final() {
    auto f = visit_.get_future();
    if (f.wait_for(10s) != std::future_status::ready) return Visit{0, "", "no visit"};
    return f.get();
  }
  const std::vector<Visit>& Early() {
    if (thread_.joinable()) thread_.join();
    return early_;
  }
  const std::string& OpenedURL() const { return openedURL_; }

 private:
  static Visit get(const std::string& url) {
    serverapi::Transport::Options o;
    o.timeout = 5s;
    serverapi::Transport curl(o);
    auto r = curl.Do(base::Context::Background(), {"GET", url, {}, std::nullopt});
    if (!r) return Visit{0, "", r.error().Message()};
    return Visit{r->status, r->body, ""};
  }

  FakeControlServer& server_;
  std::string openedURL_;
  std::promise<Visit> visit_;
  std::vector<Visit> early_;
  std::jthread thread_;
};

class LoginTest : public ::testing::Test {
 protected:
  serverapi::Client client() { return serverapi::New(server.URL(), ""); }
  base::Context timeout(std::chrono::milliseconds d) {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), d);
    cancels_.push_back(cancel);
    return ctx;
  }
  void TearDown() override {
    for (auto& c : cancels_) c();
  }

  FakeControlServer server;
  std::vector<base::CancelFunc> cancels_;
};

TEST_F(LoginTest, RedirectWithTheRightStateSignsIn) {
  Browser browser(server);
  auto pair = Login(timeout(10s), client(), "", browser.Opener({"/", "/favicon.ico"}));
  ASSERT_TRUE(pair) << pair.error().Message();
  EXPECT_EQ(pair->AccessToken, FakeControlServer::kAccessToken);
  EXPECT_EQ(pair->RefreshToken, FakeControlServer::kRefreshToken);
  EXPECT_NE(browser.OpenedURL().find("/authorize?state="), std::string::npos);

  Visit v = browser.Final();
  EXPECT_EQ(v.status, 200) << v.error;
  EXPECT_NE(v.body.find("Signed in"), std::string::npos);
  // The root and icon requests before the redirect got the not-found page and changed nothing.
  ASSERT_EQ(browser.Early().size(), 2u);
  for (const auto& e : browser.Early()) EXPECT_EQ(e.status, 404) << e.error;

  auto exchange = server.Last();
  ASSERT_TRUE(exchange);
  EXPECT_EQ(exchange->path, "/cli/token/exchange");
  auto body = nlohmann::json::parse(exchange->body);
  EXPECT_EQ(body["factor"], "google");
  EXPECT_EQ(body["user_agent"], "tavix-desktop");
  EXPECT_EQ(body["pickup"], "pick-1");
  EXPECT_FALSE(body.contains("credential"));
  EXPECT_FALSE(exchange->HasHeader("Authorization"));
}

// A user name and password in the server URL are the user's typing, not a credential of the
// sign-in: neither the init call nor the code exchange carries an Authorization header.
TEST_F(LoginTest, UserinfoOfTheServerURLIsNotSentOnSignIn) {
  const std::string base =
      "http://alice:s3cret@" + server.URL().substr(std::string("http://").size());
  Browser browser(server);
  auto pair = Login(timeout(10s), serverapi::New(base, ""), "", browser.Opener());
  ASSERT_TRUE(pair) << pair.error().Message();
  EXPECT_EQ(browser.Final().status, 200);
  EXPECT_EQ(server.CountPath("/cli/login/init"), 1u);
  EXPECT_EQ(server.CountPath("/cli/token/exchange"), 1u);
  for (const auto& rec : server.Requests()) {
    EXPECT_FALSE(rec.HasHeader("Authorization"))
        << rec.target << ": " << rec.Header("Authorization");
  }
}

TEST_F(LoginTest, MissingStateGives400AndFails) {
  Browser browser(server);
  auto pair = Login(timeout(10s), client(), "google",
                    browser.Opener({"/callback?code=abc"}, /*visit_url=*/false));
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().Message(), "loopback callback: cliauth: missing state in callback");
  ASSERT_EQ(browser.Early().size(), 1u);
  EXPECT_EQ(browser.Early()[0].status, 400);
  EXPECT_NE(browser.Early()[0].body.find("missing the state parameter"), std::string::npos);
}

TEST_F(LoginTest, ForgedStateAbortsAndTheRealRedirectFindsThePortClosed) {
  Browser browser(server);
  auto pair = Login(timeout(10s), client(), "google",
                    browser.Opener({"/callback?code=evil&state=0123"}, /*visit_url=*/false));
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().Message(), "loopback callback: cliauth: state mismatch");
  ASSERT_EQ(browser.Early().size(), 1u);
  EXPECT_EQ(browser.Early()[0].status, 403);

  // Login has returned, so its listener is gone: the real redirect cannot be delivered.
  serverapi::Transport curl;
  auto late = curl.Do(base::Context::Background(), {"GET", browser.OpenedURL(), {}, std::nullopt});
  EXPECT_FALSE(late) << late->status;
}

TEST_F(LoginTest, ContextEndBeforeRedirect) {
  Browser browser(server);
  std::string listener;
  // The deadline must fall after the login init POST, which a loaded sanitizer build can take
  // several hundred milliseconds to finish; Login must then return at it, not keep waiting.
  constexpr auto kDeadline = 2s;
  auto start = std::chrono::steady_clock::now();
  auto pair = Login(timeout(kDeadline), client(), "google", [&](const std::string&) {
    auto init = server.Last();
    listener = nlohmann::json::parse(init->body)["redirect_uri"];
    return base::Status{};
  });
  ASSERT_FALSE(pair);
  ASSERT_FALSE(listener.empty()) << "the deadline passed before the browser step: "
                                 << pair.error().Message();
  EXPECT_TRUE(pair.error().Is(base::ErrDeadlineExceeded())) << pair.error().Message();
  EXPECT_EQ(pair.error().Message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline + 3s);
  serverapi::Transport curl;
  EXPECT_FALSE(curl.Do(base::Context::Background(),
                       {"GET", listener + "?code=c&state=s", {}, std::nullopt}));
}

TEST_F(LoginTest, ServerFailuresAreWrapped) {
  server.Override("/cli/login/init", {503, R"({"message":"maintenance"})"});
  auto init = Login(timeout(10s), client(), "google", nullptr);
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().Message(), "login init: /cli/login/init: maintenance (HTTP 503)");
  ASSERT_NE(init.error().As<serverapi::APIError>(), nullptr);
  EXPECT_EQ(init.error().As<serverapi::APIError>()->Code, 503);
}

TEST_F(LoginTest, ExchangeFailureIsWrapped) {
  server.Override("/cli/token/exchange",
                  {400, R"({"error":{"code":"invalid_grant","message":"code used"}})"});
  Browser browser(server);
  auto pair = Login(timeout(10s), client(), "google", browser.Opener());
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().Message(), "token exchange: /cli/token/exchange: code used (HTTP 400)");
  EXPECT_EQ(pair.error().As<serverapi::APIError>()->ServerCode, "invalid_grant");
  EXPECT_EQ(browser.Final().status, 200);  // the browser's part went fine
}

}  // namespace
}  // namespace tavix::cliauth
