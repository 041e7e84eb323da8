// What one JSON object of a settings file held that its record cannot: keys this version does not
// know (a newer version may have written them) and known keys whose value is not of the key's
// type. Kept as they stood, so that a rewrite of the object carries them over instead of dropping
// them. The top level and each server entry of config.json and of credentials.json are read and
// written through these helpers. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

namespace tavix::cliconfig {

struct KeptFields {
  // Key -> the value as it stood, for unknown keys and for known keys whose value does not read.
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  // For each known key in `fields`: the record's own JSON of that key as loaded (null when left
  // out). A rewrite writes the kept value back while the record still gives this, and the
  // record's own value once the caller changed the field.
  nlohmann::ordered_json loaded = nlohmann::ordered_json::object();

  bool operator==(const KeptFields&) const = default;
};

namespace internal {

// Copies each member of `object` whose key is not in `known` into kept.fields.
void keepUnknownKeys(const nlohmann::json& object, std::span<const std::string_view> known,
                     KeptFields& kept);

// Sets kept.loaded from `typed`, the record's own JSON as loaded, for each known key in
// kept.fields.
void noteLoaded(KeptFields& kept, const nlohmann::ordered_json& typed,
                std::span<const std::string_view> known);

// `typed` (the record's own JSON) with what `kept` holds written back: the known keys in the order
// of `known`, a kept value in place of the record's while the record's is as loaded, and the
// unknown keys after them. A known key with a null value is left out.
nlohmann::ordered_json withKept(const nlohmann::ordered_json& typed, const KeptFields& kept,
                                std::span<const std::string_view> known);

}  // namespace internal
}  // namespace tavix::cliconfig
