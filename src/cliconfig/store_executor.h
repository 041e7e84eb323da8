// A small pool of worker threads that run credential-store calls, so that a caller can stop
// waiting for a call that hangs without the thread being lost or detached.
//
// The executor owns every worker. Workers are started on demand up to `max_workers`; when all of
// them are stuck in calls, new jobs wait in the queue. A job whose caller has given up before a
// worker picks it up is skipped. The destructor requests stop on every worker (running jobs see
// it through their stop token) and joins them. Submit may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace tavix::cliconfig {

class StoreExecutor {
 public:
  explicit StoreExecutor(size_t max_workers = 4);
  ~StoreExecutor();
  StoreExecutor(const StoreExecutor&) = delete;
  StoreExecutor& operator=(const StoreExecutor&) = delete;

  using Job = std::function<void(std::stop_token)>;

  // Queues `job`. It is skipped (never started) when `abandoned` returns true by the time a
  // worker takes it.
  void Submit(Job job, std::function<bool()> abandoned);

  // Workers started so far (for tests).
  size_t WorkerCount();

 private:
  struct Entry {
    Job job;
    std::function<bool()> abandoned;
  };
  void run(std::stop_token stop);

  const size_t maxWorkers_;
  base::Mutex mu_;
  base::CondVar cv_;
  std::deque<Entry> queue_ TAVIX_GUARDED_BY(mu_);
  size_t idle_ TAVIX_GUARDED_BY(mu_) = 0;
  std::vector<std::jthread> workers_ TAVIX_GUARDED_BY(mu_);
};

}  // namespace tavix::cliconfig
