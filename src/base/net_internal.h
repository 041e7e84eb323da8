// Helpers shared by the socket and subprocess implementations; not part of the public kit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"

namespace tavix::base::net::internal {

// Longest single wait before a blocked call re-checks its socket and context.
inline constexpr Duration kPollSlice = std::chrono::milliseconds(100);

// strerror text in lower case: "connection refused".
std::string ErrnoText(int err);
// "<op>: <errno text>", e.g. "connect: connection refused", with the errno as a std::error_code
// payload.
Error ErrnoError(std::string_view op, int err);

// "<op> <net> <source>-><addr>: <cause>"; source and addr are left out when not valid.
Error OpError(std::string_view op, std::string_view net, const Addr& source, const Addr& addr,
              const Error& cause);

enum class WaitResult { kReady, kTimeout, kClosed, kContextDone };

// Waits until `fd` reports one of `events` (or an error), `deadline` passes, `closed` becomes
// true or `ctx` ends, polling in slices of at most kPollSlice. `closed` and `ctx` may be null.
WaitResult WaitFD(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* closed,
                  const Context* ctx);

// A decimal port 0..65535; "address <port>: invalid port" otherwise.
Result<uint16_t> ParsePort(std::string_view port);

// Sets O_NONBLOCK; false on failure.
bool SetNonBlocking(int fd);

}  // namespace tavix::base::net::internal
