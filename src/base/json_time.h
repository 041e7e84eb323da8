// Wall times as the cloud side writes them: RFC 3339 texts in files and API answers.
//
// Shared by the configuration files (cliconfig) and the control server client (serverapi).
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::base {

using WallTime = std::chrono::system_clock::time_point;

// A time that may be unset. Unset is written as "0001-01-01T00:00:00Z" (the zero instant of the
// files' format) and that text reads back as unset.
using OptionalTime = std::optional<WallTime>;

inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// Parses "2026-01-31T12:00:00Z", "2026-01-31T12:00:00.25+02:00" and the like (upper-case T and Z,
// offsets as ±hh:mm, up to nine fractional digits). Fails with `parsing time "<text>": <reason>`
// on anything else, including instants the clock cannot hold (before 1678 or after 2261).
Result<WallTime> ParseRFC3339(std::string_view text);

// Like ParseRFC3339, but kZeroTimeText gives an unset time.
Result<OptionalTime> ParseOptionalRFC3339(std::string_view text);

// UTC with fractional seconds only when present: "2026-01-31T12:00:00Z", "...:00.25Z".
std::string FormatRFC3339(WallTime t);
// FormatRFC3339, or kZeroTimeText when unset.
std::string FormatOptionalRFC3339(const OptionalTime& t);

// A time from Unix seconds, as the control server sends expiries.
inline WallTime FromUnixSeconds(int64_t seconds) { return WallTime(std::chrono::seconds(seconds)); }

}  // namespace tavix::base
