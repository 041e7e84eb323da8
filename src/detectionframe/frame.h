// The detection frame sent to the cloud detection service, and the ingest request signature.
//
//   u32 m (big-endian) | metadata JSON (m bytes) | JPEG image
//
// Pure functions, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/error.h"

namespace tavix::detectionframe {

// Written as {"ts":..,"flight_id":..,"feed_id":..}, compact, in that key order.
struct Meta {
  std::chrono::system_clock::time_point TS;  // "ts", RFC 3339 UTC, fraction without zeros
  std::string FlightID;                      // "flight_id"
  std::string FeedID;                        // "feed_id"
};

// The frame. Fails only when the metadata cannot be written as JSON.
base::Result<base::Bytes> Marshal(std::span<const uint8_t> jpeg, const Meta& meta);

// Lower-case hex of HMAC-SHA256(key, ts + "\n" + body): the X-Tavix-Signature header.
std::string SignIngest(std::span<const uint8_t> key, std::string_view ts,
                       std::span<const uint8_t> body);

}  // namespace tavix::detectionframe
