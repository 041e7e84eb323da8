#include "base/redact.h"

#include <gtest/gtest.h>

namespace tavix::base {
namespace {

// Every password below is "Pw", possibly with reserved characters around it; none may survive.
TEST(MaskURLPasswords, PasswordsNeverShow) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"rtsp://op:Pw@cam:554/live", "rtsp://op:***@cam:554/live"},
      {"RTSPS://op:Pw@cam:322/live", "RTSPS://op:***@cam:322/live"},
      {"https://op:Pw@api.example/v1", "https://op:***@api.example/v1"},
      {"rtsp://u:QZPw754/@live", "rtsp://u:***@live"},
      {"rtsp://u:a?Pw#x@cam:554/s", "rtsp://u:***@cam:554/s"},
      {"rtsp://u:a@Pw@cam:554/s", "rtsp://u:***@cam:554/s"},
      {"rtsp://u:\"Pw\\\"@cam:554/s", "rtsp://u:***@cam:554/s"},
      {"rtsp://u:Pw%2F@cam:554/s", "rtsp://u:***@cam:554/s"},
      {"GET \"http://op:Pw@127.0.0.1:9/me\": refused", "GET \"http://op:***@127.0.0.1:9/me\": refused"},
      {"a rtsp://x:Pw@h/1 and rtsps://y:Pw@h/2 end", "a rtsp://x:***@h/1 and rtsps://y:***@h/2 end"},
      {"DESCRIBE rtsp://u:Pw@h:1/s RTSP/1.0\r\nCSeq: 1", "DESCRIBE rtsp://u:***@h:1/s RTSP/1.0\r\nCSeq: 1"},
      // Nothing to hide.
      {"rtsp://operator@cam:554/live", "rtsp://operator@cam:554/live"},
      {"rtsp://cam:554/live", "rtsp://cam:554/live"},
      {"no url here: a@b", "no url here: a@b"},
      {"://", "://"},
      {"rtsp://", "rtsp://"},
      // Masked although it only looks like a password: safer than guessing.
      {"rtsp://cam:554/a@b", "rtsp://cam:***@b"},
  };
  for (const auto& c : cases) {
    const std::string got = MaskURLPasswords(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(got.find("Pw"), std::string::npos) << c.in;
  }
}

}  // namespace
}  // namespace tavix::base
