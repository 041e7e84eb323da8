// Relay datagrams: decoding never reads past the buffer, and a decoded envelope encodes back to
// the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::protocol;
  std::span<const uint8_t> in(data, size);
  auto env = DecodeEnvelope(in);
  if (!env) return 0;
  if (env->Payload.size() != size - HeaderSizeV2) std::abort();
  Bytes again = EncodeEnvelope(*env);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
