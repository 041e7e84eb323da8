// Texts in the formats the program's log lines, errors and files use, and the ASCII white-space
// helpers every parser shares. Pure functions: any thread, nothing fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavix::base {

// Durations as "1h0m0s", "1m30s", "2s", "1.5s", "500ms", "250µs", "0s", "-2s".
std::string FormatDuration(std::chrono::nanoseconds d);
// Quoted with escapes as "a\"b", "\n", "\x01", "\u00e9" stays readable; invalid UTF-8 bytes
// become \x escapes.
std::string Quote(std::string_view s);
// "%#x": 0 -> "0x0", 255 -> "0xff".
std::string HexPrefixed(uint64_t v);
// Shortest text that reads back as the same double, in %g style: 1 -> "1", 0.1 -> "0.1",
// 123456 -> "123456", 1e6 -> "1e+06", 1e-5 -> "1e-05"; "+Inf", "-Inf", "NaN".
std::string FormatFloat(double v);
// Like FormatFloat with a fixed number of decimals ("%.1f").
std::string FormatFixed(double v, int decimals);

// RFC 3339 in UTC: "2026-01-02T03:04:05Z"; with nanos, trailing zeros dropped:
// "2026-01-02T03:04:05.5Z".
std::string FormatRFC3339UTC(std::chrono::system_clock::time_point t, bool nanos = false);
// RFC 3339 in local time with offset: "2026-01-02T04:04:05+01:00" ("Z" when the offset is 0).
std::string FormatRFC3339Local(std::chrono::system_clock::time_point t, bool nanos = false);
// RFC 3339 at a fixed offset east of UTC, as a time read in another zone keeps it:
// "2026-01-02T05:04:05+02:00", "Z" when the offset is 0. Seconds of the offset are dropped.
std::string FormatRFC3339AtOffset(std::chrono::system_clock::time_point t,
                                  std::chrono::seconds offset, bool nanos = false);

// Replaces each byte that is not part of valid UTF-8 with U+FFFD so a JSON writer never throws
// on peer text.
std::string ValidUTF8(std::string_view s);
// How many bytes at the start of `s` are valid UTF-8: all of them when `s` is.
size_t ValidUTF8Prefix(std::string_view s);

// Control characters and the line and paragraph separators escaped (\n, \x1b, \u009b,
// \u2028, ...), and bytes that are not valid UTF-8 as \x.., the rest kept: for logging peer
// texts.
std::string EscapeControl(std::string_view s);

// ASCII white space: ' ', '\t', '\n', '\v', '\f', '\r' (the C locale's isspace, without locales).
inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `s` without ASCII white space at either end.
inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace tavix::base
