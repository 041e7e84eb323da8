/*
 * Turns names, addresses, URLs, build stamps and connection states into short display texts. The
 * two functions that change a first letter repair the input to valid UTF-8, then cut off one whole
 * character, decode it, upper-case it and encode it again. That order matters, because the helpers
 * trust the lead byte and do not check the bytes after it. The other functions only cut or format
 * text. The one shared state is a locale, created on first use and then only read.
 */
#include "appcore/names.h"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/redact.h"
#include "base/text.h"
#include "version/buildinfo.h"

namespace tavix::appcore {
namespace {

// The pieces are views into `s`, so the text must outlive them.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && base::IsSpace(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !base::IsSpace(s[j])) ++j;
    // Trailing spaces give an empty piece: for "ada " the second round has i = j = 4 and adds
    // nothing.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Length of the UTF-8 sequence starting at s[0]; the text is valid UTF-8 (ValidUTF8 ran first).
size_t charLength(std::string_view s) {
  // Reads s[0], so the text must not be empty; both callers rule that out first.
  const auto lead = static_cast<unsigned char>(s[0]);
  size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return n <= s.size() ? n : s.size();
}

// Takes exactly one sequence, whose length picks the masks. For "é", bytes C3 A9, it computes
// (0x03 << 6) | 0x29 = 0xE9.
char32_t decode(std::string_view c) {
  const auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(c[i])); };
  switch (c.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The reverse of decode: U+00C9 gives 0xC0 | 3 and 0x80 | 9, the bytes C3 89 of "É".
std::string encode(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Upper case of one code point. The process locale may be "C", whose tables know only ASCII, so
// the mapping uses a UTF-8 locale of its own; without one, non-ASCII characters stay as they are.
char32_t upper(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 'a' + 'A' : cp;
  // A function-local static is initialised once even when several threads arrive together. The
  // locale is kept for the life of the process.
  static const locale_t utf8 = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0))
      l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  if (utf8 == static_cast<locale_t>(0)) return cp;
  // Maps one code point to one, so a letter whose capital form needs two letters cannot expand
  // here.
  const wint_t up = towupper_l(static_cast<wint_t>(cp), utf8);
  return up > 0 && up <= 0x10FFFF ? static_cast<char32_t>(up) : cp;
}

// The first character of a non-empty valid UTF-8 text, upper-cased.
std::string upperFirstChar(std::string_view s) {
  return encode(upper(decode(s.substr(0, charLength(s)))));
}

}  // namespace

std::string initialsOfName(std::string_view name) {
  // Must stay a named variable, because the words below point into it.
  const std::string valid = base::ValidUTF8(name);
  const auto ws = words(valid);
  if (ws.empty()) return "?";
  std::string out = upperFirstChar(ws[0]);
  if (ws.size() >= 2) out += upperFirstChar(ws[1]);
  return out;
}

std::string nameFromEmail(std::string_view email) {
  const std::string valid = base::ValidUTF8(base::TrimSpace(email));
  std::string_view local = valid;
  if (const size_t at = local.find('@'); at != std::string_view::npos) local = local.substr(0, at);
  // Besides giving the fallback text, this keeps charLength from reading an empty view.
  if (local.empty()) return "Account";
  // Measured in bytes: for "élodie" it is 2, so the remainder starts at "l" and not in the middle
  // of "é".
  const size_t first = charLength(local);
  return upperFirstChar(local) + std::string(local.substr(first));
}

std::string hostOnly(std::string_view url) {
  std::string_view s = url;
  if (s.size() > 7 && s.starts_with("https://")) s.remove_prefix(8);
  if (s.size() > 6 && s.starts_with("http://")) s.remove_prefix(7);
  // A user name and password before the host are never named.
  if (const size_t at = base::URLUserinfoEnd(s, 0); at != std::string_view::npos) {
    // Has to come before the cuts below: "op:pw@host" cut at the first ":" would leave "op", the
    // user name.
    s.remove_prefix(at + 1);
  }
  // Without a match find returns npos, and substr then keeps the whole text, so a URL with no path
  // or port passes through unchanged.
  s = s.substr(0, s.find('/'));
  s = s.substr(0, s.find(':'));
  return std::string(s);
}

std::string buildTag(std::string_view stamp) {
  const auto [version, build] = version::buildinfo::split(stamp);
  if (build == "dev") return "dev";
  return fmt::format("v{} (build {})", version, build);
}

std::string tierLabel(std::string_view tier) {
  std::string out(tier);
  bool wordStart = true;
  for (char& c : out) {
    if (base::IsSpace(c)) {
      wordStart = true;
      continue;
    }
    // Only the first byte of a word is touched and the rest keeps its case: "pRO plus" becomes
    // "PRO Plus".
    if (wordStart) c = base::ascii::upper(c);
    wordStart = false;
  }
  return out;
}

ServerStatus serverStatus(bool signedIn, ConnStatus state, std::chrono::nanoseconds rtt) {
  if (!signedIn) return {"Not signed in", Tone::kT3, Tone::kT4};
  switch (state) {
    case ConnStatus::kDisconnected:
      return {"Disconnected \u00b7 retrying", Tone::kDanger, Tone::kDanger};
    case ConnStatus::kConnected:
      // A zero round trip means none was measured and shows no figure. 300 µs is above zero and
      // shows as "0 ms".
      if (rtt > std::chrono::nanoseconds::zero()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rtt).count();
        return {fmt::format("Connected \u00b7 {} ms", ms), Tone::kGreen, Tone::kGreen};
      }
      return {"Connected", Tone::kGreen, Tone::kGreen};
    case ConnStatus::kConnecting:
      break;
  }
  // Reached by kConnecting, and by any value outside the enumeration.
  return {"Connecting\u2026", Tone::kAmber, Tone::kAmber};
}

}  // namespace tavix::appcore
