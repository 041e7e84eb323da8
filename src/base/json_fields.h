// Lenient-but-typed JSON reading and safe writing for records kept in files or received from the
// control server.
//
// Reading follows one rule set everywhere: unknown keys are ignored, a missing key or JSON null
// leaves the field as it was, and a value of the wrong type is an error. Nothing here throws;
// every failure comes back as a base::Error. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_time.h"

namespace tavix::base {

// Deepest nesting of arrays and objects the parsers below accept; our records have a few levels.
// Deeper input is refused before parsing: the parser builds (and later tears down) one node per
// level, so a 4 MiB file or answer of "[" would cost seconds and hundreds of megabytes.
inline constexpr int kMaxJSONDepth = 64;

// Parses a whole document; invalid UTF-8 in texts is replaced with U+FFFD. The error text is the
// parser's message without the library's prefix and without the input it had read (which may be
// a secret), e.g. "parse error at line 1, column 2: syntax error while parsing value - ...", or
// "nesting deeper than 64 levels".
Result<nlohmann::json> ParseJSON(std::string_view text);

// The first JSON value of `text`; whatever follows it is ignored. Otherwise as ParseJSON.
Result<nlohmann::json> ParseFirstJSONValue(std::string_view text);

// Writes `value` compactly (indent < 0) or with `indent` spaces and no trailing newline. Invalid
// UTF-8 in texts is replaced with U+FFFD instead of failing.
std::string DumpJSON(const nlohmann::ordered_json& value, int indent = -1);

// Fails with "json: want an object, got <type>" unless `value` is an object. Null counts as an
// empty object (the caller's record stays as it was).
Status RequireObject(const nlohmann::json& value);

// Field readers for an object (call RequireObject first). A missing key or null leaves `out`
// untouched; a wrong type fails with `json: field "<key>": want <type>, got <type>`.
Status ReadString(const nlohmann::json& object, std::string_view key, std::string& out);
Status ReadInt64(const nlohmann::json& object, std::string_view key, int64_t& out);
Status ReadBool(const nlohmann::json& object, std::string_view key, bool& out);
// An RFC 3339 text; "0001-01-01T00:00:00Z" reads as unset.
Status ReadTime(const nlohmann::json& object, std::string_view key, OptionalTime& out);
Status ReadStringList(const nlohmann::json& object, std::string_view key,
                      std::vector<std::string>& out);

// The member `key` when present and not null, else nullptr.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key);

}  // namespace tavix::base
