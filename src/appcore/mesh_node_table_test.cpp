#include "appcore/mesh_node_table.h"

#include <gtest/gtest.h>

#include <functional>

#include "appcore/human_age.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;

TEST(MeshNodeTable, ColumnLayout) {
  // Cells within the floors: the floors plus the weighted share of the spare width.
  const std::array<float, 6> small = {80, 60, 150, 50, 120, 40};
  const std::vector<meshColBox> at1000 = {{0, 177.1875f}, {191.1875f, 122.8125f}, {328, 250.125f},
                                          {592.125f, 86}, {692.125f, 231.875f},   {938, 62}};
  EXPECT_EQ(meshColsFit(meshColFloor, meshColFloor, 1000), at1000);
  EXPECT_EQ(meshColsFit(small, small, 1000), at1000);
  EXPECT_EQ(meshColsMinWidth(meshColFloor), 880);
  EXPECT_EQ(meshColsMinWidth(small), 570);

  // Short of the floors, the name is served first: a whole name beats wider margins elsewhere,
  // and the others share what is left in proportion to what they lack.
  std::array<float, 6> want = small;
  want[0] = 190;
  const auto at800 = meshColsFit(small, want, 800);
  EXPECT_EQ(at800[0].w, 190);
  for (size_t i = 1; i < 6; ++i) {
    EXPECT_GE(at800[i].w, small[i]) << i;
    EXPECT_LT(at800[i].w, meshColFloor[i]) << i;
  }
  EXPECT_FLOAT_EQ(at800[5].x + at800[5].w, 800);
  // Too narrow for the whole name: it gets what is left over the needs, the rest keep theirs.
  const auto at600 = meshColsFit(small, want, 600);
  EXPECT_FLOAT_EQ(at600[0].w, 110);
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(at600[i].w, small[i]) << i;
  // Below the needs every column keeps its need and the row runs past the edge.
  for (const auto& box : meshColsFit(small, want, 300)) EXPECT_GT(box.w, 0);
  EXPECT_EQ(meshColsFit(small, want, 300)[0].w, 80);
  // Content before design widths: a header wider than its cells' need shows whole before the
  // other columns grow to their floors.
  std::array<float, 6> header = small;
  header[4] = 210;
  const auto atHeader = meshColsFit(small, header, 700);
  EXPECT_EQ(atHeader[4].w, 210);
  EXPECT_LT(atHeader[2].w, meshColFloor[2]);
  // A cell wider than its floor (a long chip line) keeps its whole width when there is room.
  std::array<float, 6> wide = meshColFloor;
  wide[2] = 320;
  EXPECT_GE(meshColsFit(meshColFloor, wide, 1000)[2].w, 320);
}

TEST(MeshNodeTable, Battery) {
  const std::tuple<double, const char*, float> cases[] = {
      {4.3, "colSage", 40},      {4.2, "colSage", 40},     {3.7, "colSage", 20},
      {3.69, "colAmber", 19.6f}, {3.5, "colAmber", 12},    {3.49, "colDanger", 11.6f},
      {3.2, "colDanger", 2.4f},  {2.9, "colDanger", 2.4f},
  };
  for (auto [v, color, width] : cases) {
    EXPECT_EQ(battColor(v), color) << v;
    EXPECT_NEAR(battFillWidth(battLevel(v)), width, 1e-4) << v;
  }
  sensormesh::Node n;
  EXPECT_EQ(batteryText(n), "—");
  n.HasBatt = true;
  EXPECT_EQ(batteryText(n), "USB");
  n.BatteryMV = 3905;
  EXPECT_EQ(batteryText(n), "3.90V");
}

