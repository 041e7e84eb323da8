// JitterBuffer holds every RTP packet for exactly `delay` after it arrived and then releases it,
// strictly in arrival order (no reordering), to smooth the relay path's arrival jitter.
//
// A fixed ring of 512 slots; when full, the oldest packet is dropped and counted. Every slot has
// room for MaxPacketSize bytes from the start, so packets of normal size are stored without any
// allocation. A longer packet is kept whole (never cut: a cut packet corrupts the video); its slot
// grows once and keeps that room for later packets.
//
// Threads: Enqueue from the forwarding task, WaitForRelease and TryRelease from the writer task,
// the counters from the statistics task; all take one mutex. Nothing fails.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"

namespace tavix::rtpbuffer {

inline constexpr size_t DefaultCapacity = 512;
inline constexpr size_t MaxPacketSize = 1500;

class JitterBuffer {
 public:
  using NowFn = std::function<base::Clock::time_point()>;

  // `now` is the time source (steady_clock::now when empty); tests move it by hand.
  explicit JitterBuffer(base::Duration delay, NowFn now = {});
  JitterBuffer(const JitterBuffer&) = delete;
  JitterBuffer& operator=(const JitterBuffer&) = delete;

  // Holds a copy of one packet until now + delay. Empty data is ignored.
  void Enqueue(std::span<const uint8_t> data);

  // When the oldest held packet is due, copies it into `out` (reusing its storage) and returns
  // true; otherwise leaves `out` alone and returns false. Call until it returns false.
  bool TryRelease(std::vector<uint8_t>& out);

  // Sleeps until the oldest held packet is due (true) or `ctx` ends (false): a writer wakes once
  // per release instead of polling. It waits in real time (steady_clock), whatever clock was
  // given to the constructor, so a test that moves its own clock uses TryRelease alone.
  bool WaitForRelease(const base::Context& ctx);

  uint64_t Enqueued() const;
  uint64_t Released() const;
  uint64_t Dropped() const;
  size_t Count() const;

 private:
  struct packet {
    std::vector<uint8_t> data;  // reserved to MaxPacketSize; size() is the bytes used
    base::Clock::time_point releaseAt;
  };

  const base::Duration delay_;
  const NowFn now_;
  const size_t capacity_;

  mutable base::Mutex mu_;
  // Signalled when a packet enters an empty buffer (the writer then has a release time to wait
  // for); later packets are due after the oldest, so they need not wake it.
  base::CondVar filled_;
  std::vector<packet> packets_ TAVIX_GUARDED_BY(mu_);
  size_t head_ TAVIX_GUARDED_BY(mu_) = 0;   // next slot to fill
  size_t tail_ TAVIX_GUARDED_BY(mu_) = 0;   // oldest held slot
  size_t count_ TAVIX_GUARDED_BY(mu_) = 0;  // slots held
  uint64_t enqueued_ TAVIX_GUARDED_BY(mu_) = 0;
  uint64_t released_ TAVIX_GUARDED_BY(mu_) = 0;
  uint64_t dropped_ TAVIX_GUARDED_BY(mu_) = 0;
};

}  // namespace tavix::rtpbuffer
