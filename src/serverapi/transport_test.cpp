/*
 * Runs the REST client against servers on the loopback address to check what the transport
 * promises: exchanges that end on time, errors of the right type, no credentials in error texts or
 * sent to other hosts, verified TLS peers and no proxy for loopback. Most tests go through Client
 * and not Transport, so the wrapping into NetworkError or APIError is covered too. Handlers run on
 * server threads, so anything they share with the test body needs a lock and must be declared
 * before the server, whose destructor joins its thread.
 */
#include "serverapi/transport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fixtures/fake_control_server.h"
#include "fixtures/self_signed_cert.h"
#include "serverapi/client.h"

namespace tavix::serverapi {
namespace {

using namespace std::chrono_literals;
using testfixtures::FakeControlServer;

// An httplib server on 127.0.0.1 with routes set by the test, serving on its own thread.
template <class Server = httplib::Server>
class LocalServer {
 public:
  // Forwards to the server's constructor: nothing for the plain server, certificate and key for
  // the TLS one.
  template <class... Args>
  explicit LocalServer(Args&&... args) : server(std::forward<Args>(args)...) {}
  // Destroying a std::thread that is still joinable ends the program, so stopping here also covers
  // tests that return early from a failed ASSERT.
  ~LocalServer() { Stop(); }

  void Start() {
    // The system picks a free port. Binding happens before the thread starts, so `port` is known
    // as soon as Start returns and parallel runs do not collide.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    // Waits until the server is listening, for at most 500 x 10 ms = 5 s.
    for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(10ms);
  }
  void Stop() {
    // The order matters: joining first would wait for a listening loop that nobody has told to
    // end. A second call is harmless, since the thread is then no longer joinable.
    server.stop();
    if (thread.joinable()) thread.join();
  }
  std::string URL(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
  }

