// Where a frame places a node: the position a NEW_ADVERT carries, or for a bare ADVERT the
// position already known for the advertiser. The mesh tab turns these into location reports.
// Pure, any thread (the lookup is the caller's and must be safe on the calling thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sensormesh/frame.h"

namespace tavix::sensormesh {

// Where a node is, as the model knows it.
struct Position {
  double Lat = 0, Lon = 0;
  uint8_t AdvType = 0;
};

struct NodeFix {
  std::string Key;
  double Lat = 0, Lon = 0;
  uint8_t AdvType = 0;
};

using PositionLookup = std::function<std::optional<Position>(const std::string& key)>;

// A NEW_ADVERT whose contact carries a non-zero position; nothing for any other frame.
std::optional<NodeFix> ContactFix(const Frame& f);
// ContactFix, or for an ADVERT of at least 4 bytes the position `lookup` knows for its key.
std::optional<NodeFix> AdvertLocation(const Frame& f, const PositionLookup& lookup);

}  // namespace tavix::sensormesh
