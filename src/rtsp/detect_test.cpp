/*
 * Checks that a method counts only with its following space, and that case matters for IsRTSPData
 * but not for IsSetupRequest.
 */
#include "rtsp/detect.h"

#include <gtest/gtest.h>

namespace tavix::rtsp {
namespace {

TEST(DetectTest, IsRTSPData) {
  EXPECT_TRUE(IsRTSPData("RTSP/1.0 200 OK\r\n"));
  EXPECT_TRUE(IsRTSPData("SET_PARAMETER rtsp://h/s RTSP/1.0\r\n"));
  EXPECT_TRUE(IsRTSPData("OPTIONS *"));
  EXPECT_FALSE(IsRTSPData("PLAYX rtsp://h"));
  EXPECT_FALSE(IsRTSPData("PLAY"));
  EXPECT_FALSE(IsRTSPData("play rtsp://h"));
  // The literal ends at its NUL when converted, so the function sees "$" alone.
  EXPECT_FALSE(IsRTSPData("$\x00\x01"));
  EXPECT_FALSE(IsRTSPData(""));
}

TEST(DetectTest, IsSetupRequest) {
  EXPECT_TRUE(IsSetupRequest("SETUP rtsp://h/s/track1 RTSP/1.0"));
  EXPECT_TRUE(IsSetupRequest("setup rtsp://h"));
  EXPECT_FALSE(IsSetupRequest("SETUPX rtsp://h"));
  EXPECT_FALSE(IsSetupRequest("SETUP"));
}

}  // namespace
}  // namespace tavix::rtsp
