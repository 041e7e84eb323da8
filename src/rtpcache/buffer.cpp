#include "rtpcache/buffer.h"

#include <algorithm>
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
    r.pkts.resize(cap_);
    r.slotOf.assign(size_t{1} << 16, 0);
  }
  r.seqs[r.head] = seq;
  r.slotOf[seq] = static_cast<uint32_t>(r.head + 1);
  r.pkts[r.head].assign(pkt.begin(), pkt.end());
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

const std::vector<uint8_t>* Buffer::lookupLocked(const ssrcRing& r, uint16_t seq) const {
  const uint32_t entry = r.slotOf[seq];
  if (entry == 0) return nullptr;
  const size_t slot = entry - 1;
  return r.seqs[slot] == seq ? &r.pkts[slot] : nullptr;
}

bool Buffer::HasRTP(std::span<const uint8_t> pkt) const {
  const auto id = parseRTP(pkt);
  if (!id) return false;
  base::SharedLock lock(mu_);
  const ssrcRing* r = findLocked(id->ssrc);
  return r != nullptr && lookupLocked(*r, id->seq) != nullptr;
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
  if (const auto* p = lookupLocked(*r, seq)) {
    out.assign(p->begin(), p->end());
    return {};
  }
  const uint16_t oldest = r->seqs[(r->head + cap_ - r->count) % cap_];
  if (static_cast<int16_t>(static_cast<uint16_t>(seq - oldest)) < 0)
    return base::Fail(ErrEvicted());
  return base::Fail(ErrNotFound());
}

}  // namespace tavix::rtpcache
