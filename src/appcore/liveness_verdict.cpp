#include "appcore/liveness_verdict.h"

#include <fmt/format.h>

#include "appcore/human_age.h"

namespace tavix::appcore {

livenessVerdict classifyProxyLiveness(const proxyrun::LivenessSnapshot& snapshot,
                                      proxyrun::WallTime now, bool relayAnswered) {
  proxyrun::LivenessSnapshot s = snapshot;
  if (s.Connected && !relayAnswered) {
    s.Connected = false;
    s.LastError = "no answer from the relay";
  }
  if (s.LastAttempt == proxyrun::WallTime{}) return {"idle", "proxy not started"};
  if (s.Connected) return {"connected", "connected " + humanAge(now - s.LastConnected)};
  const auto sinceAttempt = now - s.LastAttempt;
  if (sinceAttempt > proxyStalledAfter) {
    return {"stalled", fmt::format("NO CONNECTION ATTEMPT IN {} — proxy appears stuck, restart it",
                                   humanAge(sinceAttempt))};
  }
  std::string detail = fmt::format("disconnected, retrying ({} attempts)", s.Attempts);
  if (!s.LastError.empty()) detail += ": " + s.LastError;
  return {"retrying", detail};
}

RelayState relayStateForVerdict(RelayState state, const livenessVerdict& v) {
  if (state == RelayState::kRelaying && v.State == "stalled") return RelayState::kUnreachable;
  return state;
}

std::string livenessSubtext(const livenessVerdict* v) {
  if (v == nullptr || (v->State != "retrying" && v->State != "stalled")) return {};
  return v->Detail;
}

void runProxyLivenessIndicator(const base::Context& ctx, const proxyrun::Liveness& liveness,
                               VerdictSlot& slot, const std::function<void(livenessVerdict)>& apply,
                               LivenessTimings timings, std::function<proxyrun::WallTime()> now,
                               std::function<bool()> relayAnswered) {
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  auto next = base::Clock::now() + timings.poll;
  while (true) {
    if (!ctx.SleepFor(next - base::Clock::now()) || ctx.Done()) return;
    next += timings.poll;
    const bool answered = !relayAnswered || relayAnswered();
    auto verdict = std::make_shared<const livenessVerdict>(
        classifyProxyLiveness(liveness.Snapshot(), now(), answered));
    slot.store(verdict);
    if (apply) apply(*verdict);
  }
}

}  // namespace tavix::appcore
