#include "rtsp/header_block.h"

#include "base/ascii.h"
#include "base/text.h"

namespace tavix::rtsp {

const base::Error& ErrTooManyHeaders() {
  static const base::Error err("more than the allowed number of RTSP headers");
  return err;
}

std::string_view TrimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

base::Status ReadHeaderBlock(ConnReader& r, base::Clock::time_point deadline,
                             const HeaderBlockOptions& options, Headers& out) {
  for (size_t count = 0;; ++count) {
    auto line = r.ReadLine(options.maxLine, deadline);
    if (!line) return base::Fail(line.error());
    const std::string_view l = TrimLineEnd(*line);
    if (l.empty()) return {};
    if (count >= options.maxHeaders) return base::Fail(ErrTooManyHeaders());
    const size_t colon = l.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string name = base::ascii::toLower(base::TrimSpace(l.substr(0, colon)));
    const std::string_view value = base::TrimSpace(l.substr(colon + 1));
    if (options.onHeader) {
      if (auto st = options.onHeader(name, value); !st) return st;
    }
    auto [it, fresh] = out.try_emplace(std::move(name), value);
    if (fresh) continue;
    if (options.repeated == RepeatedHeader::kLast) {
      it->second = value;
    } else {
      it->second += '\n';
      it->second += value;
    }
  }
}

}  // namespace tavix::rtsp
