// The operator pads' frames: what each button of the manual-control and camera-control cards
// sends while held and when let go, and the camera card's one-shot frames. A ground station
// (system 255, component 190) talking to the drone (target system 1).
//
// Pure: the makers build a new frame for the sequence number they are given; the tables are
// fresh values. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "simulator/mavlink_frames.h"

namespace tavix::simulator {

// Builds one complete frame around the sequence number the sender stamps it with.
using FrameMaker = std::function<Frame(uint8_t seq)>;

// MAV_CMD_DO_DIGICAM_CONTROL: the gimbal camera's pan/tilt, zoom, mode and calibration.
inline constexpr uint16_t digicamControlCmd = 203;
inline constexpr uint8_t padTargetSys = 1;

// MANUAL_CONTROL with the sticks x (pitch), y (roll), z (throttle), r (yaw), no buttons.
FrameMaker manualFrame(int16_t x, int16_t y, int16_t z, int16_t r);
// COMMAND_LONG DO_DIGICAM_CONTROL with p1..p4 and p5..p7 zero, target component 0.
FrameMaker digicamFrame(float p1, float p2, float p3, float p4);
// The one-shot buttons: camera mode (p1 3, p2 1 for infrared, 0 for visible) and IR calibration
// (p1 11), built with the source component given explicitly.
FrameMaker cameraModeFrame(bool ir);
FrameMaker irCalibrationFrame();

// One hold-to-stream button: its face (a label or an icon name), the caption under it (may be
// empty), the frame sent while held and the one sent on release.
struct PadButton {
  std::string_view face;
  std::string_view icon;
  std::string_view caption;
  FrameMaker active;
  FrameMaker stop;
};

// A captioned pair of buttons beside the cross ("Throttle", "Yaw", "Zoom").
struct PadGroup {
  std::string_view caption;
  std::array<PadButton, 2> buttons;
};

struct PadSet {
  std::array<PadButton, 4> cross;  // up, left, right, down
  std::vector<PadGroup> groups;
};

// Sticks: up pitch +1000, left roll -1000, right roll +1000, down pitch -1000; throttle +/-;
// yaw left/right. Every stop frame is all sticks centred.
PadSet manualControlPad();
// Gimbal: pan left p2 +1, pan right p2 -1, tilt up p3 +1, tilt down p3 -1 (p1 6, p4 3);
// zoom in p2 1, zoom out p2 2 (p1 23). Stop frames keep p1 (and p4) with the motion zeroed.
PadSet cameraControlPad();

}  // namespace tavix::simulator
