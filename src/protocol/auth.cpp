/*
 * Builds the envelopes that show knowledge of the API key. Each builder computes an HMAC over a
 * fixed byte layout, puts it in the payload behind the role or user id, and passes the payload to
 * EncodeEnvelope. The two tunnel envelopes share one helper and differ only in their type. The MAC
 * functions are separate from the builders, so the same bytes can be computed without building an
 * envelope.
 */
#include "protocol/auth.h"

#include <algorithm>

#include "base/byte_order.h"
#include "protocol/constants.h"

namespace tavix::protocol {
namespace {

// "TV" and the envelope version: the start of every MAC input.
void putMagic(Bytes& out) {
  // Big-endian, so the high byte of the constant goes into the MAC input first.
  base::AppendBE<uint16_t>(out, MagicBytesV2);
  out.push_back(ProtocolVersionV2);
}

// `type` goes into the envelope alone, whereas role, session and tunnel also enter the MAC and
// must be the same values in both places.
Bytes buildRegisterLike(uint8_t type, std::span<const uint8_t> apiKey, uint8_t role,
                        uint32_t sessionID, uint8_t tunnelID) {
  auto mac = computeTunnelRegisterMAC(apiKey, role, sessionID, tunnelID);
  Bytes payload;
  // One role byte and 32 MAC bytes make 33; the 9 envelope bytes in front bring the total to 42.
  payload.reserve(TunnelRegisterPayloadLen);
  payload.push_back(role);
  payload.insert(payload.end(), mac.begin(), mac.end());
  return EncodeEnvelope(Envelope{type, sessionID, tunnelID, payload});
}

}  // namespace

std::array<uint8_t, 32> computeTunnelRegisterMAC(std::span<const uint8_t> apiKey, uint8_t role,
                                                 uint32_t sessionID, uint8_t tunnelID) {
  Bytes input;
  // 3 bytes of magic and version, 1 of role, 4 of session and 1 of tunnel. The append order below
  // defines the MAC, so reordering the lines changes its value.
  input.reserve(9);
  putMagic(input);
  input.push_back(role);
  base::AppendBE<uint32_t>(input, sessionID);
  input.push_back(tunnelID);
  return base::HMACSHA256(apiKey, input);
}

std::array<uint8_t, 32> computeOperatorIdentityMAC(std::span<const uint8_t> apiKey,
                                                   uint32_t sessionID, std::string_view userID) {
  Bytes input;
  // The fixed part is 3 bytes of magic and version plus 4 of session.
  input.reserve(7 + userID.size());
  putMagic(input);
  base::AppendBE<uint32_t>(input, sessionID);
  // The id needs no length field in the MAC input: it comes last and the fields before it have a
  // fixed width, so its start and end are unambiguous.
  input.insert(input.end(), userID.begin(), userID.end());
  return base::HMACSHA256(apiKey, input);
}

Bytes BuildTunnelRegisterEnvelope(std::span<const uint8_t> apiKey, uint8_t role, uint32_t sessionID,
                                  uint8_t tunnelID) {
  return buildRegisterLike(TypeTunnelRegister, apiKey, role, sessionID, tunnelID);
}

Bytes BuildTCPTunnelConnectEnvelope(std::span<const uint8_t> apiKey, uint8_t role,
                                    uint32_t sessionID, uint8_t tunnelID) {
  return buildRegisterLike(TypeTCPTunnelConnect, apiKey, role, sessionID, tunnelID);
}

Bytes BuildOperatorIdentityEnvelope(std::span<const uint8_t> apiKey, uint32_t sessionID,
                                    std::string_view userID) {
  // The length field is 16 bits: a longer id is cut so that length, text and MAC agree.
  userID = userID.substr(0, 0xFFFF);
  // Must come after the cut above: a MAC over the full id would not match the shortened text in
  // the payload.
  auto mac = computeOperatorIdentityMAC(apiKey, sessionID, userID);
  Bytes payload;
  payload.reserve(2 + userID.size() + mac.size());
  // The cast loses nothing, since the id is at most 65535 bytes here. An id of 3 bytes gives 00
  // 03, a payload of 2 + 3 + 32 = 37 bytes and an envelope of 46.
  base::AppendBE<uint16_t>(payload, static_cast<uint16_t>(userID.size()));
  payload.insert(payload.end(), userID.begin(), userID.end());
  payload.insert(payload.end(), mac.begin(), mac.end());
  // The identity belongs to the session and not to one tunnel, so it carries the control tunnel
  // id.
  return EncodeEnvelope(Envelope{TypeOperatorIdentity, sessionID, TunnelIDControl, payload});
}

}  // namespace tavix::protocol
