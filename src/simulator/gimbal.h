// The simulated drone's two-axis camera gimbal, and the geometry that aims it at a location.
//
// GimbalState owns its angles behind its own mutex: the command loop moves the target (sticks,
// region-of-interest commands) and the telemetry task slews the current angles toward it, so
// every method may be called from any thread. Angles are degrees; azimuth is relative to the
// drone's body, elevation is negative looking down.
#pragma once

#include <chrono>
#include <mutex>
#include <utility>

#include "base/mutex.h"
#include "simulator/drone_config.h"

namespace tavix::simulator {

inline constexpr double gimbalElMin = -90;
inline constexpr double gimbalElMax = 30;

// Elevation limited to what the gimbal can reach, [-90, 30].
double clampEl(double el);

// `cur` moved by at most `step` degrees toward `tgt` the short way round, in [0, 360). A target
// exactly opposite is approached through decreasing azimuth.
double stepAngle(double cur, double tgt, double step);

class GimbalState {
 public:
  // Current and target at the configured initial angles, slewing at the configured rate.
  explicit GimbalState(const DroneConfig& cfg);

  // Moves the target by a delta (azimuth wrapped, elevation clamped).
  void nudgeTarget(double dAz, double dEl);
  // Sets the target (azimuth wrapped, elevation clamped).
  void setTarget(double az, double el);
  // Moves the current angles toward the target by at most the slew rate times `dt` on each
  // axis; returns the new (azimuth, elevation).
  std::pair<double, double> slew(std::chrono::nanoseconds dt);
  // (azimuth, elevation) of the target.
  std::pair<double, double> target() const;

 private:
  mutable base::Mutex mu_;
  double curAz_ TAVIX_GUARDED_BY(mu_);
  double curEl_ TAVIX_GUARDED_BY(mu_);
  double tgtAz_ TAVIX_GUARDED_BY(mu_);
  double tgtEl_ TAVIX_GUARDED_BY(mu_);
  double slewRate_ TAVIX_GUARDED_BY(mu_);
};

// Great-circle initial bearing from point 1 to point 2, degrees in [0, 360).
double earthBearingDeg(double lat1, double lon1, double lat2, double lon2);
// Great-circle distance in metres on a sphere of radius 6,371 km.
double haversineM(double lat1, double lon1, double lat2, double lon2);
// (body azimuth, elevation) that points the gimbal of a drone at `cfg`'s position and heading
// toward the location; the elevation is not clamped here.
std::pair<double, double> roiToBodyAimDeg(const DroneConfig& cfg, double roiLat, double roiLon,
                                          double roiAltMSL);

}  // namespace tavix::simulator
