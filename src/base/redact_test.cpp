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
      {"GET \"http://op:Pw@127.0.0.1:9/me\": refused",
       "GET \"http://op:***@127.0.0.1:9/me\": refused"},
      {"a rtsp://x:Pw@h/1 and rtsps://y:Pw@h/2 end",
       "a rtsp://x:***@h/1 and rtsps://y:***@h/2 end"},
      {"DESCRIBE rtsp://u:Pw@h:1/s RTSP/1.0\r\nCSeq: 1",
       "DESCRIBE rtsp://u:***@h:1/s RTSP/1.0\r\nCSeq: 1"},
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

// Error texts about a server name its host: neither "op" nor "Pw" below may survive.
TEST(StripURLUserinfo, NeitherUserNorPasswordShows) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"POST \"http://op:Pw@127.0.0.1:9/cli/login/init\": refused",
       "POST \"http://127.0.0.1:9/cli/login/init\": refused"},
      {"https://op@api.example/v1", "https://api.example/v1"},
      {"http://op:@h/x", "http://h/x"},
      {"http://op:a@Pw@h:1/x", "http://h:1/x"},
      {"http://op:Pw/x@h/y", "http://h/y"},
      {"parse \"http://op:Pw@[::1/x\": bad", "parse \"http://[::1/x\": bad"},
      {"a http://op:Pw@h/1 and https://op@h/2", "a http://h/1 and https://h/2"},
      // A password of digits before an unescaped "/" reads like a port: masked, not shown.
      {"http://op:12/Pw@h/x", "http://op:***@h/x"},
      // Nothing to take out.
      {"http://h:8/a", "http://h:8/a"},
      {"no url: op@h", "no url: op@h"},
  };
  for (const auto& c : cases) {
    const std::string got = StripURLUserinfo(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(got.find("Pw"), std::string::npos) << c.in;
  }
}

// Where a URL's user information ends decides what may be named as its host.
TEST(URLUserinfoEnd, FindsTheAtThatEndsTheUserInformation) {
  struct Case {
    std::string_view url;
    size_t authority;
    std::string_view after;  // the text after the "@" found; "-" when none is
  } cases[] = {
      {"rtsp://op:pw@cam:554/live", 7, "cam:554/live"},
      {"rtsp://op:p@w@cam:554/live", 7, "cam:554/live"},
      {"https://op@api.example/v1", 8, "api.example/v1"},
      {"op:pw@api.example/v1", 0, "api.example/v1"},
      // A password holding an unescaped "/", "?" or "#" cuts the authority short.
      {"rtsp://op:pa/ss@cam:554/live", 7, "cam:554/live"},
      {"rtsp://op:pa#ss@cam:554/live", 7, "cam:554/live"},
      {"rtsp://op:pa?ss@cam:554/live", 7, "cam:554/live"},
      {"rtsp://op:/pass@cam:554/live", 7, "cam:554/live"},
      // An "@" after a whole host and port is part of the path, query or fragment.
      {"rtsp://cam:554/a@b", 7, "-"},
      {"rtsp://[::1]:554/a@b", 7, "-"},
      {"rtsp://cam/a@b", 7, "-"},
      {"rtsp://op@cam:554/p:q@r", 7, "cam:554/p:q@r"},
      {"rtsp://cam:554/live", 7, "-"},
      {"rtsp://", 7, "-"},
      {"", 3, "-"},
  };
  for (const auto& c : cases) {
    const size_t at = URLUserinfoEnd(c.url, c.authority);
    EXPECT_EQ(at == std::string_view::npos ? "-" : c.url.substr(at + 1), c.after) << c.url;
  }
}

// The modes differ only where the authority holds no "@": kExact looks past a password cut
// short by "/", "?" or "#", kCautious past anything, kStrict never.
TEST(URLUserinfoEnd, ScanModes) {
  struct Case {
    std::string_view url;
    std::string_view exact, strict, cautious;  // the text after the "@" found; "-" when none is
  } cases[] = {
      {"rtsp://op:pw@cam:554/a@b", "cam:554/a@b", "cam:554/a@b", "b"},
      {"rtsp://op:pa/ss@cam:554/live", "cam:554/live", "-", "cam:554/live"},
      {"rtsp://op:pa?s@s@cam:554/", "cam:554/", "-", "cam:554/"},
      {"rtsp://cam:554/a@b", "-", "-", "b"},
      {"rtsp://[::1]:554/a@b", "-", "-", "b"},
      {"rtsp://cam:554", "-", "-", "-"},
      {"rtsp:", "-", "-", "-"},
  };
  const auto after = [](std::string_view url, UserinfoScan scan) {
    const size_t at = URLUserinfoEnd(url, 7, scan);
    return at == std::string_view::npos ? std::string_view("-") : url.substr(at + 1);
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after(c.url, UserinfoScan::kExact), c.exact) << c.url;
    EXPECT_EQ(after(c.url, UserinfoScan::kStrict), c.strict) << c.url;
    EXPECT_EQ(after(c.url, UserinfoScan::kCautious), c.cautious) << c.url;
  }
}

}  // namespace
}  // namespace tavix::base