  Server server;
  int port = 0;
  std::thread thread;
};

// A handler that holds its request until released (or 5 s pass).
struct Gate {
  // Guards `open`, which is set by the test and read by handler threads.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void Hold() {
    std::unique_lock lock(mu);
    // The predicate covers spurious wake-ups and a Release that came before Hold. The 5 s cap lets
    // the server shut down even when a failed ASSERT skips Release.
    cv.wait_for(lock, 5s, [this] { return open; });
  }
  void Release() {
    {
      // The lock ends before the notify, so a woken handler does not run straight into a mutex
      // that is still held.
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(TransportTest, CancelAndDeadlineEndTheExchangeAtOnce) {
  // Declared before the server, so it is destroyed after it; handlers may still be using the gate
  // while the server stops.
  Gate gate;
  LocalServer<> slow;
  slow.server.Get("/me", [&](const httplib::Request&, httplib::Response& res) {
    gate.Hold();
    res.set_content("{}", "application/json");
  });
  slow.Start();
  Client c = New(slow.URL(), "t");

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancels from another thread while Me is blocked in the exchange. The jthread joins itself at
  // the end of the test and holds its own copy of `cancel`.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto me = c.Me(ctx);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(me);
  // The bound lies between the cancel at 100 ms and the gate's 5 s, so it holds only if the client
  // gave up by itself and did not wait for the answer.
  EXPECT_LT(took, 2s);
  const NetworkError* ne = me.error().As<NetworkError>();
  ASSERT_NE(ne, nullptr) << me.error().Message();
  // The cause must stay recognisable inside the NetworkError, so that a caller can tell a cancel
  // by the user from a real failure.
  EXPECT_TRUE(ne->Err.Is(base::ErrCanceled())) << ne->Err.Message();
  // rfind with position 0 looks at the start of the text only; a result of 0 means that the
  // message begins with this prefix.
  EXPECT_EQ(me.error().Message().rfind("network error: ", 0), 0u);

  // The same blocked handler, now ended by the context's deadline, which must be reported as a
  // different cause than a cancel.
  auto [short_ctx, short_cancel] = base::Context::WithTimeout(base::Context::Background(), 200ms);
  auto late = c.Me(short_ctx);
  ASSERT_FALSE(late);
  ASSERT_NE(late.error().As<NetworkError>(), nullptr);
  EXPECT_TRUE(late.error().As<NetworkError>()->Err.Is(base::ErrDeadlineExceeded()));
  short_cancel();

  // The client's own overall time-out bounds the exchange even when the context does not.
  Client bounded = c;
  Transport::Options quick;
  quick.timeout = 300ms;
  // Only the copy gets the quick transport. The client holds its transport as a pointer to const,
  // so settings are changed by putting in a new one.
  bounded.HTTPClient = std::make_shared<const Transport>(quick);
  auto timed_out = bounded.Me(base::Context::Background());
  ASSERT_FALSE(timed_out);
  ASSERT_NE(timed_out.error().As<NetworkError>(), nullptr);
  EXPECT_NE(timed_out.error().Message().find("timed out"), std::string::npos)
      << timed_out.error().Message();
  // Frees the handlers that are still held, so that stopping the server does not have to wait out
  // their 5 s.
  gate.Release();
}

TEST(TransportTest, RefusedConnectionIsANetworkError) {
  int port;
  {
    // Starting and destroying a server yields a port that was free a moment ago and now has no
    // listener, so connecting to it is refused.
    LocalServer<> gone;
    gone.Start();
    port = gone.port;
  }
  Client c = New("http://127.0.0.1:" + std::to_string(port), "");
  auto r = c.LoginInit(base::Context::Background(), "http://127.0.0.1:1/callback", "s");
  ASSERT_FALSE(r);
  // Callers add context to errors; the type must still be found beneath that outer text.
  base::Error wrapped = base::Wrap("login init", r.error());
  ASSERT_NE(wrapped.As<NetworkError>(), nullptr);
  EXPECT_EQ(wrapped.As<APIError>(), nullptr);
  EXPECT_EQ(wrapped.Message().rfind("login init: network error: POST \"http://127.0.0.1:", 0), 0u)
      << wrapped.Message();
}

// Error texts name the server by its host alone: neither the password nor the user name of the
// URL shows.
TEST(TransportTest, NetworkErrorsNameTheHostOnly) {
  int port;
  {
    LocalServer<> gone;
    gone.Start();
    port = gone.port;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // Covers an escaped "/" and "@" in the password, a second ":" and a user name without a
  // password. Each must vanish up to and including the "@".
  for (std::string userinfo : {"op:Pw@", "op:Pw%2Fx@", "op:a:Pw@", "op:Pw%40@", "op@"}) {
    Client c = New("http://" + userinfo + host + "/api", "");
    auto me = c.Me(base::Context::Background());
    ASSERT_FALSE(me);
    ASSERT_NE(me.error().As<NetworkError>(), nullptr);
    // The base path "/api" is joined with "/me", and the quoted URL is otherwise whole: host, port
    // and path stay readable.
    EXPECT_EQ(me.error().Message().rfind("network error: GET \"http://" + host + "/api/me\": ", 0),
              0u)
        << me.error().Message();
    auto init = c.LoginInit(base::Context::Background(), "http://127.0.0.1:1/callback", "s");
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error().Message().rfind(
                  "network error: POST \"http://" + host + "/api/cli/login/init\"", 0),
              0u)
        << init.error().Message();
  }
  // These bases have no host or an unclosed IPv6 bracket, so they fail as URLs. An error text that
  // quotes such input must leave out the user name and password as well.
  for (std::string base : {"http://op:Pw@/x", "http://op:Pw@[::1/x", "http://op@/x"}) {
    auto r = New(base, "").Me(base::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message().find("Pw"), std::string::npos) << r.error().Message();
    EXPECT_EQ(r.error().Message().find("op"), std::string::npos) << r.error().Message();
  }
}

TEST(TransportTest, TLSPeersAreVerified) {
  // Self-signed, so no authority in the system trust store vouches for it. Declared before the
  // server that uses it, and so destroyed after it.
  testfixtures::SelfSignedCert cert;
  LocalServer<httplib::SSLServer> tls(cert.cert, cert.key);
  tls.server.Get("/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"user_id":"tls-user"})", "application/json");
  });
  tls.Start();

  Client c = New(tls.URL("https"), "t");
  auto untrusted = c.Me(base::Context::Background());
  ASSERT_FALSE(untrusted);
  ASSERT_NE(untrusted.error().As<NetworkError>(), nullptr) << untrusted.error().Message();

  // Trusting that one certificate makes the same server acceptable: verification is what failed.
  auto dir =
      std::filesystem::temp_directory_path() / ("serverapi-tls-" + std::to_string(::getpid()));
  // The process id in the name keeps test runs at the same time apart.
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the certificate is fully
  // written before a transport reads it.
  std::ofstream(dir / "ca.pem") << cert.CertPEM();
  Transport::Options trust;
  trust.ca_file = (dir / "ca.pem").string();
  c.HTTPClient = std::make_shared<const Transport>(trust);
  auto trusted = c.Me(base::Context::Background());
  // Removed after the request, which needs the file, but before the ASSERT, which would leave the
  // directory behind if it returned early.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(trusted) << trusted.error().Message();
  EXPECT_EQ(trusted->UserID, "tls-user");
}

TEST(TransportTest, RedirectsKeepTheTokenOnlyOnTheSameHost) {
  FakeControlServer other;  // another origin (port) that would accept the token
  // Guards `seen_auth`, written on a server thread and read by the test.
  std::mutex mu;
  std::string seen_auth;
  LocalServer<> first;
  first.server.Get("/me", [&](const httplib::Request&, httplib::Response& res) {
    // The same address but another port, which already counts as another host for the token.
    res.set_redirect(other.URL() + "/me");
  });
  first.server.Get("/old/profile", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/here");
  });
  first.server.Get("/here", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen_auth = req.get_header_value("Authorization");
    res.set_content(R"({"user_id":"same-host"})", "application/json");
  });
  first.server.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  first.Start();
  Client c = New(first.URL(), FakeControlServer::kAccessToken);

