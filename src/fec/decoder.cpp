#include "fec/decoder.h"

#include <algorithm>

namespace tavix::fec {

Decoder::Decoder(uint32_t ssrc, size_t windowCap)
    : ssrc_(ssrc), windowCap_(std::max<size_t>(windowCap, 1)) {}

void Decoder::storeLocked(uint16_t seq, std::span<const uint8_t> pkt) {
  if (!window_.try_emplace(seq, pkt.begin(), pkt.end()).second) return;
  order_.push_back(seq);
  while (order_.size() > windowCap_) {
    window_.erase(order_.front());
    order_.pop_front();
  }
}

void Decoder::OnSource(std::span<const uint8_t> pkt) {
  if (pkt.size() < RTPHeaderSize || (pkt[0] >> 6) != 2) return;
  const auto seq = static_cast<uint16_t>(pkt[2] << 8 | pkt[3]);
  std::lock_guard lock(mu_);
  storeLocked(seq, pkt);
}

std::optional<Recovered> Decoder::OnFEC(std::span<const uint8_t> fecPkt) {
  fecReceived_.fetch_add(1, std::memory_order_relaxed);
  auto parsed = ParseFEC(fecPkt);
  if (!parsed) return std::nullopt;
  const FECHeader& h = parsed->Header;

  std::lock_guard lock(mu_);
  std::optional<uint16_t> missing;
  for (uint16_t s : h.ProtectedSeqs) {
    if (window_.contains(s)) continue;
    if (missing) {
      recoveredFailed_.fetch_add(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    missing = s;
  }
  if (!missing) {
    recoveredSkipped_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }

  std::vector<uint8_t> payload(parsed->Payload.begin(), parsed->Payload.end());
  uint8_t firstBits = h.FirstByteRecovery;
  uint8_t m = h.MRecovery;
  uint8_t pt = h.PTRecovery;
  uint32_t ts = h.TSRecovery;
  uint16_t length = h.LengthRecovery;
  for (uint16_t s : h.ProtectedSeqs) {
    if (s == *missing) continue;
    const std::vector<uint8_t>& p = window_.at(s);
    const size_t n = std::min(p.size() - RTPHeaderSize, payload.size());
    for (size_t i = 0; i < n; ++i) payload[i] ^= p[RTPHeaderSize + i];
    firstBits ^= p[0] & 0x3f;
    m ^= p[1] >> 7;
    pt ^= p[1] & 0x7f;
    ts ^= uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
    length ^= static_cast<uint16_t>(p.size() - RTPHeaderSize);
  }

  // Padding, extension and CSRC count come back from their recovery bits (RFC 5109); for plain
  // packets they are all zero and the first byte is 0x80.
  const size_t bodyLen = std::min<size_t>(payload.size(), length);
  std::vector<uint8_t> out;
  out.reserve(RTPHeaderSize + bodyLen);
  out.push_back(static_cast<uint8_t>(0x80 | (firstBits & 0x3f)));
  out.push_back(static_cast<uint8_t>((m & 1) << 7 | (pt & 0x7f)));
  out.push_back(static_cast<uint8_t>(*missing >> 8));
  out.push_back(static_cast<uint8_t>(*missing));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(ts >> shift));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(ssrc_ >> shift));
  out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(bodyLen));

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
