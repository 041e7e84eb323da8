/*
 * Pins the simulated drone's frames byte by byte. One table test parses every kind of frame and
 * checks its size, header and checksum; the others strip the framing with payloadOf and compare
 * single fields or whole payloads with literal values. Expected numbers are written out instead of
 * being computed with the builders' own helpers, so a changed offset, unit or rounding shows up.
 */
#include "simulator/drone_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "mavlink/frame.h"

namespace tavix::simulator {
namespace {

// Cuts off the 10-byte MAVLink 2 header and the 2-byte checksum. The frame must hold at least
// those 12 bytes and carry no signature.
std::vector<uint8_t> payloadOf(const Frame& f) {
  return std::vector<uint8_t>(f.begin() + 10, f.end() - 2);
}

TEST(DroneMessagesTest, FrameShapes) {
  struct Case {
    std::string name;
    Frame frame;
    uint32_t msgid;
    uint8_t crcExtra;
    size_t size;
  };
  const DroneConfig cfg = DefaultDroneConfig();
  const std::vector<Case> cases = {
      {"HEARTBEAT", heartbeat(5, cfg), 0, crcHeartbeat, 21},
      {"GPS_RAW_INT", gpsRawInt(5, cfg), 24, crcGPSRawInt, 42},
      {"ATTITUDE", attitude(5, cfg), 30, crcAttitude, 40},
      {"GLOBAL_POSITION_INT", globalPositionInt(5, cfg), 33, crcGlobalPosInt, 40},
      {"COMMAND_ACK", commandAck(5, 203, mavResultAccepted), 77, crcCommandAck, 22},
      {"HOME_POSITION", homePosition(5, cfg), 242, crcHomePosition, 28},
      {"MOUNT_ORIENTATION", mountOrientation(5, 10, -20), 265, crcMountOrient, 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fatal on purpose: the offsets used further down are derived from this size. A failure here
    // ends the whole test, so later cases do not run.
    ASSERT_EQ(c.frame.size(), c.size);
    auto msg = mavlink::Parse(c.frame);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->Version, 2);
    EXPECT_EQ(msg->MsgID, c.msgid);
    EXPECT_EQ(msg->Seq, 5);
    EXPECT_EQ(msg->SysID, 1);
    EXPECT_EQ(msg->CompID, 1);
    const size_t n = c.size - frameOverhead;
    // The checksum covers everything between the start byte and itself. For HEARTBEAT n is 21 - 12
    // = 9, so 18 bytes from index 1 are covered and the checksum is read at index 19.
    const auto covered = std::span<const uint8_t>(c.frame).subspan(1, 9 + n);
    EXPECT_EQ(base::LoadLE<uint16_t>(c.frame, 10 + n), MAVLinkCRC(covered, c.crcExtra));
  }
}

TEST(DroneMessagesTest, MountOrientationIdAndDegrees) {
  const Frame f = mountOrientation(0, 123.5, -45.25);
  // The message number takes three bytes, lowest first: 265 is 0x000109, hence 09, 01, 00. It is
  // the one number here that needs more than a single byte.
  EXPECT_EQ(f[7], 0x09);
  EXPECT_EQ(f[8], 0x01);
  EXPECT_EQ(f[9], 0x00);
  const auto p = payloadOf(f);
  EXPECT_EQ(base::LoadLE<float>(p, 4), 0);
  // Both angles are exact in binary floating point, so plain equality holds after the narrowing to
  // float.
  EXPECT_EQ(base::LoadLE<float>(p, 8), -45.25f);
  EXPECT_EQ(base::LoadLE<float>(p, 12), 123.5f);
}

TEST(DroneMessagesTest, HeartbeatPayload) {
  DroneConfig cfg = DefaultDroneConfig();
  EXPECT_EQ(payloadOf(heartbeat(0, cfg)),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x80, 0x04, 0x03}));
  cfg.Armed = false;
  // Four different bytes make the little-endian order visible, which the default of zero could
  // not.
  cfg.CustomMode = 0x01020304;
  cfg.SystemStat = 3;
  EXPECT_EQ(payloadOf(heartbeat(0, cfg)),
            (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x02, 0x00, 0x00, 0x03, 0x03}));
}

TEST(DroneMessagesTest, PositionFromDefaults) {
  const auto gp = payloadOf(globalPositionInt(0, DefaultDroneConfig()));
  EXPECT_EQ(base::LoadLE<int32_t>(gp, 4), 400000000);
  EXPECT_EQ(base::LoadLE<int32_t>(gp, 8), -740000000);
  EXPECT_EQ(base::LoadLE<int32_t>(gp, 12), 150000);
  EXPECT_EQ(base::LoadLE<int32_t>(gp, 16), 120000);
  EXPECT_EQ(base::LoadLE<uint16_t>(gp, 26), 65535);

  const auto home = payloadOf(homePosition(0, DefaultDroneConfig()));
  EXPECT_EQ(base::LoadLE<int32_t>(home, 0), 400000000);
  EXPECT_EQ(base::LoadLE<int32_t>(home, 4), -740000000);
  EXPECT_EQ(base::LoadLE<int32_t>(home, 8), 30000);
}

TEST(DroneMessagesTest, FixedPointTruncatesTowardZero) {
  DroneConfig cfg = DefaultDroneConfig();
  // Scaled, this is about -330000000.9: truncation gives -330000000, whereas rounding or flooring
  // would give -330000001. The altitude below scales to -0.9 mm and must become 0, not -1.
  cfg.Lat = -33.00000009;
  cfg.Lon = -74.00000005;
  cfg.AltMSLM = -0.0009;  // below sea level, under a millimetre
  const auto gp = payloadOf(globalPositionInt(0, cfg));
  EXPECT_EQ(base::LoadLE<int32_t>(gp, 4), -330000000);
  EXPECT_EQ(base::LoadLE<int32_t>(gp, 8), -740000000);
  EXPECT_EQ(base::LoadLE<int32_t>(gp, 12), 0);
}

TEST(DroneMessagesTest, GPSAndAttitudeFields) {
  DroneConfig cfg = DefaultDroneConfig();
  const auto gps = payloadOf(gpsRawInt(0, cfg));
  EXPECT_EQ(base::LoadLE<uint16_t>(gps, 20), 80);  // 0.8 m in centimetres
  EXPECT_EQ(base::LoadLE<uint16_t>(gps, 22), 65535);
  EXPECT_EQ(gps[28], 3);
  EXPECT_EQ(gps[29], 14);
  EXPECT_EQ(base::LoadLE<int32_t>(gps, 8), 0);  // the position travels elsewhere

  // Three different angles, so that swapped fields would be noticed; 180 degrees must arrive as
  // pi.
  cfg.RollDeg = 180;
  cfg.PitchDeg = -90;
  cfg.HeadingDeg = 90;
  const auto att = payloadOf(attitude(0, cfg));
  EXPECT_FLOAT_EQ(base::LoadLE<float>(att, 4), 3.14159265f);
  EXPECT_FLOAT_EQ(base::LoadLE<float>(att, 8), -1.57079633f);
  EXPECT_FLOAT_EQ(base::LoadLE<float>(att, 12), 1.57079633f);

  // 531 is 0x0213, sent low byte first as 13 02, which checks both bytes of the command field.
  const auto ack = payloadOf(commandAck(0, 531, mavResultAccepted));
  EXPECT_EQ(ack, (std::vector<uint8_t>{0x13, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
  const auto denied = payloadOf(commandAck(0, 195, mavResultDenied));
  EXPECT_EQ(denied, (std::vector<uint8_t>{0xC3, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tavix::simulator