  auto me = c.Me(base::Context::Background());
  ASSERT_FALSE(me);  // the other host saw no token, so it refused
  ASSERT_NE(me.error().As<APIError>(), nullptr) << me.error().Message();
  // A 401 from the second server proves that the redirect was followed; a refused redirect would
  // have given a NetworkError instead.
  EXPECT_EQ(me.error().As<APIError>()->Code, 401);
  auto rec = other.Last();
  ASSERT_TRUE(rec);
  EXPECT_FALSE(rec->HasHeader("Authorization"));

  // A relative location stays on the same origin, so here the token must arrive.
  ASSERT_TRUE(c.Do(base::Context::Background(), "GET", "/old/profile", std::nullopt, nullptr));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen_auth, std::string("Bearer ") + FakeControlServer::kAccessToken);
  }

  auto file = c.Do(base::Context::Background(), "GET", "/file", std::nullopt, nullptr);
  ASSERT_FALSE(file);
  // The file scheme is turned down by the transport itself, so there is no status and the error is
  // a NetworkError.
  EXPECT_NE(file.error().As<NetworkError>(), nullptr) << file.error().Message();
}

// A redirect whose location holds a user name and password never makes them a credential: the
// other host sees no Authorization (it refuses the request).
TEST(TransportTest, RedirectsNeverSendTheLocationsUserinfo) {
  FakeControlServer other;
  const std::string otherHost = other.URL().substr(std::string("http://").size());
  LocalServer<> first;
  first.server.Get("/me", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://bob:pw@" + otherHost + "/me");
  });
  first.Start();
  // Without a token the client sets no Authorization of its own, which leaves room for one made
  // from the location; with a token, neither of the two may arrive.
  for (const char* token : {"", FakeControlServer::kAccessToken}) {
    auto me = New(first.URL(), token).Me(base::Context::Background());
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().Message().find("bob"), std::string::npos) << me.error().Message();
  }
  // One forwarded request for each token. The count also makes sure that the loop below has
  // something to check.
  ASSERT_EQ(other.Count(), 2u);
  for (const auto& rec : other.Requests()) {
    EXPECT_FALSE(rec.HasHeader("Authorization")) << rec.Header("Authorization");
  }
}

TEST(TransportTest, LoopbackNeverGoesThroughAProxy) {
  FakeControlServer server;
  // A proxy that refuses every connection: a request sent through it would fail.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  auto me = New(server.URL(), FakeControlServer::kAccessToken).Me(base::Context::Background());
  ::unsetenv("http_proxy");
  // The variable is already unset at this point, so a failure here cannot carry the proxy over
  // into later tests.
  ASSERT_TRUE(me) << me.error().Message();
  EXPECT_EQ(me->UserID, "user-1");
}

TEST(TransportTest, DefaultTimeoutIs30s) {
  // Reads the settings of a default transport instead of waiting for a time-out.
  EXPECT_EQ(Transport().options().timeout, 30s);
  EXPECT_EQ(Transport().options().max_error_body, kMaxErrorBody);
}

}  // namespace
}  // namespace tavix::serverapi
