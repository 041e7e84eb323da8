/*
 * Decodes percent escapes in one pass from left to right, with escapeAt reading each escape for
 * both decoders.
 */
#include "base/percent.h"

#include <fmt/format.h>

#include <optional>

#include "base/ascii.h"
#include "base/text.h"

namespace tavix::base {
namespace {

// The byte of the escape starting at text[i] (a "%"), or nothing when two hex digits do not
// follow it.
std::optional<char> escapeAt(std::string_view text, size_t i) {
  // Both digits must lie inside the text: for "%4" at i = 0, 2 >= 2 gives nothing.
  if (i + 2 >= text.size()) return std::nullopt;
  const int hi = ascii::hexValue(text[i + 1]);
  const int lo = ascii::hexValue(text[i + 2]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<char>(hi * 16 + lo);
}

}  // namespace

Result<std::string> PercentDecode(std::string_view text, PercentEscapes allowed) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const std::optional<char> c = escapeAt(text, i);
    // The cast matters where char is signed: byte 0xC3 would be negative there and pass for ASCII.
    const bool refused =
        allowed == PercentEscapes::kHost && c && static_cast<unsigned char>(*c) < 0x80 && *c != '%';
    if (!c || refused) {
      return Fail(fmt::format("invalid URL escape {}", Quote(text.substr(i, 3))));
    }
    out += *c;
    // Skips the two digits, and the loop steps past the "%". Output is not scanned again, so
    // "%2541" ends as "%41".
    i += 2;
  }
  return out;
}

std::string PercentDecodeLenient(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plusIsSpace) {
      out += ' ';
    } else if (auto c = text[i] == '%' ? escapeAt(text, i) : std::nullopt) {
      out += *c;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tavix::base
