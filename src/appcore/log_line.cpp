/*
 * Turns a raw log line into a console line and decides whether the console shows it. Parsing takes
 * a time stamp and then a bracketed tag off the front; the level, and the source if no tag gave
 * one, come from words in the lower-cased rest. Words are matched as substrings in a fixed order,
 * so that order is part of the result. One table links the level words to both enums, and the
 * filter compares words.
 */
#include "appcore/log_line.h"

#include <initializer_list>

#include "base/ascii.h"
#include "base/text.h"

namespace tavix::appcore {
namespace {

constexpr auto lower = base::ascii::toLower;

bool containsAny(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (s.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// The level words the console knows, with the level and the filter each names.
struct levelWord {
  LogLevel level;
  LogFilter filter;
  std::string_view word;
};
constexpr levelWord kLevelWords[] = {{LogLevel::kInfo, LogFilter::kInfo, "info"},
                                     {LogLevel::kWarn, LogFilter::kWarn, "warn"},
                                     {LogLevel::kError, LogFilter::kError, "error"},
                                     {LogLevel::kDebug, LogFilter::kDebug, "debug"}};

}  // namespace

// Expects lower-case input. The groups overlap and the first hit wins: "rtsp tunnel up" gives
// "rtsp", although "tunnel" alone gives "net".
std::string inferSrc(std::string_view low) {
  if (containsAny(low, {"rtsp"})) return "rtsp";
  if (containsAny(low, {"mavlink", "manual_control"})) return "mav";
  if (containsAny(low, {"keepalive", "tunnel", "rtt", "connected to", "dial"})) return "net";
  if (containsAny(low, {"deployment"})) return "deploy";
  if (containsAny(low, {"sign", "browser", "authoriz", "credential", "paste"})) return "auth";
  if (containsAny(
          low, {"registered", "waiting for", "proxy", "client", "session", "relay", "bridging"})) {
    return "relay";
  }
  return "app";
}

logLine parseLogLine(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  logLine out;
  std::string_view msg = line;
  // The length test comes first, so the indexes and substr(11) stay in range. In "2026/12/17
  // 08:05:29.5 x" the slashes sit at 4 and 7 and the time starts at 11.
  if (line.size() > 20 && line[4] == '/' && line[7] == '/') {
    const std::string_view rest = line.substr(11);
    const size_t space = rest.find(' ');
    if (space != std::string_view::npos && space >= 1) {
      std::string_view ts = rest.substr(0, space);
      if (const size_t dot = ts.find('.'); dot != std::string_view::npos && dot >= 1) {
        // For "08:05:29.123456" the dot is at 8, so 12 characters remain: "08:05:29.123".
        ts = ts.substr(0, dot + 4);  // never past the space: substr stops at the end
      }
      out.ts = std::string(ts);
      msg = base::TrimSpace(rest.substr(space + 1));
    }
  }
  if (msg.starts_with("[")) {
    // "[]" passes with close at 1 and leaves the source empty, to be inferred below.
    if (const size_t close = msg.find(']'); close != std::string_view::npos && close >= 1) {
      out.src = std::string(msg.substr(1, close - 1));
      msg = base::TrimSpace(msg.substr(close + 1));
    }
  }
  out.msg = std::string(msg);
  const std::string low = lower(msg);
  // Errors are tested before warnings, so "Failed to forward, will retry" is an error. The tag is
  // already cut off and does not count.
  if (containsAny(low, {"error", "failed", "refused", "fatal"})) {
    out.lvl = "error";
  } else if (containsAny(low, {"warn", "retry", "reconnect", "timeout", "degraded"})) {
    out.lvl = "warn";
  } else {
    out.lvl = "info";
  }
  if (out.src.empty()) out.src = inferSrc(low);
  return out;
}

LogLevel logLevelOf(std::string_view word) {
  for (const auto& w : kLevelWords) {
    if (word == w.word) return w.level;
  }
  return LogLevel::kOther;
}

std::string_view logFilterText(LogFilter filter) {
  for (const auto& w : kLevelWords) {
    if (filter == w.filter) return w.word;
  }
  // kAll has no row in the table and ends up here.
  return "all";
}

bool consoleLineVisible(const logLine& line, LogFilter filter, std::string_view search) {
  if (filter != LogFilter::kAll && line.lvl != logFilterText(filter)) return false;
  const std::string q = lower(base::TrimSpace(search));
  if (q.empty()) return true;
  // The joining space lets one search run from source into message, as in "relay reconnecting".
  return lower(line.src + " " + line.msg).find(q) != std::string::npos;
}

}  // namespace tavix::appcore
