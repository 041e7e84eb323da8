/*
 * Runs a callback on its own thread once per period until the context ends. Stop cancels before it
 * joins, or the join would wait on a loop that nothing ends.
 */
#include "relaysession/status_emitter.h"

namespace tavix::relaysession {

StatusEmitter::StatusEmitter(const base::Context& parent, std::chrono::nanoseconds interval,
                             std::function<void()> tick) {
  if (!tick) return;
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  cancel_ = std::move(cancel);
  task_ = std::jthread([ctx = ctx, interval, tick = std::move(tick)] {
    const auto period = std::chrono::duration_cast<base::Duration>(interval);
    auto next = base::Clock::now() + period;
    // Sleeps only up to the grid point: with a 1 s period and a 300 ms tick, that is 700 ms.
    while (ctx.SleepFor(next - base::Clock::now())) {
      tick();
      next += period;
    }
  });
}

void StatusEmitter::Stop() {
  if (cancel_) cancel_();
  if (task_.joinable()) task_.join();
}

}  // namespace tavix::relaysession
