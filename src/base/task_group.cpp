#include "base/task_group.h"

#include <atomic>

namespace tavix::base {

TaskGroup::TaskGroup(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

TaskGroup::~TaskGroup() {
  Cancel();
  Wait();
}

void TaskGroup::Go(std::function<void(const Context&)> fn) {
  std::list<Task> finished;
  base::MutexLock lock(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done->load() && it->thread.get_id() != std::this_thread::get_id()) {
      finished.splice(finished.end(), tasks_, it);
    }
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{done, std::jthread([fn = std::move(fn), ctx = ctx_, done] {
                          fn(ctx);
                          done->store(true);
                        })});
  // `finished` joins its threads here, outside of any task of ours.
}

void TaskGroup::Cancel() { cancel_(); }

void TaskGroup::Wait() {
  for (;;) {
    std::list<Task> batch;
    {
      base::MutexLock lock(mu_);
      if (tasks_.empty()) return;
      batch.swap(tasks_);
    }
    for (auto& t : batch) {
      if (t.thread.joinable()) t.thread.join();
    }
  }
}

}  // namespace tavix::base
