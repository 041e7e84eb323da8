// Lenient reading of answer records: unknown keys are ignored, missing keys and JSON null leave
// the field as it was, and a member of the wrong type is an error naming the key.
//
// Internal to serverapi. Every function returns a plain error text ("<key>: expected a string")
// that the caller wraps as "decode response: ...".
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavix::serverapi::detail {

using Json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

// Fails unless `j` is an object or null (null decodes into nothing).
base::Status RequireObject(const Json& j, std::string_view what);

base::Status ReadText(const Json& obj, const char* key, std::string& out);
base::Status ReadInt(const Json& obj, const char* key, int64_t& out);
base::Status ReadBool(const Json& obj, const char* key, bool& out);
// An RFC 3339 text; null and the zero instant "0001-01-01T00:00:00Z" leave the time unset.
base::Status ReadTime(const Json& obj, const char* key, std::optional<TimePoint>& out);
base::Status ReadTextList(const Json& obj, const char* key, std::vector<std::string>& out);

// A list of records decoded with `decode`; absent or null leaves `out` as it was.
template <class T, class Decode>
base::Status ReadList(const Json& obj, const char* key, std::optional<std::vector<T>>& out,
                      Decode decode) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return base::Fail(base::Errorf("\"{}\": expected a list", key));
  std::vector<T> items;
  items.reserve(it->size());
  for (const Json& item : *it) {
    T value{};
    if (auto st = decode(item, value); !st) return base::FailWrap(key, st.error());
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return {};
}

// "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.123+01:00". Error on any other form.
base::Result<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace tavix::serverapi::detail
