/*
 * Builds MAVLink 2 frames by hand, passes them to a Logger and compares the captured log lines
 * with the expected text. The frames carry a zero checksum, which is enough because Parse does not
 * verify it. Further tests cover the gimbal decoding, the zoom words and the angle normalisation
 * that the same header provides.
 */
#include "mavlink/logger.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "clilog/clilog.h"
#include "mavlink/gimbal.h"

namespace tavix::mavlink {
namespace {

using Bytes = std::vector<uint8_t>;

// Lays out the 10 header bytes with the id low byte first. The length is cast to one byte, so a
// payload must not exceed 255 bytes.
Bytes frame(uint32_t msgID, Bytes payload, uint8_t sys = 1, uint8_t comp = 1) {
  Bytes f = {0xFD,
             static_cast<uint8_t>(payload.size()),
             0,
             0,
             0,
             sys,
             comp,
             static_cast<uint8_t>(msgID),
             static_cast<uint8_t>(msgID >> 8),
             static_cast<uint8_t>(msgID >> 16)};
  f.insert(f.end(), payload.begin(), payload.end());
  // Two bytes must stand in the checksum's place, or the frame would be shorter than length + 12
  // and Parse would reject it.
  f.push_back(0);
  f.push_back(0);
  return f;
}

void putFloat(Bytes& b, float v) {
  uint32_t bits = std::bit_cast<uint32_t>(v);
  // Shifting takes the low byte first on any host, which is the order DecodeGimbal reads: 1.0f,
  // bits 0x3F800000, becomes 00 00 80 3F.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// The parameters are in order of use in the tests, not of the payload: there zoom comes last and
// roll precedes pitch.
Bytes gimbal(float zoom, float pitch = 0, float roll = 0) {
  Bytes p;
  putFloat(p, 0);  // OSCmd
  putFloat(p, roll);
  putFloat(p, pitch);
  putFloat(p, zoom);
  return frame(203, p);
}

TEST(LoggerTest, LevelWords) {
  EXPECT_EQ(NewLogger("ALL")->level(), LogAll);
  EXPECT_EQ(NewLogger("Gimbal")->level(), LogGimbal);
  EXPECT_EQ(NewLogger("commands")->level(), LogCommands);
  // Words without a level give a null pointer rather than a logger set to LogNone, so callers must
  // test it before use.
  EXPECT_EQ(NewLogger("none"), nullptr);
  EXPECT_EQ(NewLogger("verbose"), nullptr);
  EXPECT_EQ(NewLogger(""), nullptr);
}

TEST(LoggerTest, LinesByLevel) {
  // System 7 and component 3 differ from each other and from the default of 1, so swapped fields
  // would show in the line.
  const Bytes heartbeat = frame(0, Bytes(9, 0), 7, 3);
  const Bytes attitude = frame(30, Bytes(28, 0));
  const Bytes gps = frame(33, Bytes(28, 0));
  const Bytes cmdLong = frame(76, Bytes(33, 0));
  const Bytes cmdAck = frame(77, Bytes(3, 0));
  // This id has no case of its own in Log, and 0x010203 is the 66051 expected in the MSG_ line. It
  // also uses all three id bytes.
  const Bytes other = frame(0x010203, Bytes(5, 0));
  const std::vector<const Bytes*> all = {&heartbeat, &attitude, &gps, &cmdLong, &cmdAck, &other};

  struct Case {
    std::string word;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"all",
       {"[MAV] QUIM5->ZEB7 HEARTBEAT sys=7 comp=3", "[MAV] QUIM5->ZEB7 ATTITUDE len=28",
        "[MAV] QUIM5->ZEB7 GPS len=28", "[MAV] QUIM5->ZEB7 CMD_LONG len=33",
        "[MAV] QUIM5->ZEB7 CMD_ACK len=3", "[MAV] QUIM5->ZEB7 MSG_66051 len=5"}},
      {"commands",
       {"[MAV] QUIM5->ZEB7 HEARTBEAT sys=7 comp=3", "[MAV] QUIM5->ZEB7 CMD_LONG len=33",
        "[MAV] QUIM5->ZEB7 CMD_ACK len=3"}},
      {"gimbal", {}},
  };
  for (const auto& c : cases) {
    // A new capture for each word, since `want` lists the lines of one pass over the frames.
    clilog::Capture cap;
    auto logger = NewLogger(c.word);
    for (const Bytes* f : all) logger->Log(*f, DirFromDrone);
    // Three bytes are under the 8-byte minimum, so Parse fails and the expected lists need no
    // entry for it.
    logger->Log(Bytes{0xFD, 1, 2}, DirFromDrone);  // unparsable: nothing
    EXPECT_EQ(cap.Messages(), c.want) << c.word;
  }
}

TEST(LoggerTest, GimbalLevelWritesOnlyZoomChanges) {
  clilog::Capture cap;
  auto logger = NewLogger("gimbal");
  logger->Log(gimbal(1.0f, 2.5f, -1.25f), DirToDrone);
  // 1.7 truncates to 1, the zoom already logged, so this call writes nothing although pitch and
  // roll have changed.
  logger->Log(gimbal(1.7f), DirToDrone);
  logger->Log(gimbal(2.0f), DirToDrone);
  EXPECT_EQ(cap.Messages(),
            (std::vector<std::string>{"[MAV] ZEB7->QUIM5 GIMBAL zoom=IN pitch=2.50 roll=-1.25",
                                      "[MAV] ZEB7->QUIM5 GIMBAL zoom=OUT pitch=0.00 roll=0.00"}));
}

TEST(LoggerTest, OtherLevelsWriteEveryGimbalMessage) {
  clilog::Capture cap;
  auto logger = NewLogger("commands");
  logger->Log(gimbal(3.0f), DirToDrone);
  // An identical command is written again here, because the comparison with the last zoom applies
  // to the gimbal level alone.
  logger->Log(gimbal(3.0f), DirToDrone);
  EXPECT_EQ(cap.Count("GIMBAL zoom=HOLD"), 2u);
}

TEST(LoggerTest, ShortGimbalPayloadWritesNothing) {
  clilog::Capture cap;
  auto logger = NewLogger("all");
  // Twelve bytes hold three of the four floats. The level is "all", so the missing line is due to
  // the payload and not to the filter.
  logger->Log(frame(203, Bytes(12, 0)), DirToDrone);
  EXPECT_TRUE(cap.Messages().empty());
}

TEST(LoggerTest, UnrepresentableZoomIsQuestionMark) {
  clilog::Capture cap;
  auto logger = NewLogger("gimbal");
  // NaN, infinity and 1e20 all become INT32_MIN in truncZoom, so these three calls count as one
  // state and write one line.
  logger->Log(gimbal(std::nanf("")), DirToDrone);
  logger->Log(gimbal(std::numeric_limits<float>::infinity()), DirToDrone);  // same "?" state
  logger->Log(gimbal(1e20f), DirToDrone);
  // 7 fits in an integer but has no word. It is a new state, hence a second line, although it also
  // reads "?".
  logger->Log(gimbal(7.0f), DirToDrone);
  auto lines = cap.Messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("zoom=?"), std::string::npos);
  EXPECT_NE(lines[1].find("zoom=?"), std::string::npos);
}

TEST(GimbalTest, DecodeAndWords) {
  // One byte short of the four floats.
  EXPECT_FALSE(DecodeGimbal(Bytes(15, 0)).has_value());
  Bytes p;
  // Four different values, so that a field read from the wrong offset cannot pass unnoticed.
  putFloat(p, 1.5f);
  putFloat(p, -2.0f);
  putFloat(p, 3.25f);
  putFloat(p, 2.0f);
  auto g = DecodeGimbal(p);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->OSCmd, 1.5f);
  EXPECT_EQ(g->RollRate, -2.0f);
  EXPECT_EQ(g->PitchRate, 3.25f);
  EXPECT_EQ(g->ZoomState, 2.0f);

  EXPECT_EQ(ZoomString(ZoomStop), "STOP");
  EXPECT_EQ(ZoomString(ZoomIn), "IN");
  EXPECT_EQ(ZoomString(ZoomOut), "OUT");
  EXPECT_EQ(ZoomString(ZoomNoChange), "HOLD");
  EXPECT_EQ(ZoomString(4), "?");
  EXPECT_EQ(ZoomString(-1), "?");
}

TEST(GimbalTest, NormalizeDeg) {
  struct Case {
    double in, want;
  };
  // For -730 the remainder is -10, as fmod keeps the sign of its first argument, and adding 360
  // gives 350.
  for (const auto& c : std::vector<Case>{
           {0, 0}, {360, 0}, {370, 10}, {-10, 350}, {-360, 0}, {-730, 350}, {359.5, 359.5}}) {
    EXPECT_DOUBLE_EQ(NormalizeDeg(c.in), c.want) << c.in;
  }
  // Adding 360 to so small a negative number rounds to exactly 360, which lies outside the range;
  // NormalizeDeg turns that into 0.
  double tiny = NormalizeDeg(-1e-20);
  EXPECT_GE(tiny, 0);
  EXPECT_LT(tiny, 360);
}

}  // namespace
}  // namespace tavix::mavlink
