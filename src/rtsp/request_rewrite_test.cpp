#include "rtsp/request_rewrite.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix::rtsp {
namespace {

TEST(RewriteRequestURLTest, Cases) {
  struct Case {
    std::string buf, upstream;
    std::optional<std::string> out;
  };
  const std::string describe =
      "DESCRIBE rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 2\r\nAccept: "
      "application/sdp\r\n\r\n";
  const std::vector<Case> cases = {
      {describe, "192.168.1.20:554",
       "DESCRIBE rtsp://192.168.1.20:554/live RTSP/1.0\r\nCSeq: 2\r\nAccept: "
       "application/sdp\r\n\r\n"},
      {"PLAY rtsp://127.0.0.1", "192.168.1.20:554", std::nullopt},
      {"OPTIONS rtsp://a/x RTSP/1.0\r\nX: rtsp://b", "d:1", std::nullopt},
      {"PLAY RTSP://127.0.0.1/x RTSP/1.0\r\n", "d:1", std::nullopt},
      {"PLAY rtsp://127.0.0.1:8554/x RTSP/1.0\r\n", "drone", "PLAY rtsp://drone/x RTSP/1.0\r\n"},
      {"PLAY rtsp://127.0.0.1:8554/x RTSP/1.0\r\n", "[fe80::1]:554",
       "PLAY rtsp://[fe80::1]:554/x RTSP/1.0\r\n"},
      {"SETUP rtsp://h:1/s/track1 RTSP/1.0\r\nContent-Base: rtsp://h:1/s/\r\n", "d:2",
       "SETUP rtsp://d:2/s/track1 RTSP/1.0\r\nContent-Base: rtsp://d:2/s/\r\n"},
      {"OPTIONS rtsp://h RTSP/1.0\r\n", "d:2", "OPTIONS rtsp://d:2 RTSP/1.0\r\n"},
      {"no url", "d:2", std::nullopt},
      // The Digest response hashes uri= as the player signed it: only the request line moves.
      {"DESCRIBE rtsp://127.0.0.1:8554/live RTSP/1.0\r\nCSeq: 3\r\nAuthorization: Digest "
       "username=\"u\", uri=\"rtsp://127.0.0.1:8554/live\", response=\"ab\"\r\n\r\n",
       "d:2",
       "DESCRIBE rtsp://d:2/live RTSP/1.0\r\nCSeq: 3\r\nAuthorization: Digest "
       "username=\"u\", uri=\"rtsp://127.0.0.1:8554/live\", response=\"ab\"\r\n\r\n"},
      {"PLAY rtsp://h:1/s RTSP/1.0\r\nproxy-AUTHORIZATION: Digest uri=\"rtsp://h:1/s\"\r\n", "d:2",
       "PLAY rtsp://d:2/s RTSP/1.0\r\nproxy-AUTHORIZATION: Digest uri=\"rtsp://h:1/s\"\r\n"},
      // An unterminated URL inside the header is not a reason to give up on the request line.
      {"PLAY rtsp://h:1/s RTSP/1.0\r\nAuthorization: Digest uri=\"rtsp://h", "d:2",
       "PLAY rtsp://d:2/s RTSP/1.0\r\nAuthorization: Digest uri=\"rtsp://h"},
      // Only the header itself is spared; a later line is rewritten again.
      {"Authorization: Digest uri=\"rtsp://h:1/s\"\r\nX-Base: rtsp://h:1/s\r\n", "d:2",
       "Authorization: Digest uri=\"rtsp://h:1/s\"\r\nX-Base: rtsp://d:2/s\r\n"},
      // Nothing left to rewrite: the caller keeps its input.
      {"Authorization: Digest uri=\"rtsp://h:1/s\"\r\n", "d:2", std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(RewriteRequestURL(c.buf, c.upstream), c.out) << c.buf;
}

}  // namespace
}  // namespace tavix::rtsp
