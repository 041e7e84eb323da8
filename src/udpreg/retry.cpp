/*
 * Sends a tunnel's registration datagram once on the calling thread, then leaves the repeats to a
 * task in the caller's group. Retry hands back the outcome of that first write, while retryLoop
 * goes through a fast and then a slow phase, each waiting for a tick that nextTick moves on. Both
 * phases leave on the same conditions: a wait cut short by a context, or a closed socket.
 */
#include "udpreg/retry.h"

#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "clilog/clilog.h"

namespace tavix::udpreg {
namespace {

using base::Clock;

// A ticker's next tick; ticks that fell behind are dropped rather than fired in a burst.
Clock::time_point nextTick(Clock::time_point tick, base::Duration period) {
  // With a 10 ms period and a tick at 100, a task awake at 104 gets 110; one awake at 137 gets
  // 147, since 110 has passed.
  tick += period;
  auto now = Clock::now();
  return tick > now ? tick : now + period;
}

bool isClosed(const base::Error& err) { return err.Is(base::net::ErrClosed()); }

}  // namespace

base::Status Retry(base::TaskGroup& group, const base::Context& ctx, base::net::UdpSocket& conn,
                   std::span<const uint8_t> regPacket, const std::atomic<bool>& observed,
                   std::string name, const Timings& timings) {
  base::Status first;
  if (auto sent = conn.Send(regPacket); !sent) {
    clilog::Printf("{}: initial UDP reg write failed: {}", name, sent.error().Message());
    first = base::Fail(sent.error());
  }
  // The span only borrows the caller's bytes, which may be gone by the first tick, so the task
  // owns a copy.
  group.Go([ctx, &conn, packet = base::Bytes(regPacket.begin(), regPacket.end()), &observed,
            name = std::move(name), timings](const base::Context& owner) {
    retryLoop(ctx, owner, conn, packet, observed, name, timings.Interval, timings.MaxRetries,
              timings.KeepaliveInterval);
  });
  return first;
}

void retryLoop(const base::Context& ctx, const base::Context& owner, base::net::UdpSocket& conn,
               std::span<const uint8_t> regPacket, const std::atomic<bool>& observed,
               const std::string& name, base::Duration interval, int max,
               base::Duration keepalive) {
  // Fast phase: until the tunnel's first inbound datagram, at most `max` attempts.
  bool noticed = false;
  auto tick = Clock::now() + interval;
  for (int i = 1; i <= max; ++i) {
    if (!base::WaitEither(ctx, owner, tick)) return;
    tick = nextTick(tick, interval);
    if (observed.load()) {
      noticed = true;
      break;
    }
    if (auto sent = conn.Send(regPacket); !sent) {
      if (isClosed(sent.error())) return;
      clilog::Printf("{}: UDP reg retry {}/{} write failed: {}", name, i, max,
                     sent.error().Message());
    }
  }
  // The second read catches a datagram that came after the last tick's check. With `max` at 0 the
  // loop is skipped and this line comes at once.
  if (!noticed && !observed.load()) {
    clilog::Printf(
        "{}: UDP reg fast-retry exhausted {} attempts without inbound; continuing with {} "
        "keepalive",
        name, max, base::FormatDuration(keepalive));
  }

  // Slow phase: keeps the relay's binding fresh for the life of the tunnel.
  tick = Clock::now() + keepalive;
  // With the defaults, retries go out from about 1 s to 30 s and the first keepalive at about 45
  // s.
  for (;;) {
    if (!base::WaitEither(ctx, owner, tick)) return;
    tick = nextTick(tick, keepalive);
    if (auto sent = conn.Send(regPacket); !sent) {
      if (isClosed(sent.error())) return;
      clilog::Printf("{}: UDP reg keepalive write failed: {}", name, sent.error().Message());
    }
  }
}

}  // namespace tavix::udpreg
