#include "rtsp/url.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tavix::rtsp {
namespace {

constexpr std::string_view kForms =
    "must be host:port or rtsp://[user:pass@]host:port[/path] (got ";
constexpr std::string_view kCtl = "control character not allowed in drone RTSP address";
constexpr std::string_view kQuote =
    "double-quote not allowed in a reflected auth challenge parameter";

TEST(URL, ParsesValidatesAndRedacts) {
  struct Case {
    std::string raw;
    URL want;         // checked when err is empty
    std::string err;  // the whole error text
  } cases[] = {
      {"", {}, ""},
      {"  \t ", {}, ""},
      {"  192.0.2.10:554 \n", {"192.0.2.10:554", "", "", ""}, ""},
      {"192.0.2.10",
       {},
       std::string(kForms) + "\"192.0.2.10\"): address 192.0.2.10: missing port in address"},
      {":554", {}, std::string(kForms) + "\":554\"): missing host"},
      {"cam:", {}, std::string(kForms) + "\"cam:\"): missing port"},
      {"[fd00::1]:554", {"[fd00::1]:554", "", "", ""}, ""},
      {"192.0.2.10:554\"", {}, std::string(kQuote)},
      {"rtsp://operator@192.0.2.10:8554/live/main",
       {"192.0.2.10:8554", "/live/main", "operator", ""},
       ""},
      {"RTSP://192.0.2.10:554/x", {"192.0.2.10:554", "/x", "", ""}, ""},
      {"rtsp://[fd00::1]:554/cam", {"[fd00::1]:554", "/cam", "", ""}, ""},
      {"rtsp://u%40x:p%3Aw%22d@cam.local:554/a%20b?q=1#f",
       {"cam.local:554", "/a b", "u@x", "p:w\"d"},
       ""},
      {"rtsp://cam:554", {"cam:554", "", "", ""}, ""},
      {"rtsp://192.0.2.10/live",
       {},
       "URL host must include port (e.g. rtsp://host:554/path): address 192.0.2.10: missing port "
       "in address"},
      {"rtsp://cam:/x", {}, "URL host must include port (e.g. rtsp://host:554/path): missing port"},
      {"rtsp:///live", {}, "URL missing host:port: rtsp:///live"},
      {"rtmp://192.0.2.10:1935/app", {}, "unsupported scheme \"rtmp\" (want rtsp)"},
      {"rtsp://a%22b@192.0.2.10:554/x", {}, std::string(kQuote)},
      {"rtsp://cam:554/a%22b", {}, std::string(kQuote)},
      {"rtsp://cam:554/live%0A", {}, std::string(kCtl)},
      {"rtsp://u:p%0A@cam:554/", {}, std::string(kCtl)},
      {"rtsp://cam:554/li\nve", {}, "invalid RTSP URL: invalid control character in URL"},
      {"rtsp://cam:5x4/", {}, "invalid RTSP URL: invalid port \":5x4\" after host"},
      {"://cam:554/", {}, "invalid RTSP URL: missing protocol scheme"},
      {"rtsp://cam:554/%zz", {}, "invalid RTSP URL: invalid URL escape \"%zz\""},
      // The password never shows in an error.
      {"rtsp://op:s3cret@/live", {}, "URL missing host:port: rtsp://op:***@/live"},
      {"rtsp://op:s3cret@cam/live",
       {},
       "URL host must include port (e.g. rtsp://host:554/path): address cam: missing port in "
       "address"},
      {"rtsp://op:s3c\"ret@cam:554/", {}, "invalid RTSP URL: invalid userinfo"},
      {"op:s3cret@cam:554",
       {},
       std::string(kForms) + "\"op:***@cam:554\"): address op:***@cam:554: too many colons "
                             "in address"},
      {"http://op:s3cret@cam:80/", {}, "unsupported scheme \"http\" (want rtsp)"},
      // Reserved characters in a password move where the URL splits; still nothing of it shows.
      {"rtsp://u:s3cret/@live",
       {},
       "URL host must include port (e.g. rtsp://host:554/path): address live: missing port in "
       "address"},
      {"rtsp://u:s3cret/x@cam:554/live", {}, "invalid RTSP URL: invalid userinfo"},
      {"rtsp://u:s3c?ret@cam:554/", {}, "invalid RTSP URL: invalid userinfo"},
      {"rtsp://u:s3c#ret@cam:554/", {}, "invalid RTSP URL: invalid userinfo"},
      {"rtsp://u:s3c@ret@cam:5x4/", {}, "invalid RTSP URL: invalid port \":5x4\" after host"},
      {"rtsp://u:s3c ret@cam:554/", {}, "invalid RTSP URL: invalid userinfo"},
      {"rtsps://u:s3cret@cam:322/", {}, "unsupported scheme \"rtsps\" (want rtsp)"},
      {"rtsp://u:s3cret@cam:554/\x01", {}, "invalid RTSP URL: invalid control character in URL"},
      // The user information is only what ends at the last "@" inside the authority: an "@" in
      // the path, the query or an escape never moves where the host starts.
      {"rtsp://cam:554/a@b", {"cam:554", "/a@b", "", ""}, ""},
      {"rtsp://u:p@cam:554/a@b", {"cam:554", "/a@b", "u", "p"}, ""},
      {"rtsp://u:p@ss@cam:554/x", {"cam:554", "/x", "u", "p@ss"}, ""},
      {"rtsp://a@b@c:d@cam:554/", {"cam:554", "/", "a@b@c", "d"}, ""},
      {"rtsp://u:p@[fe80::1]:554/x@y", {"[fe80::1]:554", "/x@y", "u", "p"}, ""},
      {"rtsp://u%40x:p%40y@cam:554/", {"cam:554", "/", "u@x", "p@y"}, ""},
      {"rtsp://u:p@cam:554?x@y", {"cam:554", "", "u", "p"}, ""},
      {"rtsp://@cam:554/", {"cam:554", "/", "", ""}, ""},
      // A "/" before the "@" ends the authority: what follows is path, however it looks.
      {"rtsp://u:554/x@cam:554/", {"u:554", "/x@cam:554/", "", ""}, ""},
      {"rtsp:///x@cam:554", {}, "URL missing host:port: rtsp:///x@cam:554"},
      {"rtsp://[::1]@cam:554/", {}, "invalid RTSP URL: invalid userinfo"},
      {"rtsp://u:p/@cam:554/", {}, "invalid RTSP URL: invalid userinfo"},
      {"rtsp://u:p@/x@cam:554", {}, "invalid RTSP URL: invalid userinfo"},
  };
  for (const auto& c : cases) {
    auto got = URL::Parse(c.raw);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << c.raw << ": " << got.error().Message();
      EXPECT_EQ(got->Addr, c.want.Addr) << c.raw;
      EXPECT_EQ(got->Path, c.want.Path) << c.raw;
      EXPECT_EQ(got->User, c.want.User) << c.raw;
      EXPECT_EQ(got->Pass, c.want.Pass) << c.raw;
    } else {
      ASSERT_FALSE(got.has_value()) << c.raw;
      EXPECT_EQ(got.error().Message(), c.err) << c.raw;
      for (std::string_view piece : {"s3c", "ret"}) {
        EXPECT_EQ(got.error().Message().find(piece), std::string::npos) << c.raw;
      }
    }
  }
}

