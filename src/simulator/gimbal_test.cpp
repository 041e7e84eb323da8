#include "simulator/gimbal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavix::simulator {
namespace {

using namespace std::chrono_literals;

TEST(StepAngleTest, Cases) {
  struct Case {
    double cur, tgt, step, want;
  };
  const std::vector<Case> cases = {
      {10, 20, 5, 15},     // toward a larger angle
      {20, 10, 5, 15},     // toward a smaller one
      {10, 12, 5, 12},     // within one step: lands on the target
      {355, 5, 6, 1},      // the short way through 0 upward
      {0, 180, 10, 350},   // exactly opposite: through decreasing azimuth
      {90, 270, 10, 80},   // the same elsewhere on the circle
      {0, 360, 1, 0},      // a target given as 360 comes back as 0
      {100, 100, 0, 100},  // at rest
      {100, 101, 0, 100},  // no step, no movement
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(stepAngle(c.cur, c.tgt, c.step), c.want)
        << "cur=" << c.cur << " tgt=" << c.tgt << " step=" << c.step;
  }
}

TEST(StepAngleTest, WalksThroughZero) {
  double az = 10;
  std::vector<double> seen;
  for (int i = 0; i < 4; ++i) {
    az = stepAngle(az, 350, 6);
    seen.push_back(az);
  }
  EXPECT_EQ(seen, (std::vector<double>{4, 358, 352, 350}));
}

TEST(GimbalStateTest, StartsAtTheConfiguredAngles) {
  DroneConfig cfg;
  cfg.InitGimbalAzDeg = 45;
  cfg.InitGimbalElDeg = -10;
  GimbalState g(cfg);
  EXPECT_EQ(g.target(), std::make_pair(45.0, -10.0));
  EXPECT_EQ(g.slew(1s), std::make_pair(45.0, -10.0));
}

TEST(GimbalStateTest, TargetsWrapAndClamp) {
  GimbalState g(DefaultDroneConfig());  // 0, -30
  g.nudgeTarget(-5, 0);
  EXPECT_EQ(g.target(), std::make_pair(355.0, -30.0));
  g.nudgeTarget(10, 100);
  EXPECT_EQ(g.target(), std::make_pair(5.0, 30.0));
  for (int i = 0; i < 30; ++i) g.nudgeTarget(0, -5);
  EXPECT_EQ(g.target().second, -90);
  g.setTarget(-90, 63.4);
  EXPECT_EQ(g.target(), std::make_pair(270.0, 30.0));
  g.setTarget(720, -120);
  EXPECT_EQ(g.target(), std::make_pair(0.0, -90.0));
}

TEST(GimbalStateTest, SlewsAtTheRatePerAxis) {
  GimbalState g(DefaultDroneConfig());  // 60 degrees per second
  g.setTarget(350, 0);
  // 100 ms at 60 deg/s is 6 degrees on each axis.
  EXPECT_EQ(g.slew(100ms), std::make_pair(354.0, -24.0));
  auto [az, el] = g.slew(50ms);
  EXPECT_DOUBLE_EQ(az, 351);
  EXPECT_DOUBLE_EQ(el, -21);
  // A long gap lands on the target instead of overshooting.
  EXPECT_EQ(g.slew(10s), std::make_pair(350.0, 0.0));
  g.setTarget(350, -1);
  EXPECT_EQ(g.slew(0ns), std::make_pair(350.0, 0.0));
}

TEST(GeodesyTest, BearingAndDistance) {
  EXPECT_NEAR(earthBearingDeg(40, -74, 41, -74), 0, 1e-9);
  EXPECT_NEAR(earthBearingDeg(40, -74, 40, -73), 89.68, 0.01);  // east, great circle bends
  EXPECT_NEAR(earthBearingDeg(40, -74, 39, -74), 180, 1e-9);
  EXPECT_NEAR(earthBearingDeg(0, 0, 0, -1), 270, 1e-9);
  // One degree of latitude on a sphere of radius 6,371 km.
  EXPECT_NEAR(haversineM(40, -74, 41, -74), 111194.9, 0.1);
  EXPECT_EQ(haversineM(40, -74, 40, -74), 0);
  // Latitudes past the pole name points near the drone's own (40, -74); rounding there once gave
  // NaN, which would have aimed the gimbal nowhere.
  for (auto [lat, lon] : {std::pair{139.9999997, 106.0000003}, std::pair{139.999999, 105.9999993},
                          std::pair{139.999999, 106.0000002}}) {
    EXPECT_NEAR(haversineM(40, -74, lat, lon), 0, 1) << lat << ", " << lon;
  }
}

TEST(RoiToBodyAimDegTest, Cases) {
  // 100 m north of the default position (40, -74) in degrees of latitude.
  const double north100m = 40 + 100 / 111194.93;
  struct Case {
    std::string name;
    double headingDeg, roiLat, roiLon, roiAlt;
    double wantAz, wantEl;
  };
  const std::vector<Case> cases = {
      {"due north, own altitude", 0, north100m, -74, 150, 0, 0},
      {"due north, heading east", 90, north100m, -74, 150, 270, 0},
      {"due north, 100 m below", 0, north100m, -74, 50, 0, -45},
      {"100 m away, 200 m higher", 0, north100m, -74, 350, 0, 63.43},
      {"own position", 30, 40, -74, 150, 330, 0},
      {"due south, heading 200", 200, 40 - 100 / 111194.93, -74, 150, 340, 0},
  };
  for (const auto& c : cases) {
    DroneConfig cfg = DefaultDroneConfig();
    cfg.HeadingDeg = c.headingDeg;
    auto [az, el] = roiToBodyAimDeg(cfg, c.roiLat, c.roiLon, c.roiAlt);
    EXPECT_NEAR(az, c.wantAz, 1e-6) << c.name;
    EXPECT_NEAR(el, c.wantEl, 0.01) << c.name;
  }
}

}  // namespace
}  // namespace tavix::simulator
