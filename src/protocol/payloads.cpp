/*
 * Translates between control payload bytes and plain records, with integers in big-endian order.
 * Parsers check the length before reading and ignore trailing bytes; they do not check whether a
 * value is a known one, which is left to the caller. Serialisers build a new buffer field by
 * field, so the order of the append calls is the wire format. Variable text is cut to what its
 * field or length byte can hold.
 */
#include "protocol/payloads.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace tavix::protocol {
namespace {

std::unexpected<base::Error> truncated() { return base::Fail(ErrTruncatedPacket()); }

void putText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

base::Result<OpenTunnelPayload> ParseOpenTunnel(std::span<const uint8_t> p) {
  // The length is checked twice: first so that p[7] can be read, then for the target it announces.
  // A target length of 5 needs 13 bytes in all.
  if (p.size() < 8) return truncated();
  size_t targetLen = p[7];
  if (p.size() < 8 + targetLen) return truncated();
  OpenTunnelPayload out;
  out.TunnelID = base::LoadBE<uint16_t>(p, 0);
  out.Type = p[2];
  out.ServerPort = base::LoadBE<uint16_t>(p, 3);
  out.LocalPort = base::LoadBE<uint16_t>(p, 5);
  // The text has no terminator on the wire, so its length comes only from p[7]; zero gives an
  // empty target. The bytes are copied, so the record does not depend on the input buffer.
  out.TargetAddr.assign(reinterpret_cast<const char*>(p.data()) + 8, targetLen);
  return out;
}

base::Result<CloseTunnelPayload> ParseCloseTunnel(std::span<const uint8_t> p) {
  if (p.size() < 2) return truncated();
  return CloseTunnelPayload{base::LoadBE<uint16_t>(p, 0)};
}

base::Result<TunnelTimeoutPayload> ParseTunnelTimeout(std::span<const uint8_t> p) {
  if (p.size() < 2) return truncated();
  return TunnelTimeoutPayload{base::LoadBE<uint16_t>(p, 0)};
}

base::Result<PeerStatusPayload> ParsePeerStatus(std::span<const uint8_t> p) {
  if (p.size() < 1) return truncated();
  // The raw byte is passed on, so callers must treat anything other than PeerStatusUp as down.
  return PeerStatusPayload{p[0]};
}

base::Result<PeerTimeoutPayload> ParsePeerTimeout(std::span<const uint8_t> p) {
  if (p.size() < 2) return truncated();
  return PeerTimeoutPayload{base::LoadBE<uint16_t>(p, 0)};
}

base::Result<PingPongPayload> ParsePingPong(std::span<const uint8_t> p) {
  if (p.size() < PingPongPayloadLen) return truncated();
  return PingPongPayload{base::LoadBE<uint16_t>(p, 0), base::LoadBE<uint64_t>(p, 2)};
}

base::Result<RequestTunnelNACKPayload> ParseRequestTunnelNACK(std::span<const uint8_t> p) {
  if (p.size() < 3) return truncated();
  return RequestTunnelNACKPayload{base::LoadBE<uint16_t>(p, 0), p[2]};
}

base::Result<RecordingPayload> ParseRecording(std::span<const uint8_t> p) {
  if (p.size() < 1) return truncated();
  return RecordingPayload{p[0]};
}

std::string ParseRegisterNACK(std::span<const uint8_t> p) {
  return std::string(reinterpret_cast<const char*>(p.data()), p.size());
}

DetectionArmParams ParseDetectionArmPayload(std::span<const uint8_t> p) {
  // A short payload is not reported as an error, so the caller cannot tell it from seven zero
  // bytes.
  if (p.size() < DetectionArmPayloadLen) return DetectionArmParams{};
  return DetectionArmParams{base::LoadBE<uint32_t>(p, 0), base::LoadBE<uint16_t>(p, 4), p[6]};
}

Bytes SerializeRegister(uint8_t role, uint8_t version, std::span<const uint8_t, 32> auth) {
  Bytes out;
  out.reserve(RegisterPayloadLen);
  out.push_back(role);
  out.push_back(version);
  // The fixed-size span guarantees 32 bytes, which with role and version makes the 34 of
  // RegisterPayloadLen.
  out.insert(out.end(), auth.begin(), auth.end());
  return out;
}

Bytes SerializeTunnelReady(uint16_t tunnelID, uint16_t port) {
  Bytes out;
  base::AppendBE<uint16_t>(out, tunnelID);
  base::AppendBE<uint16_t>(out, port);
  return out;
}

Bytes SerializeTunnelError(uint16_t tunnelID, std::string_view text) {
  Bytes out;
  out.reserve(2 + TunnelErrorTextLen);
  base::AppendBE<uint16_t>(out, tunnelID);
  // Cutting first ensures that the resize below only ever pads. "abc" is followed by 29 zeros,
  // while a text of 32 bytes or more fills the field and leaves no terminating zero.
  putText(out, text.substr(0, TunnelErrorTextLen));
  out.resize(2 + TunnelErrorTextLen, 0);
  return out;
}

Bytes SerializePingPong(const PingPongPayload& p) {
  Bytes out;
  out.reserve(PingPongPayloadLen);
  base::AppendBE<uint16_t>(out, p.Seq);
  base::AppendBE<uint64_t>(out, p.Timestamp);
  return out;
}

Bytes SerializeRequestTunnel(uint16_t requestID, uint16_t localPort) {
  Bytes out;
  base::AppendBE<uint16_t>(out, requestID);
  base::AppendBE<uint16_t>(out, localPort);
  return out;
}

Bytes SerializeRecordingStatusFull(uint8_t status, std::string_view fileName,
                                   std::string_view reason, double diskFreeGB) {
  // Both texts are cut before their sizes are used, because each length is sent as one byte.
  // Uncut, a 300-byte name would announce 44 and the reader would take the rest for the following
  // fields.
  fileName = fileName.substr(0, 255);
  reason = reason.substr(0, 255);
  Bytes out;
  // The 3 covers the status and two length bytes, the 8 the trailing double; with both texts empty
  // the payload is 11 bytes.
  out.reserve(3 + fileName.size() + reason.size() + 8);
  out.push_back(status);
  out.push_back(static_cast<uint8_t>(fileName.size()));
  putText(out, fileName);
  out.push_back(static_cast<uint8_t>(reason.size()));
  putText(out, reason);
  base::AppendBE<double>(out, diskFreeGB);
  return out;
}

Bytes SerializeDetectionStatus(const DetectionStatus& s) {
  Bytes out;
  out.reserve(DetectionStatusPayloadLen);
  out.push_back(s.Reason);
  base::AppendBE<uint32_t>(out, s.FramesSent);
  // The cast keeps the bit pattern, so a negative time survives: -1 is sent as eight 0xFF bytes.
  base::AppendBE<uint64_t>(out, static_cast<uint64_t>(s.LastSentUnix));
  return out;
}

}  // namespace tavix::protocol
