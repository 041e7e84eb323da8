// Start: the client role's only entry point.
//
// Keeps one registered session with the relay alive until `ctx` ends: every attempt builds a
// fresh Client, connects, registers, sends the operator identity and runs the session; after a
// failure it tears that client down and tries again after a back-off (initialBackoff doubling to
// maxBackoff after connect failures; reconnectPause after a session that ended by itself). Every
// client of the call reports to one loss monitor and tracker (RTPLoss), so the loss figures span
// reconnects: Config::Loss when the caller keeps one across calls, else one made for the call.
//
// Runs on the caller's task and blocks. Returns an error only when a client cannot be built
// ("create client: %w"); otherwise no error once `ctx` has ended. OnStatus is called on a task
// of its own about once a second while a session runs.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "clientrun/config.h"

namespace tavix::clientrun {

base::Status Start(const base::Context& ctx, Config cfg);

}  // namespace tavix::clientrun
