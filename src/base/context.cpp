#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tavix::base {

const Error& ErrCanceled() {
  static const Error err("context canceled");
  return err;
}

const Error& ErrDeadlineExceeded() {
  static const Error err("context deadline exceeded");
  return err;
}

struct Context::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;

  mutable std::mutex mu;
  std::optional<Error> err;

  // Registered on the parent's token; ends this context when the parent ends. Declared last so
  // it is destroyed (and unregistered) first.
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_parent_end;

  void End(const Error& why) {
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
    }
    source.request_stop();
  }

  std::optional<Error> Err() const {
    std::lock_guard lock(mu);
    return err;
  }
};

namespace {

// One thread for the whole process ends contexts whose deadline has passed, so that waits on a
// stop token wake at the deadline without each timeout owning a thread.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  void Add(Clock::time_point when, std::weak_ptr<Context::State> state) {
    {
      std::lock_guard lock(mu_);
      pending_.emplace(when, std::move(state));
    }
    cv_.notify_one();
  }

 private:
  DeadlineTimer() : thread_([this](std::stop_token stop) { Run(stop); }) {}

  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (pending_.empty()) {
        cv_.wait(lock, stop, [&] { return !pending_.empty(); });
        continue;
      }
      auto first = pending_.begin();
      if (first->first > Clock::now()) {
        auto when = first->first;
        cv_.wait_until(lock, stop, when, [&] { return pending_.begin()->first < when; });
        continue;
      }
      auto state = first->second.lock();
      pending_.erase(first);
      if (state) {
        lock.unlock();
        state->End(ErrDeadlineExceeded());
        state.reset();
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Clock::time_point, std::weak_ptr<Context::State>> pending_;
  std::jthread thread_;
};

}  // namespace

Context Context::Background() {
  static const auto background = std::make_shared<State>();
  return Context(background);
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto state = std::make_shared<State>();
  state->parent = parent.state_;
  state->deadline = parent.state_->deadline;
  State* raw = state.get();
  State* parent_raw = parent.state_.get();
  state->on_parent_end = std::make_unique<std::stop_callback<std::function<void()>>>(
      parent.state_->source.get_token(), std::function<void()>([raw, parent_raw] {
        auto why = parent_raw->Err();
        raw->End(why ? *why : ErrCanceled());
      }));
  CancelFunc cancel = [state] { state->End(ErrCanceled()); };
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent,
                                                     Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  if (!ctx.state_->deadline || deadline < *ctx.state_->deadline) {
    ctx.state_->deadline = deadline;
    if (deadline <= Clock::now()) {
      ctx.state_->End(ErrDeadlineExceeded());
    } else {
      DeadlineTimer::Get().Add(deadline, ctx.state_);
    }
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

bool Context::Done() const {
  if (state_->source.stop_requested()) return true;
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    state_->End(ErrDeadlineExceeded());
    return true;
  }
  return false;
}

std::optional<Error> Context::Err() const {
  if (!Done()) return std::nullopt;
  return state_->Err();
}

std::optional<Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::SleepFor(Duration d) const {
  if (Done()) return false;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, state_->source.get_token(), d, [] { return false; });
  return !Done();
}

std::stop_token Context::StopToken() const { return state_->source.get_token(); }

}  // namespace tavix::base