// What requests name and what may be shown; the shown text parses back to the same parts, with
// the password replaced.
TEST(URL, RequestURLAndMaskedText) {
  struct Case {
    std::string raw, request, masked;
  } cases[] = {
      {"192.0.2.10:554", "rtsp://192.0.2.10:554/stream", "rtsp://192.0.2.10:554"},
      {"rtsp://[fd00::1]:8554/live/", "rtsp://[fd00::1]:8554/live/", "rtsp://[fd00::1]:8554/live/"},
      {"rtsp://op:s3cret@cam:554/live%2Fmain", "rtsp://cam:554/live/main",
       "rtsp://op:***@cam:554/live/main"},
      {"rtsp://cam:554/100%25", "rtsp://cam:554/100%", "rtsp://cam:554/100%25"},
      {"rtsp://p%40lot:s3c%2Fret@cam:554", "rtsp://cam:554/stream", "rtsp://p%40lot:***@cam:554"},
  };
  for (const auto& c : cases) {
    auto u = URL::Parse(c.raw);
    ASSERT_TRUE(u.has_value()) << c.raw << ": " << u.error().Message();
    EXPECT_EQ(u->RequestURL(), c.request) << c.raw;
    EXPECT_EQ(u->Masked(), c.masked) << c.raw;
    auto back = URL::Parse(u->Masked());
    ASSERT_TRUE(back.has_value()) << c.masked;
    const auto masked = [](const URL& x) {
      return std::tuple(x.Addr, x.Path, x.User, x.Pass.empty() ? "" : "***");
    };
    EXPECT_EQ(masked(*back), masked(*u)) << c.raw;
  }
}

}  // namespace
}  // namespace tavix::rtsp
