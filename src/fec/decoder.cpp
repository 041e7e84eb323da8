#include "fec/decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/byte_order.h"

namespace tavix::fec {

namespace {

using block = uint8_t __attribute__((vector_size(32)));

// Loads and stores go through memcpy (the bytes need not be aligned) and pointers (a vector
// returned by value would change the calling convention between the two builds below).
void loadBlock(block* b, const uint8_t* p) { std::memcpy(b, p, sizeof *b); }

// XORs every source into `dst` (source k covers lens[k] bytes of it), 32 bytes at a time, one
// source after the other: each source is read straight through, which the processor's prefetch
// follows, while `dst` (one packet) stays in the first-level cache. Built twice on x86-64, for
// AVX2 (one instruction per block) and for the baseline (two), the one the processor runs chosen
// once at load time. Not under the thread sanitizer: the choice runs before the sanitizer's
// runtime is up and crashes the program.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void xorInto(uint8_t* dst, std::span<const uint8_t* const> srcs, std::span<const size_t> lens) {
  for (size_t k = 0; k < srcs.size(); ++k) {
    const uint8_t* src = srcs[k];
    const size_t len = lens[k];
    size_t j = 0;
    // Two blocks per step keep two independent loads and XORs in flight.
    for (; j + 2 * sizeof(block) <= len; j += 2 * sizeof(block)) {
      block d0, d1, s0, s1;
      loadBlock(&d0, dst + j);
      loadBlock(&d1, dst + j + sizeof(block));
      loadBlock(&s0, src + j);
      loadBlock(&s1, src + j + sizeof(block));
      d0 ^= s0;
      d1 ^= s1;
      std::memcpy(dst + j, &d0, sizeof d0);
      std::memcpy(dst + j + sizeof(block), &d1, sizeof d1);
    }
    if (j + sizeof(block) <= len) {
      block d, s;
      loadBlock(&d, dst + j);
      loadBlock(&s, src + j);
      d ^= s;
      std::memcpy(dst + j, &d, sizeof d);
      j += sizeof(block);
    }
    for (; j < len; ++j) dst[j] ^= src[j];
  }
}

}  // namespace

// No more than 65536 distinct numbers can be held, so a larger window behaves the same.
Decoder::Decoder(uint32_t ssrc, size_t windowCap)
    : ssrc_(ssrc),
      windowCap_(std::clamp<size_t>(windowCap, 1, size_t{1} << 16)),
      window_(windowCap_),
      slotOf_(windowCap_) {}

const std::vector<uint8_t>* Decoder::heldLocked(uint16_t seq) const {
  const size_t slot = slotOf_.Find(seq);
  return slot == SeqIndex::npos ? nullptr : &window_[slot].pkt;
}

// A number already held keeps its first copy; otherwise the oldest packet makes room once the
// window is full.
void Decoder::storeLocked(uint16_t seq, std::span<const uint8_t> pkt) {
  if (slotOf_.Find(seq) != SeqIndex::npos) return;
  slot& s = window_[head_];
  if (held_ == windowCap_) {
    slotOf_.Erase(s.seq);
  } else {
    held_++;
  }
  s.seq = seq;
  s.pkt.assign(pkt.begin(), pkt.end());
  slotOf_.Insert(seq, head_);
  head_ = (head_ + 1) % windowCap_;
}

void Decoder::OnSource(std::span<const uint8_t> pkt) {
  const auto header = rtp::RTPHeader::Parse(pkt);
  if (!header) return;
  base::MutexLock lock(mu_);
  storeLocked(header->Sequence(), pkt);
}

std::optional<Recovered> Decoder::OnFEC(std::span<const uint8_t> fecPkt) {
  fecReceived_.fetch_add(1, std::memory_order_relaxed);
  auto parsed = ParseFECUnlisted(fecPkt);
  if (!parsed) return std::nullopt;
  const FECHeader& h = parsed->Header;
  auto isProtected = [&](size_t i) { return (h.Mask & (0x8000u >> i)) != 0; };
  auto seqAt = [&](size_t i) { return static_cast<uint16_t>(h.SNBase + i); };

  base::MutexLock lock(mu_);
  std::optional<uint16_t> missing;
  for (size_t i = 0; i < MaxShortMaskGroup; ++i) {
    if (!isProtected(i) || heldLocked(seqAt(i)) != nullptr) continue;
    if (missing) {
      recoveredFailed_.fetch_add(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    missing = seqAt(i);
  }
  if (!missing) {
    recoveredSkipped_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }

  // The rebuilt payload is XORed in place behind the header room of the packet returned.
  const size_t protLen = parsed->Payload.size();
  std::vector<uint8_t> out;
  out.reserve(RTPHeaderSize + protLen);
  out.resize(RTPHeaderSize);
  out.insert(out.end(), parsed->Payload.begin(), parsed->Payload.end());
  std::array<const uint8_t*, MaxShortMaskGroup> bodies;
  std::array<size_t, MaxShortMaskGroup> bodyLens;
  size_t sources = 0;
  uint8_t firstBits = h.FirstByteRecovery;
  uint8_t m = h.MRecovery;
  uint8_t pt = h.PTRecovery;
  uint32_t ts = h.TSRecovery;
  uint16_t length = h.LengthRecovery;
  for (size_t i = 0; i < MaxShortMaskGroup; ++i) {
    if (!isProtected(i) || seqAt(i) == *missing) continue;
    const std::vector<uint8_t>& p = *heldLocked(seqAt(i));
    bodies[sources] = p.data() + RTPHeaderSize;
    bodyLens[sources] = std::min(p.size() - RTPHeaderSize, protLen);
    sources++;
    // Held packets passed Parse on the way in (or were rebuilt here as version 2).
    const rtp::RTPHeader ph = rtp::RTPHeader::Parse(p).value();
    firstBits ^= p[0] & 0x3f;  // padding, extension and CSRC count as one field
    m ^= ph.Marker() ? 1 : 0;
    pt ^= ph.PayloadType();
    ts ^= ph.Timestamp();
    length ^= static_cast<uint16_t>(p.size() - RTPHeaderSize);
  }
  xorInto(out.data() + RTPHeaderSize, std::span(bodies.data(), sources),
          std::span(bodyLens.data(), sources));
  // Padding, extension and CSRC count come back from their recovery bits (RFC 5109); for plain
  // packets they are all zero and the first byte is 0x80.
  out.resize(RTPHeaderSize + std::min<size_t>(protLen, length));
  out[0] = static_cast<uint8_t>(0x80 | (firstBits & 0x3f));
  out[1] = static_cast<uint8_t>((m & 1) << 7 | (pt & 0x7f));
  base::StoreBE<uint16_t>(out, 2, *missing);
  base::StoreBE<uint32_t>(out, 4, ts);
  base::StoreBE<uint32_t>(out, 8, ssrc_);
  storeLocked(*missing, out);
  recoveredOk_.fetch_add(1, std::memory_order_relaxed);
  return Recovered{.Packet = std::move(out), .Seq = *missing};
}

DecoderStats Decoder::Stats() const {
  return DecoderStats{.FECReceived = fecReceived_.load(std::memory_order_relaxed),
                      .RecoveredOK = recoveredOk_.load(std::memory_order_relaxed),
                      .RecoveredSkipped = recoveredSkipped_.load(std::memory_order_relaxed),
                      .RecoveredFailed = recoveredFailed_.load(std::memory_order_relaxed)};
}

}  // namespace tavix::fec
