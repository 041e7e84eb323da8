/*
 * Loads and saves the role word; the path-taking forms do the work and the short ones supply the
 * default path. An empty path stands for an unknown configuration directory: loading turns it into
 * "", saving into an error.
 */
#include "appcore/role_file.h"

#include "base/files.h"
#include "base/text.h"
#include "clilog/clilog.h"

namespace tavix::appcore {
namespace fs = std::filesystem;

fs::path roleFilePath() {
  auto dir = base::UserConfigDir();
  if (!dir) return {};
  return *dir / "tavix" / "role";
}

std::string loadRoleFrom(const fs::path& path) {
  if (path.empty()) return "";
  auto text = base::ReadFile(path);
  if (!text) return "";
  const std::string_view s = base::TrimSpace(*text);
  if (s == "client" || s == "proxy") return std::string(s);
  return "";
}

std::string loadRole() { return loadRoleFrom(roleFilePath()); }

base::Status saveRoleTo(const fs::path& path, std::string_view role) {
  // The lambda gathers the three ways to fail, so that one log line below covers them all.
  auto write = [&]() -> base::Status {
    if (path.empty()) return base::Fail("user configuration directory unknown");
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return base::Fail("mkdir " + path.parent_path().string() + ": " + ec.message());
    return base::WriteFileAtomic(path, role, fs::perms(0644));
  };
  auto st = write();
  if (!st) clilog::Printf("[app] saving role file failed: {}", st.error().Message());
  return st;
}

base::Status saveRole(std::string_view role) { return saveRoleTo(roleFilePath(), role); }

}  // namespace tavix::appcore
