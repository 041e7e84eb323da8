/*
 * Builds two byte sequences by appending parts to a buffer reserved at its full size: the
 * length-prefixed frame and the input of the signature, which is then hashed and hex-encoded.
 */
#include "detectionframe/frame.h"

#include <nlohmann/json.hpp>

#include "base/byte_order.h"
#include "base/text.h"

namespace tavix::detectionframe {

base::Result<base::Bytes> Marshal(std::span<const uint8_t> jpeg, const Meta& meta) {
  // The ordered variant keeps insertion order; plain json would sort the keys and put "feed_id"
  // first.
  nlohmann::ordered_json j;
  j["ts"] = base::FormatRFC3339UTC(meta.TS, /*nanos=*/true);
  j["flight_id"] = meta.FlightID;
  j["feed_id"] = meta.FeedID;
  // Peer-supplied texts with invalid UTF-8 are replaced rather than rejected.
  std::string json = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The length field has 32 bits, so the cast below would cut a larger size.
  if (json.size() > UINT32_MAX) return base::Fail("detectionframe: metadata too large");

  base::Bytes out;
  out.reserve(4 + json.size() + jpeg.size());
  base::AppendBE<uint32_t>(out, static_cast<uint32_t>(json.size()));
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  return out;
}

std::string SignIngest(std::span<const uint8_t> key, std::string_view ts,
                       std::span<const uint8_t> body) {
  base::Bytes input;
  input.reserve(ts.size() + 1 + body.size());
  input.insert(input.end(), ts.begin(), ts.end());
  input.push_back('\n');
  input.insert(input.end(), body.begin(), body.end());
  return base::HexEncode(base::HMACSHA256(key, input));
}

}  // namespace tavix::detectionframe