TEST(MeshNodeTable, AgesNamesAndPills) {
  const std::pair<std::chrono::nanoseconds, const char*> ages[] = {
      {59s, "59s"},  {59600ms, "60s"},     {60s, "1m"},
      {90min, "2h"}, {23h + 59min, "24h"}, {24h, "1d"}};
  for (auto [d, want] : ages) EXPECT_EQ(humanAge(d), want);

  const auto now = sensormesh::WallClock::time_point{} + 1'800'000'000s;
  sensormesh::Node n;
  EXPECT_EQ(cachedAgeText(now, n), "—");
  n.LastSeen = now - 3min;
  EXPECT_EQ(cachedAgeText(now, n), "last 3m");
  EXPECT_EQ(liveAgeText(now, n), "180s");

  EXPECT_EQ(nodeLabel(n, false), "(unnamed)");
  EXPECT_EQ(nodeLabel(n, true), "(gateway)");
  n.Name = "Wetterstation Süd-1";  // 20 bytes: cut to 18
  EXPECT_EQ(nodeLabel(n, false), "Wetterstation Süd");
  EXPECT_EQ(truncUTF8("abcdefghijklmnopqé", 18), "abcdefghijklmnopq");  // é would be split
  EXPECT_EQ(truncUTF8("日本語", 4), "日");

  EXPECT_EQ(fixPill(n), (meshPillSpec{"—", "off"}));
  n.HasTime = true;
  n.TimeSrc = 2;
  EXPECT_EQ(timePill(n), (meshPillSpec{"GPS", "ok"}));
  EXPECT_EQ(captureText(n), "—");  // no capture time yet
  n.CaptureUnix = 1'800'000'000 + 9 * 3600 + 5 * 60 + 7;
  EXPECT_EQ(captureText(n).substr(2), ":05:07Z");
  n.HasStatus = true;
  EXPECT_EQ(fixPill(n), (meshPillSpec{"no fix", "bad"}));
  EXPECT_EQ(timeSrcDesign(1), (meshPillSpec{"RTC", "warn"}));
  EXPECT_EQ(timeSrcDesign(7), (meshPillSpec{"uninit", "bad"}));
}

TEST(MeshNodeTable, TelemetryChipsAndEmptyState) {
  sensormesh::Node n;
  n.HasWaveHeight = true;  // 0 mm still shows
  n.HasPeak = true;        // a period of 0 does not
  EXPECT_EQ(telemetryChips(n),
            (std::vector<meshChip>{
                {"thermo", "—"}, {"droplet", "—"}, {"gauge", "—"}, {"wave", "Hs 0.00m"}}));
  n.HasTelem = true;
  n.Temp = 21.46;
  n.Hum = 55.5;
  n.Press = 1013.25;
  n.PeakPeriodDs = 85;
  EXPECT_EQ(telemetryChips(n)[0].value, "21.5°");
  EXPECT_EQ(telemetryChips(n)[1].value, "56%");
  EXPECT_EQ(telemetryChips(n)[4], (meshChip{"wave", "Tp 8.5s"}));

  // Each text names the state it is shown in, the transport chosen included.
  const char* const usbSearch =
      "Probing USB serial ports for a real SELF_INFO response. Sensors appear the moment the "
      "gateway hears them.";
  const char* const usbCable = "Connect the USB companion node to observe the sensor mesh.";
  const char* const pickOne = "Select a gateway to connect over Bluetooth.";
  const char* const upQuiet =
      "Gateway is up but no sensor has beaconed. Power on a sensor within LoRa range — adverts "
      "arrive on the next duty cycle.";
  struct emptyCase {
    const char* src;
    bool bluetooth;
    meshEmptyText want;
  };
  const emptyCase cases[] = {
      {"searching for gateway…", false, {"Searching for the companion gateway", usbSearch}},
      {"gateway disconnected", false, {"Gateway disconnected", usbCable}},
      {"disconnected — paused", false, {"Gateway disconnected", usbCable}},
      {"gateway /dev/ttyACM0", false, {"No mesh sensors heard yet", upQuiet}},
      {"gateway disconnected", true, {"Gateway disconnected", pickOne}},
      {"disconnected — reconnecting…", true, {"Gateway disconnected", pickOne}},
      {"searching for gateway…", true, {"Gateway disconnected", pickOne}},
      {"gateway BLE Harbour buoy gateway", true, {"No mesh sensors heard yet", upQuiet}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meshEmptyState(c.src, c.bluetooth), c.want) << c.src << " " << c.bluetooth;
  }
}

