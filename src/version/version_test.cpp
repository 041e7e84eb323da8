#include "version/version.h"

#include <gtest/gtest.h>

#include "version/buildinfo.h"

namespace tavix::version {
namespace {

TEST(BuildInfo, SplitsAtTheFirstPlus) {
  struct Case {
    std::string_view stamp, version, build;
  } cases[] = {
      {"0.1.49+59", "0.1.49", "59"},
      {"0.1.49", "0.1.49", "dev"},
      {"0.1.49+", "0.1.49", ""},
      {"1.0+2+3", "1.0", "2+3"},
  };
  for (const auto& c : cases) {
    auto [v, b] = buildinfo::split(c.stamp);
    EXPECT_EQ(v, c.version) << c.stamp;
    EXPECT_EQ(b, c.build) << c.stamp;
  }
}

TEST(BuildInfo, ReleaseStampAndFooter) {
  EXPECT_EQ(buildinfo::Stamp(), "0.1.49+59");
  EXPECT_EQ(buildinfo::FooterText(), "Tavix Relay 0.1.49 \u00b7 build 59");
}

TEST(Version, FullWithDefaults) { EXPECT_EQ(Full(), "dev (built unknown, commit unknown)"); }

}  // namespace
}  // namespace tavix::version
