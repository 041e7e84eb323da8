/*
 * Runs ServerProbe, tryRefresh and ReauthGate, the first two against a fake control server or a
 * closed port, and checks the order of reports, the requests the server counted and the lines
 * logged. A probe calls its hooks off the test's thread, so the Recorder collects them under a
 * lock and a test blocks in WaitFor before it asserts. The hooks refer to the Recorder and to
 * locals of the test, so those are declared before the probe and outlive it. Where back-off
 * matters, the sleep hook is replaced, so no test sits through the real series of waits.
 */
#include "appcore/probe.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "appcore/account_support_test.h"
#include "appcore/log_file.h"
#include "appcore/log_line.h"
#include "appcore/log_sink.h"
#include "base/net.h"
#include "base/task_group.h"
#include "cliconfig/support_test.h"
#include "clilog/clilog.h"
#include "fixtures/fake_control_server.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "serverapi/errors.h"

namespace tavix::appcore {
namespace {

using cliconfig::testing::ConfigFixture;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testfixtures::FakeControlServer;
using testing::StoreTokens;

// What the probe reported, in order, with a bounded wait for the end.
class Recorder {
 public:
  struct Event {
    // The number Start returned for the reporting probe; it tells results of a replaced probe from
    // those of the current one.
    uint64_t gen;
    std::string what;  // "connecting", "connected", "disconnected", "reauth"
  };

  // The hooks hold `this`, so the Recorder must outlive the probe that calls them. A test that
  // needs its own sleep sets it on the returned copy.
  ServerProbe::Hooks hooks() {
    ServerProbe::Hooks h;
    h.onState = [this](uint64_t gen, ConnStatus s, std::chrono::nanoseconds rtt,
                       base::Clock::time_point) {
      // Indexed by the enum's value: the order here must follow ConnStatus, or events get the
      // wrong name or the read goes past the array.
      const char* names[] = {"connecting", "connected", "disconnected"};
      add({gen, names[static_cast<int>(s)]}, rtt);
    };
    h.onReauth = [this](uint64_t gen) { add({gen, "reauth"}, {}); };
    return h;
  }

  // Counts from the start of the recording, not from the call, so an event that came earlier
  // satisfies the wait at once. A test that starts several probes on one Recorder therefore asks
  // for running totals. False after 20 seconds without enough events.
  bool WaitFor(const std::string& what, size_t count = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, seconds(20), [&] { return countLocked(what) >= count; });
  }
  std::vector<std::string> Whats() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.what);
    return out;
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::chrono::nanoseconds LastRTT() {
    std::lock_guard lock(mu_);
    return rtt_;
  }

 private:
  void add(Event e, std::chrono::nanoseconds rtt) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
    // A report without a round trip, such as "reauth" with its zero, leaves the last measured
    // value in place.
    if (rtt.count() > 0) rtt_ = rtt;
    cv_.notify_all();
  }
  // The caller holds mu_. Locking here as well would deadlock, since WaitFor's predicate runs with
  // the mutex already taken.
  size_t countLocked(const std::string& what) {
    size_t n = 0;
    for (const auto& e : events_) n += e.what == what ? 1 : 0;
    return n;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::chrono::nanoseconds rtt_{0};
};

// A loopback port with nothing listening.
std::string ClosedPortURL() {
  // Port 0 lets the system pick a free port. Its number has to be read before the listener is
  // closed.
  auto l = base::net::TCPListener::Listen("127.0.0.1:0");
  EXPECT_TRUE(l);
  const int port = (*l)->LocalAddr().Port();
  l->reset();
  return "http://127.0.0.1:" + std::to_string(port);
}

// The back-off series checked further down (1, 2, 4, 8, 16, then 30 seconds) follows from these
// defaults, so changing them means changing that test too.
TEST(ProbeTest, Defaults) {
  const ProbeTimings t;
  EXPECT_EQ(t.attempt, seconds(8));
  EXPECT_EQ(t.refresh, seconds(8));
  EXPECT_EQ(t.backoffStart, seconds(1));
  EXPECT_EQ(t.backoffMax, seconds(30));
}

TEST(ProbeTest, Classification) {
  EXPECT_EQ(classifyProbe({}), ProbeOutcome::kOK);
  // Wrapped in a context as a caller would return it: classification has to find the API error
  // beneath the added text.
  auto api = [](int code) {
    serverapi::APIError e;
    e.Code = code;
    return base::Status(base::Fail(base::Wrap("me", serverapi::MakeAPIError(e))));
  };
  EXPECT_EQ(classifyProbe(api(401)), ProbeOutcome::kReauth);
  // A 403 is not a reason to sign in again; it counts as unreachable, like a server error or a
  // refused connection.
  EXPECT_EQ(classifyProbe(api(403)), ProbeOutcome::kUnreachable);
  EXPECT_EQ(classifyProbe(api(500)), ProbeOutcome::kUnreachable);
  EXPECT_EQ(classifyProbe(base::Fail(serverapi::MakeNetworkError(base::Error("refused")))),
            ProbeOutcome::kUnreachable);
}

