#include "rtsp/userinfo.h"

#include <gtest/gtest.h>

namespace tavix::rtsp {
namespace {

TEST(RTSPUserinfo, SplitJoinMask) {
  auto split = splitRTSPPassword("rtsp://admin:p%40ss:w@10.0.0.9:554/live");
  EXPECT_TRUE(split.hadPassword);
  EXPECT_EQ(split.url, "rtsp://admin@10.0.0.9:554/live");
  EXPECT_EQ(split.password, "p@ss:w");
  EXPECT_EQ(joinRTSPPassword(split.url, split.password),
            "rtsp://admin:p%40ss%3Aw@10.0.0.9:554/live");
  EXPECT_EQ(joinRTSPPassword("rtsp://10.0.0.9:554/live", "x"), "rtsp://10.0.0.9:554/live");
  EXPECT_EQ(joinRTSPPassword("10.0.0.9:554", "x"), "10.0.0.9:554");
  EXPECT_EQ(joinRTSPPassword("rtsp://admin@h:1/a@b", ""), "rtsp://admin@h:1/a@b");
  EXPECT_FALSE(splitRTSPPassword("rtsp://admin@h:1/p:q@r").hadPassword);  // "@" in the path
  EXPECT_FALSE(splitRTSPPassword("rtsp://h:1/p:q@r").hadPassword);
  // A password holding an unescaped "/" or "#" is still the password.
  EXPECT_EQ(maskRTSPPassword("rtsp://admin:s/3#c@h:554/live"), "rtsp://admin:***@h:554/live");
  EXPECT_EQ(stripRTSPUserinfo("rtsp://admin:s/3#c@h:554/live"), "rtsp://h:554/live");

  const std::string full = "RTSP://admin:s3cret@h:554/live";
  EXPECT_EQ(maskRTSPPassword(full), "RTSP://admin:***@h:554/live");
  // Editing around the mask keeps the password; typing a new one replaces it.
  EXPECT_EQ(unmaskRTSPPassword("RTSP://admin:***@h:8554/live", full),
            "RTSP://admin:s3cret@h:8554/live");
  EXPECT_EQ(unmaskRTSPPassword("RTSP://admin:n3w@h:554/live", full), "RTSP://admin:n3w@h:554/live");
  EXPECT_EQ(stripRTSPUserinfo(full), "RTSP://h:554/live");
  EXPECT_EQ(stripRTSPUserinfo("h:554"), "h:554");
}

}  // namespace
}  // namespace tavix::rtsp
