#include "udpreg/registrar.h"

#include <algorithm>
#include <stop_token>
#include <utility>

#include "base/text.h"
#include "clilog/clilog.h"

namespace tavix::udpreg {
namespace {

using base::Clock;

// A ticker's next tick; ticks that fell behind are dropped rather than fired in a burst.
Clock::time_point nextTick(Clock::time_point tick, base::Duration period) {
  tick += period;
  auto now = Clock::now();
  return tick > now ? tick : now + period;
}

bool isClosed(const base::Error& err) { return err.Is(base::net::ErrClosed()); }

}  // namespace

// One tunnel's registration. After Add hands it over, only the task touches it.
struct Registrar::Registration {
  // Wakes the task when the registration's context ends, from whatever thread ends it.
  struct Wake {
    Registrar* registrar;
    void operator()() const { registrar->wake(); }
  };

  Registration(Registrar* registrar, const base::Context& ctx,
               std::shared_ptr<base::net::UDPSocket> conn, base::Bytes packet,
               const std::atomic<bool>& observed, std::shared_ptr<const void> keepAlive,
               std::string name, const Timings& timings)
      : ctx(ctx),
        conn(std::move(conn)),
        packet(std::move(packet)),
        observed(observed),
        keepAlive(std::move(keepAlive)),
        name(std::move(name)),
        timings(timings),
        tick(Clock::now() + timings.Interval),
        onEnd(ctx.StopToken(), Wake{registrar}) {
    if (timings.MaxRetries <= 0) endFastPhase();
  }

  // Runs the tick that is due. False when the registration is over (its socket is closed).
  bool fire() {
    if (!fast) return keepalive();
    tick = nextTick(tick, timings.Interval);
    ++attempt;
    if (observed.load()) {
      // The relay forwards the tunnel's traffic: only the keepalive is needed from now on.
      goSlow();
      return true;
    }
    if (auto sent = conn->Send(packet); !sent) {
      if (isClosed(sent.error())) return false;
      clilog::Printf("{}: UDP reg retry {}/{} write failed: {}", name, attempt, timings.MaxRetries,
                     sent.error().Message());
    }
    if (attempt >= timings.MaxRetries) endFastPhase();
    return true;
  }

  bool keepalive() {
    tick = nextTick(tick, timings.KeepaliveInterval);
    if (auto sent = conn->Send(packet); !sent) {
      if (isClosed(sent.error())) return false;
      clilog::Printf("{}: UDP reg keepalive write failed: {}", name, sent.error().Message());
    }
    return true;
  }

  void endFastPhase() {
    if (!observed.load()) {
      clilog::Printf(
          "{}: UDP reg fast-retry exhausted {} attempts without inbound; continuing with {} "
          "keepalive",
          name, timings.MaxRetries, base::FormatDuration(timings.KeepaliveInterval));
    }
    goSlow();
  }

  void goSlow() {
    fast = false;
    tick = Clock::now() + timings.KeepaliveInterval;
  }

  const base::Context ctx;
  const std::shared_ptr<base::net::UDPSocket> conn;
  const base::Bytes packet;
  const std::atomic<bool>& observed;  // owned by keepAlive (or by the caller)
  const std::shared_ptr<const void> keepAlive;
  const std::string name;
  const Timings timings;
  bool fast = true;
  int attempt = 0;  // fast ticks taken
  Clock::time_point tick;
  // Declared last: unregistered first, so it never runs while the members above are going.
  std::stop_callback<Wake> onEnd;
};

Registrar::Registrar(Starter start) : start_(std::move(start)) {}

Registrar::~Registrar() = default;

base::Status Registrar::Add(const base::Context& ctx, std::shared_ptr<base::net::UDPSocket> conn,
                            base::Bytes regPacket, const std::atomic<bool>& observed,
                            std::shared_ptr<const void> keepAlive, std::string name,
                            const Timings& timings) {
  base::Status first;
  if (auto sent = conn->Send(regPacket); !sent) {
    clilog::Printf("{}: initial UDP reg write failed: {}", name, sent.error().Message());
    first = base::Fail(sent.error());
  }
  // Built outside the lock: its stop callback runs right here when `ctx` has ended already.
  auto reg =
      std::make_unique<Registration>(this, ctx, std::move(conn), std::move(regPacket), observed,
                                     std::move(keepAlive), std::move(name), timings);
  bool startTask = false;
  {
    base::MutexLock lock(mu_);
    if (!stopped_) {
      pending_.push_back(std::move(reg));
      startTask = !started_;
      started_ = true;
    }
  }
  // When the owner has ended, `reg` still holds the registration and releases it on return.
  if (startTask) {
    start_([this](const base::Context& owner) { run(owner); });
  } else {
    cv_.notify_all();
  }
  return first;
}

void Registrar::wake() {
  {
    base::MutexLock lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void Registrar::run(const base::Context& owner) {
  // The running registrations; released when the task returns, outside the lock.
  std::vector<std::unique_ptr<Registration>> active;
  const std::stop_token ownerEnd = owner.StopToken();
  for (;;) {
    auto until = Clock::time_point::max();
    for (const auto& r : active) until = std::min(until, r->tick);
    {
      base::MutexLock lock(mu_);
      auto ready = [&]() TAVIX_REQUIRES(mu_) { return woken_ || !pending_.empty(); };
      if (until == Clock::time_point::max()) {
        cv_.wait(lock, ownerEnd, ready);
      } else {
        cv_.wait_until(lock, ownerEnd, until, ready);
      }
      woken_ = false;
      for (auto& r : pending_) active.push_back(std::move(r));
      pending_.clear();
      // Only the token is read under the lock: Context::Done may end a context whose deadline
      // passed, which runs stop callbacks (ours among them) on this thread.
      if (ownerEnd.stop_requested()) {
        stopped_ = true;
        break;
      }
    }
    // Without the lock: releasing a registration may run its tunnel's destructor, which may end
    // other contexts.
    for (auto it = active.begin(); it != active.end();) {
      Registration& r = **it;
      const bool over = r.ctx.Done() || (r.tick <= Clock::now() && !r.fire());
      it = over ? active.erase(it) : std::next(it);
    }
  }
}

}  // namespace tavix::udpreg
