#include "rtsp/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clilog/clilog.h"

namespace tavix::rtsp {
namespace {

using Lines = std::vector<std::string>;

Lines logged(std::string_view data, std::string_view dir = "GCS->drone") {
  clilog::Capture cap;
  LogRTSP(data, dir);
  return cap.Messages();
}

TEST(LogRTSPTest, Requests) {
  EXPECT_EQ(logged("PLAY rtsp://h/s RTSP/1.0\r\nCSeq: 4\r\n\r\n"),
            (Lines{"[RTSP] GCS->drone PLAY rtsp://h/s"}));
  EXPECT_EQ(logged("PLAYX rtsp://h RTSP/1.0\r\n"), Lines{});
  EXPECT_EQ(logged("SETUP rtsp://h/s/track1 RTSP/1.0\r\nCSeq: 3\r\n"
                   "Transport: RTP/AVP;unicast;client_port=5000-5001  \r\n\r\n"),
            (Lines{"[RTSP] GCS->drone SETUP rtsp://h/s/track1",
                   "[RTSP] GCS->drone Transport: RTP/AVP;unicast;client_port=5000-5001"}));
  EXPECT_EQ(logged(""), Lines{});
  EXPECT_EQ(logged("  \r\nPLAY rtsp://h RTSP/1.0"), Lines{});
  EXPECT_EQ(logged("\x24\x00\x00\x10garbage"), Lines{});
}

TEST(LogRTSPTest, Responses) {
  struct Case {
    std::string data;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: 412\r\n\r\nv=0",
       "[RTSP] drone->GCS 200 OK (SDP, 412 bytes)"},
      {"RTSP/1.0 200 OK\r\ncontent-type: application/sdp\r\nContent-Length: 4x2\r\n\r\n",
       "[RTSP] drone->GCS 200 OK (SDP)"},
      {"RTSP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: nope\r\n"
       "Content-Type: application/sdp\r\n",
       "[RTSP] drone->GCS 200 OK (SDP, 5 bytes)"},
      {"RTSP/1.0 404 Stream Not Found\r\nContent-Length: 12\r\n",
       "[RTSP] drone->GCS 404 Stream Not Found"},
      {"RTSP/1.0", "[RTSP] drone->GCS  "},
  };
  for (const auto& c : cases) EXPECT_EQ(logged(c.data, "drone->GCS"), Lines{c.want}) << c.data;
}

TEST(LogRTSPTest, BareLineFeedsAreOneLine) {
  // Without CR LF the Transport header is part of the first line and is not logged apart.
  EXPECT_EQ(logged("SETUP rtsp://h/t RTSP/1.0\nTransport: RTP/AVP\n"),
            (Lines{"[RTSP] GCS->drone SETUP rtsp://h/t"}));
}

TEST(LogRTSPTest, ControlBytesFromThePeerAreEscaped) {
  EXPECT_EQ(logged("PLAY rtsp://h/\x1b[2J\nfake RTSP/1.0\r\n"),
            (Lines{"[RTSP] GCS->drone PLAY rtsp://h/\\x1b[2J\\nfake"}));
}

TEST(LogRTSPTest, PasswordsInURLsAreMasked) {
  EXPECT_EQ(logged("DESCRIBE rtsp://admin:s3cret@192.168.1.20:554/live RTSP/1.0\r\n"),
            (Lines{"[RTSP] GCS->drone DESCRIBE rtsp://admin:***@192.168.1.20:554/live"}));
  EXPECT_EQ(MaskURLPasswords("a rtsp://u:p@h/x and RTSP://v:q:r@h2 rtsp://plain/x rtsp://u@h"),
            "a rtsp://u:***@h/x and RTSP://v:***@h2 rtsp://plain/x rtsp://u@h");
  EXPECT_EQ(MaskURLPasswords("rtsp://u:p@ss@h/x"), "rtsp://u:***@h/x");
}

}  // namespace
}  // namespace tavix::rtsp
