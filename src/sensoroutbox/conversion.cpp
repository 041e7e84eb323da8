/*
 * Turns one telemetry reading into an observation and a contact's position into a location report.
 * The node's kind is settled before the channels that depend on it: role and fix are left out for
 * a beacon, battery for a gateway, and sea state is added for a beacon alone. Channels are
 * appended as the code runs, so moving a block changes the order in the record. No state is kept
 * between calls.
 */
#include "sensoroutbox/conversion.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

namespace tavix::sensoroutbox {
namespace {

// The lookup needs the points sorted by strictly rising volts, so that no segment has zero width
// to divide by.
struct CurvePoint {
  double volts;
  double percent;
};

// LiPo discharge curve, rising.
constexpr std::array<CurvePoint, 12> socCurve = {{
    {3.3, 0},
    {3.6, 5},
    {3.7, 10},
    {3.73, 20},
    {3.77, 30},
    {3.79, 40},
    {3.82, 50},
    {3.87, 60},
    {3.92, 70},
    {3.98, 80},
    {4.08, 90},
    {4.2, 100},
}};

double boolToValue(bool b) { return b ? 1 : 0; }

// Indexed like the inner array of t.Rgb, so the order here ties each count to its channel name.
constexpr std::array<const char*, 3> kColours = {"red", "green", "blue"};

}  // namespace

double batterySoCPercent(double volts) {
  if (volts <= socCurve.front().volts) return 0;
  if (volts >= socCurve.back().volts) return 100;
  for (size_t i = 1; i < socCurve.size(); ++i) {
    // The first point above the voltage closes the segment. For 3.8 V that is 3.82, so the segment
    // runs from 40 to 50 percent, frac is 0.01 / 0.03 and the result 43.3 rounds to 43. A voltage
    // equal to a point starts the next segment with frac 0 and gives that point's percentage.
    if (socCurve[i].volts > volts) {
      const CurvePoint lo = socCurve[i - 1], hi = socCurve[i];
      const double frac = (volts - lo.volts) / (hi.volts - lo.volts);
      return std::round(lo.percent + frac * (hi.percent - lo.percent));  // halves away from 0
    }
  }
  return 100;
}

protocol::SensorObservation ObservationFromTelemetry(
    const std::string& nodeKey, const sensormesh::SensorTelemetry& t,
    std::chrono::system_clock::time_point fallback) {
  protocol::SensorObservation o;
  o.NodeID = nodeKey;
  // system_clock counts UTC; only a GPS-disciplined node clock beats the reception time.
  o.CapturedAt = fallback;
  // A capture time of 0 counts as not set, even under a trusted clock, and the reception time
  // stays.
  if (t.ClockTrusted() && t.CaptureUnix != 0) {
    o.CapturedAt = std::chrono::system_clock::time_point(std::chrono::seconds(t.CaptureUnix));
  }
  o.Kind = protocol::AssetKindForRole(t.Role, t.HasRole);
  const bool beacon = o.Kind == "beacon";
  // Without a status the fix flag is not believed: the position is withheld and the fix channel
  // reads 0.
  const bool fix = t.HasStatus && t.FixValid;
  auto add = [&](std::string id, const char* type, double value) {
    o.Channels.push_back({std::move(id), type, value});
  };

  // A position of exactly 0, 0 is no position; altitude only travels with one.
  if (t.HasGPS && (t.Lat != 0 || t.Lon != 0) && fix) {
    for (auto& ch : protocol::EncodeGeoChannels(t.Lat, t.Lon)) o.Channels.push_back(ch);
    if (t.HasAlt) add("altitude", "m", t.Alt);
  }
  if (!beacon) {
    add("role", "role", t.Role);
    add("fix", "bool", boolToValue(fix));
  }
  if (t.HasSats) add("satellites", "count", t.Sats);
  // A gateway runs on external power; its voltage says nothing about a battery.
  if (o.Kind != "gateway" && t.HasVolt && t.Volt > 0) {
    add("battery", "percent", batterySoCPercent(t.Volt));
    add("battery_volts", "volts", t.Volt);
  }
  if (t.HasEnv) {
    add("air_temp", "celsius", t.Temp);
    add("humidity", "percent", t.Hum);
    add("pressure", "hpa", t.Press);
  }
  if (beacon) {
    // The floating-point divisor keeps the fraction: 1250 mm becomes 1.25 m.
    if (t.HasWaveHeight) add("significant_wave_height", "meters", t.SigWaveHeightMm / 1000.0);
    if (t.HasPeak && t.PeakPeriodDs != 0) {
      add("dominant_wave_period", "seconds", t.PeakPeriodDs / 10.0);
    }
    if (t.HasSpeed) add("drift_speed", "cm/s", t.SpeedCms);
    if (t.HasHeading) add("heading", "deg", t.HeadingDdeg / 10.0);
    if (t.HasRgb) {
      for (int sensor = 0; sensor < 4; ++sensor) {
        // Bit n stands for sensor n: a mask of 0b0101 yields channels for sensors 0 and 2 and
        // skips 1 and 3.
        if ((t.RgbPresent & (1u << sensor)) == 0) continue;
        for (size_t c = 0; c < kColours.size(); ++c) {
          add(fmt::format("rgb_s{}_{}", sensor, kColours[c]), "count", t.Rgb[sensor][c]);
        }
      }
    }
  }
  return o;
}

std::string kindForAdvType(uint8_t advType) {
  switch (advType) {
    case 1:
      return "gateway";
    case 2:
      return "repeater";
    default:
      return "beacon";
  }
}

protocol::LocationReport LocationReportFromContact(const std::string& nodeKey, double lat,
                                                   double lon, uint8_t advType,
                                                   const protocol::ZonedTime& reportedAt) {
  protocol::LocationReport r;
  r.NodeID = nodeKey;
  r.ReportedAt = reportedAt;
  r.Lat = lat;
  r.Lon = lon;
  r.Kind = kindForAdvType(advType);
  return r;
}

}  // namespace tavix::sensoroutbox
