/*
 * Checks the conversions with tables of cases: battery percentage, channels by kind of node,
 * readings that must be held back, the choice of capture time, and the location report. Small
 * helpers build telemetry by setting values together with their presence flags. The channels of a
 * result are flattened to text, so one vector comparison covers ids, values and order; channel
 * types are not part of that text.
 */
#include "sensoroutbox/conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::sensoroutbox {
namespace {

using namespace std::chrono_literals;
using sensormesh::SensorTelemetry;

// Fixed, so that no result depends on the wall clock.
const std::chrono::system_clock::time_point kReceived{1'760'000'000s};

// "id=value" for every channel, in order.
std::vector<std::string> channels(const protocol::SensorObservation& o) {
  std::vector<std::string> out;
  for (const auto& ch : o.Channels) out.push_back(fmt::format("{}={}", ch.ID, ch.Value));
  return out;
}

// Leaves everything else at its default, so a test sees only the channels its own readings add.
SensorTelemetry withRole(uint8_t role) {
  SensorTelemetry t;
  t.Role = role;
  t.HasRole = true;
  return t;
}

// Sets all three flags a position needs, so that a case can clear one and show that the position
// disappears. The telemetry is taken by value and the caller's copy stays as it was.
SensorTelemetry withFix(SensorTelemetry t, double lat, double lon) {
  t.Lat = lat;
  t.Lon = lon;
  t.HasGPS = true;
  t.HasStatus = true;
  t.FixValid = true;
  return t;
}

TEST(BatterySoC, FollowsTheCurve) {
  // 3.75 V lies halfway between 3.73 (20) and 3.77 (30) and gives 25; 4.0 V is a fifth of the way
  // from 3.98 (80) to 4.08 (90) and gives 82; 4.1 V comes to 91.7 and rounds to 92. Voltages
  // outside the curve are clamped to 0 or 100.
  const std::pair<double, double> cases[] = {
      {3.2, 0},  {3.3, 0},  {3.6, 5},   {3.75, 25}, {3.8, 43},
      {4.0, 82}, {4.1, 92}, {4.2, 100}, {4.3, 100}, {0, 0},
  };
  // Exact comparison of doubles works here because the function returns whole numbers.
  for (auto [volts, want] : cases) EXPECT_EQ(batterySoCPercent(volts), want) << volts;
}

TEST(ObservationFromTelemetry, ChannelsByKind) {
  // Every reading present: what travels depends on the node's kind.
  SensorTelemetry all = withFix(SensorTelemetry{}, 47.5, -122.25);
  all.Alt = 12.5;
  all.HasAlt = true;
  all.Sats = 9;
  all.HasSats = true;
  all.Volt = 3.75;
  all.HasVolt = true;
  all.Temp = 21.5;
  all.Hum = 40;
  all.Press = 1013.25;
  all.HasEnv = true;
  // Wave height is in millimetres, peak period in tenths of a second and heading in tenths of a
  // degree, so the expected channels read 1.25, 8.5 and 180.5.
  all.SigWaveHeightMm = 1250;
  all.HasWaveHeight = true;
  all.PeakPeriodDs = 85;
  all.HasPeak = true;
  all.SpeedCms = 33;
  all.HasSpeed = true;
  all.HeadingDdeg = 1805;
  all.HasHeading = true;
  all.Rgb = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}};
  // Sensors 1 and 3 have colours above but no bit here, so a channel from either would show that
  // the mask was ignored.
  all.RgbPresent = 0b0101;
  all.HasRgb = true;

  struct Case {
    std::string name;
    bool hasRole;
    uint8_t role;
    std::string kind;
    std::vector<std::string> want;
  };
  // Latitude and longitude are expected in degrees times ten million, so 47.5 reads 475000000;
  // altitude stays in metres.
  const std::vector<std::string> position = {"latitude=475000000", "longitude=-1222500000",
                                             "altitude=12.5"};
  // Appends to its own copy of the first list, so `position` and `env` can be used again in the
  // next case.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> env = {"air_temp=21.5", "humidity=40", "pressure=1013.25"};
  // The readings are the same in every case. The gateway must lose its battery channels although a
  // voltage is present, and the beacon its role and fix channels although both are set.
  const std::vector<Case> cases = {
      {"gateway: role and fix, no battery", true, 1, "gateway",
       join(position, join({"role=1", "fix=1", "satellites=9"}, env))},
      {"repeater: battery, no sea state", true, 2, "repeater",
       join(position,
            join({"role=2", "fix=1", "satellites=9", "battery=25", "battery_volts=3.75"}, env))},
      {"role 3 is a beacon", true, 3, "beacon",
       join(position, join(join({"satellites=9", "battery=25", "battery_volts=3.75"}, env),
                           {"significant_wave_height=1.25", "dominant_wave_period=8.5",
                            "drift_speed=33", "heading=180.5", "rgb_s0_red=1", "rgb_s0_green=2",
                            "rgb_s0_blue=3", "rgb_s2_red=7", "rgb_s2_green=8", "rgb_s2_blue=9"}))},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps the role as the only difference between them.
    SensorTelemetry t = all;
    t.Role = c.role;
    t.HasRole = c.hasRole;
    const auto o = ObservationFromTelemetry("a1b2c3", t, kReceived);
    EXPECT_EQ(o.Kind, c.kind) << c.name;
    EXPECT_EQ(channels(o), c.want) << c.name;
    EXPECT_EQ(o.NodeID, "a1b2c3");
    // The id stays empty here because the forwarder fills it in, and does so only when it finds
    // none.
    EXPECT_TRUE(o.ObservationID.empty());
  }
}

