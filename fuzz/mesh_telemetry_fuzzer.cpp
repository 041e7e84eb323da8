// Sensor telemetry from radio frames: the item walk never reads past the input and every
// decoded record holds values its item types allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sensormesh/telemetry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::sensormesh;
  auto t = DecodeSensorTelemetry(std::span<const uint8_t>(data, size));
  if (t) {
    if (size < 3) std::abort();
    if (t->TimeSrc > 3 || t->Hum > 127.5) std::abort();
    (void)t->ClockTrusted();
  }
  return 0;
}
