/*
 * Converts between envelopes and their wire bytes. The full encoder builds on the header encoder,
 * so both ways of sending share one layout. Decoding copies the header fields but leaves the
 * payload as a view of the input. Failures return one of three shared error objects, each built on
 * first use.
 */
#include "protocol/envelope.h"

#include "base/byte_order.h"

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
  std::array<uint8_t, HeaderSizeV2> h;
  base::StoreBE<uint16_t>(h, 0, MagicBytesV2);
  h[2] = ProtocolVersionV2;
  h[3] = env.Type;
  base::StoreBE<uint32_t>(h, 4, env.SessionID);
  h[8] = env.TunnelID;
  return h;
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
  // Must come first: the reads below reach index 8.
  if (buf.size() < HeaderSizeV2) return base::Fail(ErrTruncatedPacket());
  if (base::LoadBE<uint16_t>(buf, 0) != MagicBytesV2) return base::Fail(ErrInvalidMagic());
  if (buf[2] != ProtocolVersionV2) return base::Fail(ErrInvalidPayload());
  Envelope env;
  env.Type = buf[3];
  env.SessionID = base::LoadBE<uint32_t>(buf, 4);
  env.TunnelID = buf[8];
  // Exactly 9 bytes gives an empty payload, which is valid.
  env.Payload = buf.subspan(HeaderSizeV2);
  return env;
}

}  // namespace tavix::protocol
