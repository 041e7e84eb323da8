// ASCII helpers for RTSP text (header names, schemes, escapes), which is case-insensitive ASCII
// whatever the locale says. Header-only, pure functions; used by the RTSP module and by the
// simulator's RTSP server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavix::rtsp::ascii {

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit in either case, -1 for anything else.
inline int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

inline bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

inline bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalFold(s.substr(0, prefix.size()), prefix);
}

}  // namespace tavix::rtsp::ascii
