/*
 * Adds up the header parts in front of an RTP payload, checking them against the datagram's size.
 */
#include "rtp/rtp_header.h"

namespace tavix::rtp {

std::optional<size_t> RTPHeader::PayloadOffset() const {
  size_t offset = kFixedHeaderSize + size_t{CSRCCount()} * 4;
  if (Extension()) {
    // The length field lies in this 4-byte head, so it must be present before it is read.
    if (p_.size() < offset + 4) return std::nullopt;
    const size_t words = base::LoadBE<uint16_t>(p_, offset + 2);
    offset += 4 + words * 4;
  }
  // Equality passes: the payload may be empty.
  if (offset > p_.size()) return std::nullopt;
  return offset;
}

}  // namespace tavix::rtp
