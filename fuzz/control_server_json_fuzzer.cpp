// What the control server sends: JSON answers decoded into every record, and error bodies of any
// shape. Broken UTF-8, wrong types and deep nesting give errors, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_fields.h"
#include "serverapi/errors.h"
#include "serverapi/records.h"

namespace {

template <class T>
void decode(const nlohmann::json& j) {
  T out;
  (void)tavix::serverapi::FromJSON(j, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::serverapi;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto e = ParseAPIError(500, "/api/x", in);
  (void)MakeAPIError(e).Message();
  if (in.size() > 64 * 1024) return 0;
  auto j = tavix::base::ParseJSON(in);
  if (!j) return 0;
  decode<LoginInitResponse>(*j);
  decode<TokenPair>(*j);
  decode<Membership>(*j);
  decode<MeResponse>(*j);
  decode<Org>(*j);
  decode<Deployment>(*j);
  decode<ConnectionInfo>(*j);
  decode<AssetBrief>(*j);
  decode<SDImportResult>(*j);
  return 0;
}