TEST(ProbeTest, ConnectedWithTheRoundTrip) {
  ConfigFixture fx;
  FakeControlServer server;
  StoreTokens(FakeControlServer::kAccessToken);
  Recorder rec;
  ServerProbe probe(rec.hooks());
  const uint64_t gen = probe.Start(server.URL());
  ASSERT_TRUE(rec.WaitFor("connected"));
  EXPECT_EQ(rec.Whats(), (std::vector<std::string>{"connecting", "connected"}));
  EXPECT_GT(rec.LastRTT().count(), 0);
  EXPECT_TRUE(probe.IsCurrent(gen));
}

// The stale token is rejected, one refresh stores a new one and the probe tries again. That second
// try is why "connecting" appears twice with no "disconnected" between.
TEST(ProbeTest, RejectedTokenIsRefreshedOnceThenProbedAgain) {
  ConfigFixture fx;
  FakeControlServer server;
  clilog::Capture log;
  StoreTokens("stale-token");
  Recorder rec;
  ServerProbe probe(rec.hooks());
  probe.Start(server.URL());
  ASSERT_TRUE(rec.WaitFor("connected"));
  EXPECT_EQ(rec.Whats(), (std::vector<std::string>{"connecting", "connecting", "connected"}));
  EXPECT_EQ(server.CountPath("/cli/token/refresh"), 1u);
  EXPECT_EQ(cliconfig::LoadTokens()->AccessToken, FakeControlServer::kAccessToken);
  EXPECT_TRUE(log.Contains("[auth] refreshed expired access token for 127.0.0.1"));
}

TEST(ProbeTest, StillRejectedAfterTheRefreshAsksForSignInWithoutASecondRefresh) {
  ConfigFixture fx;
  FakeControlServer server;
  // The override rejects /me whatever the token, so the refresh works but cannot help. Two
  // requests to /me around one refresh show that the probe stops there instead of looping.
  server.Override("/me", {401, R"({"error":{"code":"token_expired","message":"expired"}})"});
  StoreTokens(FakeControlServer::kAccessToken);
  Recorder rec;
  ServerProbe probe(rec.hooks());
  const uint64_t gen = probe.Start(server.URL());
  ASSERT_TRUE(rec.WaitFor("reauth"));
  EXPECT_EQ(server.CountPath("/cli/token/refresh"), 1u);
  EXPECT_EQ(server.CountPath("/me"), 2u);
  EXPECT_EQ(rec.Events().back().gen, gen);
}

