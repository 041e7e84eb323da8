/*
 * Checks the console text byte for byte, from datagrams written out by hand or built with the
 * simulator's own frame builders. The table in the first test walks the formatter's branches: raw
 * bytes, short and whole v1 and v2 frames, sticks, commands and the generic line. Heartbeats are
 * expected to give an empty string. The other two tests cover the command names and the stick
 * thresholds on their own.
 */
#include "simulator/frame_print.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "mavlink/heartbeat.h"
#include "simulator/drone_messages.h"
#include "simulator/mavlink_frames.h"

namespace tavix::simulator {
namespace {

// A COMMAND_INT frame with the given command; DO_SET_ROI_LOCATION reads lat/lon/alt.
Frame commandInt(uint16_t command, int32_t latE7, int32_t lonE7, float alt,
                 size_t payloadLen = 35) {
  std::vector<uint8_t> p(payloadLen, 0);
  // The command number ends at byte 29, so a payload under 30 bytes is left all zero instead of
  // being written past its end.
  if (payloadLen >= 30) {
    base::StoreLE<int32_t>(p, 16, latE7);
    base::StoreLE<int32_t>(p, 20, lonE7);
    base::StoreLE<float>(p, 24, alt);
    base::StoreLE<uint16_t>(p, 28, command);
  }
  // The first argument is the sequence number; 158 is the CRC_EXTRA that MAVLink assigns to
  // COMMAND_INT, message 75.
  return buildV2Frame(4, 75, p, 158);
}

// One byte short of the 30 needed for the command number, so the formatter must use the generic
// line.
Frame commandLongShort() {
  std::vector<uint8_t> p(29, 0);
  return buildV2Frame(2, 76, p, 152);
}

TEST(FormatMAVLinkFrameTest, Lines) {
  struct Case {
    std::string name;
    std::vector<uint8_t> datagram;
    std::string want;
  };
  // A complete v1 frame of 6 + 9 + 2 = 17 bytes, with message id 0 in byte 5.
  const Frame v1Heartbeat = {0xFE, 9, 7, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The frame itself needs only 6 + 2 + 2 = 10 bytes; the two extra zeros bring it to the 12 below
  // which the formatter prints raw hex. The payload shown must still stop after its declared two
  // bytes.
  const Frame v1Other = {0xFE, 2, 7, 255, 190, 69, 0xAB, 0xCD, 0, 0, 0, 0};
  // Declares 20 payload bytes, which needs 32 in all, but holds 13: long enough to pass the
  // 12-byte check and reach the v2 length check.
  const Frame v2Short = {0xFD, 20, 0, 0, 0, 1, 1, 30, 0, 0, 0, 0, 0};
  // An id that uses all three bytes, each different, so a wrong byte order would show: 0x010203 is
  // 66051.
  const Frame unknown = buildV2Frame(9, 0x010203, std::array<uint8_t, 2>{0xDE, 0xAD}, 1);
  const Frame gcsHeartbeat = [] {
    auto hb = mavlink::GCSHeartbeat(3);
    return Frame(hb.begin(), hb.end());
  }();
  // The ROI altitude of 175.25 is exact in binary, so one decimal is a tie and rounds to the even
  // digit, 175.2. The centred sticks include -100 and 100, the edges of the dead zone.
  const std::vector<Case> cases = {
      {"five junk bytes", {1, 2, 3, 0xAB, 0xFF}, "[sim/mavlink] raw len=5 hex=010203abff\n"},
      {"twelve bytes without a start marker", std::vector<uint8_t>(12, 0x55),
       "[sim/mavlink] raw len=12 hex=555555555555555555555555\n"},
      {"ground-station heartbeat", gcsHeartbeat, ""},
      {"v1 heartbeat", v1Heartbeat, ""},
      {"v1 short",
       {0xFE, 200, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0},
       "[sim/mavlink] short v1 frame len=12\n"},
      {"v1 other", v1Other,
       "[sim/mavlink] v1 msgid=69 sysid=255 compid=190 seq=7 len=2 payload=abcd\n"},
      {"v2 short", v2Short, "[sim/mavlink] short v2 frame len=13 declared=20\n"},
      {"manual control", BuildManualControl(1000, -200, 0, -1000, 0, 1, 0),
       "[sim/mavlink] MANUAL_CONTROL x=1000 y=-200 z=0 r=-1000 (↑pitch-fwd ←roll-left "
       "yaw-left)\n"},
      {"manual control centred", BuildManualControl(0, 50, -100, 100, 0, 1, 0),
       "[sim/mavlink] MANUAL_CONTROL x=0 y=50 z=-100 r=100 (center)\n"},
      {"command long", BuildCommandLong(203, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0),
       "[sim/mavlink] BRAVUN COMMAND_LONG cmd=203 (DO_DIGICAM_CONTROL)\n"},
      {"command long, unknown number", BuildCommandLong(400, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0),
       "[sim/mavlink] BRAVUN COMMAND_LONG cmd=400 (MAV_CMD)\n"},
      {"command long, payload short of the command field", commandLongShort(),
       "[sim/mavlink] msgid=76 sysid=1 compid=1 seq=2 len=29 "
       "payload=0000000000000000000000000000000000000000000000000000000000\n"},
      {"ROI location", commandInt(195, 400012345, -739876543, 175.25f),
       "[sim/mavlink] BRAVUN DO_SET_ROI_LOCATION lat=40.0012345 lon=-73.9876543 alt=175.2m "
       "(gimbal slewing to ROI)\n"},
      {"ROI location at a NaN altitude: refused, so no slewing",
       commandInt(195, 400012345, -739876543, std::numeric_limits<float>::quiet_NaN()),
       "[sim/mavlink] BRAVUN COMMAND_INT cmd=195 (DO_SET_ROI_LOCATION)\n"},
      {"command int, zoom", commandInt(531, 0, 0, 0),
       "[sim/mavlink] BRAVUN COMMAND_INT cmd=531 (SET_CAMERA_ZOOM)\n"},
      {"any other v2 message", unknown,
       "[sim/mavlink] msgid=66051 sysid=1 compid=1 seq=9 len=2 payload=dead\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatMAVLinkFrame(c.datagram), c.want) << c.name;
  }
}

TEST(MavCmdNameTest, KnownAndOther) {
  EXPECT_EQ(mavCmdName(195), "DO_SET_ROI_LOCATION");
  EXPECT_EQ(mavCmdName(201), "DO_SET_ROI");
  EXPECT_EQ(mavCmdName(203), "DO_DIGICAM_CONTROL");
  EXPECT_EQ(mavCmdName(204), "DO_MOUNT_CONFIGURE");
  EXPECT_EQ(mavCmdName(531), "SET_CAMERA_ZOOM");
  // Any number outside the table gets the fallback name, zero included.
  EXPECT_EQ(mavCmdName(0), "MAV_CMD");
}

TEST(ArrowGlossTest, ThresholdsAndOrder) {
  struct Case {
    int16_t x, y, z, r;
    std::string want;
  };
  // The values 100 and 101 sit on either side of the threshold. The last case deflects all four
  // sticks and so fixes the order of the words.
  const std::vector<Case> cases = {
      {0, 0, 0, 0, "(center)"},
      {100, -100, 100, -100, "(center)"},  // the threshold itself counts as centred
      {101, 0, 0, 0, "(↑pitch-fwd)"},
      {-101, 0, 0, 0, "(↓pitch-back)"},
      {0, 500, 0, 0, "(→roll-right)"},
      {0, 0, 1000, 0, "(throttle-up)"},
      {0, 0, -1000, 0, "(throttle-down)"},
      {0, 0, 0, 1000, "(yaw-right)"},
      {-1000, 1000, 1000, -1000, "(↓pitch-back →roll-right throttle-up yaw-left)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arrowGloss(c.x, c.y, c.z, c.r), c.want)
        << c.x << " " << c.y << " " << c.z << " " << c.r;
  }
}

}  // namespace
}  // namespace tavix::simulator
