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

// Whether the console shows `line` under the level filter ("all" shows every level) and the
// search text (trimmed, any case, matched against source and message).
bool consoleLineVisible(const logLine& line, std::string_view level, std::string_view search);

}  // namespace tavix::appcore
