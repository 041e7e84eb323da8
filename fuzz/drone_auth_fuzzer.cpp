// The drone's authentication challenge (WWW-Authenticate) as a hostile camera may send it: the
// state and the Authorization header built from it never carry a control character that would
// break the request, and parsing never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtsp/auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::rtsp;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)splitAuthScheme(in);
  (void)parseAuthParams(in);
  auto state = NewAuthState(in);
  if (!state) return 0;
  auto header = state->authorizationHeader("DESCRIBE", "rtsp://cam:554/live", "pilot", "pw");
  if (!header) return 0;
  for (unsigned char c : *header) {
    if (c < 32 || c == 127) std::abort();
  }
  return 0;
}
