#include "appcore/role_file.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "cliconfig/support_test.h"
#include "clilog/clilog.h"

namespace tavix::appcore {
namespace {

namespace fs = std::filesystem;
using cliconfig::testing::ModeOf;
using cliconfig::testing::ReadText;
using cliconfig::testing::ScopedEnv;
using cliconfig::testing::TempDir;
using cliconfig::testing::WriteText;

TEST(RoleFileTest, PathFollowsTheUserConfigDir) {
  TempDir dir;
  ScopedEnv env;
  env.Set("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(roleFilePath(), dir.path() / "tavix" / "role");
  env.Set("XDG_CONFIG_HOME", nullptr);
  env.Set("HOME", nullptr);
  EXPECT_TRUE(roleFilePath().empty());
  EXPECT_EQ(loadRole(), "");
}

TEST(RoleFileTest, ReadsOnlyTheTwoRoleWords) {
  TempDir dir;
  const fs::path path = dir.path() / "tavix" / "role";
  const struct {
    const char* content;
    const char* want;
  } cases[] = {
      {"proxy", "proxy"},   {" proxy\n", "proxy"}, {"\tclient\r\n", "client"},
      {"Proxy", ""},        {"server", ""},        {"", ""},
      {"client proxy", ""},
  };
  for (const auto& c : cases) {
    WriteText(path, c.content);
    EXPECT_EQ(loadRoleFrom(path), c.want) << '"' << c.content << '"';
  }
  EXPECT_EQ(loadRoleFrom(dir.path() / "missing" / "role"), "");
  EXPECT_EQ(loadRoleFrom(dir.path()), "");  // a directory is unreadable as a role
}

TEST(RoleFileTest, SaveWritesTheBareWordAndReplacesTheOldFile) {
  TempDir dir;
  ScopedEnv env;
  env.Set("XDG_CONFIG_HOME", dir.path().c_str());
  ASSERT_TRUE(saveRole("client"));
  const fs::path path = dir.path() / "tavix" / "role";
  EXPECT_EQ(ReadText(path), "client");
  EXPECT_EQ(ModeOf(path), 0644u);
  ASSERT_TRUE(saveRole("proxy"));
  EXPECT_EQ(loadRole(), "proxy");
  // Written through a temporary file that is renamed: nothing else is left in the folder.
  EXPECT_EQ(cliconfig::testing::Entries(dir.path() / "tavix"), std::vector<std::string>{"role"});
}

TEST(RoleFileTest, SaveFailureIsLoggedAndKeepsTheOldFile) {
  TempDir dir;
  clilog::Capture log;
  // "tavix" is a plain file, so its folder cannot be made.
  WriteText(dir.path() / "tavix", "x");
  auto st = saveRoleTo(dir.path() / "tavix" / "role", "proxy");
  ASSERT_FALSE(st);
  EXPECT_TRUE(log.Contains("[app] saving role file failed: mkdir")) << st.error().Message();

  // The rename target is a folder: the old content stays and no temporary is left.
  const fs::path path = dir.path() / "other" / "role";
  fs::create_directories(path / "inner");
  ASSERT_FALSE(saveRoleTo(path, "client"));
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(cliconfig::testing::Entries(dir.path() / "other"), std::vector<std::string>{"role"});
  EXPECT_EQ(log.Count("[app] saving role file failed"), 2u);
  EXPECT_FALSE(saveRoleTo({}, "client"));
}

}  // namespace
}  // namespace tavix::appcore
