#include "base/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavix::base {
namespace {

class Counter {
 public:
  void Add() {
    MutexLock lock(mu_);
    ++n_;
    cv_.notify_all();
  }
  // Waits on the scoped lock itself: the wait releases and retakes the mutex.
  int WaitFor(int want) {
    MutexLock lock(mu_);
    cv_.wait(lock, [&]() TAVIX_REQUIRES(mu_) { return n_ >= want; });
    return n_;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  int n_ TAVIX_GUARDED_BY(mu_) = 0;
};

TEST(Mutex, ConditionWaitReleasesTheScopedLock) {
  Counter c;
  std::jthread adder([&] {
    for (int i = 0; i < 1000; ++i) c.Add();
  });
  EXPECT_GE(c.WaitFor(1000), 1000);
}

TEST(Mutex, SharedReadersDoNotExcludeEachOther) {
  SharedMutex mu;
  SharedLock a(mu);
  // A second reader gets in while the first holds the lock; a writer would block here.
  std::jthread other([&] { SharedLock b(mu); });
  other.join();
  SUCCEED();
}

}  // namespace
}  // namespace tavix::base
