/*
 * Compares the JSON payloads with complete expected strings, so key order, omitted fields, null
 * lists and number format are all part of what is fixed. The text helpers are tested first, since
 * they define the string and number forms expected in the later cases. Sensor cases then cover
 * time zones, rejection of non-finite numbers, and the conversion between degrees and channels
 * holding units of 1e-7 degree.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/net.h"
#include "protocol/json_text.h"
#include "protocol/proxy_status.h"
#include "protocol/sensor.h"

namespace tavix::protocol {
namespace {

using namespace std::chrono_literals;

// Copies the bytes into a string so a mismatch prints as readable JSON.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// 2025-03-01T12:00:00Z
const std::chrono::system_clock::time_point kNoon{1740830400s};

TEST(JSONTextTest, NumbersInShortestForm) {
  struct Case {
    double v;
    std::string want;
  };
  // The rows sit on both sides of the notation limits: 0.000001 and 1e20 stay plain, while 1e-7
  // and 1e21 switch to an exponent. A one-digit negative exponent has no leading zero, but a
  // two-digit one such as e-10 is kept whole.
  const std::vector<Case> cases = {
      {3, "3"},
      {-2, "-2"},
      {0, "0"},
      {0.1, "0.1"},
      {-12.5, "-12.5"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {0.000001, "0.000001"},
      {123456789, "123456789"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(json_text::AppendNumber(out, c.v)) << c.v;
    EXPECT_EQ(out, c.want);
  }
  // One string serves both failing calls, so the final check shows that neither left partial text
  // behind.
  std::string out;
  EXPECT_FALSE(json_text::AppendNumber(out, std::nan("")));
  EXPECT_FALSE(json_text::AppendNumber(out, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "");
}

TEST(JSONTextTest, InvalidUTF8IsReplaced) {
  std::string out;
  // The explicit length takes in all five bytes: a, the invalid 0xFF, a quote, b and a newline.
  // 0xFF comes back as the three bytes of U+FFFD, and the quote and newline are escaped.
  json_text::AppendString(out, std::string("a\xff\"b\n", 5));
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD\\\"b\\n\"");
}

TEST(ProxyStatusTest, NoInterfacesIsNull) {
  // An empty list is written as null, not as []; the same holds for addresses and channels below.
  EXPECT_EQ(text(SerializeProxyStatus({{}, 1700000000})),
            R"({"interfaces":null,"timestamp":1700000000})");
}

TEST(ProxyStatusTest, InterfaceList) {
  ProxyStatusPayload p;
  p.Interfaces = {{"eth0", "up|broadcast", 1500, {"192.0.2.5/24", "fe80::1/64"}},
                  {"wg0", "0", 1420, {}}};
  p.Timestamp = 42;
  EXPECT_EQ(text(SerializeProxyStatus(p)),
            R"({"interfaces":[{"name":"eth0","flags":"up|broadcast","mtu":1500,)"
            R"("addresses":["192.0.2.5/24","fe80::1/64"]},)"
            R"({"name":"wg0","flags":"0","mtu":1420,"addresses":null}],"timestamp":42})");
}

TEST(ProxyStatusTest, FlagsText) {
  using namespace base::net;
  // The flags are combined in a different order from the expected text, because the output order
  // is fixed by the function and not by the caller.
  EXPECT_EQ(InterfaceFlagsText(kFlagRunning | kFlagMulticast | kFlagBroadcast | kFlagUp),
            "up|broadcast|multicast|running");
  EXPECT_EQ(InterfaceFlagsText(kFlagMulticast | kFlagBroadcast), "broadcast|multicast");
  EXPECT_EQ(InterfaceFlagsText(kFlagLoopback | kFlagPointToPoint), "loopback|pointtopoint");
  EXPECT_EQ(InterfaceFlagsText(0), "0");
}

TEST(SensorTest, ObservationJSON) {
  SensorObservation o;
  o.ObservationID = "obs-1";
  o.NodeID = "ab12";
  o.CapturedAt = kNoon + 500ms;
  // In units of 1e-7 degree these are -1.5 and 2.5, which round to -2 and 3 in the expected JSON.
  o.Channels = EncodeGeoChannels(-0.00000015, 0.00000025);
  o.Channels.push_back({"temperature", "celsius", 21.5});
  o.Kind = "beacon";
  EXPECT_EQ(text(*SerializeSensorObservation(o)),
            R"({"observation_id":"obs-1","node_id":"ab12","captured_at":"2025-03-01T12:00:00.5Z",)"
            R"("channels":[{"id":"latitude","type":"int32x1e-7","value":-2},)"
            R"({"id":"longitude","type":"int32x1e-7","value":3},)"
            R"({"id":"temperature","type":"celsius","value":21.5}],"kind":"beacon"})");

  // Kind is left empty here and its key disappears, just as the three id keys were absent above.
  // Channels stays in the output as null.
  SensorObservation bare;
  bare.ObservationID = "o";
  bare.NodeID = "n";
  bare.CapturedAt = kNoon;
  bare.OrgID = "org";
  bare.TenantID = "t";
  bare.DeploymentID = "d";
  EXPECT_EQ(text(*SerializeSensorObservation(bare)),
            R"({"observation_id":"o","node_id":"n","captured_at":"2025-03-01T12:00:00Z",)"
            R"("channels":null,"org_id":"org","tenant_id":"t","deployment_id":"d"})");
}

TEST(SensorTest, LocationReportJSON) {
  LocationReport r;
  r.LocationID = "loc-1";
  r.NodeID = "ab12";
  r.ReportedAt = ZonedTime::UTC(kNoon);
  r.Lat = 47.5;
  // A whole value is written without a decimal point, as -122.
  r.Lon = -122;
  r.Kind = "gateway";
  r.DeploymentID = "dep";
  EXPECT_EQ(text(*SerializeLocationReport(r)),
            R"({"location_id":"loc-1","node_id":"ab12","reported_at":"2025-03-01T12:00:00Z",)"
            R"("lat":47.5,"lon":-122,"kind":"gateway","deployment_id":"dep"})");
}

// A report taken in local time keeps its offset on the wire; an observation is always UTC.
TEST(SensorTest, ReportTimeKeepsItsZone) {
  struct Case {
    ZonedTime at;
    std::string want;
  };
  // Each row is an instant plus an offset, and the printed clock time is their sum: 12:00 with +2h
  // gives 14:00, and with -3h30 gives 08:30. Only a zero offset made by UTC() is shown here, and
  // it prints as Z.
  const std::vector<Case> cases = {
      {{kNoon + 250ms, 2h}, "2025-03-01T14:00:00.25+02:00"},
      {{kNoon, -(3h + 30min)}, "2025-03-01T08:30:00-03:30"},
      {ZonedTime::UTC(kNoon), "2025-03-01T12:00:00Z"},
  };
  for (const auto& c : cases) {
    LocationReport r;
    r.ReportedAt = c.at;
    const std::string json = text(*SerializeLocationReport(r));
    EXPECT_NE(json.find(R"("reported_at":")" + c.want + '"'), std::string::npos) << json;
  }

  // Local() takes the zone's offset at that instant (POSIX TZ form: no zone files needed).
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer returned by getenv.
  const std::string saved = old ? old : "";
  // POSIX counts offsets west of Greenwich as positive, so CET-1 means UTC+1. The rules switch to
  // summer time on the last Sunday of March and back on the last Sunday of October.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const ZonedTime winter = ZonedTime::Local(kNoon);
  // 120 days after 1 March is 29 June, inside the summer time period.
  const ZonedTime summer = ZonedTime::Local(kNoon + 24h * 120);
  // The zone belongs to the whole process, so it is put back before the checks. An unset TZ is not
  // the same as an empty one, hence the two branches.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(winter.Offset, 1h);
  EXPECT_EQ(summer.Offset, 2h);
  EXPECT_EQ(winter.Instant, kNoon);
  LocationReport r;
  r.ReportedAt = winter;
  // The process zone has already been restored, so +01:00 must come from the offset stored in the
  // value.
  EXPECT_NE(text(*SerializeLocationReport(r)).find("2025-03-01T13:00:00+01:00"), std::string::npos);

  SensorObservation o;
  o.CapturedAt = kNoon;
  EXPECT_NE(text(*SerializeSensorObservation(o)).find(R"("captured_at":"2025-03-01T12:00:00Z")"),
            std::string::npos);
}

TEST(SensorTest, NonFiniteNumbersFail) {
  SensorObservation o;
  o.Channels = {{"x", "y", std::nan("")}};
  EXPECT_FALSE(SerializeSensorObservation(o).has_value());

  LocationReport r;
  r.Lon = -std::numeric_limits<double>::infinity();
  EXPECT_FALSE(SerializeLocationReport(r).has_value());
  // Resetting the longitude leaves the latitude as the only possible cause of the second failure.
  r.Lon = 0;
  r.Lat = std::nan("");
  EXPECT_FALSE(SerializeLocationReport(r).has_value());
}

TEST(SensorTest, AssetKindForRole) {
  EXPECT_EQ(AssetKindForRole(NodeRoleGateway, true), "gateway");
  EXPECT_EQ(AssetKindForRole(NodeRoleRepeater, true), "repeater");
  EXPECT_EQ(AssetKindForRole(NodeRoleBeacon, true), "beacon");
  // An unlisted role falls back to beacon, and so does a known role when the second argument is
  // false.
  EXPECT_EQ(AssetKindForRole(9, true), "beacon");
  EXPECT_EQ(AssetKindForRole(NodeRoleGateway, false), "beacon");
}

TEST(SensorTest, ExtractLocation) {
  // Values are scaled by 1e-7, so 10 becomes 0.000001. The longitude's type "x" does not prevent
  // its use: channels are found by id.
  auto loc = ExtractLocation({{"latitude", "int32x1e-7", 10}, {"longitude", "x", -20}});
  EXPECT_TRUE(loc.OK);
  EXPECT_DOUBLE_EQ(loc.Lat, 0.000001);
  EXPECT_DOUBLE_EQ(loc.Lon, -0.000002);

  // The last channel of a name counts.
  loc = ExtractLocation({{"latitude", "", 1}, {"longitude", "", 2}, {"latitude", "", 3}});
  EXPECT_TRUE(loc.OK);
  EXPECT_DOUBLE_EQ(loc.Lat, 3e-7);

  // Bounds are included.
  EXPECT_TRUE(ExtractLocation({{"latitude", "", -90e7}, {"longitude", "", 180e7}}).OK);

  struct Case {
    std::string name;
    std::vector<SensorChannel> channels;
  };
  // Both coordinates must be present, finite and in range. One bad value rejects the pair, and the
  // result then holds zeros instead of the half that was good.
  const std::vector<Case> rejected = {
      {"only latitude", {{"latitude", "", 10}}},
      {"latitude 95", {{"latitude", "", 95e7}, {"longitude", "", 0}}},
      {"longitude -181", {{"latitude", "", 0}, {"longitude", "", -181e7}}},
      {"NaN", {{"latitude", "", std::nan("")}, {"longitude", "", 0}}},
      {"none", {}},
  };
  for (const auto& c : rejected) {
    auto got = ExtractLocation(c.channels);
    EXPECT_FALSE(got.OK) << c.name;
    EXPECT_EQ(got.Lat, 0) << c.name;
    EXPECT_EQ(got.Lon, 0) << c.name;
  }
}

TEST(SensorTest, GeoChannelsRoundHalvesAwayFromZero) {
  // Both inputs are halfway cases; rounding to even would give -2 and 2, so the longitude tells
  // the two rules apart.
  auto ch = EncodeGeoChannels(-0.00000015, 0.00000025);
  ASSERT_EQ(ch.size(), 2u);
  EXPECT_EQ(ch[0].ID, "latitude");
  EXPECT_EQ(ch[0].Type, "int32x1e-7");
  EXPECT_EQ(ch[0].Value, -2);
  EXPECT_EQ(ch[1].ID, "longitude");
  EXPECT_EQ(ch[1].Value, 3);
}

}  // namespace
}  // namespace tavix::protocol
