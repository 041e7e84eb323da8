// StatusEmitter: hands the endpoint's caller a fresh status once per interval while a session
// runs (the OnStatus callback of either endpoint).
//
// Owns one task, started by the constructor when there is something to emit and ended by Stop or
// the destructor (which join it), or by the end of the parent context. The first status goes out
// one interval after the start, not at once; ticks keep to the interval's grid, so a slow
// callback does not drift them. `tick` runs on the emitter's task and must not call Stop. Nothing
// here fails.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "base/context.h"

namespace tavix::relaysession {

class StatusEmitter {
 public:
  // An empty `tick` starts nothing.
  StatusEmitter(const base::Context& parent, std::chrono::nanoseconds interval,
                std::function<void()> tick);
  ~StatusEmitter() { Stop(); }
  StatusEmitter(const StatusEmitter&) = delete;
  StatusEmitter& operator=(const StatusEmitter&) = delete;

  // Ends the task and joins it; once it returns no further tick runs. Idempotent; not from the
  // emitter's own task.
  void Stop();

 private:
  base::CancelFunc cancel_;
  std::jthread task_;
};

// The tick that hands emit a fresh snapshot; empty when emit is (the caller asked for none).
template <class S>
std::function<void()> StatusTick(std::function<S()> snapshot, std::function<void(S)> emit) {
  if (!emit) return {};
  return [snapshot = std::move(snapshot), emit = std::move(emit)] { emit(snapshot()); };
}

}  // namespace tavix::relaysession
