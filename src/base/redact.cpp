#include "base/redact.h"

#include "base/text.h"

namespace tavix::base {

std::string MaskURLPasswords(std::string_view text) {
  constexpr std::string_view sep = "://";
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;  // copied up to here
  for (size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, pos)) {
    const size_t start = at + sep.size();
    size_t end = start;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    const std::string_view url = text.substr(start, end - start);
    const size_t atSign = url.rfind('@');
    const size_t colon = atSign == std::string_view::npos ? atSign : url.find(':');
    if (colon == std::string_view::npos || colon > atSign) {
      out.append(text.substr(pos, end - pos));
    } else {
      out.append(text.substr(pos, start + colon + 1 - pos));
      out.append("***");
      out.append(url.substr(atSign));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace tavix::base
