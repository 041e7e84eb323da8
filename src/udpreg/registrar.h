// Registrar: keeps a session's UDP tunnels bound at the relay. For each registration it sends the
// tunnel register envelope at once, repeats it quickly (every Interval, at most MaxRetries times)
// until the tunnel's first inbound datagram, then slowly (every KeepaliveInterval) for the life of
// the tunnel. Ticks that fell behind are dropped, never fired in a burst.
//
// Every registration of one Registrar shares ONE task: `start` launches it on the owner's tasks at
// the first Add, and it lives until the context the owner hands it ends. Add writes the first
// envelope on the caller's thread. A registration ends when its own context ends, when the owner's
// context ends, or at the first write that finds its socket closed. An ending context wakes the
// task at once (it does not wait for the registration's next tick), and the task drops the
// registration: its socket reference and `keepAlive` are released promptly. The receive path sets
// `observed` (from any thread) when the tunnel's first datagram arrives; the task reads it at each
// fast tick only.
//
// Threads: Add from any thread, including with the caller's own locks held: the context's stop
// callback only takes the Registrar's lock to wake the task, and the Registrar never calls out
// while holding that lock. Registrations (and so their keepAlive) are released on the task, or on
// Add's thread when the owner's context had ended already. The task `start` launched must have
// been joined before the Registrar is destroyed.
//
// Failures: Add returns the first write's error (the registration goes on anyway). Later write
// errors are logged and the registration goes on; a closed socket ends it silently.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/net.h"
#include "udpreg/timings.h"

namespace tavix::udpreg {

class Registrar {
 public:
  // Runs `task` on one of the owner's tasks, passing it the owner's context.
  using Starter = std::function<void(std::function<void(const base::Context&)> task)>;

  explicit Registrar(Starter start);
  ~Registrar();
  Registrar(const Registrar&) = delete;
  Registrar& operator=(const Registrar&) = delete;

  // Writes `regPacket` on `conn` once, then keeps the registration going on the shared task until
  // `ctx` ends. `keepAlive` owns `observed` (and whatever else the tunnel needs kept) until then;
  // it may be empty when `observed` outlives the Registrar. `name` prefixes the log lines, e.g.
  // "RTP proxy reg port 5004". Returns the first write's error.
  base::Status Add(const base::Context& ctx, std::shared_ptr<base::net::UDPSocket> conn,
                   base::Bytes regPacket, const std::atomic<bool>& observed,
                   std::shared_ptr<const void> keepAlive, std::string name,
                   const Timings& timings = Timings{});

 private:
  struct Registration;

  // The shared task: sleeps until the earliest tick of its registrations or a wake-up.
  void run(const base::Context& owner);
  // A registration's context ended: the task drops it without waiting for its tick.
  void wake();

  const Starter start_;
  base::Mutex mu_;
  base::CondVar cv_;
  bool started_ TAVIX_GUARDED_BY(mu_) = false;
  // The owner's context ended and the task is gone: later registrations only get their first write.
  bool stopped_ TAVIX_GUARDED_BY(mu_) = false;
  bool woken_ TAVIX_GUARDED_BY(mu_) = false;
  // Added and not yet taken by the task; the task keeps the running ones to itself.
  std::vector<std::unique_ptr<Registration>> pending_ TAVIX_GUARDED_BY(mu_);
};

}  // namespace tavix::udpreg
