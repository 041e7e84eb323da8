/*
 * Holds the simulated gimbal's current and target angles and does the geometry for aiming it at a
 * point. Commands change only the target; slew then moves the current angles towards it at the
 * configured rate. One mutex covers both pairs, so commands and telemetry can come from different
 * threads.
 */
#include "simulator/gimbal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "mavlink/gimbal.h"
#include "simulator/drone_messages.h"

namespace tavix::simulator {

using mavlink::NormalizeDeg;

// A NaN fails both comparisons and comes back unchanged, so callers must pass finite angles.
double clampEl(double el) {
  if (el > gimbalElMax) return gimbalElMax;
  if (el < gimbalElMin) return gimbalElMin;
  return el;
}

// Moves along the shorter arc. From 350 to 10: 10 - 350 + 540 = 200, less 180 is +20, so it goes
// up through north. Exactly opposite angles give -180 and turn downwards.
double stepAngle(double cur, double tgt, double step) {
  // fmod keeps the dividend's sign; the +540 keeps it positive for angles in [0, 360).
  const double diff = std::fmod(tgt - cur + 540, 360) - 180;
  // Landing on the target when it is within one step prevents swinging back and forth around it.
  if (std::abs(diff) <= step) return NormalizeDeg(tgt);
  if (diff > 0) return NormalizeDeg(cur + step);
  return NormalizeDeg(cur - step);
}

GimbalState::GimbalState(const DroneConfig& cfg)
    : curAz_(cfg.InitGimbalAzDeg),
      curEl_(cfg.InitGimbalElDeg),
      tgtAz_(cfg.InitGimbalAzDeg),
      tgtEl_(cfg.InitGimbalElDeg),
      slewRate_(cfg.SlewRateDegPerS) {}

void GimbalState::nudgeTarget(double dAz, double dEl) {
  base::MutexLock lock(mu_);
  tgtAz_ = NormalizeDeg(tgtAz_ + dAz);
  tgtEl_ = clampEl(tgtEl_ + dEl);
}

void GimbalState::setTarget(double az, double el) {
  base::MutexLock lock(mu_);
  tgtAz_ = NormalizeDeg(az);
  tgtEl_ = clampEl(el);
}

std::pair<double, double> GimbalState::slew(std::chrono::nanoseconds dt) {
  base::MutexLock lock(mu_);
  const double step = slewRate_ * std::chrono::duration<double>(dt).count();
  curAz_ = stepAngle(curAz_, tgtAz_, step);
  // Elevation does not wrap, so a plain difference gives the direction.
  const double dEl = tgtEl_ - curEl_;
  if (step >= std::abs(dEl)) {
    curEl_ = tgtEl_;
  } else {
    curEl_ += dEl > 0 ? step : -step;
  }
  return {curAz_, curEl_};
}

std::pair<double, double> GimbalState::target() const {
  base::MutexLock lock(mu_);
  return {tgtAz_, tgtEl_};
}

double earthBearingDeg(double lat1, double lon1, double lat2, double lon2) {
  const double phi1 = rad(lat1), phi2 = rad(lat2), dLambda = rad(lon2 - lon1);
  const double y = std::sin(dLambda) * std::cos(phi2);
  const double x =
      std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
  // atan2 gives -180 to 180; normalising turns due west from -90 into 270.
  return NormalizeDeg(std::atan2(y, x) * 180 / std::numbers::pi);
}

double haversineM(double lat1, double lon1, double lat2, double lon2) {
  const double phi1 = rad(lat1), phi2 = rad(lat2);
  const double dPhi = rad(lat2 - lat1), dLambda = rad(lon2 - lon1);
  // Exactly within [0, 1], but rounding can leave it just outside (a point given past a pole,
  // near its mirror image), and the square root of a negative is NaN.
  const double a =
      std::clamp(std::pow(std::sin(dPhi / 2), 2) +
                     std::cos(phi1) * std::cos(phi2) * std::pow(std::sin(dLambda / 2), 2),
                 0.0, 1.0);
  // Twice the mean Earth radius of 6,371 km, so one degree of latitude is about 111,195 m.
  return 12'742'000 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

std::pair<double, double> roiToBodyAimDeg(const DroneConfig& cfg, double roiLat, double roiLon,
                                          double roiAltMSL) {
  const double bearing = earthBearingDeg(cfg.Lat, cfg.Lon, roiLat, roiLon);
  const double horiz = haversineM(cfg.Lat, cfg.Lon, roiLat, roiLon);
  const double dAlt = roiAltMSL - cfg.AltMSLM;
  // 200 m up at 100 m distance gives 63.4 degrees. The limit is applied later, by setTarget.
  const double el = std::atan2(dAlt, horiz) * 180 / std::numbers::pi;
  // Relative to the nose: bearing 90 with heading 100 gives 350.
  return {NormalizeDeg(bearing - cfg.HeadingDeg), el};
}

}  // namespace tavix::simulator