// A server's error message is text from outside: its line breaks and terminal controls reach the
// console and the log file escaped on the failure's own line, so it cannot forge a line of ours
// (here, a refresh that never happened) nor drive a terminal showing the file.
TEST(ProbeTest, ServerErrorMessageIsLoggedOnOneEscapedLine) {
  FakeControlServer server;
  const std::string forged = "2026/12/18 05:00:00.000000 [auth] refreshed expired access token";
  server.Override("/cli/token/refresh",
                  {401, nlohmann::json{{"error",
                                        {{"code", "refresh_invalid"},
                                         {"message", "no\r\n" + forged + "\n\x1b[1A\x1b[2K"}}}}
                            .dump()});

  // The desktop program's plumbing: each line a chunk in the sink, its drain feeding the log file
  // and the console's parser.
  tavix::testing::TempDir dir;
  auto file = logFile::Open(dir.path() / "tavix-gui.log", "");
  ASSERT_TRUE(file.has_value());
  logSink sink;
  std::mutex mu;
  std::vector<logLine> console;
  {
    // Locals go in reverse order: at the end of this scope the previous log sink is put back
    // before the drain group is destroyed, and both happen before the file and the console are
    // read below.
    base::TaskGroup drain;
    drain.Go([&](const base::Context& ctx) {
      drainLogSink(ctx, sink, [&](std::string_view line) {
        (*file)->WriteLine(line);
        // The drain task appends to `console` while the test's thread polls it, so both sides take
        // the lock.
        std::lock_guard lock(mu);
        console.push_back(parseLogLine(line));
      });
    });
    clilog::Capture restore;  // puts the previous sink back at the end
    clilog::SetSink([&](std::string_view line) { sink.Write(std::string(line) + "\n"); });
    cliconfig::Tokens tokens;
    tokens.AccessToken = "stale-token";
    tokens.RefreshToken = FakeControlServer::kRefreshToken;
    EXPECT_FALSE(tryRefresh(base::Context::Background(), server.URL(), tokens, seconds(10), 0));
    // An end marker. Lines pass through the sink in order, and the drain hands each to the file
    // before the console, so once "end" is the console's last entry the failure line has been
    // through both.
    clilog::Print("[test] end");
    EXPECT_TRUE(tavix::testing::WaitUntil([&] {
      std::lock_guard lock(mu);
      return !console.empty() && console.back().msg == "end";
    }));
  }

  // Raw literals: the \r, \n and \x1b here are backslash sequences as the log must show them, not
  // control characters.
  const std::string want =
      R"([auth] token refresh failed for 127.0.0.1: /cli/token/refresh: no\r\n)" + forged +
      R"(\n\x1b[1A\x1b[2K (HTTP 401))";
  std::ifstream in(dir.path() / "tavix-gui.log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The failure and the end marker. A line break left unescaped in the message would raise the
  // count.
  ASSERT_EQ(lines.size(), 2u);
  // Skips the time stamp, in the form `forged` imitates: 10 characters of date, a space, 15 of
  // time and a space make 27.
  EXPECT_EQ(lines[0].substr(27), want);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
  EXPECT_EQ(lines[0].find('\r'), std::string::npos);
  std::lock_guard lock(mu);
  ASSERT_EQ(console.size(), 2u);
  EXPECT_EQ(console[0].src, "auth");
  EXPECT_TRUE(console[0].msg.starts_with("token refresh failed for 127.0.0.1: ")) << console[0].msg;
}

// One probe and one Recorder serve three starts, so both the "reauth" counts and the server's
// request counts are running totals.
TEST(ProbeTest, RefreshThatCannotHappenAsksForSignIn) {
  ConfigFixture fx;
  FakeControlServer server;
  clilog::Capture log;
  Recorder rec;
  ServerProbe probe(rec.hooks());

  // No refresh token: nothing tried, nothing logged.
  StoreTokens("stale-token", "");
  probe.Start(server.URL());
  ASSERT_TRUE(rec.WaitFor("reauth", 1));
  EXPECT_EQ(server.CountPath("/cli/token/refresh"), 0u);

  // Refused by the server.
  StoreTokens("stale-token", "wrong-refresh");
  probe.Start(server.URL());
  ASSERT_TRUE(rec.WaitFor("reauth", 2));
  EXPECT_TRUE(
      log.Contains("[auth] token refresh failed for 127.0.0.1: /cli/token/refresh: "
                   "refresh token rejected (HTTP 401)"));

  // An expired refresh token is not sent.
  cliconfig::Tokens t;
  t.AccessToken = "stale-token";
  t.RefreshToken = "refresh-1";
  t.RefreshExpiresAt = std::chrono::system_clock::now() - seconds(1);
  ASSERT_TRUE(cliconfig::SaveTokens(t));
  probe.Start(server.URL());
  ASSERT_TRUE(rec.WaitFor("reauth", 3));
  // Still 1, from the refused attempt before: the third start sent no refresh request.
  EXPECT_EQ(server.CountPath("/cli/token/refresh"), 1u);
}

TEST(ProbeTest, UnreachableServerBacksOffUpToThirtySeconds) {
  ConfigFixture fx;
  StoreTokens(FakeControlServer::kAccessToken);
  Recorder rec;
  std::mutex mu;
  std::vector<base::Duration> waits;
  auto hooks = rec.hooks();
  // Records the wait asked for and returns at once. The steps double from 1 to 16 seconds, and the
  // next would be 32 but is held at 30.
  hooks.sleep = [&](const base::Context&, base::Duration d) {
    std::lock_guard lock(mu);
    waits.push_back(d);
    return waits.size() < 8;  // the eighth wait ends the probe as a cancellation would
  };
  ServerProbe probe(hooks);
  probe.Start(ClosedPortURL());
  ASSERT_TRUE(rec.WaitFor("disconnected", 8));
  // The report and the wait after it are separate hook calls, so the eighth "disconnected" can be
  // seen before the eighth wait is recorded. This polls for up to 10 seconds and asserts nothing
  // itself; a shortfall shows in the comparison below.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mu);
      if (waits.size() >= 8) break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  probe.Stop();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(waits,
              (std::vector<base::Duration>{seconds(1), seconds(2), seconds(4), seconds(8),
                                           seconds(16), seconds(30), seconds(30), seconds(30)}));
  }
  const auto whats = rec.Whats();
  ASSERT_GE(whats.size(), 2u);
  EXPECT_EQ(whats[0], "connecting");
  EXPECT_EQ(whats[1], "disconnected");
}

