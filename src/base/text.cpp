#include "base/text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>
#include <system_error>

#include "base/unicode_print.h"

namespace tavix::base {
namespace {

// Writes the fraction v / 10^prec as ".ddd" without trailing zeros (nothing when it is zero) and
// returns v / 10^prec.
uint64_t AppendFraction(std::string& out, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (print) {
    out.push_back('.');
    out += digits;
  }
  return v;
}

// Decodes one UTF-8 sequence at s[i]. Returns the code point and its length, or -1 and length 1
// for an invalid byte (bad lead, truncated, overlong, surrogate or past U+10FFFF).
struct Rune {
  int32_t cp;
  size_t len;
};

Rune DecodeRune(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  int32_t cp;
  int32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1, cp = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2, cp = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (i + need >= s.size()) return {-1, 1};  // truncated
  for (size_t k = 1; k <= need; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xc0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {-1, 1};
  return {cp, need + 1};
}

const char* ShortEscape(uint8_t c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

void AppendByteEscape(std::string& out, uint8_t b) { out += fmt::format("\\x{:02x}", b); }

void AppendRuneEscape(std::string& out, int32_t r) {
  if (r < 0x80) {
    if (const char* e = ShortEscape(static_cast<uint8_t>(r))) {
      out += e;
    } else {
      AppendByteEscape(out, static_cast<uint8_t>(r));
    }
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", r);
  } else {
    out += fmt::format("\\U{:08x}", r);
  }
}

std::string FormatSpecial(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

// `fixedOffset` (seconds east of UTC) wins over `local`.
std::string FormatRFC3339(std::chrono::system_clock::time_point t, bool nanos, bool local,
                          std::optional<long> fixedOffset = std::nullopt) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  if (fixedOffset) {
    // The wall clock at that offset, printed like UTC, then the offset.
    ns += *fixedOffset * 1'000'000'000;
    local = false;
  }
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {  // times before 1970: floor, so the fraction counts forward from the second
    frac += 1'000'000'000;
    secs -= 1;
  }
  time_t tt = static_cast<time_t>(secs);
  tm parts{};
  if (local) {
    localtime_r(&tt, &parts);
  } else {
    gmtime_r(&tt, &parts);
  }
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  if (nanos) AppendFraction(out, static_cast<uint64_t>(frac), 9);
  long offset = fixedOffset ? *fixedOffset : local ? parts.tm_gmtoff : 0;
  if (offset == 0) {
    out.push_back('Z');
  } else {
    char sign = offset < 0 ? '-' : '+';
    long minutes = std::labs(offset) / 60;
    out += fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
  }
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Unsigned negation also covers the most negative value.
  uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  if (u == 0) return "0s";

  std::string out;
  if (u < 1'000'000'000) {
    // Below a second: one smaller unit with a fraction, like "1.5ms".
    int prec;
    const char* unit;
    if (u < 1'000) {
      prec = 0, unit = "ns";
    } else if (u < 1'000'000) {
      prec = 3, unit = "\xc2\xb5s";  // µs
    } else {
      prec = 6, unit = "ms";
    }
    std::string frac;
    uint64_t whole = AppendFraction(frac, u, prec);
    out = fmt::format("{}{}{}", whole, frac, unit);
  } else {
    std::string frac;
    uint64_t secs = AppendFraction(frac, u, 9);
    uint64_t mins = secs / 60;
    uint64_t hours = mins / 60;
    if (hours > 0) {
      out = fmt::format("{}h{}m{}{}s", hours, mins % 60, secs % 60, frac);
    } else if (mins > 0) {
      out = fmt::format("{}m{}{}s", mins, secs % 60, frac);
    } else {
      out = fmt::format("{}{}s", secs, frac);
    }
  }
  return neg ? "-" + out : out;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.cp < 0) {
      AppendByteEscape(out, static_cast<uint8_t>(s[i]));
    } else if (r.cp == '"' || r.cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r.cp));
    } else if (IsPrintRune(static_cast<char32_t>(r.cp))) {
      out.append(s.substr(i, r.len));
    } else {
      AppendRuneEscape(out, r.cp);
    }
    i += r.len;
  }
  out.push_back('"');
  return out;
}

std::string HexPrefixed(uint64_t v) { return fmt::format("{:#x}", v); }

std::string FormatFloat(double v) {
  if (!std::isfinite(v)) return FormatSpecial(v);
  // The shortest digits that read back as v, in d.ddde±XX form; then the exponent decides
  // between that form and plain decimals, as %g does with its default precision of 6.
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view text(buf, sci.ptr - buf);
  size_t e = text.find('e');
  int exp = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(text);
  auto fixed = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string FormatFixed(double v, int decimals) {
  if (!std::isfinite(v)) return FormatSpecial(v);
  return fmt::format("{:.{}f}", v, decimals < 0 ? 0 : decimals);
}

std::string FormatRFC3339UTC(std::chrono::system_clock::time_point t, bool nanos) {
  return FormatRFC3339(t, nanos, false);
}

std::string FormatRFC3339Local(std::chrono::system_clock::time_point t, bool nanos) {
  return FormatRFC3339(t, nanos, true);
}

std::string FormatRFC3339AtOffset(std::chrono::system_clock::time_point t,
                                  std::chrono::seconds offset, bool nanos) {
  return FormatRFC3339(t, nanos, false, static_cast<long>(offset.count()));
}

size_t ValidUTF8Prefix(std::string_view s) {
  // Runs of ASCII, most of any text, are stepped over byte by byte without decoding.
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    if (r.cp < 0) break;
    i += r.len;
  }
  return i;
}

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const size_t valid = ValidUTF8Prefix(s);
    out.append(s.substr(0, valid));
    s.remove_prefix(valid);
    if (s.empty()) break;
    out += "\xef\xbf\xbd";  // U+FFFD, one per invalid byte
    s.remove_prefix(1);
  }
  return out;
}

std::string EscapeControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.cp < 0) {
      // A stray byte such as 0x9b can start a terminal control sequence on its own.
      AppendByteEscape(out, static_cast<uint8_t>(s[i]));
    } else if (r.cp < 0x20 || r.cp == 0x7f || (r.cp >= 0x80 && r.cp <= 0x9f) || r.cp == 0x2028 ||
               r.cp == 0x2029) {
      // The line and paragraph separators break a line wherever text is laid out (the console).
      AppendRuneEscape(out, r.cp);
    } else {
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

}  // namespace tavix::base
