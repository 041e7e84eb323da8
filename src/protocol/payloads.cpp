#include "protocol/payloads.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "protocol/wire.h"

namespace tavix::protocol {
namespace {

std::unexpected<base::Error> truncated() { return base::Fail(ErrTruncatedPacket()); }

void putText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

base::Result<OpenTunnelPayload> ParseOpenTunnel(std::span<const uint8_t> p) {
  if (p.size() < 8) return truncated();
  size_t targetLen = p[7];
  if (p.size() < 8 + targetLen) return truncated();
  OpenTunnelPayload out;
  out.TunnelID = wire::Get16(p, 0);
  out.Type = p[2];
  out.ServerPort = wire::Get16(p, 3);
  out.LocalPort = wire::Get16(p, 5);
  out.TargetAddr.assign(reinterpret_cast<const char*>(p.data()) + 8, targetLen);
  return out;
}

base::Result<CloseTunnelPayload> ParseCloseTunnel(std::span<const uint8_t> p) {
  if (p.size() < 2) return truncated();
  return CloseTunnelPayload{wire::Get16(p, 0)};
}

base::Result<TunnelTimeoutPayload> ParseTunnelTimeout(std::span<const uint8_t> p) {
  if (p.size() < 2) return truncated();
  return TunnelTimeoutPayload{wire::Get16(p, 0)};
}

base::Result<PeerStatusPayload> ParsePeerStatus(std::span<const uint8_t> p) {
  if (p.size() < 1) return truncated();
  return PeerStatusPayload{p[0]};
}

base::Result<PeerTimeoutPayload> ParsePeerTimeout(std::span<const uint8_t> p) {
  if (p.size() < 2) return truncated();
  return PeerTimeoutPayload{wire::Get16(p, 0)};
}

base::Result<PingPongPayload> ParsePingPong(std::span<const uint8_t> p) {
  if (p.size() < PingPongPayloadLen) return truncated();
  return PingPongPayload{wire::Get16(p, 0), wire::Get64(p, 2)};
}

base::Result<RequestTunnelNACKPayload> ParseRequestTunnelNACK(std::span<const uint8_t> p) {
  if (p.size() < 3) return truncated();
  return RequestTunnelNACKPayload{wire::Get16(p, 0), p[2]};
}

base::Result<RecordingPayload> ParseRecording(std::span<const uint8_t> p) {
  if (p.size() < 1) return truncated();
  return RecordingPayload{p[0]};
}

std::string ParseRegisterNACK(std::span<const uint8_t> p) {
  return std::string(reinterpret_cast<const char*>(p.data()), p.size());
}

DetectionArmParams ParseDetectionArmPayload(std::span<const uint8_t> p) {
  if (p.size() < DetectionArmPayloadLen) return DetectionArmParams{};
  return DetectionArmParams{wire::Get32(p, 0), wire::Get16(p, 4), p[6]};
}

Bytes SerializeRegister(uint8_t role, uint8_t version, std::span<const uint8_t, 32> auth) {
  Bytes out;
  out.reserve(RegisterPayloadLen);
  out.push_back(role);
  out.push_back(version);
  out.insert(out.end(), auth.begin(), auth.end());
  return out;
}

Bytes SerializeTunnelReady(uint16_t tunnelID, uint16_t port) {
  Bytes out;
  wire::Put16(out, tunnelID);
  wire::Put16(out, port);
  return out;
}

Bytes SerializeTunnelError(uint16_t tunnelID, std::string_view text) {
  Bytes out;
  out.reserve(2 + TunnelErrorTextLen);
  wire::Put16(out, tunnelID);
  putText(out, text.substr(0, TunnelErrorTextLen));
  out.resize(2 + TunnelErrorTextLen, 0);
  return out;
}

Bytes SerializePingPong(const PingPongPayload& p) {
  Bytes out;
  out.reserve(PingPongPayloadLen);
  wire::Put16(out, p.Seq);
  wire::Put64(out, p.Timestamp);
  return out;
}

Bytes SerializeRequestTunnel(uint16_t requestID, uint16_t localPort) {
  Bytes out;
  wire::Put16(out, requestID);
  wire::Put16(out, localPort);
  return out;
}

Bytes SerializeRecordingStatusFull(uint8_t status, std::string_view fileName,
                                   std::string_view reason, double diskFreeGB) {
  fileName = fileName.substr(0, 255);
  reason = reason.substr(0, 255);
  Bytes out;
  out.reserve(3 + fileName.size() + reason.size() + 8);
  out.push_back(status);
  out.push_back(static_cast<uint8_t>(fileName.size()));
  putText(out, fileName);
  out.push_back(static_cast<uint8_t>(reason.size()));
  putText(out, reason);
  wire::Put64(out, std::bit_cast<uint64_t>(diskFreeGB));
  return out;
}

Bytes SerializeDetectionStatus(const DetectionStatus& s) {
  Bytes out;
  out.reserve(DetectionStatusPayloadLen);
  out.push_back(s.Reason);
  wire::Put32(out, s.FramesSent);
  wire::Put64(out, static_cast<uint64_t>(s.LastSentUnix));
  return out;
}

}  // namespace tavix::protocol
