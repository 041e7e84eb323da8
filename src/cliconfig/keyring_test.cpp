#include "cliconfig/keyring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cliconfig/support_test.h"

namespace tavix::cliconfig {
namespace {

using namespace std::chrono_literals;
using testing::FakeStore;

TEST(KeyringTest, DefaultLimitIsThreeSeconds) {
  EXPECT_EQ(Timings{}.keyring_call, 3s);
  // The time-out text with the default limit, from a store that never answers.
  auto store = std::make_shared<FakeStore>();
  store->SetMode(FakeStore::Mode::kHanging);
  Keyring keyring(store);
  auto start = std::chrono::steady_clock::now();
  auto r = keyring.Get("com.kovra.cli", "a");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "timed out after 3s (backend unresponsive)");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 5s);
}

TEST(KeyringTest, PassesOutcomesThrough) {
  auto store = std::make_shared<FakeStore>();
  Keyring keyring(store, {200ms});
  EXPECT_EQ(*keyring.Get("com.kovra.cli", "a"), std::nullopt);
  EXPECT_FALSE(*keyring.Delete("com.kovra.cli", "a"));
  ASSERT_TRUE(keyring.Set("com.kovra.cli", "a", "value"));
  EXPECT_EQ(*keyring.Get("com.kovra.cli", "a"), "value");
  EXPECT_TRUE(*keyring.Delete("com.kovra.cli", "a"));
  store->SetMode(FakeStore::Mode::kFailing);
  EXPECT_EQ(keyring.Set("com.kovra.cli", "a", "v").error().Message(), "fake store: locked");
}

TEST(KeyringTest, AbandonedCallsDoNotBlockLaterOnes) {
  auto store = std::make_shared<FakeStore>();
  store->SetMode(FakeStore::Mode::kHanging);
  Keyring keyring(store, {100ms});
  // More hanging calls than the executor has workers: each still returns at the limit.
  for (int i = 0; i < 6; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto r = keyring.Set("com.kovra.cli", "a", fmt::format("v{}", i));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "timed out after 100ms (backend unresponsive)");
  }
  // The store recovers: the stuck calls finish, the ones never started are skipped, and a new
  // call gets its own answer.
  store->Release();
  EXPECT_EQ(*keyring.Get("com.kovra.cli", "b"), std::nullopt);
  EXPECT_LE(store->Started(), 4 + 1);
}

TEST(KeyringTest, DestroyingAKeyringStopsCallsStillRunning) {
  auto store = std::make_shared<FakeStore>();
  store->SetMode(FakeStore::Mode::kHanging);
  {
    Keyring keyring(store, {50ms});
    EXPECT_FALSE(keyring.Get("com.kovra.cli", "a"));
    EXPECT_FALSE(keyring.Delete("com.kovra.cli", "a"));
  }  // joins its workers: the hanging calls see the stop request
  EXPECT_EQ(store->Started(), 2);
}

TEST(StoreExecutorTest, GrowsOnDemandUpToItsLimit) {
  StoreExecutor executor(2);
  std::atomic<int> ran{0};
  std::mutex mu;
  std::condition_variable_any cv;
  bool open = false;
  auto job = [&](std::stop_token stop) {
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [&] { return open; });
    ++ran;
  };
  for (int i = 0; i < 5; ++i) executor.Submit(job, nullptr);
  EXPECT_EQ(executor.WorkerCount(), 2u);
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ran.load() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(executor.WorkerCount(), 2u);
}

}  // namespace
}  // namespace tavix::cliconfig
