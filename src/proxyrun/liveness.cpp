/*
 * Records connection state in separate atomics and turns copies of it into log lines. The mark
 * methods write the fields, Snapshot copies them one by one, and livenessLine works on such a copy
 * alone, which lets it be checked without a clock or a live record. The heartbeat loop joins these
 * steps at a fixed pace. A time of zero stands for "never" throughout.
 */
#include "proxyrun/liveness.h"

#include <fmt/format.h>

#include "base/text.h"
#include "clilog/clilog.h"

namespace tavix::proxyrun {
namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

WallTime fromNs(int64_t ns) {
  if (ns == 0) return WallTime{};
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace

void Liveness::markAttempt() {
  lastAttemptNs_.store(nowNs());
  attempts_.fetch_add(1);
}

// One clock reading serves both times, so they are equal after a connect. The time is stored
// before the flag, and Snapshot loads the flag first, so a reader that sees this connect's flag
// does not pair it with an older connection time.
void Liveness::markConnected() {
  const int64_t now = nowNs();
  lastConnectedNs_.store(now);
  lastAttemptNs_.store(now);
  connected_.store(true);
  lastErr_.store(std::make_shared<const std::string>());
}

void Liveness::markDisconnected(const std::optional<base::Error>& err) {
  connected_.store(false);
  // Without an error the earlier text stays, so the last known reason survives a plain disconnect.
  if (err) lastErr_.store(std::make_shared<const std::string>(err->Message()));
}

LivenessSnapshot Liveness::Snapshot() const {
  LivenessSnapshot s;
  s.Connected = connected_.load();
  s.LastConnected = fromNs(lastConnectedNs_.load());
  s.LastAttempt = fromNs(lastAttemptNs_.load());
  s.Attempts = attempts_.load();
  // The pointer is null until the first connect or reported error, which leaves LastError empty.
  if (auto e = lastErr_.load()) s.LastError = *e;
  return s;
}

std::shared_ptr<Liveness> NewLiveness() { return std::make_shared<Liveness>(); }

LivenessSnapshot Snapshot(const Liveness* liveness) {
  return liveness ? liveness->Snapshot() : LivenessSnapshot{};
}

std::string livenessLine(const LivenessSnapshot& s, WallTime now) {
  const std::string lastErr = s.LastError.empty() ? "none" : base::EscapeControl(s.LastError);
  if (s.Connected) {
    return fmt::format("[liveness] connected to relay (since {})",
                       base::FormatRFC3339Local(s.LastConnected));
  }
  if (s.LastConnected != WallTime{}) {
    // Rounds to the nearest second: 135.3 s gives 135 s, shown as 2m15s.
    auto since = std::chrono::round<std::chrono::seconds>(now - s.LastConnected);
    return fmt::format(
        "[liveness] NOT CONNECTED for {} \u2014 {} attempt(s), still retrying, last error: {}",
        base::FormatDuration(since), s.Attempts, lastErr);
  }
  return fmt::format(
      "[liveness] NOT CONNECTED \u2014 no successful connection since start, {} attempt(s), still "
      "retrying, last error: {}",
      s.Attempts, lastErr);
}

void runLivenessHeartbeat(const base::Context& ctx, const std::shared_ptr<Liveness>& liveness,
                          std::chrono::nanoseconds interval) {
  if (!liveness) return;
  // Each deadline is counted from the previous one, not from the end of the print, so the time
  // spent writing does not add up. The first line comes after one full interval.
  auto next = base::Clock::now() + interval;
  while (ctx.SleepFor(next - base::Clock::now())) {
    next += interval;
    clilog::Print(livenessLine(liveness->Snapshot(), std::chrono::system_clock::now()));
  }
}

}  // namespace tavix::proxyrun
