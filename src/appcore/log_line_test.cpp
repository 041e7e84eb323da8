/*
 * Checks parsing, source inference, filtering and wrap width against literal values, then the
 * console's line buffer. The buffer's delayed rebuild is tested in two ways: with a scheduler that
 * merely stores callbacks, so the test decides when a timer fires and can expect exact counts, and
 * with the buffer's own timer under four writer threads, where only bounds on the number of
 * rebuilds can be checked.
 */
#include "appcore/log_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "appcore/console_model.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which searches the namespace of logLine but
// not an unnamed namespace inside it. That is why the unnamed namespace is closed before this
// function and reopened after it.
void PrintTo(const logLine& l, std::ostream* os) {
  *os << "{" << l.ts << "|" << l.lvl << "|" << l.src << "|" << l.msg << "}";
}

namespace {

// Expected values are in the order time, level, source, message. Several rows hold words of more
// than one group, so they also pin the order of the tests: "dial udp ... refused" is an error from
// "net".
TEST(ParseLogLine, Table) {
  struct Case {
    std::string line;
    logLine want;
  };
  const Case cases[] = {
      {"2026/12/17 08:05:29.123456 [mesh] node 3f2a01 heard",
       {"08:05:29.123", "info", "mesh", "node 3f2a01 heard"}},
      {"2026/12/17 08:05:29.123456   Reconnecting to relay in 1s...\r\r",
       {"08:05:29.123", "warn", "relay", "Reconnecting to relay in 1s..."}},
      {"2026/12/17 08:05:29 dial udp 10.0.0.1:7000: connection refused",
       {"08:05:29", "error", "net", "dial udp 10.0.0.1:7000: connection refused"}},
      // 20 bytes or fewer: no stamp is looked for, the whole line is parsed.
      {"2026/12/17 [x] fine", {"", "info", "app", "2026/12/17 [x] fine"}},
      {"[x] 2026/12/17 fine", {"", "info", "x", "2026/12/17 fine"}},
      // Slashes in the wrong places: the whole line is the message.
      {"ERROR: 2026-12-17 08:05:29 bad things",
       {"", "error", "app", "ERROR: 2026-12-17 08:05:29 bad things"}},
      // No "]": the source is inferred.
      {"[RTSP tunnel up", {"", "info", "rtsp", "[RTSP tunnel up"}},
      // An empty tag is removed and the source inferred.
      {"[] plain session words", {"", "info", "relay", "plain session words"}},
      {"[RTP] Failed to forward, will retry",
       {"", "error", "RTP", "Failed to forward, will retry"}},
      {"Registered with server", {"", "info", "relay", "Registered with server"}},
      {"", {"", "info", "app", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLogLine(c.line), c.want) << c.line;
}

// Rows such as "rtsp over mavlink" and "connected to relay" match two groups and fail if the
// groups are reordered.
TEST(InferSrc, FirstMatchWins) {
  struct Case {
    std::string_view low, want;
  };
  const Case cases[] = {
      {"rtsp over mavlink", "rtsp"},
      {"mavlink heartbeat", "mav"},
      {"manual_control x", "mav"},
      {"keepalive sent", "net"},
      {"rtt 38ms", "net"},
      {"connected to relay", "net"},
      {"deployment dep-1 selected", "deploy"},
      {"opening browser", "auth"},
      {"no stored credential", "auth"},
      {"waiting for peer", "relay"},
      {"bridging", "relay"},
      {"hello", "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(inferSrc(c.low), c.want) << c.low;
}

TEST(ConsoleLineVisible, FilterAndSearch) {
  const logLine warn{"", "warn", "relay", "Reconnecting in 1s"};
  EXPECT_TRUE(consoleLineVisible(warn, LogFilter::kAll, ""));
  // A search of nothing but blanks is trimmed to empty and hides no line.
  EXPECT_TRUE(consoleLineVisible(warn, LogFilter::kWarn, "   "));
  EXPECT_FALSE(consoleLineVisible(warn, LogFilter::kError, ""));
  EXPECT_TRUE(consoleLineVisible(warn, LogFilter::kAll, "RECONNECT"));
  EXPECT_TRUE(consoleLineVisible(warn, LogFilter::kAll, " relay "));  // the source counts
  // Matches across the join: "relay" is the source and "reconnecting" starts the message.
  EXPECT_TRUE(consoleLineVisible(warn, LogFilter::kAll, "relay reconnecting"));
  EXPECT_FALSE(consoleLineVisible(warn, LogFilter::kAll, "mesh"));
}

// The results do not simply rise with the input: 70 gives the same 60 as no width at all, while
// 200 and 300 share 20.
TEST(ConsoleWrapWidth, Table) {
  EXPECT_EQ(consoleWrapWidth(std::nullopt), 60);
  EXPECT_EQ(consoleWrapWidth(70), 60);
  EXPECT_EQ(consoleWrapWidth(200), 20);
  EXPECT_EQ(consoleWrapWidth(300), 20);
  EXPECT_EQ(consoleWrapWidth(900), 94);
}

// A scheduler the test fires by hand, so coalescing is checked without timing.
struct ManualTimer {
  // Entries stay here after being fired, so the size counts every timer armed so far.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> armed;
  // The returned function holds a pointer to this object, which therefore has to outlive the log
  // using it; the test declares the timer before the log for that reason.
  OneShotScheduler scheduler() {
    return [this](std::chrono::milliseconds d, std::function<void()> f) {
      armed.emplace_back(d, std::move(f));
    };
  }
};

TEST(ConsoleLog, KeepsNewest300AndCoalescesRebuilds) {
  ManualTimer timer;
  int rebuilds = 0;
  ConsoleLog log([&] { ++rebuilds; }, timer.scheduler());
  for (int i = 0; i < 20; ++i) log.appendLog({"", "info", "app", std::to_string(i)});
  ASSERT_EQ(timer.armed.size(), 1u);  // a burst arms one timer
  EXPECT_EQ(timer.armed[0].first, 120ms);
  // Fires the timer by hand. The next append must then arm a second one, which the size of 2 below
  // confirms.
  timer.armed[0].second();
  EXPECT_EQ(rebuilds, 1);
  log.appendLog({"", "info", "app", "late"});  // after the flag cleared: the next rebuild
  EXPECT_EQ(timer.armed.size(), 2u);

  // The log already holds 21 lines, so 321 have been added in all and the newest 300 are exactly
  // n0 to n299.
  for (int i = 0; i < 300; ++i) log.appendLog({"", "info", "app", "n" + std::to_string(i)});
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.front().msg, "n0");  // the 301st line pushed "late" out
  EXPECT_EQ(lines.back().msg, "n299");
  log.clear();
  EXPECT_TRUE(log.lines().empty());
}

TEST(ConsoleLog, OwnTimerRebuildsOnceForABurstFromManyThreads) {
  std::atomic<int> rebuilds{0};
  {
    // The inner scope destroys the log before the final counts are read; rebuilds lives outside it
    // because the callback increments it.
    ConsoleLog log([&] { ++rebuilds; });
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&log] {
        for (int i = 0; i < 5; ++i) log.appendLog({"", "info", "app", "x"});
      });
    }
    // Joins the writers, so all 4 × 5 lines are in before the wait begins.
    writers.clear();
    // Polls for at most 500 × 10 ms, about 5 seconds, and stops at the first rebuild.
    for (int i = 0; i < 500 && rebuilds == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(log.lines().size(), 20u);
  }
  // Twenty lines cost one rebuild unless the machine stalled the writers past the 120 ms window.
  EXPECT_GE(rebuilds.load(), 1);
  // Leaves room for a few stalled windows, yet stays far below the 20 rebuilds that one per line
  // would cost.
  EXPECT_LE(rebuilds.load(), 4);
}

}  // namespace
}  // namespace tavix::appcore
