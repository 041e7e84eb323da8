/*
 * Exercises the registration retries over real loopback sockets, with a bound socket playing the
 * relay and counting what arrives. Most tests go through Retry and a task group; two run retryLoop
 * directly on a thread, so that they can see it return. The tests steer the task from outside by
 * setting `observed_`, cancelling, or closing a socket, then check the datagrams and the captured
 * log. Short periods make a phase pass quickly, and long ones make an unwanted write or wait stand
 * out.
 */
#include "udpreg/retry.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "clilog/clilog.h"

namespace tavix::udpreg {
namespace {

using namespace std::chrono_literals;
using base::net::UdpSocket;

// Waits up to `timeout` for `cond`, polling.
bool eventually(const std::function<bool()>& cond, base::Duration timeout = 3s) {
  auto deadline = base::Clock::now() + timeout;
  while (base::Clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last check, so a condition that came true during the final sleep still counts.
  return cond();
}

// A fake relay on loopback and the endpoint socket dialled to it.
class RetryTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so the relay has to be bound before its address can
  // be dialled. The closed-socket test calls this again to get a fresh pair.
  void SetUp() override {
    auto relay = UdpSocket::Bind("127.0.0.1:0");
    ASSERT_TRUE(relay.has_value()) << relay.error().Message();
    relay_ = std::move(*relay);
    auto conn = UdpSocket::Dial(relay_->LocalAddr());
    ASSERT_TRUE(conn.has_value()) << conn.error().Message();
    conn_ = std::move(*conn);
  }

  // True when one registration datagram arrived within `timeout`.
  bool received(base::Duration timeout) {
    // A timeout gives false, while a datagram with other contents fails the test but still counts
    // as received.
    std::array<uint8_t, 64> buf{};
    auto n = relay_->Recv(buf, timeout);
    if (!n) return false;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + *n), "REG");
    return true;
  }

  const std::array<uint8_t, 3> packet_ = {'R', 'E', 'G'};
  std::unique_ptr<UdpSocket> relay_;
  std::unique_ptr<UdpSocket> conn_;
  // Tasks hold references to this flag and to the socket above. The groups and threads are locals
  // of the test bodies, so they are joined before the fixture's members go.
  std::atomic<bool> observed_{false};
  clilog::Capture log_;
};

TEST(TimingsTest, Defaults) {
  Timings t;
  EXPECT_EQ(t.Interval, 1s);
  EXPECT_EQ(t.MaxRetries, 30);
  EXPECT_EQ(t.KeepaliveInterval, 15s);
}

TEST_F(RetryTest, NeverAnsweredRunsOutTheFastPhaseThenKeepsAlive) {
  base::TaskGroup group;
  auto st = Retry(group, base::Context::Background(), *conn_, packet_, observed_,
                  "UDP proxy reg tunnel 3", Timings{5ms, 4, 60ms});
  ASSERT_TRUE(st.has_value());
  // One initial write plus four retries, due at about 5, 10, 15 and 20 ms. The first keepalive
  // follows some 60 ms after the last retry.
  for (int i = 0; i < 1 + 4; ++i) ASSERT_TRUE(received(2s)) << "write " << i;
  EXPECT_TRUE(log_.WaitFor(
      "UDP proxy reg tunnel 3: UDP reg fast-retry exhausted 4 attempts without inbound; "
      "continuing with 60ms keepalive",
      2000));
  EXPECT_TRUE(received(2s)) << "keepalive";
  EXPECT_TRUE(received(2s)) << "keepalive";
}

TEST_F(RetryTest, FlagSetBeforeFirstTickSkipsRetriesAndGoesSlow) {
  // The tick at 5 ms finds the flag and leaves without writing, which puts the first keepalive at
  // about 1005 ms, well past the 300 ms of expected silence.
  observed_ = true;
  base::TaskGroup group;
  ASSERT_TRUE(Retry(group, base::Context::Background(), *conn_, packet_, observed_, "reg",
                    Timings{5ms, 1000, 1s})
                  .has_value());
  ASSERT_TRUE(received(2s));  // the initial write
  // A fast retry would come within 5 ms; the first keepalive only after a second.
  EXPECT_FALSE(received(300ms));
  EXPECT_TRUE(received(3s));
  EXPECT_FALSE(log_.Contains("exhausted"));
}

