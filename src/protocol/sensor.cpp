/*
 * Writes sensor observations and location reports as JSON, and converts positions to and from
 * scaled channels. Both serializers append to one string in key order, put the optional fields
 * last and give up at the first number JSON cannot hold. EncodeGeoChannels and ExtractLocation are
 * inverses up to rounding, tied together by one scale and the two channel ids.
 */
#include "protocol/sensor.h"

#include <cmath>
#include <ctime>

#include "base/text.h"
#include "protocol/json_text.h"

namespace tavix::protocol {
namespace {

using namespace json_text;

// Used for both encoding and decoding, so the two cannot drift apart. 180 degrees becomes
// 1,800,000,000, which still fits an int32.
constexpr double kGeoScale = 1e7;

// Starts with a comma, so it cannot write an object's first field; callers write that one with
// AppendKey and AppendString.
void appendField(std::string& out, std::string_view key, std::string_view value) {
  out += ',';
  AppendKey(out, key);
  AppendString(out, value);
}

void appendOptional(std::string& out, std::string_view key, std::string_view value) {
  if (!value.empty()) appendField(out, key, value);
}

std::string timeText(std::chrono::system_clock::time_point t) {
  return base::FormatRFC3339UTC(t, /*nanos=*/true);
}

// The field's type picks the overload: a plain time point is written in UTC, a ZonedTime at its
// own offset.
std::string timeText(const ZonedTime& t) {
  return base::FormatRFC3339AtOffset(t.Instant, t.Offset, /*nanos=*/true);
}

// Returns the bare unexpected, which converts to the Result of either serializer.
std::unexpected<base::Error> unsupported(double v) {
  return base::Fail(base::Errorf("protocol: unsupported JSON value: {}", base::FormatFloat(v)));
}

}  // namespace

// to_time_t loses the fraction of a second, but that copy serves only to look up the offset;
// Instant keeps the full `t`. localtime_r fills the local `parts` instead of storage shared
// between threads.
ZonedTime ZonedTime::Local(std::chrono::system_clock::time_point t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  tm parts{};
  localtime_r(&secs, &parts);
  return {t, std::chrono::seconds(parts.tm_gmtoff)};
}

base::Result<Bytes> SerializeSensorObservation(const SensorObservation& o) {
  std::string out = "{";
  AppendKey(out, "observation_id");
  AppendString(out, o.ObservationID);
  appendField(out, "node_id", o.NodeID);
  appendField(out, "captured_at", timeText(o.CapturedAt));
  out += ',';
  AppendKey(out, "channels");
  if (o.Channels.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < o.Channels.size(); ++i) {
      const auto& ch = o.Channels[i];
      if (i > 0) out += ',';
      out += '{';
      AppendKey(out, "id");
      AppendString(out, ch.ID);
      appendField(out, "type", ch.Type);
      out += ',';
      AppendKey(out, "value");
      // Returning here abandons the half-written text, so a caller never sees broken JSON.
      if (!AppendNumber(out, ch.Value)) return unsupported(ch.Value);
      out += '}';
    }
    out += ']';
  }
  appendOptional(out, "org_id", o.OrgID);
  appendOptional(out, "tenant_id", o.TenantID);
  appendOptional(out, "deployment_id", o.DeploymentID);
  appendOptional(out, "kind", o.Kind);
  out += '}';
  return Bytes(out.begin(), out.end());
}

base::Result<Bytes> SerializeLocationReport(const LocationReport& r) {
  std::string out = "{";
  AppendKey(out, "location_id");
  AppendString(out, r.LocationID);
  appendField(out, "node_id", r.NodeID);
  appendField(out, "reported_at", timeText(r.ReportedAt));
  out += ',';
  AppendKey(out, "lat");
  if (!AppendNumber(out, r.Lat)) return unsupported(r.Lat);
  out += ',';
  AppendKey(out, "lon");
  if (!AppendNumber(out, r.Lon)) return unsupported(r.Lon);
  appendOptional(out, "kind", r.Kind);
  appendOptional(out, "org_id", r.OrgID);
  appendOptional(out, "tenant_id", r.TenantID);
  appendOptional(out, "deployment_id", r.DeploymentID);
  out += '}';
  return Bytes(out.begin(), out.end());
}

std::string AssetKindForRole(uint8_t role, bool hasRole) {
  // Without hasRole the number is ignored: role 1 then gives "beacon".
  if (hasRole && role == NodeRoleGateway) return "gateway";
  if (hasRole && role == NodeRoleRepeater) return "repeater";
  return "beacon";
}

// Values stay doubles but are whole: 47.12345678 becomes 471234568, which reads back as
// 47.1234568. The range is not checked here but in ExtractLocation.
std::vector<SensorChannel> EncodeGeoChannels(double lat, double lon) {
  // std::round rounds halves away from zero.
  return {
      SensorChannel{"latitude", "int32x1e-7", std::round(lat * kGeoScale)},
      SensorChannel{"longitude", "int32x1e-7", std::round(lon * kGeoScale)},
  };
}

Location ExtractLocation(const std::vector<SensorChannel>& channels) {
  bool haveLat = false, haveLon = false;
  double lat = 0, lon = 0;
  for (const auto& ch : channels) {
    if (ch.ID == "latitude") {
      lat = ch.Value / kGeoScale;
      haveLat = true;
    } else if (ch.ID == "longitude") {
      lon = ch.Value / kGeoScale;
      haveLon = true;
    }
  }
  // The ranges are tested positively and then negated because comparisons with NaN are false: NaN
  // is rejected here, while `lat < -90 || lat > 90` would let it pass.
  if (!haveLat || !haveLon || !(lat >= -90 && lat <= 90) || !(lon >= -180 && lon <= 180)) {
    return Location{};
  }
  return Location{lat, lon, true};
}

}  // namespace tavix::protocol
