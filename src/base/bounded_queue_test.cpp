/*
 * Exercises the queue first from one thread, for capacity, order and time-outs, then with helper
 * threads that push, cancel or close while a consumer waits. The helpers are jthreads, which join
 * at the end of their block, so the block braces decide what has finished before the next step.
 * Time bounds tell a real wake-up from a wait that merely ran out.
 */
#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

namespace tavix::base {
namespace {

using namespace std::chrono_literals;

// Generous for a slow machine, yet far below the 60 s time-outs, so a Pop that missed its wake-up
// fails the check.
constexpr auto kWakeBound = 2s;

TEST(BoundedQueueTest, FullQueueDropsWithoutBlocking) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.TryPush(1));
  EXPECT_TRUE(q.TryPush(2));
  auto start = Clock::now();
  EXPECT_FALSE(q.TryPush(3));
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_EQ(q.Size(), 2u);
  // Taking 1 frees a slot for 4, which queues behind 2; the refused 3 never appears.
  EXPECT_EQ(q.Pop(Context(), 1s), 1);
  EXPECT_TRUE(q.TryPush(4));
  EXPECT_EQ(q.TryPop(), 2);
  EXPECT_EQ(q.TryPop(), 4);
  EXPECT_EQ(q.TryPop(), std::nullopt);
}

TEST(BoundedQueueTest, PopTimesOut) {
  BoundedQueue<int> q(1);
  auto start = Clock::now();
  EXPECT_EQ(q.Pop(Context(), 30ms), std::nullopt);
  // The bound sits 5 ms under the time-out to leave room for timer rounding.
  EXPECT_GE(Clock::now() - start, 25ms);
  EXPECT_LT(Clock::now() - start, kWakeBound);
  EXPECT_EQ(q.Pop(Context(), Duration::zero()), std::nullopt);
}

TEST(BoundedQueueTest, PopWakesOnPushCancelAndClose) {
  // A move-only item proves that values are moved through the queue, not copied.
  BoundedQueue<std::unique_ptr<int>> q(4);
  {
    std::jthread producer([&] {
      std::this_thread::sleep_for(10ms);
      q.TryPush(std::make_unique<int>(7));
    });
    // With the longest time-out only the push can end this wait, and the deadline computed from it
    // must not wrap into the past.
    auto v = q.Pop(Context(), Duration::max());
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(**v, 7);
  }
  {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto start = Clock::now();
    std::jthread canceller([c = cancel] {
      std::this_thread::sleep_for(10ms);
      c();
    });
    EXPECT_EQ(q.Pop(ctx, 60s), std::nullopt);
    EXPECT_LT(Clock::now() - start, kWakeBound);
  }
  {
    // Closing cannot be undone, so this part comes last on the shared queue.
    auto start = Clock::now();
    std::jthread closer([&] {
      std::this_thread::sleep_for(10ms);
      q.Close();
    });
    EXPECT_EQ(q.Pop(Context(), 60s), std::nullopt);
    EXPECT_LT(Clock::now() - start, kWakeBound);
  }
}

TEST(BoundedQueueTest, EndedContextPopsNothing) {
  BoundedQueue<int> q(4);
  q.TryPush(1);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(q.Pop(ctx, 1s), std::nullopt);
  // The item is still queued: Pop looks at the context before it touches the queue.
  EXPECT_EQ(q.Size(), 1u);
}

TEST(BoundedQueueTest, ClosedQueueDrainsThenEnds) {
  BoundedQueue<int> q(4);
  q.TryPush(1);
  q.TryPush(2);
  q.Close();
  EXPECT_TRUE(q.Closed());
  EXPECT_FALSE(q.TryPush(3));
  EXPECT_EQ(q.Pop(Context(), 1s), 1);
  EXPECT_EQ(q.Pop(Context(), 1s), 2);
  auto start = Clock::now();
  EXPECT_EQ(q.Pop(Context(), 60s), std::nullopt);
  EXPECT_LT(Clock::now() - start, kWakeBound);
}

TEST(BoundedQueueTest, ManyProducersAndConsumersLoseNothingAccepted) {
  BoundedQueue<int> q(16);
  constexpr int kPerProducer = 2000;
  std::atomic<int> accepted{0};
  std::mutex mu;
  std::multiset<int> seen;
  {
    std::vector<std::jthread> consumers;
    for (int c = 0; c < 3; ++c) {
      consumers.emplace_back([&] {
        while (auto v = q.Pop(Context(), 5s)) {
          std::lock_guard lock(mu);
          seen.insert(*v);
        }
      });
    }
    {
      std::vector<std::jthread> producers;
      for (int p = 0; p < 3; ++p) {
        producers.emplace_back([&, p] {
          for (int i = 0; i < kPerProducer; ++i) {
            // Values are distinct across producers (producer 1 sends 2000 to 3999), so a repeat in
            // seen can only be a double delivery.
            if (q.TryPush(p * kPerProducer + i)) ++accepted;
          }
        });
      }
    }
    // The producers have joined by now, so no push is refused because of the close. Closing lets
    // the consumers drain the rest and stop without waiting out their 5 s; they join at the next
    // brace, after which seen is read without the lock.
    q.Close();
  }
  EXPECT_EQ(static_cast<int>(seen.size()), accepted.load());
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), seen.size());  // no duplicates
  EXPECT_GT(accepted.load(), 0);
}

}  // namespace
}  // namespace tavix::base
