#include "rtsp/pull_session.h"

#include <gtest/gtest.h>

namespace tavix::rtsp {
namespace {

TEST(SetupTransportUDP, ClientPortPair) {
  EXPECT_EQ(SetupTransportUDP(5000), "Transport: RTP/AVP;unicast;client_port=5000-5001");
}

TEST(SetupURL, FromTheSDPControl) {
  const std::string base = "rtsp://127.0.0.1:5554/stream";
  EXPECT_EQ(SetupURL(base, "streamid=0"), base + "/streamid=0");
  EXPECT_EQ(SetupURL(base, "stream=0"), base + "/stream=0");
  EXPECT_EQ(SetupURL(base, ""), base + "/streamid=0");
  EXPECT_EQ(SetupURL(base, "rtsp://10.0.0.1/cam/track1"), "rtsp://10.0.0.1/cam/track1");
  // A configured path may end in "/": the control still joins with one.
  EXPECT_EQ(SetupURL("rtsp://10.0.0.1:554/live/", "trackID=1"),
            "rtsp://10.0.0.1:554/live/trackID=1");
}

}  // namespace
}  // namespace tavix::rtsp
