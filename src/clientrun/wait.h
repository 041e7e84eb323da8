// Blocking until a context ends.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace tavix::clientrun {

// Returns once `ctx` has ended.
inline void WaitDone(const base::Context& ctx) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, ctx.StopToken(), [] { return false; });
}

}  // namespace tavix::clientrun
