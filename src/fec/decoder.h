// Decoder rebuilds a single lost RTP packet from a ULP FEC packet and the media packets it has
// seen, by XOR (RFC 5109). It keeps the last `windowCap` media packets by sequence number, in a
// ring of slots found by number through an index sized to the window (so a decoder is cheap to
// make, whatever the window): remembering a packet reuses the storage of the one it evicts,
// so once the slots have grown to the stream's packet size it allocates nothing. Only the packet
// a recovery returns is a new buffer.
//
// Threads: the decoder is shared by the forwarding tasks of several client tunnels, so every
// method takes its own mutex; counters are atomics. Nothing fails loudly: a FEC packet that cannot
// be used is counted and yields nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/mutex.h"
#include "fec/packet.h"
#include "fec/seq_index.h"

namespace tavix::fec {

struct DecoderStats {
  uint64_t FECReceived = 0;
  uint64_t RecoveredOK = 0;
  uint64_t RecoveredSkipped = 0;
  uint64_t RecoveredFailed = 0;
};

struct Recovered {
  std::vector<uint8_t> Packet;
  uint16_t Seq = 0;
};

class Decoder {
 public:
  // `ssrc` is written into rebuilt packets; `windowCap` (below 1 counts as 1) is how many media
  // packets are kept; the client uses 64.
  Decoder(uint32_t ssrc, size_t windowCap);
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Remembers a media packet (RTP version 2, at least 12 bytes, a number not yet held). Its SSRC
  // is not compared with the decoder's.
  void OnSource(std::span<const uint8_t> pkt);

  // Rebuilds the one protected packet that is missing, stores it and returns it. Nothing when
  // the FEC packet does not parse, protects no missing packet (skipped) or two or more (failed).
  std::optional<Recovered> OnFEC(std::span<const uint8_t> fecPkt);

  DecoderStats Stats() const;

 private:
  struct slot {
    uint16_t seq = 0;
    std::vector<uint8_t> pkt;
  };
  void storeLocked(uint16_t seq, std::span<const uint8_t> pkt) TAVIX_REQUIRES(mu_);
  const std::vector<uint8_t>* heldLocked(uint16_t seq) const TAVIX_REQUIRES_SHARED(mu_);

  const uint32_t ssrc_;
  const size_t windowCap_;

  mutable base::Mutex mu_;
  std::vector<slot> window_ TAVIX_GUARDED_BY(mu_);  // windowCap_ slots, filled in turn
  // The next slot to fill; the oldest packet's once all are held.
  size_t head_ TAVIX_GUARDED_BY(mu_) = 0;
  size_t held_ TAVIX_GUARDED_BY(mu_) = 0;  // slots holding a packet
  SeqIndex slotOf_ TAVIX_GUARDED_BY(mu_);  // the slot of each number held

  std::atomic<uint64_t> recoveredOk_{0};
  std::atomic<uint64_t> recoveredFailed_{0};
  std::atomic<uint64_t> recoveredSkipped_{0};
  std::atomic<uint64_t> fecReceived_{0};
};

}  // namespace tavix::fec
