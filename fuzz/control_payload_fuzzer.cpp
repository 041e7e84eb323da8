// Control payloads from the relay: every parser on every input, with the invariants a receiver
// relies on (bounds, the echoed PONG, the OPEN_TUNNEL target length).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "protocol/payloads.h"

using tavix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::protocol;
  std::span<const uint8_t> p(data, size);

  if (auto ot = ParseOpenTunnel(p)) {
    check(size >= 8 && ot->TargetAddr.size() == data[7] && size >= 8 + ot->TargetAddr.size());
  } else {
    check(ot.error().Is(ErrTruncatedPacket()));
  }
  if (auto ping = ParsePingPong(p)) {
    Bytes pong = SerializePingPong(*ping);
    check(pong.size() == PingPongPayloadLen && std::equal(pong.begin(), pong.end(), data));
  }
  check(ParseCloseTunnel(p).has_value() == (size >= 2));
  check(ParseTunnelTimeout(p).has_value() == (size >= 2));
  check(ParsePeerTimeout(p).has_value() == (size >= 2));
  check(ParsePeerStatus(p).has_value() == (size >= 1));
  check(ParseRecording(p).has_value() == (size >= 1));
  check(ParseRequestTunnelNACK(p).has_value() == (size >= 3));
  check(ParseRegisterNACK(p).size() == size);
  (void)ParseDetectionArmPayload(p);
  return 0;
}