// A probe started after another call got no answer begins in the retry loop: disconnected, and
// its first try only after the first back-off.
TEST(ProbeTest, AfterNoAnswerTheFirstTryWaitsTheFirstBackOff) {
  ConfigFixture fx;
  FakeControlServer server;
  StoreTokens(FakeControlServer::kAccessToken);
  Recorder rec;
  std::mutex mu;
  std::vector<std::pair<base::Duration, size_t>> waits;  // each wait, with the reports before it
  auto hooks = rec.hooks();
  hooks.sleep = [&](const base::Context&, base::Duration d) {
    // Read before taking `mu`, because Whats() takes the Recorder's own lock and the two are
    // better not nested.
    const size_t reported = rec.Whats().size();
    std::lock_guard lock(mu);
    waits.emplace_back(d, reported);
    return true;
  };
  ServerProbe probe(hooks);
  probe.Start(server.URL(), ProbeStart::kAfterNoAnswer);
  ASSERT_TRUE(rec.WaitFor("connected"));
  EXPECT_EQ(rec.Whats(), (std::vector<std::string>{"disconnected", "connecting", "connected"}));
  std::lock_guard lock(mu);
  // A single wait of one second with one report before it: "disconnected" came first, then the
  // wait, and only then "connecting".
  EXPECT_EQ(waits, (std::vector<std::pair<base::Duration, size_t>>{{seconds(1), 1u}}));
  EXPECT_EQ(server.CountPath("/me"), 1u);
}

TEST(ProbeTest, ASecondProbeCancelsTheFirstAndOnlyItsResultsAreCurrent) {
  ConfigFixture fx;
  FakeControlServer server;
  StoreTokens(FakeControlServer::kAccessToken);
  Recorder rec;
  std::atomic<int> cancelledWaits{0};
  auto hooks = rec.hooks();
  // The first probe fails on the closed port and then sits in this sleep, so the second Start has
  // to cancel it there. False tells the probe that its wait was cut short.
  hooks.sleep = [&](const base::Context& ctx, base::Duration) {
    const bool live = ctx.SleepFor(seconds(60));  // long enough that only cancelling ends it
    if (!live) ++cancelledWaits;
    return live;
  };
  ServerProbe probe(hooks);
  const uint64_t first = probe.Start(ClosedPortURL());
  ASSERT_TRUE(rec.WaitFor("disconnected"));
  const uint64_t second = probe.Start(server.URL());
  ASSERT_TRUE(rec.WaitFor("connected"));
  EXPECT_FALSE(probe.IsCurrent(first));
  EXPECT_TRUE(probe.IsCurrent(second));
  // The first probe raises the counter on its own thread, perhaps after the second has already
  // connected, so this allows up to 5 seconds for it.
  for (int i = 0; i < 500 && cancelledWaits == 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(cancelledWaits, 1);
  // Reports of the first probe stay in the list; what matters is that "connected" carries the
  // second number.
  for (const auto& e : rec.Events()) {
    if (e.what == "connected") {
      EXPECT_EQ(e.gen, second);
    }
  }
}

TEST(ProbeTest, NoStoredTokenEndsSilently) {
  ConfigFixture fx;
  FakeControlServer server;
  Recorder rec;
  {
    ServerProbe probe(rec.hooks());
    probe.Start(server.URL());
  }  // joined here
  EXPECT_TRUE(rec.Events().empty());
  EXPECT_EQ(server.Count(), 0u);
}

// Request is told whether a relay run is live. Without one it returns true, so sign-in can be
// asked for at once. During a run it returns false and holds the request; RunEnded then returns
// true one time and false after that. Clear drops a held request.
TEST(ProbeTest, ReauthWaitsForTheRelayRunToEnd) {
  clilog::Capture log;
  ReauthGate gate;
  EXPECT_TRUE(gate.Request(false));
  EXPECT_FALSE(gate.RunEnded());

  EXPECT_FALSE(gate.Request(true));
  EXPECT_FALSE(gate.Request(true));  // held once, logged once
  EXPECT_EQ(log.Count("re-authentication required"), 1u);
  EXPECT_TRUE(gate.Pending());
  EXPECT_TRUE(gate.RunEnded());
  EXPECT_FALSE(gate.RunEnded());

  EXPECT_FALSE(gate.Request(true));
  gate.Clear();  // e.g. the user signed out meanwhile
  EXPECT_FALSE(gate.RunEnded());
}

}  // namespace
}  // namespace tavix::appcore
