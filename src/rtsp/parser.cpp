#include "rtsp/parser.h"

#include "rtsp/ports.h"

namespace tavix::rtsp {

FeedResult Parser::Feed(std::string_view data) {
  lineBuf_.append(data);
  FeedResult out;
  size_t start = 0;
  for (size_t nl; (nl = lineBuf_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line = std::string_view(lineBuf_).substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto p = ExtractClientPort(line)) out.Ports.push_back(*p);
    if (auto p = ExtractServerPort(line)) out.Ports.push_back(*p);
    out.Lines.emplace_back(line);
  }
  lineBuf_.erase(0, start);
  if (lineBuf_.size() > MaxLineLength) lineBuf_.clear();
  return out;
}

}  // namespace tavix::rtsp
