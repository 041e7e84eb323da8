#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tavix::base {

// Sentinels live for the whole process (never destroyed): objects destroyed at exit, such as a
// task group cancelling its tasks, may still hand them out.
const Error& ErrCanceled() {
  static const Error& err = *new Error("context canceled");
  return err;
}

const Error& ErrDeadlineExceeded() {
  static const Error& err = *new Error("context deadline exceeded");
  return err;
}

Clock::time_point DeadlineAfter(Duration d) {
  auto now = Clock::now();
  if (d <= Duration::zero()) return now;  // already due; also keeps Duration::min() in range
  if (d > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + d;
}

namespace {

using TimerMap =
    std::multimap<Clock::time_point, std::pair<std::weak_ptr<Context::State>, Context::State*>>;

// One thread for the whole process ends contexts whose deadline has passed, so that waits on a
// stop token wake at the deadline without each timeout owning a thread. A context that ends
// early (cancel, parent end) or is destroyed takes its entry out at once, so a loop that makes
// many long time-outs does not pile up entries until they expire.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  void Add(Clock::time_point when, const std::shared_ptr<Context::State>& state);
  void Remove(Context::State* state);

 private:
  DeadlineTimer() : thread_([this](std::stop_token stop) { run(stop); }) {}
  void run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  TimerMap pending_;
  std::jthread thread_;
};

}  // namespace

struct Context::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;

  mutable std::mutex mu;
  std::optional<Error> err;

  // Set once when the deadline timer takes an entry for this state.
  std::atomic<bool> ever_armed{false};
  // Guarded by the timer's mutex.
  bool timer_armed = false;
  TimerMap::iterator timer_entry;

  // Registered on the parent's token; ends this context when the parent ends. Declared last so
  // it is destroyed (and unregistered) first.
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_parent_end;

  ~State() {
    // Runs before any member is destroyed: the timer may still be looking at this entry.
    if (ever_armed.load()) DeadlineTimer::Get().Remove(this);
  }

  void End(const Error& why) {
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
    }
    source.request_stop();
    if (ever_armed.load()) DeadlineTimer::Get().Remove(this);
  }

  std::optional<Error> Err() const {
    std::lock_guard lock(mu);
    return err;
  }
};

namespace {

void DeadlineTimer::Add(Clock::time_point when, const std::shared_ptr<Context::State>& state) {
  {
    std::lock_guard lock(mu_);
    state->timer_entry = pending_.emplace(when, std::make_pair(state, state.get()));
    state->timer_armed = true;
    state->ever_armed.store(true);
  }
  cv_.notify_one();
}

void DeadlineTimer::Remove(Context::State* state) {
  std::lock_guard lock(mu_);
  if (!state->timer_armed) return;
  pending_.erase(state->timer_entry);
  state->timer_armed = false;
}

void DeadlineTimer::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (pending_.empty()) {
      cv_.wait(lock, stop, [&] { return !pending_.empty(); });
      continue;
    }
    auto first = pending_.begin();
    if (first->first > Clock::now()) {
      auto when = first->first;
      cv_.wait_until(lock, stop, when,
                     [&] { return pending_.empty() || pending_.begin()->first < when; });
      continue;
    }
    auto state = first->second.first.lock();
    // A state whose last owner is gone is blocked in its destructor, waiting for this mutex
    // before it touches its members, so marking it here is safe.
    first->second.second->timer_armed = false;
    pending_.erase(first);
    if (state) {
      lock.unlock();
      state->End(ErrDeadlineExceeded());
      state.reset();
      lock.lock();
    }
  }
}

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
  // Runs at once when the parent has already ended.
  state->on_parent_end = std::make_unique<std::stop_callback<std::function<void()>>>(
      parent.state_->source.get_token(), std::function<void()>([raw, parent_raw] {
        auto why = parent_raw->Err();
        raw->End(why ? *why : ErrCanceled());
      }));
  // The cancel function may outlive every Context copy; it keeps the state alive with it.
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
    } else if (!ctx.Done()) {
      DeadlineTimer::Get().Add(deadline, ctx.state_);
    }
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, DeadlineAfter(timeout));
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
  cv.wait_until(lock, state_->source.get_token(), DeadlineAfter(d), [] { return false; });
  return !Done();
}

void Context::Wait() const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, state_->source.get_token(), [] { return false; });
}

std::stop_token Context::StopToken() const { return state_->source.get_token(); }

bool WaitEither(const Context& a, const Context& b, Clock::time_point until) {
  std::mutex mu;
  std::condition_variable_any cv;
  auto wake = [&] {
    std::lock_guard lock(mu);
    cv.notify_all();
  };
  std::stop_callback onA(a.StopToken(), wake);
  std::stop_callback onB(b.StopToken(), wake);
  // The predicate reads the stop tokens only: Done() ends a context whose deadline has passed,
  // which runs `wake` on this thread while it holds `mu`. Deadlines bound the wait instead.
  Clock::time_point wakeAt = until;
  for (const Context* c : {&a, &b}) {
    if (auto d = c->Deadline(); d && *d < wakeAt) wakeAt = *d;
  }
  auto stopped = [&] { return a.StopToken().stop_requested() || b.StopToken().stop_requested(); };
  {
    std::unique_lock lock(mu);
    if (wakeAt == Clock::time_point::max()) {
      cv.wait(lock, stopped);
    } else {
      cv.wait_until(lock, wakeAt, stopped);
    }
  }
  return !(a.Done() || b.Done());
}

}  // namespace tavix::base
