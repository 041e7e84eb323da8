// The start loop's back-off series, driven by a scripted endpoint.
#include "relaysession/start_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "clilog/clilog.h"

namespace tavix::relaysession {
namespace {

using namespace std::chrono_literals;

// What one attempt does.
enum class Outcome { kBuildFails, kConnectFails, kRegisterFails, kSession };

// Plays a script of attempts; the user stops once it has run out.
struct Script {
  // `stop` ends `ctx`, the context the loop under test runs on, so calling it plays the user's
  // stop.
  explicit Script(std::deque<Outcome> outcomes) : outcomes(std::move(outcomes)) {
    std::tie(ctx, stop) = base::Context::WithCancel(base::Context::Background());
  }
  std::deque<Outcome> outcomes;
  base::Context ctx;
  base::CancelFunc stop;
  // `alive` counts endpoints that exist now; the others only grow. `built` leaves out failed
  // builds, so it can be compared with `closed`.
  int built = 0, closed = 0, alive = 0, sessions = 0, attempts = 0;
  std::vector<std::string> failures;
};

// An endpoint that fails at the step its outcome names; with kSession both steps succeed. It
// reports its lifetime and its Close to the Script by reference, so the Script must outlive it.
// Close leaves `alive` alone: only destruction lowers it.
class Endpoint {
 public:
  Endpoint(Script& s, Outcome o) : s_(s), o_(o) { ++s_.alive; }
  ~Endpoint() { --s_.alive; }
  base::Status Connect() {
    if (o_ == Outcome::kConnectFails) return base::Fail("refused");
    return {};
  }
  base::Status Register() {
    if (o_ == Outcome::kRegisterFails) return base::Fail("no route");
    return {};
  }
  void Close() { ++s_.closed; }

 private:
  Script& s_;
  Outcome o_;
};

// A start of 1ms and a cap of 4ms give the waits 1, 2, 4, 4, so the cap shows after two doublings.
// The pause of 3ms is in none of these, so it can't be mistaken for a back-off in the log.
Timings FastTimings() {
  Timings t;
  t.initialBackoff = 1ms;
  t.maxBackoff = 4ms;
  t.reconnectPause = 3ms;
  return t;
}

// Builds the loop's callbacks around one script. They hold `s` by reference, so it must outlive
// the run. The text given here also picks the policy: with an empty `buildFailedLine` a failed
// build ends the loop, otherwise it is logged under that text and retried.
StartSteps<Endpoint> StepsFor(Script& s, std::string buildFailedLine) {
  StartSteps<Endpoint> steps;
  steps.make = [&s]() -> base::Result<std::unique_ptr<Endpoint>> {
    // The endpoint of the previous attempt is gone before the next one is built.
    EXPECT_EQ(s.alive, 0);
    // The extra attempt after the last outcome stops the context and still fails, so the loop
    // handles one more build failure before it ends. Without the stop a retrying loop would go on
    // for ever.
    if (s.outcomes.empty()) {
      s.stop();
      return base::Fail("script over");
    }
    const Outcome o = s.outcomes.front();
    s.outcomes.pop_front();
    if (o == Outcome::kBuildFails) return base::Fail("bad address");
    ++s.built;
    return std::make_unique<Endpoint>(s, o);
  };
  // Returning at once with the context still live is a session that ended by itself.
  steps.runSession = [&s](Endpoint&) { ++s.sessions; };
  steps.onAttempt = [&s] { ++s.attempts; };
  steps.onFailure = [&s](const base::Error& err) { s.failures.push_back(err.Message()); };
  steps.buildFailedLine = std::move(buildFailedLine);
  return steps;
}

TEST(StartLoop, BackOffDoublesKeepsOnRegisterFailureAndResetsAfterASession) {
  using O = Outcome;
  // The waits run 1ms, then 2ms, which leaves 4ms as the current one. The failed REGISTER logs no
  // wait, and the 4ms after it shows that it did not reset the series. Two more failures stay at
  // the cap, and the session brings the wait back to 1ms.
  Script s({O::kConnectFails, O::kBuildFails, O::kRegisterFails, O::kConnectFails, O::kConnectFails,
            O::kConnectFails, O::kSession, O::kConnectFails});
  clilog::Capture cap;
  EXPECT_TRUE(RunStartLoop(s.ctx, FastTimings(), StepsFor(s, "Init failed")).has_value());
  EXPECT_EQ(cap.Messages(), (std::vector<std::string>{
                                "Connect failed: refused, retrying in 1ms",
                                "Init failed: bad address, retrying in 2ms",
                                "Register failed: no route",
                                "Connect failed: refused, retrying in 4ms",
                                "Connect failed: refused, retrying in 4ms",
                                "Connect failed: refused, retrying in 4ms",
                                "Reconnecting in 3ms...",
                                "Connect failed: refused, retrying in 1ms",
                                "Init failed: script over, retrying in 2ms",
                            }));
  EXPECT_EQ(s.sessions, 1);
  EXPECT_EQ(s.closed, s.built);  // every endpoint built was closed
  // Eight scripted outcomes plus the attempt that finds the script empty; all but the session are
  // failures, hence 8 below.
  EXPECT_EQ(s.attempts, 9);
  EXPECT_EQ(s.failures.size(), 8u);
  EXPECT_EQ(s.failures.front(), "refused");
}

TEST(StartLoop, BuildFailureEndsTheLoopWhenNotRetried) {
  Script s({Outcome::kConnectFails, Outcome::kBuildFails, Outcome::kSession});
  clilog::Capture cap;
  auto st = RunStartLoop(s.ctx, FastTimings(), StepsFor(s, ""));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "bad address");
  EXPECT_EQ(s.sessions, 0);
  // The build error comes back as the result and is not passed to onFailure; only the earlier
  // connect failure is.
  EXPECT_EQ(s.failures, (std::vector<std::string>{"refused"}));
  EXPECT_EQ(cap.Messages(), (std::vector<std::string>{"Connect failed: refused, retrying in 1ms"}));
}

TEST(StartLoop, EndedContextMakesNoAttemptAndAStopDuringASessionEndsTheLoop) {
  Script ended({Outcome::kSession});
  // Stopped before the run: the loop succeeds without calling onAttempt once.
  ended.stop();
  EXPECT_TRUE(RunStartLoop(ended.ctx, FastTimings(), StepsFor(ended, "")).has_value());
  EXPECT_EQ(ended.attempts, 0);

  Script stopped({Outcome::kSession, Outcome::kSession});
  auto steps = StepsFor(stopped, "");
  // Replaces the session step so that the context has already ended when the session returns. The
  // second scripted session must then stay unplayed, with no reconnect pause logged.
  steps.runSession = [&stopped](Endpoint&) {
    ++stopped.sessions;
    stopped.stop();
  };
  clilog::Capture cap;
  EXPECT_TRUE(RunStartLoop(stopped.ctx, FastTimings(), steps).has_value());
  EXPECT_EQ(stopped.sessions, 1);
  EXPECT_EQ(stopped.closed, 1);
  EXPECT_FALSE(cap.Contains("Reconnecting"));
}

}  // namespace
}  // namespace tavix::relaysession
