// What the simulated drone reports about itself: a drone holding one position with a two-axis
// camera gimbal. Fixed for the life of one endpoint (copied at start, read only after).
#pragma once

#include <cstdint>

namespace tavix::simulator {

struct DroneConfig {
  double Lat = 40.0;             // degrees
  double Lon = -74.0;            // degrees
  double AltMSLM = 150.0;        // metres above mean sea level
  double RelAltM = 120.0;        // metres above home
  double HeadingDeg = 0;         // body heading, degrees
  double PitchDeg = 0;           // body pitch, degrees
  double RollDeg = 0;            // body roll, degrees
  double HomeAltMSLM = 30.0;     // home altitude above mean sea level, metres
  uint8_t GPSFixType = 3;        // 3 = 3D fix
  double GPSEPHm = 0.8;          // horizontal accuracy, metres
  bool Armed = true;             // the armed flag of HEARTBEAT
  uint32_t CustomMode = 0;       // HEARTBEAT custom mode
  uint8_t SystemStat = 4;        // HEARTBEAT system status, 4 = active
  double InitGimbalAzDeg = 0;    // initial gimbal azimuth relative to the body, degrees
  double InitGimbalElDeg = -30;  // initial gimbal elevation, degrees; negative looks down
  double SlewRateDegPerS = 60;   // gimbal slew rate, both axes
  int PoseHz = 10;               // pose frames per second; 0 or less means 10
  bool EmitAttitude = true;      // whether ATTITUDE goes out with each pose
};

inline DroneConfig DefaultDroneConfig() { return DroneConfig{}; }

}  // namespace tavix::simulator
