#include "rtsp/request_rewrite.h"

#include "base/ascii.h"
#include "base/net.h"

namespace tavix::rtsp {
namespace {

// A credential header signs the URL exactly as the player wrote it (Digest hashes its uri=), so a
// URL inside one must reach the camera unchanged or the camera rejects the request.
bool inCredentialHeader(std::string_view buf, size_t at) {
  const size_t nl = buf.rfind('\n', at);
  const std::string_view line = buf.substr(nl == std::string_view::npos ? 0 : nl + 1);
  return base::ascii::hasPrefixFold(line, "authorization:") ||
         base::ascii::hasPrefixFold(line, "proxy-authorization:");
}

}  // namespace

std::optional<std::string> RewriteRequestURL(std::string_view buf, std::string_view upstream) {
  if (buf.find(rtspPrefix) == std::string_view::npos) return std::nullopt;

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
  if (!port.empty()) replacement += ":" + port;

  std::string out;
  out.reserve(buf.size() + replacement.size());
  size_t pos = 0;
  bool replaced = false;
  for (size_t from = 0;;) {
    const size_t at = buf.find(rtspPrefix, from);
    if (at == std::string_view::npos) break;
    from = at + rtspPrefix.size();
    if (inCredentialHeader(buf, at)) continue;
    const size_t end = buf.find_first_of("\n\r /", at + rtspPrefix.size());
    if (end == std::string_view::npos) return std::nullopt;
    out.append(buf.substr(pos, at - pos));
    out.append(replacement);
    pos = end;
    from = end;
    replaced = true;
  }
  if (!replaced) return std::nullopt;
  out.append(buf.substr(pos));
  return out;
}

}  // namespace tavix::rtsp
