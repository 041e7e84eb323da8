#include "udpreg/registrar.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/task_group.h"
#include "clilog/clilog.h"
#include "fixtures/proc/proc_counts.h"
#include "fixtures/wait.h"

namespace tavix::udpreg {
namespace {

using namespace std::chrono_literals;
using base::net::UDPSocket;
using testing::WaitUntil;

// A keepAlive whose release the test can see.
struct Held {
  std::shared_ptr<const void> keepAlive = std::make_shared<int>(0);
  std::weak_ptr<const void> watch = keepAlive;
  bool released() const { return watch.expired(); }
};

// A fake relay on loopback, the endpoint socket dialled to it, and a registrar whose one task
// runs in tasks_.
class RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto relay = UDPSocket::Bind("127.0.0.1:0");
    ASSERT_TRUE(relay.has_value()) << relay.error().Message();
    relay_ = std::move(*relay);
    auto conn = UDPSocket::Dial(relay_->LocalAddr());
    ASSERT_TRUE(conn.has_value()) << conn.error().Message();
    conn_ = std::move(*conn);
  }

  // Registers packet_ on conn_ with observed_.
  base::Status add(const base::Context& ctx, std::string name, const Timings& timings,
                   std::shared_ptr<const void> keepAlive = nullptr) {
    return registrar_.Add(ctx, conn_, base::Bytes(packet_.begin(), packet_.end()), observed_,
                          std::move(keepAlive), std::move(name), timings);
  }

  // True when one registration datagram arrived within `timeout`.
  bool received(base::Duration timeout) {
    std::array<uint8_t, 64> buf{};
    auto n = relay_->Recv(buf, timeout);
    if (!n) return false;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + *n), "REG");
    return true;
  }

  // Takes every datagram already queued at the relay; returns how many there were.
  int drain() {
    std::array<uint8_t, 64> buf{};
    int n = 0;
    while (relay_->Recv(buf, 0s)) ++n;
    return n;
  }

  const std::array<uint8_t, 3> packet_ = {'R', 'E', 'G'};
  std::unique_ptr<UDPSocket> relay_;
  std::shared_ptr<UDPSocket> conn_;
  std::atomic<bool> observed_{false};
  clilog::Capture log_;
  std::atomic<int> starts_{0};
  Registrar registrar_{[this](std::function<void(const base::Context&)> task) {
    ++starts_;
    tasks_->Go(std::move(task));
  }};
  // Declared after the registrar: cancelled and joined before it goes.
  std::unique_ptr<base::TaskGroup> tasks_ = std::make_unique<base::TaskGroup>();
};

TEST(TimingsTest, Defaults) {
  Timings t;
  EXPECT_EQ(t.Interval, 1s);
  EXPECT_EQ(t.MaxRetries, 30);
  EXPECT_EQ(t.KeepaliveInterval, 15s);
}

TEST_F(RegistrarTest, NeverAnsweredRunsOutTheFastPhaseThenKeepsAlive) {
  auto st = add(base::Context::Background(), "UDP proxy reg tunnel 3", Timings{5ms, 4, 60ms});
  ASSERT_TRUE(st.has_value());
  for (int i = 0; i < 1 + 4; ++i) ASSERT_TRUE(received(2s)) << "write " << i;
  EXPECT_TRUE(log_.WaitFor(
      "UDP proxy reg tunnel 3: UDP reg fast-retry exhausted 4 attempts without inbound; "
      "continuing with 60ms keepalive",
      2000));
  EXPECT_TRUE(received(2s)) << "keepalive";
  EXPECT_TRUE(received(2s)) << "keepalive";
}

TEST_F(RegistrarTest, FlagSetBeforeFirstTickSkipsRetriesAndGoesSlow) {
  observed_ = true;
  ASSERT_TRUE(add(base::Context::Background(), "reg", Timings{5ms, 1000, 1s}).has_value());
  ASSERT_TRUE(received(2s));  // the initial write
  // A fast retry would come within 5 ms; the first keepalive only after a second.
  EXPECT_FALSE(received(300ms));
  EXPECT_TRUE(received(3s));
  EXPECT_FALSE(log_.Contains("exhausted"));
}

