// Codecs of the packed control message payloads.
//
// Parsers take a control payload and return the record, or ErrTruncatedPacket when it is shorter
// than the message's minimum; longer payloads are accepted and the extra bytes ignored.
// Serialisers return a fresh payload. All are pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/envelope.h"

namespace tavix::protocol {

struct OpenTunnelPayload {
  uint16_t TunnelID = 0;
  uint8_t Type = 0;  // tunnel type, TunnelUDPConnect ... TunnelUDPForward
  uint16_t ServerPort = 0;
  uint16_t LocalPort = 0;
  std::string TargetAddr;  // may begin with "@" (a symbolic target)
};

struct CloseTunnelPayload {
  uint16_t TunnelID = 0;
};

struct TunnelTimeoutPayload {
  uint16_t TunnelID = 0;
};

struct PeerStatusPayload {
  uint8_t Status = 0;
};

struct PeerTimeoutPayload {
  uint16_t TimeoutSec = 0;
};

struct PingPongPayload {
  uint16_t Seq = 0;
  uint64_t Timestamp = 0;  // the relay's value, echoed, never interpreted
};

struct RequestTunnelNACKPayload {
  uint16_t RequestID = 0;
  uint8_t Reason = 0;
};

struct RecordingPayload {
  uint8_t Action = 0;
};

struct DetectionArmParams {
  uint32_t CadenceMs = 0;
  uint16_t MaxLongEdge = 0;
  uint8_t JPEGQuality = 0;
};

struct DetectionStatus {
  uint8_t Reason = 0;
  uint32_t FramesSent = 0;
  int64_t LastSentUnix = 0;
};

// Sizes of fixed payloads.
inline constexpr size_t RegisterPayloadLen = 34;
inline constexpr size_t TunnelErrorTextLen = 32;
inline constexpr size_t PingPongPayloadLen = 10;
inline constexpr size_t DetectionArmPayloadLen = 7;
inline constexpr size_t DetectionStatusPayloadLen = 13;

// Relay to endpoint. Each fails with ErrTruncatedPacket under its minimum length.
base::Result<OpenTunnelPayload> ParseOpenTunnel(std::span<const uint8_t> p);    // 8 + target len
base::Result<CloseTunnelPayload> ParseCloseTunnel(std::span<const uint8_t> p);  // 2
base::Result<TunnelTimeoutPayload> ParseTunnelTimeout(std::span<const uint8_t> p);          // 2
base::Result<PeerStatusPayload> ParsePeerStatus(std::span<const uint8_t> p);                // 1
base::Result<PeerTimeoutPayload> ParsePeerTimeout(std::span<const uint8_t> p);              // 2
base::Result<PingPongPayload> ParsePingPong(std::span<const uint8_t> p);                    // 10
base::Result<RequestTunnelNACKPayload> ParseRequestTunnelNACK(std::span<const uint8_t> p);  // 3
base::Result<RecordingPayload> ParseRecording(std::span<const uint8_t> p);                  // 1
// The whole payload as the reason text; never fails.
std::string ParseRegisterNACK(std::span<const uint8_t> p);
// All-zero parameters when the payload is under 7 bytes; never fails.
DetectionArmParams ParseDetectionArmPayload(std::span<const uint8_t> p);

// Endpoint to relay.
// [role][version][32 MAC bytes]
Bytes SerializeRegister(uint8_t role, uint8_t version, std::span<const uint8_t, 32> auth);
// [tunnel id u16][port u16]
Bytes SerializeTunnelReady(uint16_t tunnelID, uint16_t port);
// [tunnel id u16][first 32 bytes of text, zero-filled]
Bytes SerializeTunnelError(uint16_t tunnelID, std::string_view text);
// [seq u16][timestamp u64]
Bytes SerializePingPong(const PingPongPayload& p);
// [request id u16][local port u16]
Bytes SerializeRequestTunnel(uint16_t requestID, uint16_t localPort);
// [status][n][file name, cut to 255][m][reason, cut to 255][disk free GB, f64]
Bytes SerializeRecordingStatusFull(uint8_t status, std::string_view fileName,
                                   std::string_view reason, double diskFreeGB);
// [reason][frames u32][last-sent unix seconds i64]
Bytes SerializeDetectionStatus(const DetectionStatus& s);

}  // namespace tavix::protocol
