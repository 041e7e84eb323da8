/*
 * Keeps the retry loop's interruptible wait and log lines out of its header template, which calls
 * them between attempts.
 */
#include "relaysession/start_loop.h"

#include "base/text.h"
#include "clilog/clilog.h"

namespace tavix::relaysession {

// SleepFor is false when the context ended first, hence the negation.
bool SleepOrDone(const base::Context& ctx, std::chrono::nanoseconds d) { return !ctx.SleepFor(d); }

namespace startloop {

void LogRetry(std::string_view what, const base::Error& err, std::chrono::nanoseconds wait) {
  clilog::Printf("{}: {}, retrying in {}", what, err.Message(), base::FormatDuration(wait));
}

// Gives no wait, though the loop still sleeps its unchanged backoff afterwards.
void LogRegisterFailed(const base::Error& err) {
  clilog::Printf("Register failed: {}", err.Message());
}

void LogReconnecting(std::chrono::nanoseconds pause) {
  clilog::Printf("Reconnecting in {}...", base::FormatDuration(pause));
}

}  // namespace startloop
}  // namespace tavix::relaysession
