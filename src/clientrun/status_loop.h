// The status emitter: hands a fresh ClientStatus to the shell's callback once per interval.
//
// Runs on its own task until `ctx` ends. The first status goes out one interval after the start,
// not at once; ticks keep to the interval's grid, so a slow callback does not drift them.
#pragma once

#include <functional>

#include "base/context.h"
#include "clientrun/client_status.h"

namespace tavix::clientrun {

inline void emitStatusLoop(const base::Context& ctx, std::chrono::nanoseconds interval,
                           const std::function<ClientStatus()>& snapshot,
                           const std::function<void(ClientStatus)>& emit) {
  const auto period = std::chrono::duration_cast<base::Duration>(interval);
  auto next = base::Clock::now() + period;
  while (ctx.SleepFor(next - base::Clock::now())) {
    emit(snapshot());
    next += period;
  }
}

}  // namespace tavix::clientrun
