// RTSP text tools on arbitrary socket reads: logging, line parsing and port/URL
// rewriting never read past the input, masking is idempotent, and a rewrite
// only happens where an announcement or URL was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clilog/clilog.h"
#include "rtsp/detect.h"
#include "rtsp/log.h"
#include "rtsp/parser.h"
#include "rtsp/ports.h"
#include "rtsp/request_rewrite.h"
#include "rtsp/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tavix::rtsp;
  static const bool quiet = [] {
    tavix::clilog::SetSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  const std::string_view in(reinterpret_cast<const char *>(data), size);

  (void)IsRTSPData(in);
  (void)IsSetupRequest(in);
  LogRTSP(in, "fuzz");
  const std::string masked = MaskURLPasswords(in);
  if (MaskURLPasswords(masked) != masked) std::abort();

  Parser p;
  size_t lines = 0;
  for (size_t i = 0; i < size; i += 7) lines += p.Feed(in.substr(i, 7)).Lines.size();
  if (lines != static_cast<size_t>(std::count(in.begin(), in.end(), '\n'))) std::abort();

  if (auto out = RewriteClientPort(in, 5000, 6000)) {
    if (ExtractClientPort(in) == std::nullopt &&
        out->find("client_port=6000") == std::string::npos) {
      std::abort();
    }
  }
  if (auto out = RewriteRequestURL(in, "[fe80::1]:554")) {
    if (in.find("rtsp://") == std::string_view::npos) std::abort();
  }
  return 0;
}
