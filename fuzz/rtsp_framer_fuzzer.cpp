// The RTSP tunnel's stream framer, as either direction of a tunnel feeds it (station requests
// towards the drone, drone answers with interleaved "$" frames towards the station), cut into
// reads of fuzzed sizes: no byte is lost, added or reordered, and what it holds back stays within
// its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtsp/framer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavix::rtsp::Framer;
  if (size < 1) return 0;
  // The first byte chooses the read sizes, the rest is the stream.
  const size_t step = 1 + data[0] % 64;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  Framer framer;
  std::string out;
  for (size_t at = 0; at < in.size(); at += step) {
    for (auto& seg : framer.Feed(in.substr(at, step))) out += seg.data;
    if (framer.Held() > Framer::kMaxHeaderBytes + Framer::kMaxBodyBytes + step) {
      std::abort();
    }
  }
  if (out.size() + framer.Held() != in.size() || in.substr(0, out.size()) != out) std::abort();
  return 0;
}
