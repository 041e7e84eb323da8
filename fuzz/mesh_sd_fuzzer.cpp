// SD capture files picked by the user: decoding holds no more records than the bytes allow and
// the summary of whatever decodes is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "sensormesh/sd_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::sensormesh;
  int limit = size > 0 ? data[0] % 4 : 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto r = DecodeSD(in, limit);
  const auto& records = r.Decoded.Records;
  if (r.Err || records.size() > size / SDRecordSize) std::abort();
  if (limit > 0 && records.size() > static_cast<size_t>(limit)) std::abort();
  SDPreview p = SummarizeSD(records, "f", static_cast<int64_t>(size), r.Decoded.Truncated);
  if (p.ExpectedRecords < p.Records) std::abort();
  (void)p.ChannelsWithRate();
  for (const auto& rec : records) (void)rec.TimeSource();
  return 0;
}
