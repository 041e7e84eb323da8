/*
 * Hides credentials in URLs that stand inside free text. rewriteURLs copies the text around them
 * and hands the part after each "://" to a callback, which appends its replacement. Both callbacks
 * rely on URLUserinfoEnd for the index of the "@" that ends the userinfo, or npos.
 */
#include "base/redact.h"

#include <algorithm>

#include "base/text.h"

namespace tavix::base {

namespace {

// `text` with every "scheme://" URL in it (running to the next white space; the scheme's own
// letters are left as they are) replaced by `rewrite` of the part after "://".
template <class Rewrite>
std::string rewriteURLs(std::string_view text, Rewrite rewrite) {
  constexpr std::string_view sep = "://";
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;  // copied up to here
  for (size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, pos)) {
    const size_t start = at + sep.size();
    size_t end = start;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    out.append(text.substr(pos, start - pos));
    rewrite(text.substr(start, end - start), out);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string MaskURLPasswords(std::string_view text) {
  return rewriteURLs(text, [](std::string_view url, std::string& out) {
    const size_t atSign = URLUserinfoEnd(url, 0, UserinfoScan::kCautious);
    // For "u:p@h" the colon is at 1 and the "@" at 3, giving "u:***@h". A colon after the "@"
    // belongs to the host part, so that URL is kept.
    const size_t colon = atSign == std::string_view::npos ? atSign : url.find(':');
    if (colon == std::string_view::npos || colon > atSign) {
      out.append(url);
    } else {
      out.append(url.substr(0, colon + 1));
      out.append("***");
      out.append(url.substr(atSign));
    }
  });
}

std::string StripURLUserinfo(std::string_view text) {
  const std::string stripped = rewriteURLs(text, [](std::string_view url, std::string& out) {
    const size_t atSign = URLUserinfoEnd(url, 0);
    out.append(atSign == std::string_view::npos ? url : url.substr(atSign + 1));
  });
  // The cautious scan accepts an "@" anywhere in the URL, so a password before one that the first
  // pass left is still masked.
  return MaskURLPasswords(stripped);
}

size_t URLUserinfoEnd(std::string_view url, size_t authority, UserinfoScan scan) {
  constexpr size_t npos = std::string_view::npos;
  if (authority > url.size()) return npos;
  if (scan == UserinfoScan::kCautious) {
    const size_t last = url.rfind('@');
    return last == npos || last < authority ? npos : last;
  }
  const size_t end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::string_view cut = url.substr(authority, end - authority);
  // The last "@" counts, so a password may contain one: "u:a@b@h" gives 5.
  if (const size_t at = cut.rfind('@'); at != npos) return authority + at;
  if (scan == UserinfoScan::kStrict) return npos;
  // An "@" beyond the authority can still end the userinfo when the password holds a raw "/". In
  // "u:p/w@h" the "p" is no port, so the result is 5; in "h:80/x@y" the 80 is one, so it is npos.
  const size_t last = url.rfind('@');
  if (last == npos || last < end) return npos;
  // The port's colon follows the host, which for IPv6 is in brackets.
  const size_t hostEnd = cut.starts_with('[') ? cut.find(']') : 0;
  const size_t colon = hostEnd == npos ? npos : cut.find(':', hostEnd);
  if (colon == npos) return npos;
  const std::string_view port = cut.substr(colon + 1);
  const bool isPort = !port.empty() && port.find_first_not_of("0123456789") == npos;
  return isPort ? npos : last;
}

}  // namespace tavix::base
