#include "protocol/envelope.h"

#include "protocol/wire.h"

namespace tavix::protocol {

const base::Error& ErrTruncatedPacket() {
  static const base::Error err("truncated packet");
  return err;
}

const base::Error& ErrInvalidMagic() {
  static const base::Error err("invalid magic bytes");
  return err;
}

const base::Error& ErrInvalidPayload() {
  static const base::Error err("invalid payload");
  return err;
}

std::array<uint8_t, HeaderSizeV2> EncodeEnvelopeHeader(const Envelope& env) {
  return {static_cast<uint8_t>(MagicBytesV2 >> 8),
          static_cast<uint8_t>(MagicBytesV2),
          ProtocolVersionV2,
          env.Type,
          static_cast<uint8_t>(env.SessionID >> 24),
          static_cast<uint8_t>(env.SessionID >> 16),
          static_cast<uint8_t>(env.SessionID >> 8),
          static_cast<uint8_t>(env.SessionID),
          env.TunnelID};
}

Bytes EncodeEnvelope(const Envelope& env) {
  const auto header = EncodeEnvelopeHeader(env);
  Bytes out;
  out.reserve(HeaderSizeV2 + env.Payload.size());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), env.Payload.begin(), env.Payload.end());
  return out;
}

base::Result<Envelope> DecodeEnvelope(std::span<const uint8_t> buf) {
  if (buf.size() < HeaderSizeV2) return base::Fail(ErrTruncatedPacket());
  if (wire::Get16(buf, 0) != MagicBytesV2) return base::Fail(ErrInvalidMagic());
  if (buf[2] != ProtocolVersionV2) return base::Fail(ErrInvalidPayload());
  Envelope env;
  env.Type = buf[3];
  env.SessionID = wire::Get32(buf, 4);
  env.TunnelID = buf[8];
  env.Payload = buf.subspan(HeaderSizeV2);
  return env;
}

}  // namespace tavix::protocol
