/*
 * Keeps the latest packets of each SSRC in a ring and finds them again by sequence number. Put
 * writes at head and notes the slot in slotOf; overwriting a slot leaves the old number's index
 * entry behind, so lookupLocked compares the slot's own number before using it. HasRTP and GetInto
 * both go through findLocked and lookupLocked under the shared lock, and Get wraps GetInto with a
 * fresh vector.
 */
#include "rtpcache/buffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "rtp/rtp_header.h"

namespace tavix::rtpcache {

namespace {

struct rtpID {
  uint32_t ssrc;
  uint16_t seq;
};

std::optional<rtpID> parseRTP(std::span<const uint8_t> pkt) {
  const auto h = rtp::RTPHeader::Parse(pkt);
  if (!h) return std::nullopt;
  return rtpID{.ssrc = h->SSRC(), .seq = h->Sequence()};
}

}  // namespace

const base::Error& ErrEvicted() {
  static const base::Error err("rtpcache: packet evicted");
  return err;
}

const base::Error& ErrNotFound() {
  static const base::Error err("rtpcache: not found");
  return err;
}

// The slot index is 32 bits wide; no stream needs more slots than that.
Buffer::Buffer(size_t cap) : cap_(std::clamp<size_t>(cap, 1, UINT32_MAX - 1)) {}

void Buffer::Put(uint32_t ssrc, uint16_t seq, std::span<const uint8_t> pkt) {
  if (pkt.empty()) return;
  base::ExclusiveLock lock(mu_);
  auto [it, inserted] = streams_.try_emplace(ssrc);
  ssrcRing& r = it->second;
  if (inserted) {
    r.seqs.resize(cap_);
    r.lens.resize(cap_);
    // Pages of either become resident only as slots and numbers are first written.
    r.block = base::PageArray<uint8_t>(cap_ * kSlotBytes);
    r.large.resize(cap_);
    // One entry for each of the 65536 possible numbers, so a uint16_t index is in range without a
    // check.
    r.slotOf = base::PageArray<uint32_t>(size_t{1} << 16);
  }
  r.seqs[r.head] = seq;
  r.slotOf[seq] = static_cast<uint32_t>(r.head + 1);
  // The length also selects the store to read from, so bytes left in the other one by an earlier
  // packet are ignored.
  r.lens[r.head] = static_cast<uint32_t>(pkt.size());
  if (pkt.size() <= kSlotBytes) {
    std::memcpy(r.block.data() + r.head * kSlotBytes, pkt.data(), pkt.size());
  } else {
    r.large[r.head].assign(pkt.begin(), pkt.end());
  }
  r.head = (r.head + 1) % cap_;
  if (r.count < cap_) r.count++;
}

bool Buffer::PutRTP(std::span<const uint8_t> pkt) {
  const auto id = parseRTP(pkt);
  if (!id) return false;
  Put(id->ssrc, id->seq, pkt);
  return true;
}

const Buffer::ssrcRing* Buffer::findLocked(uint32_t ssrc) const {
  const auto it = streams_.find(ssrc);
  if (it == streams_.end() || it->second.count == 0) return nullptr;
  return &it->second;
}

// The span points into the ring's storage, so it must be used before mu_ is released; a later Put
// may overwrite it.
std::optional<std::span<const uint8_t>> Buffer::lookupLocked(const ssrcRing& r,
                                                             uint16_t seq) const {
  const uint32_t entry = r.slotOf[seq];
  if (entry == 0) return std::nullopt;
  const size_t slot = entry - 1;
  if (r.seqs[slot] != seq) return std::nullopt;
  if (r.lens[slot] > kSlotBytes) return std::span<const uint8_t>(r.large[slot]);
  return std::span<const uint8_t>(r.block.data() + slot * kSlotBytes, r.lens[slot]);
}

bool Buffer::HasRTP(std::span<const uint8_t> pkt) const {
  const auto id = parseRTP(pkt);
  if (!id) return false;
  base::SharedLock lock(mu_);
  const ssrcRing* r = findLocked(id->ssrc);
  return r != nullptr && lookupLocked(*r, id->seq).has_value();
}

base::Result<std::vector<uint8_t>> Buffer::Get(uint32_t ssrc, uint16_t seq) const {
  std::vector<uint8_t> out;
  if (auto st = GetInto(ssrc, seq, out); !st) return base::Fail(st.error());
  return out;
}

base::Status Buffer::GetInto(uint32_t ssrc, uint16_t seq, std::vector<uint8_t>& out) const {
  base::SharedLock lock(mu_);
  const ssrcRing* r = findLocked(ssrc);
  if (r == nullptr) return base::Fail(ErrNotFound());
  if (const auto p = lookupLocked(*r, seq)) {
    out.assign(p->begin(), p->end());
    return {};
  }
  // With 4 slots and 10 to 14 stored, head is 1 and count 4, so the oldest is slot (1 + 4 - 4) % 4
  // = 1, holding 11. The signed 16-bit difference keeps order across the wrap: 10 - 11 is -1,
  // evicted; 15 - 11 is 4, not found.
  const uint16_t oldest = r->seqs[(r->head + cap_ - r->count) % cap_];
  if (static_cast<int16_t>(static_cast<uint16_t>(seq - oldest)) < 0)
    return base::Fail(ErrEvicted());
  return base::Fail(ErrNotFound());
}

}  // namespace tavix::rtpcache