TEST_F(RegistrarTest, ReplyDuringFastPhaseEndsItWithoutTheExhaustedLine) {
  ASSERT_TRUE(add(base::Context::Background(), "reg", Timings{10ms, 1000, 400ms}).has_value());
  ASSERT_TRUE(received(2s));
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

TEST_F(RegistrarTest, CancelDuringFastPhaseEndsTheRegistrationBeforeTheNextWrite) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  Held held;
  ASSERT_TRUE(add(ctx, "reg", Timings{100ms, 1000, 1s}, std::move(held.keepAlive)).has_value());
  ASSERT_TRUE(received(2s));  // the initial write, made on this thread
  cancel();
  EXPECT_TRUE(WaitUntil([&] { return held.released(); }));
  EXPECT_FALSE(received(200ms));
}

TEST_F(RegistrarTest, OwnerCancelEndsTheTaskInTheSlowPhase) {
  observed_ = true;
  ASSERT_TRUE(add(base::Context::Background(), "reg", Timings{1ms, 5, 1h}).has_value());
  ASSERT_TRUE(received(2s));
  auto start = base::Clock::now();
  tasks_.reset();  // cancels and joins
  EXPECT_LT(base::Clock::now() - start, 5s);
}

TEST_F(RegistrarTest, ClosedSocketEndsTheRegistrationSilentlyInEitherPhase) {
  struct Case {
    const char* name;
    bool observed;
  };
  for (const Case& c : {Case{"fast", false}, Case{"slow", true}}) {
    SetUp();
    observed_ = c.observed;
    Held held;
    ASSERT_TRUE(add(base::Context::Background(), "reg", Timings{20ms, 1000, 20ms},
                    std::move(held.keepAlive))
                    .has_value());
    ASSERT_TRUE(received(2s)) << c.name;
    conn_->Close();
    EXPECT_TRUE(WaitUntil([&] { return held.released(); })) << c.name;
    EXPECT_FALSE(log_.Contains("failed")) << c.name;
  }
}

TEST_F(RegistrarTest, OtherWriteErrorsAreLoggedAndTheLoopGoesOn) {
  // With the relay gone, the kernel reports "connection refused" on some later sends.
  relay_.reset();
  auto st = add(base::Context::Background(), "reg", Timings{5ms, 6, 5ms});
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(log_.WaitFor("reg: UDP reg retry ", 2000));
  EXPECT_TRUE(log_.WaitFor("write failed", 2000));
  EXPECT_TRUE(log_.WaitFor("reg: UDP reg fast-retry exhausted 6 attempts", 2000));
  EXPECT_TRUE(log_.WaitFor("reg: UDP reg keepalive write failed: ", 2000));
}

TEST_F(RegistrarTest, FailedInitialWriteIsLoggedAndReturnedButTheRegistrationStarts) {
  conn_->Close();
  Held held;
  auto st = add(base::Context::Background(), "reg", Timings{5ms, 3, 5ms}, held.keepAlive);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(base::net::ErrClosed()));
  EXPECT_TRUE(log_.Contains("reg: initial UDP reg write failed: "));
  // It ends at its first tick's write on the closed socket.
  held.keepAlive.reset();
  EXPECT_TRUE(WaitUntil([&] { return held.released(); }));
}

