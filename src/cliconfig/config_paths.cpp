/*
 * Turns environment variables into an ordered list of configuration directories. LookupPaths
 * gathers the variables and the platform name, and resolveConfigPaths works from its arguments
 * alone, so it can be exercised for any system on any other. Dir takes the first entry and relies
 * on the list never being empty.
 */
#include "cliconfig/config_paths.h"

#include <cstdlib>

#include "base/files.h"
#include "cliconfig/files_internal.h"

namespace tavix::cliconfig {
namespace {

// getenv gives null for an unset variable, which must not reach the string constructor; unset and
// empty look the same to callers.
std::string getenvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

constexpr std::string_view kOS =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "darwin";
#else
    "linux";
#endif

}  // namespace

namespace internal {

std::vector<std::filesystem::path> resolveConfigPaths(
    const std::map<std::string, std::string>& env, std::string_view os,
    const std::filesystem::path& user_config_dir) {
  auto get = [&](const std::string& key) {
    auto it = env.find(key);
    return it == env.end() ? std::string() : it->second;
  };
  // The override stands alone: even on Windows no shared directory is added after it.
  if (auto dir = get("TAVIX_CONFIG_DIR"); !dir.empty()) return {std::filesystem::path(dir)};
  // The user's own directory comes first, so its file is found before a shared one and Dir returns
  // it for writing.
  std::vector<std::filesystem::path> paths{user_config_dir / "kovra"};
  if (os == "windows") {
    auto shared = get("ProgramData");
    if (shared.empty()) shared = "C:\\ProgramData";
    paths.push_back(std::filesystem::path(shared) / "kovra");
  }
  return paths;
}

}  // namespace internal

base::Result<std::vector<std::filesystem::path>> LookupPaths() {
  auto user_dir = base::UserConfigDir();
  if (!user_dir) return base::FailWrap("locate user config dir", user_dir.error());
  std::map<std::string, std::string> env{{"TAVIX_CONFIG_DIR", getenvOrEmpty("TAVIX_CONFIG_DIR")},
                                         {"ProgramData", getenvOrEmpty("ProgramData")}};
  return internal::resolveConfigPaths(env, kOS, *user_dir);
}

base::Result<std::filesystem::path> Dir() {
  auto paths = LookupPaths();
  if (!paths) return base::Fail(paths.error());
  return paths->front();
}

}  // namespace tavix::cliconfig
