// The v2 relay envelope: every datagram between an endpoint and the relay, in both directions.
//
//   offset 0  u16  magic "TV" (MagicBytesV2)
//          2  u8   version (ProtocolVersionV2)
//          3  u8   message type
//          4  u32  session id
//          8  u8   tunnel id (TunnelIDControl for control messages)
//          9  ...  payload (may be empty)
//
// Integers are big-endian. The codecs are pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/crypto.h"
#include "base/error.h"

namespace tavix::protocol {

using base::Bytes;

inline constexpr uint16_t MagicBytesV2 = 0x5456;  // "TV"
inline constexpr uint8_t ProtocolVersionV2 = 2;
inline constexpr size_t HeaderSizeV2 = 9;
inline constexpr uint8_t TunnelIDControl = 0;

// Fixed parse errors, compared with Error::Is().
const base::Error& ErrTruncatedPacket();  // "truncated packet"
const base::Error& ErrInvalidMagic();     // "invalid magic bytes"
const base::Error& ErrInvalidPayload();   // "invalid payload"

struct Envelope {
  uint8_t Type = 0;
  uint32_t SessionID = 0;
  uint8_t TunnelID = 0;
  // Not owned. After DecodeEnvelope it points into the decoded buffer: copy it to keep it
  // beyond the next read into that buffer.
  std::span<const uint8_t> Payload;
};

// A control message: an Envelope on tunnel 0. The sender puts its own session id in SessionID.
struct Packet {
  uint8_t Type = 0;
  uint32_t SessionID = 0;
  Bytes Payload;
};

// A fresh buffer of HeaderSizeV2 + payload bytes; the payload is copied.
Bytes EncodeEnvelope(const Envelope& env);

// The HeaderSizeV2 bytes in front of an envelope's payload, for a sender that hands header and
// payload to the socket side by side (no buffer per datagram). env.Payload is not read.
std::array<uint8_t, HeaderSizeV2> EncodeEnvelopeHeader(const Envelope& env);

// Checks, in order: length under 9 (ErrTruncatedPacket), magic (ErrInvalidMagic), version
// (ErrInvalidPayload). The returned Payload refers to `buf`.
base::Result<Envelope> DecodeEnvelope(std::span<const uint8_t> buf);

}  // namespace tavix::protocol
