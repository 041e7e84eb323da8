// Reading lists of answer records, on top of the shared lenient JSON field readers.
//
// Internal to serverapi. Errors are plain texts naming the key; the caller wraps them as
// "decode response: ...".
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"

namespace tavix::serverapi::detail {

// A list of records under `key`, each decoded with `decode`; absent or null leaves `out` as it
// was (so a caller can tell an absent list from an empty one).
template <class T, class Decode>
base::Status ReadList(const nlohmann::json& obj, const char* key,
                      std::optional<std::vector<T>>& out, Decode decode) {
  const nlohmann::json* m = base::Member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_array()) {
    return base::Fail(base::Errorf("json: field \"{}\": want list, got {}", key, m->type_name()));
  }
  std::vector<T> items;
  items.reserve(m->size());
  for (const nlohmann::json& item : *m) {
    T value{};
    if (auto st = decode(item, value); !st) {
      return base::FailWrap(fmt::format("json: field \"{}\"", key), st.error());
    }
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return {};
}

}  // namespace tavix::serverapi::detail
