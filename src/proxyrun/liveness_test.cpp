/*
 * Drives a liveness record through failed and successful attempts, then checks the heartbeat text
 * and the loop that writes it. The text tests pass hand-made snapshots and times to livenessLine,
 * while the loop tests capture the log output. A last test holds the default timings to literal
 * values.
 */
#include "proxyrun/liveness.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "clilog/clilog.h"
#include "proxyrun/timings.h"

namespace tavix::proxyrun {
namespace {

using namespace std::chrono_literals;

TEST(Liveness, MarksAndSnapshots) {
  Liveness l;
  LivenessSnapshot fresh = l.Snapshot();
  EXPECT_FALSE(fresh.Connected);
  EXPECT_EQ(fresh.LastConnected, WallTime{});
  EXPECT_EQ(fresh.LastAttempt, WallTime{});
  EXPECT_EQ(fresh.Attempts, 0u);
  EXPECT_EQ(fresh.LastError, "");

  // Three failures in a row show that attempts add up while only the latest error text is kept.
  for (const char* err : {"first", "second", "third"}) {
    l.markAttempt();
    l.markDisconnected(base::Error(err));
  }
  auto s = l.Snapshot();
  EXPECT_EQ(s.Attempts, 3u);
  EXPECT_FALSE(s.Connected);
  EXPECT_EQ(s.LastError, "third");

  l.markAttempt();
  l.markConnected();
  s = l.Snapshot();
  EXPECT_TRUE(s.Connected);
  EXPECT_EQ(s.LastError, "");
  // Holds exactly because markConnected uses a single clock reading for both times and overwrites
  // the one markAttempt stored just before.
  EXPECT_EQ(s.LastAttempt, s.LastConnected);
  EXPECT_EQ(s.Attempts, 4u);

  // An absent error keeps the previous text.
  l.markDisconnected(base::Error("lost"));
  l.markDisconnected(std::nullopt);
  EXPECT_EQ(l.Snapshot().LastError, "lost");
}

TEST(Liveness, AbsentRecordIsIgnored) {
  EXPECT_EQ(Snapshot(nullptr).Attempts, 0u);
  clilog::Capture cap;
  base::Context ctx;
  // The context is never cancelled, so the test would hang here if the missing record did not end
  // the call.
  runLivenessHeartbeat(ctx, nullptr, 1ms);  // returns at once
  EXPECT_TRUE(cap.Messages().empty());
}

TEST(Liveness, HeartbeatLinesInTheirThreeForms) {
  LivenessSnapshot never;
  // With no connection time and no error, the line takes the "since start" form and prints "none"
  // for the error.
  EXPECT_EQ(livenessLine(never, std::chrono::system_clock::now()),
            "[liveness] NOT CONNECTED \u2014 no successful connection since start, 0 attempt(s), "
            "still retrying, last error: none");

  const WallTime connectedAt = std::chrono::system_clock::now() - 135s;
  LivenessSnapshot lost{false, connectedAt, connectedAt, 7, "resolve server: no such host"};
  // The extra 300 ms must vanish in rounding: 135.3 s becomes 135 s, or 2m15s.
  EXPECT_EQ(livenessLine(lost, connectedAt + 135s + 300ms),
            "[liveness] NOT CONNECTED for 2m15s \u2014 7 attempt(s), still retrying, last error: "
            "resolve server: no such host");

  LivenessSnapshot up{true, connectedAt, connectedAt, 1, ""};
  // The connected form prints the start time and not a duration, so the second added to `now` does
  // not show.
  const std::string line = livenessLine(up, connectedAt + 1s);
  EXPECT_EQ(line,
            "[liveness] connected to relay (since " + base::FormatRFC3339Local(connectedAt) + ")");
  EXPECT_EQ(line.find('.'), std::string::npos);  // whole seconds
}

TEST(Liveness, HeartbeatWritesEveryInterval) {
  auto l = NewLiveness();
  clilog::Capture cap;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // The task gets its own copy of the context. The thread is declared after the record and the
  // capture, so it is joined before either is destroyed.
  std::jthread hb([&, ctx = ctx] { runLivenessHeartbeat(ctx, l, 10ms); });
  // EXPECT rather than ASSERT matters here: an early return would skip cancel, and joining the
  // thread would then wait on a loop that has not been told to end.
  EXPECT_TRUE(cap.WaitFor("no successful connection since start", 2000));
  cancel();
}

// What the proxy adds; the defaults both endpoints share are relaysession::Timings' own test.
TEST(Timings, DefaultsAreTheDocumentedValues) {
  // Literal copies of the defaults: changing one in the header means changing it here too.
  Timings t;
  EXPECT_EQ(t.heartbeatInterval, 30s);
  EXPECT_EQ(t.proxyStatusInterval, 10s);
  EXPECT_EQ(t.mavlinkStatsInterval, 10s);
  EXPECT_EQ(t.rtpStatsInterval, 30s);
  EXPECT_EQ(t.rtpIdleSweepInterval, 10s);
  EXPECT_EQ(t.rtpIdleWindow, 30s);
  EXPECT_EQ(t.sinkReestablishBackoff, 2s);
  EXPECT_EQ(t.sinkReleaseWait, 1s);
  EXPECT_EQ(t.mavlinkHeartbeatInterval, 1s);
  EXPECT_EQ(t.mavlinkCounterInterval, 5s);
  EXPECT_EQ(t.mavlinkClosedNoticeInterval, 5s);
  EXPECT_EQ(t.mavlinkUnwiredWait, 100ms);
  EXPECT_EQ(t.registration.Interval, 1s);
  EXPECT_EQ(t.registration.MaxRetries, 30);
  EXPECT_EQ(t.registration.KeepaliveInterval, 15s);
}

}  // namespace
}  // namespace tavix::proxyrun
