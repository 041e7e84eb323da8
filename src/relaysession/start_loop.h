// RunStartLoop: the retry loop behind both endpoints' Start, keeping one registered session with
// the relay alive until the caller's context ends.
//
// Every attempt builds a fresh endpoint (steps.make), connects it, registers it and, once
// registered, runs one session (steps.runSession) and closes it. After a failed build or connect
// it waits initialBackoff, doubled after each further failure up to maxBackoff; a failed REGISTER
// keeps the current wait; a session that ended by itself is followed by reconnectPause and the
// wait starts again from initialBackoff. The endpoint of an attempt is destroyed before the wait.
// The lines "Connect failed: <err>, retrying in <wait>", "Register failed: <err>" and
// "Reconnecting in <pause>..." are logged for both endpoints.
//
// Runs on the caller's task and blocks. Returns no error once `ctx` has ended; a failed build
// ends the loop with make's error unless `buildFailedLine` asks for a retry.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/backoff.h"
#include "base/context.h"
#include "base/error.h"
#include "relaysession/timings.h"

namespace tavix::relaysession {

// What an endpoint E plugs into the loop. E has Connect() and Register() returning base::Status,
// and Close().
template <class E>
struct StartSteps {
  // Builds the endpoint of one attempt.
  std::function<base::Result<std::unique_ptr<E>>()> make;
  // Runs one registered session; returns once it has ended.
  std::function<void(E&)> runSession;
  // Called as each attempt begins; may be empty.
  std::function<void()> onAttempt;
  // Called with the error of each failed build, connect and register; may be empty.
  std::function<void(const base::Error&)> onFailure;
  // Non-empty: a failed build is logged as "<buildFailedLine>: <err>, retrying in <wait>" and
  // retried like a failed connect. Empty: a failed build ends the loop with its error.
  std::string buildFailedLine;
};

// Waits `d` or until `ctx` ends; true when the context ended first.
bool SleepOrDone(const base::Context& ctx, std::chrono::nanoseconds d);

namespace startloop {

// The wait after one more failure.
// "<what>: <err>, retrying in <wait>".
void LogRetry(std::string_view what, const base::Error& err, std::chrono::nanoseconds wait);
void LogRegisterFailed(const base::Error& err);
void LogReconnecting(std::chrono::nanoseconds pause);

}  // namespace startloop

template <class E>
base::Status RunStartLoop(const base::Context& ctx, const Timings& t, const StartSteps<E>& steps) {
  auto backoff = t.initialBackoff;
  const auto failed = [&steps](const base::Error& err) {
    if (steps.onFailure) steps.onFailure(err);
  };
  while (!ctx.Done()) {
    if (steps.onAttempt) steps.onAttempt();
    auto next = backoff;
    if (auto made = steps.make(); !made) {
      if (steps.buildFailedLine.empty()) return base::Fail(made.error());
      failed(made.error());
      startloop::LogRetry(steps.buildFailedLine, made.error(), backoff);
      next = base::DoubleUpTo(backoff, t.maxBackoff);
    } else {
      std::unique_ptr<E> endpoint = std::move(*made);
      if (auto st = endpoint->Connect(); !st) {
        failed(st.error());
        startloop::LogRetry("Connect failed", st.error(), backoff);
        next = base::DoubleUpTo(backoff, t.maxBackoff);
      } else if (auto reg = endpoint->Register(); !reg) {
        failed(reg.error());
        startloop::LogRegisterFailed(reg.error());
      } else {
        steps.runSession(*endpoint);
        endpoint->Close();
        if (ctx.Done()) return {};
        startloop::LogReconnecting(t.reconnectPause);
        endpoint.reset();
        if (SleepOrDone(ctx, t.reconnectPause)) return {};
        backoff = t.initialBackoff;
        continue;
      }
      endpoint->Close();
    }
    if (SleepOrDone(ctx, backoff)) return {};
    backoff = next;
  }
  return {};
}

}  // namespace tavix::relaysession
