// Envelopes that prove the sender holds the session's API key (HMAC-SHA256 keyed with it).
//
// Tunnel register (type 49) and TCP tunnel connect (type 50), both TCPConnectPrefixLen bytes:
//   "TV" 2 type session(4) tunnelID | role MAC(32)
//   MAC over "TV" 2 role session(4) tunnelID (the type is not covered, so 49 and 50 for the
//   same arguments carry the same MAC).
// Operator identity (type 51), 43 + n bytes:
//   "TV" 2 51 session(4) 0 | n(u16) userID(n) MAC(32)
//   MAC over "TV" 2 session(4) userID (no role).
// The relay checks these exact inputs, so they must not change. Pure functions, any thread;
// each call builds a fresh buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/envelope.h"

namespace tavix::protocol {

inline constexpr size_t TCPConnectPrefixLen = 42;
inline constexpr size_t TunnelRegisterPayloadLen = 33;

Bytes BuildTunnelRegisterEnvelope(std::span<const uint8_t> apiKey, uint8_t role, uint32_t sessionID,
                                  uint8_t tunnelID);
Bytes BuildTCPTunnelConnectEnvelope(std::span<const uint8_t> apiKey, uint8_t role,
                                    uint32_t sessionID, uint8_t tunnelID);
// A user id longer than 65535 bytes is cut to 65535 (the length field is 16 bits).
Bytes BuildOperatorIdentityEnvelope(std::span<const uint8_t> apiKey, uint32_t sessionID,
                                    std::string_view userID);

std::array<uint8_t, 32> computeTunnelRegisterMAC(std::span<const uint8_t> apiKey, uint8_t role,
                                                 uint32_t sessionID, uint8_t tunnelID);
std::array<uint8_t, 32> computeOperatorIdentityMAC(std::span<const uint8_t> apiKey,
                                                   uint32_t sessionID, std::string_view userID);

}  // namespace tavix::protocol
