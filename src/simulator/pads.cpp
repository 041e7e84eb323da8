/*
 * Builds the button tables and one-shot frames out of small factories. Each factory captures its
 * control values and returns a closure, so no frame is encoded until the sender calls it with a
 * sequence number, and one table serves any number of sends. A stick or gimbal button gets both
 * closures from the same factory, once with the motion and once with it zeroed.
 */
#include "simulator/pads.h"

namespace tavix::simulator {

FrameMaker manualFrame(int16_t x, int16_t y, int16_t z, int16_t r) {
  // Captured by copy because the closure runs after this call's parameters are gone.
  return [=](uint8_t seq) { return BuildManualControl(x, y, z, r, 0, padTargetSys, seq); };
}

FrameMaker digicamFrame(float p1, float p2, float p3, float p4) {
  return [=](uint8_t seq) {
    return BuildCommandLong(digicamControlCmd, p1, p2, p3, p4, 0, 0, 0, padTargetSys, 0, 0, seq);
  };
}

namespace {

FrameMaker digicamOneShot(float p1, float p2) {
  return [=](uint8_t seq) {
    return BuildCommandLongFromComp(gcsCompID, digicamControlCmd, p1, p2, 0, 0, 0, 0, 0,
                                    padTargetSys, 0, 0, seq);
  };
}

PadButton stick(std::string_view face, std::string_view icon, std::string_view caption, int16_t x,
                int16_t y, int16_t z, int16_t r) {
  return {face, icon, caption, manualFrame(x, y, z, r), manualFrame(0, 0, 0, 0)};
}

// Tilt up, (6, 0, 1, 3), stops with (6, 0, 0, 3); zoom in, (23, 1, 0, 0), stops with (23, 0, 0,
// 0).
PadButton gimbal(std::string_view face, std::string_view caption, float p1, float p2, float p3,
                 float p4) {
  // Releasing a gimbal button keeps the function (p1) and speed (p4) and zeroes the motion.
  return {face, {}, caption, digicamFrame(p1, p2, p3, p4), digicamFrame(p1, 0, 0, p4)};
}

}  // namespace

FrameMaker cameraModeFrame(bool ir) { return digicamOneShot(3, ir ? 1 : 0); }
FrameMaker irCalibrationFrame() { return digicamOneShot(11, 0); }

PadSet manualControlPad() {
  // The texts are views of string literals, so they stay valid however the set is copied.
  return PadSet{
      .cross = {stick("↑", {}, "Pitch", 1000, 0, 0, 0), stick("←", {}, "Roll", 0, -1000, 0, 0),
                stick("→", {}, "Roll", 0, 1000, 0, 0), stick("↓", {}, "Pitch", -1000, 0, 0, 0)},
      .groups = {{"Throttle",
                  {stick("+", {}, {}, 0, 0, 1000, 0), stick("–", {}, {}, 0, 0, -1000, 0)}},
                 {"Yaw",
                  {stick({}, "rotateleft", {}, 0, 0, 0, -1000),
                   stick({}, "rotateright", {}, 0, 0, 0, 1000)}}},
  };
}

PadSet cameraControlPad() {
  return PadSet{
      .cross = {gimbal("↑", "Tilt", 6, 0, 1, 3), gimbal("←", "Pan", 6, 1, 0, 3),
                gimbal("→", "Pan", 6, -1, 0, 3), gimbal("↓", "Tilt", 6, 0, -1, 3)},
      .groups = {{"Zoom", {gimbal("+", {}, 23, 1, 0, 0), gimbal("–", {}, 23, 2, 0, 0)}}},
  };
}

}  // namespace tavix::simulator
