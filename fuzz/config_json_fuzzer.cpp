// config.json, credentials.json and keychain token blobs as a damaged or hand-edited file may
// hold them: reading never crashes, and what is read writes back to JSON that reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/json_fields.h"
#include "cliconfig/context.h"
#include "cliconfig/tokens_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::cliconfig;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)internal::parseCreds(in);
  auto j = tavix::base::ParseJSON(in);
  if (!j) return 0;
  if (auto t = internal::tokensFromJSON(*j)) {
    // What was read writes back to JSON that reads again.
    auto back = tavix::base::ParseJSON(tavix::base::DumpJSON(internal::tokensToJSON(*t)));
    if (!back) std::abort();
  }
  if (auto ctx = internal::contextFromJSON(*j)) {
    internal::migrate(*ctx);
    (void)tavix::base::DumpJSON(internal::contextToJSON(*ctx));
  }
  return 0;
}
