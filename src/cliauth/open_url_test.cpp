/*
 * Runs OpenURLWith against a throwaway shell script standing in for a browser opener and checks
 * what that script received. The fixture gives each test its own directory with the script in it,
 * the script leaves its arguments in a file there, and recorded() polls for that file, so the
 * checks hold whether or not the call waits for the script to end.
 */
#include "cliauth/open_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavix::cliauth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OpenURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs side by side out of each other's directories.
    dir = fs::temp_directory_path() /
          ("cliauth-open-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    // The script writes args.tmp and renames it to this name, so once this file exists its text is
    // complete.
    out = dir / "args";
    opener = dir / "opener";
    // A stand-in opener: records how many arguments it got and the first one.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > '" << out.string()
                          << ".tmp' && mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }

  // What the stand-in wrote, once it has written it (bounded wait).
  std::string recorded() {
    // At most 300 waits of 10 ms, about three seconds; if the file never appears the result is an
    // empty string and the caller's comparison fails.
    for (int i = 0; i < 300 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir, out, opener;
};

TEST_F(OpenURLTest, PassesTheURLAsOneArgumentWithoutAShell) {
  // Holds characters a shell would act on. One argument, equal byte for byte, shows that nothing
  // split or substituted them.
  std::string url = "https://example.com/a?b=1&c=$(touch%20x);`id`|y";
  ASSERT_TRUE(OpenURLWith(opener.string(), url));
  EXPECT_EQ(recorded(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(OpenURLTest, OnlyWebURLsAreOpened) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-a evil", "ftp://host/x",
                          "smb://host/share", "", "https://", "/usr/bin/xterm"}) {
    auto st = OpenURLWith(opener.string(), url);
    ASSERT_FALSE(st) << url;
    EXPECT_NE(st.error().Message().find("only http and https URLs are opened"), std::string::npos);
  }
  // The scheme is matched without regard to case, and the URL is passed on as typed, not lowered.
  ASSERT_TRUE(OpenURLWith(opener.string(), "HTTP://EXAMPLE.COM/"));
  EXPECT_EQ(recorded(), "1\nHTTP://EXAMPLE.COM/\n");
}

TEST_F(OpenURLTest, FailureToStartIsReported) {
  // The URL itself is acceptable, so the error can only come from starting the program, which the
  // message must name.
  auto st = OpenURLWith((dir / "no-such-opener").string(), "https://example.com/");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("no-such-opener"), std::string::npos);
}

}  // namespace
}  // namespace tavix::cliauth
