// One Bluetooth payload from the radio: the frame decoder, every parser, the summary and the
// node model accept any bytes without reading past them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sensormesh/frame.h"
#include "sensormesh/model.h"
#include "sensormesh/parse.h"
#include "sensormesh/summary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::sensormesh;
  std::span<const uint8_t> p(data, size);
  auto f = DecodeFrame(p, WallClock::now());
  if (!f) {
    if (size != 0) std::abort();
    return 0;
  }
  (void)ParseSelfInfo(p);
  (void)ParseDeviceInfo(p);
  (void)ParseContact(p);
  ChannelData c = ParseChannelData(p);
  if (c.Payload.size() + 9 > size && !c.Payload.empty()) std::abort();
  (void)hexShort(p, size % 32);
  (void)ContactFix(*f);
  (void)AdvertLocation(*f, [](const std::string&) { return std::optional<Position>(Position{}); });
  Model model;
  model.Ingest(*f);
  (void)model.Snapshot();
  return 0;
}
