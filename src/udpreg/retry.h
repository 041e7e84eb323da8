// Keeps a UDP tunnel bound at the relay: sends the tunnel register envelope at once, repeats it
// quickly until the tunnel's first inbound datagram, then slowly for the life of the tunnel.
//
// Retry() runs on the caller's thread for the first write and starts one task in the caller's
// TaskGroup. The task ends when `ctx` or the group ends, or at the first write that finds the
// socket closed. `conn` and `observed` must outlive the task: join `group` before destroying
// them. The receive path sets `observed` (from any thread) when the first datagram arrives; the
// task reads it at each fast tick only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "base/task_group.h"

namespace tavix::udpreg {

inline constexpr base::Duration DefaultInterval = std::chrono::seconds(1);
inline constexpr int DefaultMaxRetries = 30;
inline constexpr base::Duration DefaultKeepaliveInterval = std::chrono::seconds(15);

struct Timings {
  base::Duration Interval = DefaultInterval;                    // fast period
  int MaxRetries = DefaultMaxRetries;                           // fast attempts
  base::Duration KeepaliveInterval = DefaultKeepaliveInterval;  // slow period
};

// Writes `regPacket` once, starts the retry task, and returns the first write's error (the task
// starts either way). `name` prefixes the log lines, e.g. "RTP proxy reg port 5004".
base::Status Retry(base::TaskGroup& group, const base::Context& ctx, base::net::UdpSocket& conn,
                   std::span<const uint8_t> regPacket, const std::atomic<bool>& observed,
                   std::string name, const Timings& timings = Timings{});

// The task body: fast phase (up to `max` ticks of `interval`, leaving early once `observed` is
// set), then keepalive writes every `keepalive` until `ctx` or `owner` ends or the socket closes.
void retryLoop(const base::Context& ctx, const base::Context& owner, base::net::UdpSocket& conn,
               std::span<const uint8_t> regPacket, const std::atomic<bool>& observed,
               const std::string& name, base::Duration interval, int max, base::Duration keepalive);

}  // namespace tavix::udpreg