// The frame changes only when a row comes, goes or moves, or with the link's state; a row's
// signature changes with what its cells show (the cell that shows it), never with its age or name.
TEST(MeshNodeTable, SignaturesLeaveTheAgesOut) {
  const auto now = sensormesh::WallClock::time_point{} + 1'800'000'000s;
  sensormesh::Node gw, buoy, other;
  gw.Pub = "a1b2c3";
  buoy.Pub = "d4e5f6";
  buoy.Name = "Buoy North 1";
  buoy.LastSeen = now - 5s;
  other.Pub = "0a0b0c";
  const std::vector<sensormesh::Node> nodes = {gw, buoy};
  const std::string src = "gateway /dev/ttyACM0";
  const std::string frame = meshTableFrameSig(nodes, "a1b2c3", src, false);
  const meshRowSig row = meshRowSigOf(buoy, false, now);
  // Time passing changes only the ages: the same frame and the same cells.
  EXPECT_EQ(meshRowSigOf(buoy, false, now + 30s), row);

  // A change of a node's values keeps the frame and changes the one cell that shows it.
  const struct {
    const char* what;
    std::function<void(sensormesh::Node&)> change;
    std::string meshRowSig::*cell;
  } changes[] = {
      {"telemetry", [](auto& n) { n.HasTelem = true; }, &meshRowSig::telemetry},
      {"battery",
       [](auto& n) {
         n.HasBatt = true;
         n.BatteryMV = 3900;
       },
       &meshRowSig::battery},
      {"position", [](auto& n) { n.HasPos = true; }, &meshRowSig::position},
      {"key badges",
       [](auto& n) {
         n.HasRole = true;
         n.Role = 2;
       },
       &meshRowSig::node},
      {"fix",
       [](auto& n) {
         n.HasStatus = true;
         n.FixValid = true;
       },
       &meshRowSig::readiness},
      {"capture time",
       [](auto& n) {
         n.HasTime = true;
         n.CaptureUnix = 1'800'000'007;
       },
       &meshRowSig::readiness},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    auto changed = nodes;
    c.change(changed[1]);
    EXPECT_EQ(meshTableFrameSig(changed, "a1b2c3", src, false), frame);
    const meshRowSig after = meshRowSigOf(changed[1], false, now);
    EXPECT_NE(after.*c.cell, row.*c.cell);
    auto same = after;
    same.*c.cell = row.*c.cell;
    EXPECT_EQ(same, row) << "another cell changed too";
  }
  // The name is written into its label in place.
  auto renamed = buoy;
  renamed.Name = "Buoy North 2";
  EXPECT_EQ(meshRowSigOf(renamed, false, now), row);
  // Passing the live window turns the row cached: its dot, tint and age cell change form.
  const meshRowSig stale = meshRowSigOf(buoy, false, now + 121s);
  EXPECT_TRUE(stale.cached);
  EXPECT_NE(stale.node, row.node);

  // Rows that come, go or move change the frame; the link's state only while the empty state
  // shows it (no other node heard).
  EXPECT_NE(meshTableFrameSig({gw, buoy, other}, "a1b2c3", src, false), frame);
  EXPECT_NE(meshTableFrameSig({gw}, "a1b2c3", src, false), frame);
  EXPECT_NE(meshTableFrameSig({buoy, gw}, "", src, false),
            meshTableFrameSig(nodes, "", src, false));
  EXPECT_NE(meshTableFrameSig(nodes, "", src, false), frame);
  EXPECT_EQ(meshTableFrameSig(nodes, "a1b2c3", "disconnected — reconnecting…", false), frame);
  EXPECT_NE(meshTableFrameSig({gw}, "a1b2c3", "disconnected — reconnecting…", false),
            meshTableFrameSig({gw}, "a1b2c3", src, false));
  // The empty state names the transport chosen, so choosing another redraws it.
  EXPECT_NE(meshTableFrameSig({gw}, "a1b2c3", "disconnected — reconnecting…", true),
            meshTableFrameSig({gw}, "a1b2c3", "disconnected — reconnecting…", false));
  // The gateway's own row leads whatever its place in the model.
  EXPECT_EQ(meshTableFrameSig({buoy, gw}, "a1b2c3", src, false), frame);
}

}  // namespace
}  // namespace tavix::appcore
