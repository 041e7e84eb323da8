// Cancellation and deadlines carried through every background task.
//
// A Context is a cheap shared handle. WithCancel/WithTimeout derive a child that ends when its
// parent ends, when its cancel function is called, or when its deadline passes. Any thread may
// call any method. Blocking waits use StopToken() (condition_variable_any, stop_callback) or
// SleepFor(); both wake as soon as the context ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/error.h"

namespace tavix::base {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Texts of the two ways a context ends; compare with Error::Is().
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

using CancelFunc = std::function<void()>;

// Clock::now() + d, saturating at Clock::time_point::max() so that a "wait forever" duration such
// as Duration::max() never overflows; a duration of zero or less gives Clock::now().
Clock::time_point DeadlineAfter(Duration d);

class Context {
 public:
  // Same as Background().
  Context() : Context(Background()) {}

  // A context that never ends.
  static Context Background();

  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                     Clock::time_point deadline);

  bool Done() const;
  // Why the context ended; nullopt while it is live.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for `d` or until the context ends. Returns false when the context ended.
  bool SleepFor(Duration d) const;
  // Blocks until the context ends.
  void Wait() const;

  // Requested when the context ends (cancel, parent end or deadline).
  std::stop_token StopToken() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Blocks until `a` or `b` ends or `until` passes. Returns true when the time passed with both
// contexts still live, false as soon as either ended. For a task that belongs to two lifetimes
// (its own and its owner's).
bool WaitEither(const Context& a, const Context& b,
                Clock::time_point until = Clock::time_point::max());

}  // namespace tavix::base
