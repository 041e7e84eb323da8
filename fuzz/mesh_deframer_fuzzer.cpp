// The companion serial byte stream: the deframer, fed in two pieces split where the input says,
// never yields a frame over the size limit or without its code byte, and the node model takes
// every frame it yields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sensormesh/frame.h"
#include "sensormesh/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::sensormesh;
  if (size == 0) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  size_t split = data[0] % (in.size() + 1);
  Deframer d;
  Model model;
  for (auto part : {in.first(split), in.subspan(split)}) {
    for (const Frame& f : d.Push(part)) {
      if (f.Payload.empty() || f.Payload.size() > maxFrameSize) std::abort();
      if (f.Type != f.Payload[0]) std::abort();
      model.Ingest(f);
    }
  }
  (void)model.Snapshot();
  (void)model.PollTargets();
  return 0;
}
