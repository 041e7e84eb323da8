// The sensor mesh records the proxy forwards to the cloud: SENSOR_OBSERVATION and
// LOCATION_REPORT payloads, and the helpers that build and read their channels.
//
// JSON is compact, keys in declaration order, empty lists written as null, whole-valued numbers
// without a decimal point, times in RFC 3339 with the fraction's trailing zeros left out and the
// zone they carry ("Z" for UTC, else the offset). Invalid UTF-8 in texts is replaced. Pure
// functions, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/envelope.h"

namespace tavix::protocol {

// Mesh node roles.
inline constexpr uint8_t NodeRoleBeacon = 0;
inline constexpr uint8_t NodeRoleGateway = 1;
inline constexpr uint8_t NodeRoleRepeater = 2;

// An instant together with the UTC offset it was read at, so a time taken in local time is
// written with its own offset rather than turned into UTC.
struct ZonedTime {
  std::chrono::system_clock::time_point Instant;
  std::chrono::seconds Offset{0};  // east of UTC; 0 is written as "Z"

  static ZonedTime UTC(std::chrono::system_clock::time_point t) { return {t, {}}; }
  // The process's local zone at `t` (its offset then, summer time included).
  static ZonedTime Local(std::chrono::system_clock::time_point t);
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

struct SensorChannel {
  std::string ID;    // "id", e.g. "latitude"
  std::string Type;  // "type", unit or encoding, e.g. "int32x1e-7"
  double Value = 0;  // "value"
};

struct SensorObservation {
  std::string ObservationID;                         // "observation_id"
  std::string NodeID;                                // "node_id"
  std::chrono::system_clock::time_point CapturedAt;  // "captured_at", written in UTC
  std::vector<SensorChannel> Channels;               // "channels"; null when empty
  std::string OrgID;                                 // "org_id", omitted when empty
  std::string TenantID;                              // "tenant_id", omitted when empty
  std::string DeploymentID;                          // "deployment_id", omitted when empty
  std::string Kind;  // "kind" ("gateway", "repeater", "beacon"), omitted when empty
};

struct LocationReport {
  std::string LocationID;    // "location_id"
  std::string NodeID;        // "node_id"
  ZonedTime ReportedAt;      // "reported_at", with its own offset
  double Lat = 0;            // "lat", degrees
  double Lon = 0;            // "lon", degrees
  std::string Kind;          // "kind", omitted when empty
  std::string OrgID;         // "org_id", omitted when empty
  std::string TenantID;      // "tenant_id", omitted when empty
  std::string DeploymentID;  // "deployment_id", omitted when empty
};

// The JSON text. Fails (and returns no text) when a channel value is NaN or infinite.
base::Result<Bytes> SerializeSensorObservation(const SensorObservation& observation);
// The JSON text. Fails when Lat or Lon is NaN or infinite.
base::Result<Bytes> SerializeLocationReport(const LocationReport& report);

// Role 1 "gateway", role 2 "repeater", any other role or none "beacon".
std::string AssetKindForRole(uint8_t role, bool hasRole);

// {"latitude","int32x1e-7",round(lat*1e7)} and {"longitude","int32x1e-7",round(lon*1e7)},
// halves rounded away from zero.
std::vector<SensorChannel> EncodeGeoChannels(double lat, double lon);

struct Location {
  double Lat = 0;
  double Lon = 0;
  bool OK = false;
};

// The last "latitude" and "longitude" channels divided by 1e7. OK only when both exist and lie
// within -90..90 and -180..180; otherwise {0, 0, false}.
Location ExtractLocation(const std::vector<SensorChannel>& channels);

}  // namespace tavix::protocol
