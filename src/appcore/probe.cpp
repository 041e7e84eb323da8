/*
 * Runs the loop that asks the server for the profile and turns each answer into a connection
 * state, a token refresh or a request to sign in. Start and Stop cancel the previous run and raise
 * the generation under the mutex, without waiting for that run to end, so an old run may still be
 * finishing beside a new one. The run calls its hooks without holding the mutex, which lets a hook
 * call IsCurrent or Start. The gate at the end keeps a sign-in request waiting while a relay run
 * is live.
 */
#include "appcore/probe.h"

#include "appcore/signin_flow.h"
#include "base/backoff.h"
#include "clilog/clilog.h"
#include "serverapi/client.h"
#include "serverapi/errors.h"

namespace tavix::appcore {

ProbeOutcome classifyProbe(const base::Status& result) {
  if (result) return ProbeOutcome::kOK;
  const auto* api = result.error().As<serverapi::APIError>();
  // Other statuses, such as 403 or 500, count as unreachable, so they lead to a retry and not to
  // the sign-in screen.
  if (api != nullptr && api->Code == 401) return ProbeOutcome::kReauth;
  return ProbeOutcome::kUnreachable;
}

bool tryRefresh(const base::Context& ctx, const std::string& server,
                const cliconfig::Tokens& tokens, std::chrono::milliseconds timeout,
                uint64_t epoch) {
  if (tokens.RefreshToken.empty()) return false;
  // A token without a recorded expiry is tried; only a known, past expiry rules it out.
  if (tokens.RefreshExpiresAt && std::chrono::system_clock::now() > *tokens.RefreshExpiresAt) {
    return false;
  }
  // For the log lines: the host alone leaves out any user name and password in the URL.
  const std::string host = hostOnly(server);
  auto [refreshCtx, cancel] = base::Context::WithTimeout(ctx, timeout);
  auto pair = serverapi::New(server, "").TokenRefresh(refreshCtx, tokens.RefreshToken);
  cancel();
  if (!pair) {
    clilog::Printf("[auth] token refresh failed for {}: {}", host, pair.error().Message());
    return false;
  }
  // A reply that succeeds but carries no access token counts as a failure, so it does not replace
  // the stored tokens.
  if (pair->AccessToken.empty()) {
    clilog::Printf("[auth] token refresh failed for {}: the server returned no access token", host);
    return false;
  }
  if (auto st = persistTokensAt(epoch, *pair); !st) {
    clilog::Printf("[auth] persisting refreshed tokens failed: {}", st.error().Message());
    return false;
  }
  clilog::Printf("[auth] refreshed expired access token for {}", host);
  return true;
}

ServerProbe::ServerProbe(Hooks hooks, ProbeTimings timings)
    : hooks_(std::move(hooks)), timings_(timings) {
  if (!hooks_.sleep) {
    hooks_.sleep = [](const base::Context& ctx, base::Duration d) { return ctx.SleepFor(d); };
  }
}

ServerProbe::~ServerProbe() {
  // Cancelling first ends a back-off wait, which may last 30 s by default; Wait alone would sit
  // through it and the retries after it.
  tasks_.Cancel();
  tasks_.Wait();
}

uint64_t ServerProbe::Start(std::string server, ProbeStart from) {
  base::MutexLock lock(mu_);
  if (cancel_) cancel_();
  // Derived from the group's context, so cancelling the group ends this run too.
  auto [ctx, cancel] = base::Context::WithCancel(tasks_.ctx());
  cancel_ = cancel;
  const uint64_t gen = ++gen_;
  running_ = true;
  tasks_.Go([this, ctx, gen, from, server = std::move(server)](const base::Context&) {
    run(ctx, gen, server, from);
    base::MutexLock done(mu_);
    // A replaced run can finish late: if run 1 ends when gen_ is already 2, it must not mark run 2
    // as stopped.
    if (gen == gen_) running_ = false;
  });
  return gen;
}

void ServerProbe::Stop() {
  base::MutexLock lock(mu_);
  if (cancel_) cancel_();
  cancel_ = nullptr;
  // No new run begins, but the raised number makes IsCurrent false for whatever the cancelled one
  // still reports.
  ++gen_;
  running_ = false;
}

bool ServerProbe::IsCurrent(uint64_t gen) const {
  base::MutexLock lock(mu_);
  return gen == gen_;
}

bool ServerProbe::Running() const {
  base::MutexLock lock(mu_);
  return running_;
}

void ServerProbe::run(const base::Context& ctx, uint64_t gen, const std::string& server,
                      ProbeStart from) {
  // Taken before the first token load and kept for the whole run, so a refresh that ends after an
  // account change does not store its tokens over the new account's.
  const uint64_t epoch = tokenEpoch();
  bool refreshed = false;
  base::Duration backoff = timings_.backoffStart;
  // Reports the failure, waits, then doubles the wait for next time: 1, 2, 4, 8, 16, then 30 s
  // with the default timings. False means the wait was cut short and the run must end.
  const auto unreachable = [&](base::Clock::time_point sent) {
    if (hooks_.onState) hooks_.onState(gen, ConnStatus::kDisconnected, {}, sent);
    if (!hooks_.sleep(ctx, backoff)) return false;
    backoff = base::DoubleUpTo(backoff, timings_.backoffMax);
    return true;
  };
  if (from == ProbeStart::kAfterNoAnswer && !unreachable({})) return;
  for (;;) {
    // Loaded anew each round, so the attempt after a refresh uses the new token and a sign-out
    // ends the loop, without a hook call.
    auto tokens = loadActiveTokens();
    if (!tokens || tokens->AccessToken.empty()) return;
    const auto start = base::Clock::now();
    if (hooks_.onState) hooks_.onState(gen, ConnStatus::kConnecting, {}, start);

    auto [attemptCtx, cancel] = base::Context::WithTimeout(ctx, timings_.attempt);
    auto me = serverapi::New(server, tokens->AccessToken).Me(attemptCtx);
    cancel();
    // Tests the run's context, not the attempt's: an attempt that merely timed out goes on to be
    // classified as unreachable.
    if (ctx.Done()) return;  // replaced: a newer probe owns the window now

    const base::Status result = me ? base::Status() : base::Status(base::Fail(me.error()));
    switch (classifyProbe(result)) {
      case ProbeOutcome::kOK:
        if (hooks_.onState) {
          hooks_.onState(gen, ConnStatus::kConnected, base::Clock::now() - start, start);
        }
        return;
      case ProbeOutcome::kReauth:
        // `refreshed` holds for the whole run, so a second 401 goes straight to the sign-in
        // request instead of refreshing in a circle.
        if (refreshed || !tryRefresh(ctx, server, *tokens, timings_.refresh, epoch)) {
          // A cancelled refresh also returns false; without this check a replaced run would ask
          // for a sign-in.
          if (ctx.Done()) return;
          if (hooks_.onReauth) hooks_.onReauth(gen);
          return;
        }
        refreshed = true;
        // Continues the outer loop at once, with no back-off, since the server did answer.
        continue;
      case ProbeOutcome::kUnreachable:
        if (!unreachable(start)) return;
        continue;
    }
  }
}

bool ReauthGate::Request(bool relayLive) {
  if (!relayLive) {
    pending_ = false;
    return true;
  }
  // Repeated requests during one relay run log a single line.
  if (!pending_) {
    clilog::Print(
        "[auth] re-authentication required \u2014 the sign-in screen follows when the relay run "
        "ends");
  }
  pending_ = true;
  return false;
}

bool ReauthGate::RunEnded() {
  // Read and cleared together, so a held-back request is reported due only once.
  const bool due = pending_;
  pending_ = false;
  return due;
}

}  // namespace tavix::appcore
