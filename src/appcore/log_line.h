// One console line and how a process log line becomes one: time of day, level, source tag and
// message. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "appcore/ui_types.h"

namespace tavix::appcore {

// Splits "YYYY/MM/DD HH:MM:SS.uuuuuu [tag] message": the time cut to milliseconds, the bracketed
// tag as the source (else inferSrc), the level from words in the message.
logLine parseLogLine(std::string_view line);

// The source tag a lower-case message suggests; "app" when nothing matches.
std::string inferSrc(std::string_view low);

// The level a line's word names; kOther for a word of no level the console knows. A line keeps
// its word (it is shown and written to the log file); the console draws by this.
enum class LogLevel { kInfo, kWarn, kError, kDebug, kOther };
LogLevel logLevelOf(std::string_view word);

// The console's level filter: every line, or the lines of one level word.
enum class LogFilter { kAll, kInfo, kWarn, kError, kDebug };
// "all", "info", "warn", "error" or "debug": the filter's value as the pills name it.
std::string_view logFilterText(LogFilter filter);

// Whether the console shows `line` under the level filter (kAll shows every level) and the
// search text (trimmed, any case, matched against source and message).
bool consoleLineVisible(const logLine& line, LogFilter filter, std::string_view search);

}  // namespace tavix::appcore
