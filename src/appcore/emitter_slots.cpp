#include "appcore/emitter_slots.h"

#include <utility>

#include "clilog/clilog.h"

namespace tavix::appcore {

bool EmitterSlot::stop() {
  if (!cancel_) return false;
  std::exchange(cancel_, nullptr)();
  return true;
}

void runSim(const base::Context& background, const EmitterHooks& hooks, std::string runName,
            EmitterSlot& slot, EmitterRun run) {
  auto [ctx, cancel] = base::Context::WithCancel(background);
  // A slot restarted while its previous run is still winding down: that run keeps its own
  // context and ends on its own; only the newest run is in the slot.
  slot.stop();
  const uint64_t id = ++slot.runs_;
  slot.cancel_ = cancel;
  slot.run_ = id;
  if (hooks.refresh) hooks.refresh();

  hooks.go([ctx, cancel, id, &slot, hooks, runName = std::move(runName), run = std::move(run)] {
    if (auto st = run(ctx); !st) clilog::Printf("{} error: {}", runName, st.error().Message());
    // The context's resources go with the run, whoever else still holds its cancel function.
    cancel();
    hooks.post([id, &slot, refresh = hooks.refresh] {
      if (slot.cancel_ && slot.run_ == id) slot.cancel_ = nullptr;
      if (refresh) refresh();
    });
  });
}

void stopSim(const EmitterHooks& hooks, EmitterSlot& slot) {
  slot.stop();
  if (hooks.refresh) hooks.refresh();
}

void stopAllSims(const EmitterHooks& hooks, std::initializer_list<EmitterSlot*> slots) {
  for (EmitterSlot* s : slots) s->stop();
  if (hooks.refresh) hooks.refresh();
}

bool anyEmitting(std::initializer_list<const EmitterSlot*> slots) {
  for (const EmitterSlot* s : slots) {
    if (s->running()) return true;
  }
  return false;
}

}  // namespace tavix::appcore
