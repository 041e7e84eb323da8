/*
 * Matches the start of the data against fixed method names.
 */
#include "rtsp/detect.h"

#include "base/ascii.h"

namespace tavix::rtsp {

std::string_view RequestMethod(std::string_view data) {
  for (std::string_view m : rtspMethods) {
    // The strict size test keeps data[m.size()] in range; the returned view refers to the constant
    // table, not to data.
    if (data.size() > m.size() && data.starts_with(m) && data[m.size()] == ' ') return m;
  }
  return {};
}

bool IsRTSPData(std::string_view data) {
  return data.starts_with("RTSP/") || !RequestMethod(data).empty();
}

bool IsSetupRequest(std::string_view line) { return base::ascii::hasPrefixFold(line, "SETUP "); }

}  // namespace tavix::rtsp
