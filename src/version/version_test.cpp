/*
 * Checks the splitting of stamps and the wording of the version texts, with fixed inputs where the
 * result must be exact and this build's own values where only their form is known.
 */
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
  // Stamp() is fixed at compile time, so this needs a build with TAVIX_BUILD_STAMP set to
  // 0.1.49+59.
  EXPECT_EQ(buildinfo::Stamp(), "0.1.49+59");
  EXPECT_EQ(buildinfo::FooterText(), "Tavix Relay 0.1.49 \u00b7 build 59");
}

TEST(Version, FullWithDefaultsAndStamps) {
  EXPECT_EQ(FullOf("", "", ""), "dev (built unknown, commit unknown)");
  EXPECT_EQ(FullOf("v0.1.49", "2026-12-17T17:00:00Z", "00019c0abcde"),
            "v0.1.49 (built 2026-12-17T17:00:00Z, commit 00019c0abcde)");
  EXPECT_EQ(FullOf("0.1.49", "", "00019c0abcde"), "0.1.49 (built unknown, commit 00019c0abcde)");
  // This build: stamped from its checkout, or the defaults outside one; never an empty part.
  EXPECT_EQ(Full(), FullOf(Version, BuildTime, GitCommit));
  EXPECT_FALSE(Version.empty());
  EXPECT_FALSE(BuildTime.empty());
  EXPECT_FALSE(GitCommit.empty());
  // A known commit means a checkout was found, so the build time must be known as well.
  if (GitCommit != "unknown") {
    EXPECT_NE(BuildTime, "unknown");
  }
}

}  // namespace
}  // namespace tavix::version