TEST(ObservationFromTelemetry, EdgeCases) {
  struct Case {
    std::string name;
    SensorTelemetry t;
    std::string kind;
    std::vector<std::string> want;
  };
  // Altitude is set as well, to show that it is held back together with the position.
  SensorTelemetry atZero = withFix(withRole(2), 0, 0);
  atZero.Alt = 5;
  atZero.HasAlt = true;
  SensorTelemetry noFix = withFix(withRole(2), 10, 20);
  // The coordinates are not zero, so only the cleared flag can hold the position back.
  noFix.FixValid = false;
  noFix.HasAlt = true;
  SensorTelemetry gatewayVolts = withRole(1);
  gatewayVolts.Volt = 12;
  gatewayVolts.HasVolt = true;
  SensorTelemetry noVolts = withRole(2);
  // The voltage is flagged as present but left at its default of 0, which counts as no reading.
  noVolts.HasVolt = true;
  SensorTelemetry low = noVolts, high = noVolts;
  low.Volt = 3.2;
  high.Volt = 4.3;
  SensorTelemetry zeroPeak;
  zeroPeak.HasPeak = true;
  SensorTelemetry repeaterSea = withRole(2);
  // The peak period is not 0 and one colour sensor is present, so nothing but the node's kind can
  // keep these readings out.
  repeaterSea.HasWaveHeight = repeaterSea.HasPeak = repeaterSea.HasSpeed = true;
  repeaterSea.PeakPeriodDs = 10;
  repeaterSea.HasHeading = repeaterSea.HasRgb = true;
  repeaterSea.RgbPresent = 1;

  const std::vector<Case> cases = {
      {"no role, no fix: a bare beacon", SensorTelemetry{}, "beacon", {}},
      {"fix at 0,0 is no position", atZero, "repeater", {"role=2", "fix=1"}},
      {"invalid fix: no position, fix 0", noFix, "repeater", {"role=2", "fix=0"}},
      {"gateway voltage is no battery", gatewayVolts, "gateway", {"role=1", "fix=0"}},
      {"0 V: no battery channels", noVolts, "repeater", {"role=2", "fix=0"}},
      {"below the curve", low, "repeater", {"role=2", "fix=0", "battery=0", "battery_volts=3.2"}},
      {"above the curve",
       high,
       "repeater",
       {"role=2", "fix=0", "battery=100", "battery_volts=4.3"}},
      {"peak period 0 is no period", zeroPeak, "beacon", {}},
      {"sea state of a repeater is dropped", repeaterSea, "repeater", {"role=2", "fix=0"}},
  };
  for (const Case& c : cases) {
    const auto o = ObservationFromTelemetry("a1b2c3", c.t, kReceived);
    EXPECT_EQ(o.Kind, c.kind) << c.name;
    EXPECT_EQ(channels(o), c.want) << c.name;
  }
}

TEST(ObservationFromTelemetry, CaptureTimeTrustsOnlyAGPSClock) {
  // Ten million seconds before kReceived, so the two possible capture times cannot be confused.
  const uint32_t nodeTime = 1'750'000'000;
  struct Case {
    std::string name;
    bool hasTime;
    uint32_t unix;
    bool hasStatus;
    uint8_t source;
    bool nodeClock;
  };
  // Each case after the first changes one field of it, so a failure points to the condition that
  // was not honoured.
  const std::vector<Case> cases = {
      {"GPS clock", true, nodeTime, true, sensormesh::timeSrcGPS, true},
      {"GPS clock at 0", true, 0, true, sensormesh::timeSrcGPS, false},
      {"RTC clock", true, nodeTime, true, sensormesh::timeSrcRTC, false},
      {"no status", true, nodeTime, false, sensormesh::timeSrcGPS, false},
      {"no time", false, nodeTime, true, sensormesh::timeSrcGPS, false},
  };
  for (const Case& c : cases) {
    SensorTelemetry t;
    t.HasTime = c.hasTime;
    t.CaptureUnix = c.unix;
    t.HasStatus = c.hasStatus;
    t.TimeSrc = c.source;
    const auto o = ObservationFromTelemetry("a1b2c3", t, kReceived);
    const auto want = c.nodeClock
                          ? std::chrono::system_clock::time_point(std::chrono::seconds(nodeTime))
                          : kReceived;
    EXPECT_EQ(o.CapturedAt, want) << c.name;
  }
}

TEST(LocationReportFromContact, KeepsTheReportTimeAndKindByAdvertType) {
  // Given a two-hour zone because the report must keep the time as it was handed in.
  const protocol::ZonedTime at{kReceived, 2h};
  // Types 3, 4 and 0 have no case of their own and show the default kind.
  const std::pair<uint8_t, std::string> kinds[] = {
      {1, "gateway"}, {2, "repeater"}, {3, "beacon"}, {4, "beacon"}, {0, "beacon"}};
  for (const auto& [adv, kind] : kinds) {
    const auto r = LocationReportFromContact("a1b2c3", 47.5, -8.25, adv, at);
    EXPECT_EQ(r.Kind, kind) << int(adv);
    EXPECT_EQ(r.ReportedAt, at);
    EXPECT_EQ(r.Lat, 47.5);
    EXPECT_EQ(r.Lon, -8.25);
    EXPECT_EQ(r.NodeID, "a1b2c3");
    EXPECT_TRUE(r.LocationID.empty());
  }
}

}  // namespace
}  // namespace tavix::sensoroutbox
