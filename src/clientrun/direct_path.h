// DirectPath: how the relay's datagrams reach an RTP forward tunnel's handler. Once the tunnel
// has started its handler, each datagram is handled on the session's read task as it is read:
// no copy, no queue, no hand-off to another thread. Datagrams that come before (the relay may
// deliver as soon as the tunnel is registered) are copied into a bounded list (a full list
// drops), and Start hands them to the handler first, in order.
//
// The handler may hold on to the spans it gets until the next call of its flush: the read task
// calls EndBatch once it is done with a receive batch (the spans of the batch are valid until
// then), and Start flushes after the early ones.
//
// Threads: Take and EndBatch from the session's read task only; Start once, from the tunnel's
// starter task. The handler and the flush run one call at a time: on the starter task for the
// early ones, on the read task afterwards. Nothing fails.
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
  // Gets a span valid until the next flush.
  using Handler = std::function<void(std::span<const uint8_t> datagram)>;
  // Done with every span handed over so far.
  using Flush = std::function<void()>;

  // `capacity`: datagrams kept until Start.
  explicit DirectPath(size_t capacity) : capacity_(capacity) {}
  DirectPath(const DirectPath&) = delete;
  DirectPath& operator=(const DirectPath&) = delete;

  void Take(std::span<const uint8_t> datagram);
  // The spans given to Take so far are about to go: flushes once started, else does nothing
  // (the datagrams taken before Start were copied).
  void EndBatch();
  // Runs `handler` on what was kept, then `flush` when set, then makes Take call the handler
  // directly and EndBatch the flush. Call once.
  void Start(Handler handler, Flush flush = {});

 private:
  const size_t capacity_;
  // Set (release) once handler_ and flush_ are in place and the kept datagrams are flushed; both
  // are read-only from then on, so Take and EndBatch read them without the lock.
  std::atomic<bool> started_{false};
  base::Mutex mu_;
  Handler handler_;
  Flush flush_;
  std::deque<std::vector<uint8_t>> early_ TAVIX_GUARDED_BY(mu_);
};

}  // namespace tavix::clientrun
