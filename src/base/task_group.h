// Ownership of background tasks.
//
// A TaskGroup owns the threads it starts. Each task receives the group's context, which ends
// when the group is cancelled or its parent context ends. Cancel() asks every task to stop;
// Wait() joins them; the destructor does both. Threads are never detached. Go() may be called
// from any thread, including from a task of the same group.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/mutex.h"

namespace tavix::base {

class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent = Context::Background());
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn(ctx) on a new thread. Finished threads are joined lazily here.
  void Go(std::function<void(const Context&)> fn);

  void Cancel();
  // Joins every task started so far. Must not be called from one of the group's tasks.
  void Wait();

  const Context& ctx() const { return ctx_; }

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  Context ctx_;
  CancelFunc cancel_;
  base::Mutex mu_;
  std::list<Task> tasks_ TAVIX_GUARDED_BY(mu_);
};

}  // namespace tavix::base
