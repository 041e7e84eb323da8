// The ULP FEC packet (RFC 5109), level 0 with the short 16-bit mask: the only form understood.
//
//   0  RTP header of the FEC packet (12 bytes; only the version is examined)
//   12 E | L | P rec | X rec | CC rec (4)     13 M rec | PT rec (7)     14 SN base u16
//   16 TS recovery u32     20 length recovery u16     22 protection length u16     24 mask u16
//   26 level-0 protected payload (protection length bytes)
// Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "rtp/rtp_header.h"

namespace tavix::fec {

inline constexpr uint8_t DefaultPayloadType = 124;
inline constexpr size_t RTPHeaderSize = rtp::kFixedHeaderSize;
inline constexpr size_t FECHeaderSize = 10;
inline constexpr size_t LevelZeroShortHeaderSize = 4;
// The most packets one FEC packet protects.
inline constexpr size_t MaxShortMaskGroup = 16;

// "fec: packet shorter than RTP header".
const base::Error& ErrShortPacket();
// "fec: RTP version != 2".
const base::Error& ErrBadVersion();
// "fec: FEC header truncated".
const base::Error& ErrShortFECHeader();
// "fec: long-mask FEC packets not supported".
const base::Error& ErrLongMaskUnsup();

struct FECHeader {
  // P, X and CC recovery bits, as they sit in the low six bits of the first header byte.
  uint8_t FirstByteRecovery = 0;
  uint8_t MRecovery = 0;
  uint8_t PTRecovery = 0;
  uint16_t SNBase = 0;
  uint32_t TSRecovery = 0;
  uint16_t LengthRecovery = 0;
  uint16_t ProtectionLength = 0;
  uint16_t Mask = 0;
  // SN base + i for every mask bit i set (i = 0 at the most significant bit), wrapping.
  std::vector<uint16_t> ProtectedSeqs;
};

struct FECPacket {
  FECHeader Header;
  // Exactly ProtectionLength bytes from offset 26, viewing the input packet.
  std::span<const uint8_t> Payload;
};

// Fails with ErrShortPacket, ErrBadVersion, ErrShortFECHeader, ErrLongMaskUnsup or
// "fec: payload too short: have %d, want %d". When `header` is given it receives the header
// whenever the header could be read, the payload failure included.
base::Result<FECPacket> ParseFEC(std::span<const uint8_t> pkt, FECHeader* header = nullptr);
// ParseFEC for the per-packet path: the same checks and errors, but Header.ProtectedSeqs is left
// empty (the numbers follow from SNBase and Mask), so a packet that parses allocates nothing.
base::Result<FECPacket> ParseFECUnlisted(std::span<const uint8_t> pkt);

}  // namespace tavix::fec
