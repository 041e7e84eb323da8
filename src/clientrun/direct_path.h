// DirectPath: how the relay's datagrams reach an RTP forward tunnel's handler. Once the tunnel
// has started its handler, each datagram is handled on the session's read task as it is read:
// no copy, no queue, no hand-off to another thread. Datagrams that come before (the relay may
// deliver as soon as the tunnel is registered) are copied into a bounded list (a full list
// drops), and Start hands them to the handler first, in order.
//
// Threads: Take from the session's read task only; Start once, from the tunnel's starter task.
// The handler runs one datagram at a time: on the starter task for the early ones, on the read
// task afterwards. Nothing fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "base/mutex.h"

namespace tavix::clientrun {

class DirectPath {
 public:
  // Gets a span valid only during the call.
  using Handler = std::function<void(std::span<const uint8_t> datagram)>;

  // `capacity`: datagrams kept until Start.
  explicit DirectPath(size_t capacity) : capacity_(capacity) {}
  DirectPath(const DirectPath&) = delete;
  DirectPath& operator=(const DirectPath&) = delete;

  void Take(std::span<const uint8_t> datagram);
  // Runs `handler` on what was kept, then makes Take call it directly. Call once.
  void Start(Handler handler);

 private:
  const size_t capacity_;
  // Set (release) once handler_ is in place and the kept datagrams are handled; handler_ is
  // read-only from then on, so Take reads it without the lock.
  std::atomic<bool> started_{false};
  base::Mutex mu_;
  Handler handler_;
  std::deque<std::vector<uint8_t>> early_ TAVIX_GUARDED_BY(mu_);
};

}  // namespace tavix::clientrun