// Every registration runs on the one task; ending some leaves the others going.
TEST_F(RegistrarTest, ManyRegistrationsShareOneTask) {
  constexpr int kTunnels = 12;
  struct Tunnel {
    std::shared_ptr<UDPSocket> conn;
    std::atomic<bool> observed{false};
    base::CancelFunc cancel;
    Held held;
  };
  std::vector<Tunnel> tunnels(kTunnels);
  const size_t threadsBefore = testing::ThreadCount();
  for (int i = 0; i < kTunnels; ++i) {
    Tunnel& t = tunnels[i];
    auto conn = UDPSocket::Dial(relay_->LocalAddr());
    ASSERT_TRUE(conn.has_value()) << conn.error().Message();
    t.conn = std::move(*conn);
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    t.cancel = cancel;
    ASSERT_TRUE(registrar_
                    .Add(ctx, t.conn, base::Bytes(packet_.begin(), packet_.end()), t.observed,
                         std::move(t.held.keepAlive), fmt::format("tunnel {}", i),
                         Timings{10ms, 3, 40ms})
                    .has_value());
  }
  EXPECT_EQ(starts_.load(), 1);
  EXPECT_LE(testing::ThreadCount(), threadsBefore + 1);
  for (int i = 0; i < kTunnels; ++i) {
    EXPECT_TRUE(log_.WaitFor(
        fmt::format("tunnel {}: UDP reg fast-retry exhausted 3 attempts without inbound", i), 3000))
        << i;
  }

  for (int i = 0; i < kTunnels; i += 2) tunnels[i].cancel();
  for (int i = 0; i < kTunnels; ++i) {
    if (i % 2 == 0) {
      EXPECT_TRUE(WaitUntil([&] { return tunnels[i].held.released(); }, 3s)) << i;
    } else {
      EXPECT_FALSE(tunnels[i].held.released()) << i;
    }
  }
  // From here on only the odd tunnels' keepalives reach the relay, each of them again and again.
  drain();
  std::vector<int> seen(kTunnels, 0);
  auto allOddSeenTwice = [&] {
    for (int i = 1; i < kTunnels; i += 2) {
      if (seen[i] < 2) return false;
    }
    return true;
  };
  const auto deadline = base::Clock::now() + 5s;
  while (!allOddSeenTwice() && base::Clock::now() < deadline) {
    std::array<uint8_t, 64> buf{};
    base::net::Addr from;
    if (!relay_->RecvFrom(buf, from, 100ms)) continue;
    for (int i = 0; i < kTunnels; ++i) {
      if (tunnels[i].conn->LocalAddr() == from) ++seen[i];
    }
  }
  EXPECT_TRUE(allOddSeenTwice());
  for (int i = 0; i < kTunnels; i += 2) EXPECT_EQ(seen[i], 0) << i;
  EXPECT_EQ(starts_.load(), 1);
  tasks_.reset();  // the odd registrations read `observed` of tunnels about to go
}

// Ending a registration wakes the task at once: its keepAlive and socket are not held until a
// tick an hour away.
TEST_F(RegistrarTest, EndedRegistrationReleasesItsKeepAliveAndSocketPromptly) {
  struct Case {
    const char* name;
    bool observed;
    Timings timings;
    bool endBeforeAdd;
    base::Duration deadline;  // ended by a deadline (on the timer's thread) when non-zero
  };
  const Case cases[] = {
      {"fast phase", false, Timings{1h, 1000, 1h}, false, 0s},
      {"slow phase", true, Timings{1ms, 5, 1h}, false, 0s},
      {"ended before Add", false, Timings{1h, 1000, 1h}, true, 0s},
      {"deadline", false, Timings{1h, 1000, 1h}, false, 50ms},
  };
  for (const Case& c : cases) {
    observed_ = c.observed;
    auto [ctx, cancel] = c.deadline > 0s
                             ? base::Context::WithTimeout(base::Context::Background(), c.deadline)
                             : base::Context::WithCancel(base::Context::Background());
    if (c.endBeforeAdd) cancel();
    Held held;
    ASSERT_TRUE(add(ctx, "reg", c.timings, std::move(held.keepAlive)).has_value()) << c.name;
    EXPECT_TRUE(received(2s)) << c.name;  // the initial write is made either way
    if (c.deadline == 0s) cancel();
    EXPECT_TRUE(WaitUntil([&] { return held.released(); }, 3s)) << c.name;
    EXPECT_TRUE(WaitUntil([&] { return conn_.use_count() == 1; }, 3s)) << c.name;
  }
}

