/*
 * Runs jobs on threads that share a queue, an idle count and a worker list, all under mu_. Submit
 * queues a job and may start a worker; run takes jobs in order and releases the lock around each.
 */
#include "cliconfig/store_executor.h"

namespace tavix::cliconfig {

StoreExecutor::StoreExecutor(size_t max_workers)
    : maxWorkers_(max_workers == 0 ? 1 : max_workers) {}

StoreExecutor::~StoreExecutor() {
  // Moved out first because run needs mu_ to finish; joining with it held would deadlock.
  std::vector<std::jthread> workers;
  {
    base::MutexLock lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.request_stop();
  // The jthreads join here, outside the lock.
}

void StoreExecutor::Submit(Job job, std::function<bool()> abandoned) {
  base::MutexLock lock(mu_);
  queue_.push_back(Entry{std::move(job), std::move(abandoned)});
  // Compared with the queue length, as a notified worker counts as idle until it wakes: one idle
  // and two queued starts another.
  if (idle_ < queue_.size() && workers_.size() < maxWorkers_) {
    workers_.emplace_back([this](std::stop_token stop) { run(stop); });
  }
  cv_.notify_one();
}

size_t StoreExecutor::WorkerCount() {
  base::MutexLock lock(mu_);
  return workers_.size();
}

void StoreExecutor::run(std::stop_token stop) {
  base::MutexLock lock(mu_);
  for (;;) {
    ++idle_;
    bool got = cv_.wait(lock, stop, [&]() TAVIX_REQUIRES(mu_) { return !queue_.empty(); });
    --idle_;
    if (!got) return;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    if (entry.abandoned && entry.abandoned()) continue;
    lock.unlock();
    entry.job(stop);
    lock.lock();
  }
}

}  // namespace tavix::cliconfig
