/*
 * Carries JSON members that a typed record cannot hold from load to rewrite. On loading,
 * keepUnknownKeys gathers foreign keys, then noteLoaded stores what the record itself gave for the
 * known keys in kept.fields. On writing, withKept compares the record with that baseline to choose
 * between kept and current values.
 */
#include "cliconfig/kept_fields.h"

#include <algorithm>
#include <string>

namespace tavix::cliconfig::internal {
namespace {

bool isKnown(std::span<const std::string_view> known, std::string_view key) {
  return std::find(known.begin(), known.end(), key) != known.end();
}

nlohmann::ordered_json fieldOf(const nlohmann::ordered_json& j, std::string_view key) {
  // A missing key and an explicit null both give null, so withKept treats them alike.
  auto it = j.find(key);
  return it == j.end() ? nlohmann::ordered_json() : *it;
}

}  // namespace

void keepUnknownKeys(const nlohmann::json& object, std::span<const std::string_view> known,
                     KeptFields& kept) {
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.items()) {
    if (!isKnown(known, key)) kept.fields[key] = value;
  }
}

void noteLoaded(KeptFields& kept, const nlohmann::ordered_json& typed,
                std::span<const std::string_view> known) {
  // Built from kept.fields as it stands, so known keys must be in there before this call.
  kept.loaded = nlohmann::ordered_json::object();
  for (const auto& [key, value] : kept.fields.items()) {
    if (isKnown(known, key)) kept.loaded[key] = fieldOf(typed, key);
  }
}

nlohmann::ordered_json withKept(const nlohmann::ordered_json& typed, const KeptFields& kept,
                                std::span<const std::string_view> known) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const std::string_view key : known) {
    // With "abc" kept and null at load, null now writes "abc" back; a 5 set since is written
    // instead.
    nlohmann::ordered_json value = fieldOf(typed, key);
    if (auto it = kept.fields.find(key); it != kept.fields.end()) {
      // Written back as it stood until the caller sets the field itself.
      if (value == fieldOf(kept.loaded, key)) value = *it;
    }
    if (!value.is_null()) j[std::string(key)] = std::move(value);
  }
  for (const auto& [key, value] : kept.fields.items()) {
    if (!isKnown(known, key)) j[key] = value;
  }
  return j;
}

}  // namespace tavix::cliconfig::internal
