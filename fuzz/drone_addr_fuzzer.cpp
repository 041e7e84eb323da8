// rtsp::URL::Parse on anything a user may type: it never crashes, and an error never shows the
// password. The input is the text after "rtsp://u:" + password marker; the marker can only show
// up in an error if the rest of the input itself holds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtsp/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parse = [](std::string_view s) { return tavix::rtsp::URL::Parse(s); };
  constexpr std::string_view kMarker = "Qz7Secret";
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // Plain input first: whatever it is, no crash.
  (void)parse(in);

  // The password is the marker and the input up to its first "@" (so it may hold "/", "?", "#",
  // quotes and more); what follows is the host part.
  const size_t at = in.find('@');
  if (at == std::string_view::npos) return 0;
  const std::string_view passTail = in.substr(0, at);
  const std::string_view rest = in.substr(at + 1);
  if (rest.find('@') != std::string_view::npos) return 0;  // the last "@" ends the password
  for (std::string_view scheme : {"rtsp://u:", "u:", "RTSP://user:"}) {
    const std::string raw = std::string(scheme) + std::string(kMarker) + std::string(passTail) +
                            "@" + std::string(rest);
    auto r = parse(raw);
    if (r) continue;
    if (r.error().Message().find(kMarker) != std::string::npos &&
        rest.find(kMarker) == std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
