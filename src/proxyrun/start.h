// Start: the proxy role's only entry point.
//
// Blocks on the caller's task and keeps one registered session with the relay alive until `ctx`
// ends, building a new Proxy for every attempt, with a back-off after failures (1 s doubling to
// 30 s after init or connect failures, unchanged after a failed REGISTER, a 1 s pause and a reset
// after every session). Around each session it runs the status emitter, the video source and the
// stop watcher that sends DISCONNECT before the socket closes; for the whole call it runs the
// liveness heartbeat. Returns an error only for a Config that asks for both video modes (before
// anything starts); otherwise no error once `ctx` has ended.
#pragma once

#include <chrono>

#include "base/context.h"
#include "base/error.h"
#include "proxyrun/config.h"

namespace tavix::proxyrun {

base::Status Start(const base::Context& ctx, Config cfg);

}  // namespace tavix::proxyrun
