// Buffer keeps a copy of every RTP packet the proxy sent, so that lost ones can be sent again on
// the relay's request and the proxy's own packets recognised when they come back.
//
// One fixed-size ring per SSRC with an index from sequence number to the slot of its newest copy,
// so storing, the echo check and a look-up at any depth each cost one step whatever the ring's
// size. A stream's slots are one block made with the stream, with room for a packet of up to 1500
// bytes each: storing allocates nothing after a stream's first packet (a longer packet grows a
// buffer of its slot's own, once). The block and the index (1.5 MB and 256 KB) are page arrays:
// only what is written is resident, and a run's cache gives all of it back when it goes.
// Threads: Put/PutRTP take the write lock (the sending task); Get/GetInto/HasRTP take the read
// lock and run beside each other (NACK handling). Returned packets are the caller's own copies;
// GetInto copies into a buffer the caller reuses, so a retransmission allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/page_array.h"

namespace tavix::rtpcache {

// "rtpcache: packet evicted": older than anything the stream's ring still holds.
const base::Error& ErrEvicted();
// "rtpcache: not found": unknown stream, or a number the ring does not hold and never evicted.
const base::Error& ErrNotFound();

class Buffer {
 public:
  // `cap` slots per stream; below 1 counts as 1. The proxy uses 1024.
  explicit Buffer(size_t cap);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Stores a copy; empty packets are ignored. The oldest slot is overwritten when full.
  void Put(uint32_t ssrc, uint16_t seq, std::span<const uint8_t> pkt);
  // Put with the SSRC and number read from the packet; false (nothing stored) when it is not
  // RTP version 2 of at least 12 bytes.
  bool PutRTP(std::span<const uint8_t> pkt);
  // True when the packet is RTP and Get finds its SSRC and number.
  bool HasRTP(std::span<const uint8_t> pkt) const;
  // A copy of the newest packet stored under that number; fails with ErrEvicted or ErrNotFound.
  base::Result<std::vector<uint8_t>> Get(uint32_t ssrc, uint16_t seq) const;
  // Get into `out`, reusing its storage; `out` is left alone on failure.
  base::Status GetInto(uint32_t ssrc, uint16_t seq, std::vector<uint8_t>& out) const;

 private:
  // Room each slot has in the stream's one block: a packet up to this size is stored there; a
  // longer one (rare) in a buffer of its slot's own.
  static constexpr size_t kSlotBytes = 1500;
  struct ssrcRing {
    size_t count = 0;  // slots filled
    size_t head = 0;   // next slot to write
    std::vector<uint16_t> seqs;
    std::vector<uint32_t> lens;               // bytes held per slot
    base::PageArray<uint8_t> block;           // cap_ slots of kSlotBytes, made with the stream
    std::vector<std::vector<uint8_t>> large;  // per slot, for a packet longer than kSlotBytes
    // Per sequence number: 1 + the slot its newest copy was written to, 0 when never stored.
    // The copy is still held while that slot's number is unchanged: an overwritten slot means
    // this copy, and every older one of the number, has been evicted.
    base::PageArray<uint32_t> slotOf;
  };
  const ssrcRing* findLocked(uint32_t ssrc) const TAVIX_REQUIRES_SHARED(mu_);
  // The bytes held under `seq`, or nothing.
  std::optional<std::span<const uint8_t>> lookupLocked(const ssrcRing& r, uint16_t seq) const
      TAVIX_REQUIRES_SHARED(mu_);

  const size_t cap_;
  mutable base::SharedMutex mu_;
  std::unordered_map<uint32_t, ssrcRing> streams_ TAVIX_GUARDED_BY(mu_);
};

}  // namespace tavix::rtpcache
