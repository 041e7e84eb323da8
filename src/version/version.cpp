/*
 * Puts a default in place of each empty build text, by one rule for the constants and for FullOf's
 * arguments.
 */
#include "version/version.h"

#include <fmt/format.h>

namespace tavix::version {
namespace {

constexpr std::string_view orDefault(std::string_view set, std::string_view fallback) {
  return set.empty() ? fallback : set;
}

}  // namespace

// orDefault is constexpr, so with literal texts these are set before dynamic initialization and
// other static objects can read them.
const std::string_view Version = orDefault(TAVIX_VERSION, "dev");
const std::string_view BuildTime = orDefault(TAVIX_BUILD_TIME, "unknown");
const std::string_view GitCommit = orDefault(TAVIX_GIT_COMMIT, "unknown");

std::string FullOf(std::string_view version, std::string_view buildTime,
                   std::string_view gitCommit) {
  return fmt::format("{} (built {}, commit {})", orDefault(version, "dev"),
                     orDefault(buildTime, "unknown"), orDefault(gitCommit, "unknown"));
}

std::string Full() { return FullOf(Version, BuildTime, GitCommit); }

}  // namespace tavix::version