TEST_F(RetryTest, ReplyDuringFastPhaseEndsItWithoutTheExhaustedLine) {
  base::TaskGroup group;
  ASSERT_TRUE(Retry(group, base::Context::Background(), *conn_, packet_, observed_, "reg",
                    Timings{10ms, 1000, 400ms})
                  .has_value());
  ASSERT_TRUE(received(2s));
  // A second datagram can only be a retry, so the fast phase is known to be running when the flag
  // is set.
  ASSERT_TRUE(received(2s));
  observed_ = true;  // what the tunnel's receive path does on its first datagram
  // Writes already queued drain; then the 10 ms retries stop (a pause of 30 ms ends the drain,
  // while ignoring the flag would go on for ten seconds).
  int drained = 0;
  while (drained < 100 && received(30ms)) ++drained;
  EXPECT_LT(drained, 100);
  EXPECT_TRUE(received(2s)) << "keepalive";
  EXPECT_FALSE(log_.Contains("exhausted"));
}

TEST_F(RetryTest, CancelDuringFastPhaseEndsTheTaskBeforeTheNextWrite) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::atomic<bool> done{false};
  // retryLoop makes no initial write, so after a cancel within the first 100 ms the relay should
  // see nothing at all. The task takes its own copy of the context.
  std::jthread task([&, ctx = ctx] {
    retryLoop(ctx, base::Context::Background(), *conn_, packet_, observed_, "reg", 100ms, 1000, 1s);
    done = true;
  });
  cancel();
  EXPECT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_FALSE(received(200ms));
}

TEST_F(RetryTest, GroupCancelEndsTheTaskInTheSlowPhase) {
  observed_ = true;
  auto group = std::make_unique<base::TaskGroup>();
  ASSERT_TRUE(Retry(*group, base::Context::Background(), *conn_, packet_, observed_, "reg",
                    Timings{1ms, 5, 1h})
                  .has_value());
  ASSERT_TRUE(received(2s));
  auto start = base::Clock::now();
  group.reset();  // cancels and joins
  // A task that slept through its keepalive wait would hold up the join for an hour, far beyond
  // this bound.
  EXPECT_LT(base::Clock::now() - start, 5s);
}

TEST_F(RetryTest, ClosedSocketEndsTheTaskSilentlyInEitherPhase) {
  struct Case {
    const char* name;
    bool observed;
  };
  for (const Case& c : {Case{"fast", false}, Case{"slow", true}}) {
    // The previous round closed `conn_`, so each round needs new sockets.
    SetUp();
    observed_ = c.observed;
    std::atomic<bool> done{false};
    std::jthread task([&] {
      retryLoop(base::Context::Background(), base::Context::Background(), *conn_, packet_,
                observed_, "reg", 20ms, 1000, 20ms);
      done = true;
    });
    // The first datagram is a retry at about 20 ms in the fast case and a keepalive at about 40 ms
    // in the slow one, so the task is in the phase under test when the socket closes.
    ASSERT_TRUE(received(2s)) << c.name;
    conn_->Close();
    EXPECT_TRUE(eventually([&] { return done.load(); })) << c.name;
    // The task must be gone before the next SetUp replaces the socket it refers to.
    task.join();
    EXPECT_FALSE(log_.Contains("failed")) << c.name;
  }
}

TEST_F(RetryTest, OtherWriteErrorsAreLoggedAndTheLoopGoesOn) {
  // With the relay gone, the kernel reports "connection refused" on some later sends.
  relay_.reset();
  base::TaskGroup group;
  auto st = Retry(group, base::Context::Background(), *conn_, packet_, observed_, "reg",
                  Timings{5ms, 6, 5ms});
  // The first write has no earlier refusal to report, so it succeeds even without a relay.
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(log_.WaitFor("reg: UDP reg retry ", 2000));
  EXPECT_TRUE(log_.WaitFor("write failed", 2000));
  EXPECT_TRUE(log_.WaitFor("reg: UDP reg fast-retry exhausted 6 attempts", 2000));
  EXPECT_TRUE(log_.WaitFor("reg: UDP reg keepalive write failed: ", 2000));
}

TEST_F(RetryTest, FailedInitialWriteIsLoggedAndReturnedButTheTaskStarts) {
  conn_->Close();
  base::TaskGroup group;
  auto st = Retry(group, base::Context::Background(), *conn_, packet_, observed_, "reg",
                  Timings{5ms, 3, 5ms});
  ASSERT_FALSE(st.has_value());
  // The caller gets the first write's own error, still recognisable as a closed socket.
  EXPECT_TRUE(st.error().Is(base::net::ErrClosed()));
  EXPECT_TRUE(log_.Contains("reg: initial UDP reg write failed: "));
  group.Wait();  // the task ends at its first write on the closed socket
}

}  // namespace
}  // namespace tavix::udpreg