// After the owner's context ends no registration is kept: a late one gets its first write only.
TEST_F(RegistrarTest, AfterTheOwnerEndsARegistrationOnlyGetsItsFirstWrite) {
  Held early;
  ASSERT_TRUE(add(base::Context::Background(), "early", Timings{1h, 1000, 1h}, early.keepAlive)
                  .has_value());
  early.keepAlive.reset();
  ASSERT_TRUE(received(2s));
  tasks_.reset();  // cancels and joins
  EXPECT_TRUE(early.released());

  Held late;
  ASSERT_TRUE(add(base::Context::Background(), "late", Timings{5ms, 1000, 5ms}, late.keepAlive)
                  .has_value());
  late.keepAlive.reset();
  EXPECT_TRUE(late.released());
  EXPECT_TRUE(received(2s));
  EXPECT_FALSE(received(100ms));
  EXPECT_EQ(starts_.load(), 1);
}

// The ticks of each phase are at least a period apart, counted from the registration.
TEST_F(RegistrarTest, WritesKeepTheirPhasesCadence) {
  struct Case {
    const char* name;
    bool observed;
    Timings timings;
    base::Duration period;
    bool quietAfter;  // the fast phase is over after three writes and the keepalive is far off
  };
  const Case cases[] = {
      {"fast", false, Timings{40ms, 3, 1h}, 40ms, true},
      {"keepalive", true, Timings{1ms, 1000, 80ms}, 80ms, false},
  };
  for (const Case& c : cases) {
    SetUp();
    observed_ = c.observed;
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    const auto start = base::Clock::now();
    ASSERT_TRUE(add(ctx, "reg", c.timings).has_value()) << c.name;
    ASSERT_TRUE(received(2s)) << c.name;
    // Arrival is seen late on a loaded machine, never early: the k-th write cannot be seen
    // before k periods have passed.
    for (int k = 1; k <= 3; ++k) {
      ASSERT_TRUE(received(2s)) << c.name << " write " << k;
      EXPECT_GE(base::Clock::now() - start, k * c.period - 2ms) << c.name << " write " << k;
    }
    if (c.quietAfter) {
      EXPECT_FALSE(received(200ms)) << c.name;
    }
    cancel();
  }
}

// A task held up (here by a tunnel's slow release) skips the ticks it missed instead of firing
// them all at once when it comes back.
TEST_F(RegistrarTest, TicksMissedWhileTheTaskWasHeldUpAreDroppedNotBurst) {
  constexpr auto kPeriod = 10ms;
  constexpr auto kStall = 500ms;
  ASSERT_TRUE(add(base::Context::Background(), "busy", Timings{kPeriod, 1000000, 1h}).has_value());

  std::atomic<bool> resumed{false};
  base::Clock::time_point stallStart;
  std::shared_ptr<const void> slowRelease(new int(0), [&](const int* p) {
    delete p;
    // On the registrar's task: what was written so far is taken, then the task stalls.
    drain();
    stallStart = base::Clock::now();
    std::this_thread::sleep_for(kStall);
    resumed = true;
  });
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  ASSERT_TRUE(add(ctx, "stall", Timings{1h, 1000, 1h}, std::move(slowRelease)).has_value());
  cancel();
  ASSERT_TRUE(WaitUntil([&] { return resumed.load(); }, 5s));

  const int writes = drain();
  // Writes since the stall began can only come from ticks after it: one per period at most.
  const auto afterStall = base::Clock::now() - stallStart - kStall;
  const int bound = static_cast<int>(afterStall / kPeriod) + 3;
  EXPECT_LE(writes, bound) << "about " << kStall / kPeriod << " missed ticks were fired";
}

}  // namespace
}  // namespace tavix::udpreg
