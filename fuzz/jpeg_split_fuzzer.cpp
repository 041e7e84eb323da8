// The detection grabber's cutting of ffmpeg's output into JPEG images, fed in reads of fuzzed
// sizes: every image handed out starts with FF D8 and ends with FF D9, and the pending bytes stay
// within the frame limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proxyrun/detection_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::proxyrun;
  if (size < 1) return 0;
  const size_t step = 1 + data[0] % 97;
  std::span<const uint8_t> in(data + 1, size - 1);
  auto check = [](std::span<const uint8_t> f) {
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8 || f[f.size() - 2] != 0xFF ||
        f.back() != 0xD9) {
      std::abort();
    }
  };
  for (bool eof : {false, true}) {
    auto s = splitJPEG(in, eof);
    if (s.advance > in.size()) std::abort();
    if (s.hasFrame) check(s.frame);
  }
  JPEGScanner scanner(64, 4096);
  for (size_t at = 0; at < in.size(); at += step) {
    auto chunk = in.subspan(at, std::min(step, in.size() - at));
    if (chunk.size() > scanner.Room()) break;
    if (!scanner.Push(chunk, check)) break;
  }
  scanner.Finish(check);
  return 0;
}
