// The proxy liveness indicator: every few seconds while a proxy run is live, a snapshot of the
// process's Liveness record becomes a verdict ("idle", "connected", "retrying", "stalled") that
// the status panel shows, and a stalled verdict turns "relaying" into "unreachable".
//
// classifyProxyLiveness, relayStateForVerdict and livenessSubtext are pure.
// runProxyLivenessIndicator runs on a task of its own; it stores verdicts into an atomic slot and
// hands each to a callback on that task (which must only post to the GUI thread).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "appcore/relay_state.h"
#include "appcore/ui_types.h"
#include "base/context.h"
#include "proxyrun/liveness.h"

namespace tavix::appcore {

// The latest verdict, replaced whole; empty before the first tick of a run.
using VerdictSlot = std::atomic<std::shared_ptr<const livenessVerdict>>;

inline constexpr std::chrono::seconds proxyStalledAfter{180};

struct LivenessTimings {
  std::chrono::milliseconds poll = std::chrono::seconds(5);
};

// The record counts a session as connected once its REGISTER was written, whether or not the
// relay answered. With `relayAnswered` false such a session is classified as retrying (cause
// "no answer from the relay"): nothing listening at the relay address is not a connection.
livenessVerdict classifyProxyLiveness(const proxyrun::LivenessSnapshot& s, proxyrun::WallTime now,
                                      bool relayAnswered = true);

// kUnreachable for a relaying state under a "stalled" verdict; else `state` unchanged.
RelayState relayStateForVerdict(RelayState state, const livenessVerdict& v);

// The detail worth showing: that of a "retrying" or "stalled" verdict, else empty.
std::string livenessSubtext(const livenessVerdict* v);

// Every `timings.poll` until `ctx` ends: classify a snapshot of `liveness` at `now()` (with
// `relayAnswered()` when given), store the verdict into `slot`, then call `apply` (when given)
// with a copy. Returns without a further verdict once `ctx` has ended.
void runProxyLivenessIndicator(const base::Context& ctx, const proxyrun::Liveness& liveness,
                               VerdictSlot& slot, const std::function<void(livenessVerdict)>& apply,
                               LivenessTimings timings = {},
                               std::function<proxyrun::WallTime()> now = {},
                               std::function<bool()> relayAnswered = {});

}  // namespace tavix::appcore
