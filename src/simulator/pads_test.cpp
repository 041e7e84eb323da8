// What each pad button sends: the sign conventions are the part a ground station relies on
// (pan left is +1, tilt up is +1, roll left is negative), so every button is checked.
#include "simulator/pads.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/byte_order.h"
#include "mavlink/frame.h"

namespace tavix::simulator {
namespace {

// The defaulted comparison covers all four axes, so a value that lands on a second axis fails the
// test too.
struct Sticks {
  int16_t x, y, z, r;
  bool operator==(const Sticks&) const = default;
};

// Checks message id, sender and target on the way to the axes, so every button compared through it
// has its addressing tested as well.
Sticks sticksOf(const Frame& f) {
  auto m = mavlink::Parse(f);
  EXPECT_TRUE(m.has_value());
  EXPECT_EQ(m->MsgID, manualControlMsgID);
  EXPECT_EQ(m->SysID, gcsSysID);
  EXPECT_EQ(m->CompID, gcsCompID);
  // The axes are little-endian 16-bit values at offsets 0, 2, 4 and 6; the button mask takes bytes
  // 8 and 9, which puts the target system at 10.
  const auto p = m->Payload;
  EXPECT_EQ(p[10], padTargetSys);
  return {base::LoadLE<int16_t>(p, 0), base::LoadLE<int16_t>(p, 2), base::LoadLE<int16_t>(p, 4),
          base::LoadLE<int16_t>(p, 6)};
}

struct Digicam {
  float p1, p2, p3, p4;
  bool operator==(const Digicam&) const = default;
};

Digicam digicamOf(const Frame& f) {
  auto m = mavlink::Parse(f);
  EXPECT_TRUE(m.has_value());
  EXPECT_EQ(m->MsgID, commandLongMsgID);
  EXPECT_EQ(m->SysID, gcsSysID);
  EXPECT_EQ(m->CompID, gcsCompID);
  // The seven floats p1 to p7 fill offsets 0 to 24, followed by the 16-bit command at 28 and the
  // target bytes at 30 and 31.
  const auto p = m->Payload;
  EXPECT_EQ(base::LoadLE<uint16_t>(p, 28), digicamControlCmd);
  EXPECT_EQ(p[30], padTargetSys);
  EXPECT_EQ(p[31], 0);  // target component
  // p5 to p7 are not part of the returned struct, so they are checked here.
  for (size_t off : {16u, 20u, 24u}) EXPECT_EQ(base::LoadLE<float>(p, off), 0.0f);
  return {base::LoadLE<float>(p, 0), base::LoadLE<float>(p, 4), base::LoadLE<float>(p, 8),
          base::LoadLE<float>(p, 12)};
}

TEST(PadsTest, ManualControlButtons) {
  const PadSet pad = manualControlPad();
  struct Case {
    // Refers into `pad`, which has to outlive the table of cases.
    const PadButton& b;
    std::string_view label;
    Sticks active;
  };
  const std::array<Case, 8> cases = {{
      {pad.cross[0], "↑", {1000, 0, 0, 0}},
      {pad.cross[1], "←", {0, -1000, 0, 0}},
      {pad.cross[2], "→", {0, 1000, 0, 0}},
      {pad.cross[3], "↓", {-1000, 0, 0, 0}},
      {pad.groups[0].buttons[0], "+", {0, 0, 1000, 0}},
      {pad.groups[0].buttons[1], "–", {0, 0, -1000, 0}},
      {pad.groups[1].buttons[0], "rotateleft", {0, 0, 0, -1000}},
      {pad.groups[1].buttons[1], "rotateright", {0, 0, 0, 1000}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    // The yaw buttons have an empty face and show an icon, so for them the icon name is compared.
    EXPECT_EQ(c.b.face.empty() ? c.b.icon : c.b.face, c.label);
    EXPECT_EQ(sticksOf(c.b.active(7)), c.active);
    EXPECT_EQ(sticksOf(c.b.stop(7)), (Sticks{0, 0, 0, 0}));
    // A number above 127 would show a sequence byte that was treated as signed on the way.
    EXPECT_EQ(mavlink::Parse(c.b.active(200))->Seq, 200);
  }
  EXPECT_EQ(pad.groups[0].caption, "Throttle");
  EXPECT_EQ(pad.groups[1].caption, "Yaw");
}

TEST(PadsTest, CameraControlButtons) {
  const PadSet pad = cameraControlPad();
  struct Case {
    const PadButton& b;
    std::string_view label;
    // Unlike the sticks, the stop frame depends on the button: p1 and p4 must match the active
    // frame while p2 and p3 drop to zero.
    Digicam active, stop;
  };
  const std::array<Case, 6> cases = {{
      {pad.cross[0], "↑ tilt up", {6, 0, 1, 3}, {6, 0, 0, 3}},
      {pad.cross[1], "← pan left", {6, 1, 0, 3}, {6, 0, 0, 3}},
      {pad.cross[2], "→ pan right", {6, -1, 0, 3}, {6, 0, 0, 3}},
      {pad.cross[3], "↓ tilt down", {6, 0, -1, 3}, {6, 0, 0, 3}},
      {pad.groups[0].buttons[0], "+ zoom in", {23, 1, 0, 0}, {23, 0, 0, 0}},
      {pad.groups[0].buttons[1], "– zoom out", {23, 2, 0, 0}, {23, 0, 0, 0}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    // Exact float comparison works because these small whole numbers have exact representations.
    EXPECT_EQ(digicamOf(c.b.active(3)), c.active);
    EXPECT_EQ(digicamOf(c.b.stop(3)), c.stop);
  }
  EXPECT_EQ(pad.cross[1].caption, "Pan");
  EXPECT_EQ(pad.cross[0].caption, "Tilt");
  EXPECT_EQ(pad.groups[0].caption, "Zoom");
}

TEST(PadsTest, OneShotFrames) {
  EXPECT_EQ(digicamOf(cameraModeFrame(true)(0)), (Digicam{3, 1, 0, 0}));
  // Visible mode is still a p1 3 command; only p2 tells it from infrared.
  EXPECT_EQ(digicamOf(cameraModeFrame(false)(1)), (Digicam{3, 0, 0, 0}));
  EXPECT_EQ(digicamOf(irCalibrationFrame()(2)), (Digicam{11, 0, 0, 0}));
  EXPECT_EQ(mavlink::Parse(irCalibrationFrame()(2))->Seq, 2);
}

}  // namespace
}  // namespace tavix::simulator
