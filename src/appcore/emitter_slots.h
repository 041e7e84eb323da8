// The simulator tab's emitters (Camera, Telemetry, Videofeed pull): each runs on a task of its
// own under a cancellable context, and its slot in the window record says whether it runs.
//
// A slot holds the cancel function of its running emitter, tagged with the run it belongs to. A
// run that ends by itself clears the slot only while the slot still holds that same run: when a
// card is stopped and started again before the first run has returned, the first run's late end
// must not empty the slot of the second, which would keep running with no Stop chip.
//
// Threads. Slots are read and written on the GUI thread only. The run function goes on a
// background task (hooks.go) and touches no slot; its end comes back through hooks.post.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tavix::appcore {

using EmitterRun = std::function<base::Status(const base::Context&)>;

struct EmitterHooks {
  // Starts `fn` on a background task that the window owns (joined when it quits). Required.
  std::function<void(std::function<void()>)> go;
  // Queues `fn` onto the GUI thread. Required.
  std::function<void(std::function<void()>)> post;
  // GUI thread: rebuilds the tab from the slots (refreshSimTab). May be empty.
  std::function<void()> refresh;
};

class EmitterSlot {
 public:
  // True while an emitter runs: the slot holds its cancel function.
  bool running() const { return static_cast<bool>(cancel_); }
  // Cancels the emitter the slot holds, if any, and empties the slot. Returns whether one ran.
  // The emitter's run function returns on its own once it notices its context ended.
  bool stop();

 private:
  friend void runSim(const base::Context&, const EmitterHooks&, std::string, EmitterSlot&,
                     EmitterRun);

  base::CancelFunc cancel_;
  uint64_t run_ = 0;   // the run the slot holds; meaningful while cancel_ is set
  uint64_t runs_ = 0;  // runs started in this slot so far
};

// Start chip, GUI thread: a context derived from `background` whose cancel goes into the slot,
// a refresh, then `run` on its own task. When run returns an error the task logs
// "<runName> error: <error>"; either way the end is posted to the GUI thread, where it clears the
// slot if the slot still holds this run, and refreshes.
void runSim(const base::Context& background, const EmitterHooks& hooks, std::string runName,
            EmitterSlot& slot, EmitterRun run);

// Stop chip, GUI thread: stops the slot's emitter and refreshes.
void stopSim(const EmitterHooks& hooks, EmitterSlot& slot);

// "Stop all", GUI thread: stops the running emitters in the order given, then refreshes once
// (also when none ran).
void stopAllSims(const EmitterHooks& hooks, std::initializer_list<EmitterSlot*> slots);

// The footer's "Emitting": at least one of the slots holds a run.
bool anyEmitting(std::initializer_list<const EmitterSlot*> slots);

}  // namespace tavix::appcore
