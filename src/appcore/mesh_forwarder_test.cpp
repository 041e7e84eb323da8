/*
 * Drives MeshForwarder through its hooks and judges it mainly by the lines it logs. Harness
 * supplies the window's side (guards, cloud flag, GUI queue), MeshLog collects the log, and most
 * tests replace fetch, or fetch and run, to script how each attempt goes. The loop works on its
 * own tasks, so tests wait for a log line to appear before they go on. Results posted to the GUI
 * thread are checked after pumping the queue.
 */
#include "appcore/mesh_forwarder.h"

#include <gtest/gtest.h>

#include <regex>

#include "appcore/session_support_test.h"
#include "cliconfig/support_test.h"
#include "clilog/clilog.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;
using testing::UIQueue;

// The process log's "[mesh]" lines, kept while the test runs.
class MeshLog {
 public:
  MeshLog() {
    // The forwarder logs from its loop and watchdog threads while the test reads, hence the lock
    // around lines_.
    clilog::SetSink([this](std::string_view line) {
      if (line.find("[mesh]") == std::string_view::npos) return;
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  // The sink captures `this`, so it has to be taken out before the object goes.
  ~MeshLog() { clilog::ResetSink(); }
  // Returns a copy, so callers can walk the lines while new ones still arrive.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Counts lines that contain the part, not its occurrences within a line.
  size_t Count(const std::string& part) {
    size_t n = 0;
    for (const auto& l : Lines()) n += l.find(part) != std::string::npos;
    return n;
  }
  // Polls every 5 ms and returns false at the deadline. Reaching more than n also succeeds, since
  // the loop may log on between two polls.
  bool WaitCount(const std::string& part, size_t n, std::chrono::milliseconds t = 10s) {
    const auto end = std::chrono::steady_clock::now() + t;
    while (Count(part) < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Has to be declared before the forwarder in a test: the forwarder keeps a reference to cloudUp,
// and the hooks capture this object.
struct Harness {
  UIQueue ui;
  std::atomic<bool> cloudUp{false};
  std::atomic<bool> live{false};
  std::optional<meshForwardTarget> target = meshForwardTarget{"dep-1", "http://127.0.0.1:1"};
  std::atomic<bool> token{true};
  std::atomic<int> fetches{0};
  std::vector<std::string> unreachable;  // GUI thread: the servers that gave no answer

  MeshForwarderHooks hooks() {
    MeshForwarderHooks h;
    h.post = [this](std::function<void()> fn) { ui.Post(std::move(fn)); };
    h.roleLive = [this] { return live.load(); };
    h.target = [this] { return target; };
    h.hasAccessToken = [this] { return token.load(); };
    h.serverCallEnded = [this](const ServerCall& call) {
      // Other outcomes are ignored, so an empty list means that no request was reported as
      // unanswered.
      if (call.reach == Reach::kNoAnswer) unreachable.push_back(call.server);
    };
    return h;
  }
};

// A thousandth of the default back-off, stale limit and tick (1 s, 30 s, 90 s, 5 s), which keeps
// their ratios; the fetch timeout and proxy timings stay at their defaults.
MeshForwardTimings fast() {
  MeshForwardTimings t;
  t.baseBackoff = 1ms;
  t.maxBackoff = 30ms;
  t.staleAfter = 90ms;
  t.watchdogTick = 5ms;
  return t;
}

TEST(MeshForwarder, GuardsRefuseSilently) {
  MeshLog log;
  struct Case {
    const char* name;
    std::function<void(Harness&)> set;
  };
  const Case cases[] = {
      {"relay connecting or relaying", [](Harness& h) { h.live = true; }},
      {"no deployment selected", [](Harness& h) { h.target.reset(); }},
      {"no access token", [](Harness& h) { h.token = false; }},
  };
  for (const auto& c : cases) {
    Harness h;
    c.set(h);
    auto hooks = h.hooks();
    // Would count and fail at once if a guard let the loop start, so a miss shows up both in
    // fetches and in the log.
    hooks.fetch = [&](auto&, auto&) -> base::Result<meshForwardConn> {
      ++h.fetches;
      return base::Fail("unreachable");
    };
    MeshForwarder f(h.cloudUp, nullptr, nullptr, hooks, fast());
    f.RequestStart();
    // Start runs from the posted call, so without pumping the checks below would hold even with
    // broken guards.
    h.ui.PumpFor(20ms);
    EXPECT_FALSE(f.Forwarding()) << c.name;
    EXPECT_EQ(h.fetches, 0) << c.name;
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST(MeshForwarder, FailedFetchesBackOffDoublingToTheCapAndStopEndsTheLoop) {
  MeshLog log;
  Harness h;
  auto hooks = h.hooks();
  hooks.fetch = [&](auto&, auto&) -> base::Result<meshForwardConn> {
    ++h.fetches;
    return base::Fail("HTTP 503");
  };
  MeshForwarder f(h.cloudUp, nullptr, nullptr, hooks, fast());
  f.Start();
  f.Start();  // a second start while running is refused
  // The seventh failure comes after waits of 1+2+4+8+16+30 = 61 ms, and its own line announces the
  // second 30 ms.
  ASSERT_TRUE(log.WaitCount("connection-info failed", 7));
  f.Stop();
  EXPECT_FALSE(f.Forwarding());
  // Gives posted server reports the chance to run, so that the empty list below means something.
  h.ui.PumpFor(20ms);
  EXPECT_TRUE(h.unreachable.empty());  // the server answered, if only with an error
  const auto lines = log.Lines();
  // Doubling 16 gives 32, which the cap cuts to 30.
  const char* waits[] = {"1ms", "2ms", "4ms", "8ms", "16ms", "30ms", "30ms"};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_NE(lines[i].find(std::string("[mesh] cloud connection-info failed (retry in ") +
                            waits[i] + "): HTTP 503"),
              std::string::npos)
        << lines[i];
  }
}

// A control server that gives no answer at all is named to the window, once per failed request,
// so that the server bar stops calling it connected.
TEST(MeshForwarder, AServerThatGivesNoAnswerIsNamedToTheWindow) {
  cliconfig::testing::ConfigFixture fx;
  MeshLog log;
  Harness h;
  {
    // The server exists only inside this block; its URL outlives it, and nothing answers there any
    // more.
    testfixtures::FakeControlServer gone;
    h.target->server = gone.URL();
  }
  // hooks.fetch stays empty here, so the forwarder makes its real connection-details request.
  MeshForwarder f(h.cloudUp, nullptr, nullptr, h.hooks(), fast());
  f.Start();
  ASSERT_TRUE(log.WaitCount("connection-info failed", 2));
  f.Stop();
  // The loop posts its report before it logs the failure, so two logged failures mean two reports
  // already queued.
  ASSERT_TRUE(h.ui.PumpUntil([&] { return h.unreachable.size() >= 2; }));
  EXPECT_EQ(h.unreachable[0], h.target->server);
}

TEST(MeshForwarder, WatchdogCancelsASilentSessionAndConnectedSessionsRestartAtOnce) {
  MeshLog log;
  Harness h;
  std::atomic<int> runs{0};
  auto hooks = h.hooks();
  hooks.fetch = [&](auto&, auto&) -> base::Result<meshForwardConn> {
    return meshForwardConn{"127.0.0.1:9", 1, "secret-key-bytes"};
  };
  // The first session never connects; the second connects once and goes silent.
  hooks.run = [&](const base::Context& ctx, auto&, const std::function<void(bool)>& connected) {
    // Only the second run reports a connection, and just once, so the watchdog has to end all
    // three.
    if (++runs == 2) connected(true);
    // Ends early when the attempt is cancelled; returning a success status leads to the "link
    // lost" message instead of "forwarder exited".
    ctx.SleepFor(1h);
    return base::Status{};
  };
  MeshForwarder f(h.cloudUp, nullptr, nullptr, hooks, fast());
  f.Start();
  ASSERT_TRUE(log.WaitCount("forwarder link lost", 3));
  f.Stop();
  auto lines = log.Lines();
  std::vector<std::string> lost;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("secret-key-bytes"), std::string::npos);
    // Each lost session adds "dead" and then its restart text, so the odd indexes 1, 3 and 5 hold
    // the waits of the first three sessions.
    if (l.find("cloud link dead > 90ms") != std::string::npos) lost.push_back("dead");
    if (l.find("link lost") != std::string::npos) lost.push_back(l.substr(l.find("restart in")));
  }
  // Never connected: restart after the current back-off (1 ms), which then doubles; after a
  // connected session the back-off is back to 1 ms.
  ASSERT_GE(lost.size(), 6u);
  EXPECT_EQ(lost[1], "restart in 1ms · dep dep-1");
  // The first session left the back-off at 2 ms; having connected, the second sets it back to 1 ms
  // and does not grow it, so the third also waits 1 ms.
  EXPECT_EQ(lost[3], "restart in 1ms · dep dep-1");
  EXPECT_EQ(lost[5], "restart in 1ms · dep dep-1");
}

TEST(MeshForwarder, StopThenStartKeepsTheNewRunsHandle) {
  MeshLog log;
  Harness h;
  auto hooks = h.hooks();
  hooks.fetch = [&](auto&, auto&) -> base::Result<meshForwardConn> {
    return meshForwardConn{"127.0.0.1:9", 1, "k"};
  };
  hooks.run = [&](const base::Context& ctx, auto&, const std::function<void(bool)>& connected) {
    connected(true);
    ctx.SleepFor(1h);
    return base::Status{};
  };
  MeshForwarder f(h.cloudUp, nullptr, nullptr, hooks, fast());
  f.Start();
  ASSERT_TRUE(log.WaitCount("forwarding sensor observations to cloud · dep dep-1", 1));
  f.Stop();
  // Follows Stop at once, so the old loop may still be winding down when the new run's handle is
  // stored.
  f.Start();
  ASSERT_TRUE(log.WaitCount("sensor forwarding stopped · dep dep-1", 1));
  std::this_thread::sleep_for(50ms);  // the old loop has returned by now
  // Would be false if the old loop, on its way out, had cleared the handle of the new run.
  EXPECT_TRUE(f.Forwarding());
  // One line only: the first loop ended and the second is still running.
  EXPECT_EQ(log.Count("sensor forwarding stopped"), 1u);
  f.Stop();
  // Raised by hand, because the replaced run does not touch the flag.
  h.cloudUp = true;
  f.Stop();  // without a run: only clears the flag
  EXPECT_FALSE(h.cloudUp);
}

}  // namespace
}  // namespace tavix::appcore
