// One console line and how a process log line becomes one: time of day, level, source tag and
// message. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavix::appcore {

struct LogLine {
  std::string ts;   // "HH:MM:SS.mmm" from the logger's stamp; empty when the line had none
  std::string lvl;  // "info", "warn", "error" (or what a direct caller passes, e.g. "debug")
  std::string src;  // short source tag: "app", "relay", "mesh", ...
  std::string msg;

  bool operator==(const LogLine&) const = default;
};

// Splits "YYYY/MM/DD HH:MM:SS.uuuuuu [tag] message": the time cut to milliseconds, the bracketed
// tag as the source (else inferSrc), the level from words in the message.
LogLine parseLogLine(std::string_view line);

// The source tag a lower-case message suggests; "app" when nothing matches.
std::string inferSrc(std::string_view low);

// Whether the console shows `line` under the level filter ("all" shows every level) and the
// search text (trimmed, any case, matched against source and message).
bool consoleLineVisible(const LogLine& line, std::string_view level, std::string_view search);

}  // namespace tavix::appcore
