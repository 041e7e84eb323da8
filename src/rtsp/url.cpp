#include "rtsp/url.h"

#include "base/net.h"

namespace tavix::rtsp {

std::optional<std::string> RewriteRequestURL(std::string_view buf,
                                             std::string_view upstream) {
  if (buf.find(rtspPrefix) == std::string_view::npos)
    return std::nullopt;

  std::string host(upstream);
  std::string port;
  if (auto hp = base::net::SplitHostPort(upstream)) {
    host = hp->first;
    port = hp->second;
  }
  std::string replacement(rtspPrefix);
  if (host.find(':') != std::string::npos) {
    replacement += "[" + host + "]";
  } else {
    replacement += host;
  }
  if (!port.empty())
    replacement += ":" + port;

  std::string out;
  out.reserve(buf.size() + replacement.size());
  size_t pos = 0;
  for (;;) {
    const size_t at = buf.find(rtspPrefix, pos);
    if (at == std::string_view::npos)
      break;
    const size_t end = buf.find_first_of("\n\r /", at + rtspPrefix.size());
    if (end == std::string_view::npos)
      return std::nullopt;
    out.append(buf.substr(pos, at - pos));
    out.append(replacement);
    pos = end;
  }
  out.append(buf.substr(pos));
  return out;
}

} // namespace tavix::rtsp
