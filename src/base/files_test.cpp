/*
 * Runs the configuration lookup and the file functions against the real environment and file
 * system. Each file test works in its own temporary folder, reads results back through ReadFile,
 * and in several cases lists the folder to prove that no temporary file stayed behind. Failures
 * are provoked with real conditions: a directory in the way, a file size limit, a missing parent.
 * Environment variables and the working directory belong to the whole process, so the tests that
 * change them put them back.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tavix::base {
namespace {

namespace fs = std::filesystem;

// Owns a uniquely named folder and deletes it with its contents at the end of the scope, also when
// an ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavix-files-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sorted because directory iteration has no fixed order. Names starting with a dot are included,
// so a leftover ".state.json.tmp-..." would be seen.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
  return st.st_mode & 07777;
}

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // A null value removes the variable, which differs from setting it to an empty string. The old
  // value must be saved before either change.
  void Set(const char* name, const char* value) {
    Save(name);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Newest first: a variable set several times has several entries, and the one saved first,
    // holding the value from before the test, must be applied last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void Save(const char* name) {
    const char* old = std::getenv(name);
    // Copies the text, because the pointer from getenv may not survive a later setenv. An empty
    // optional records that the variable was unset.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

#ifndef __APPLE__
TEST(UserConfigDir, FollowsXDGThenHome) {
  ScopedEnv env;
  env.Set("HOME", "/home/pilot");
  env.Set("XDG_CONFIG_HOME", "/etc/xdg-pilot");
  EXPECT_EQ(UserConfigDir().value(), fs::path("/etc/xdg-pilot"));

  env.Set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(UserConfigDir().value(), fs::path("/home/pilot/.config"));

  // Set but empty counts as unset.
  env.Set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(UserConfigDir().value(), fs::path("/home/pilot/.config"));

  // A relative XDG path is ignored rather than resolved against the working directory.
  env.Set("XDG_CONFIG_HOME", "relative/conf");
  EXPECT_EQ(UserConfigDir().value(), fs::path("/home/pilot/.config"));

  // Both variables have to be gone, since either one alone can still supply a folder.
  env.Set("XDG_CONFIG_HOME", nullptr);
  env.Set("HOME", nullptr);
  auto none = UserConfigDir();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
}
#else
TEST(UserConfigDir, ApplicationSupportUnderHome) {
  ScopedEnv env;
  env.Set("HOME", "/Users/pilot");
  EXPECT_EQ(UserConfigDir().value(), fs::path("/Users/pilot/Library/Application Support"));
  env.Set("HOME", nullptr);
  EXPECT_FALSE(UserConfigDir().has_value());
}
#endif

TEST(WriteFileAtomic, CreatesAndReplacesWithMode) {
  TempDir dir;
  fs::path file = dir.path() / "state.json";

  ASSERT_TRUE(WriteFileAtomic(file, "first", fs::perms(0600)).has_value());
  EXPECT_EQ(ReadFile(file).value(), "first");
  EXPECT_EQ(ModeOf(file), 0600u);

  // 1 MiB is sixteen times ReadFile's 64 KiB buffer, so the content is joined from many reads. The
  // NUL checks that lengths, not terminators, bound the data.
  std::string big(1 << 20, 'x');
  big[12345] = '\0';
  // The file being replaced has mode 0600, so ending up with 0644 shows that the old mode is not
  // inherited.
  ASSERT_TRUE(WriteFileAtomic(file, big).has_value());
  EXPECT_EQ(ReadFile(file).value(), big);
  EXPECT_EQ(ModeOf(file), 0644u);  // the default mode, exactly, whatever the umask

  ASSERT_TRUE(WriteFileAtomic(file, "").has_value());
  EXPECT_EQ(ReadFile(file).value(), "");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomic, RelativePathUsesWorkingDirectory) {
  TempDir dir;
  fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  auto st = WriteFileAtomic("plain.txt", "here");
  // Restored before the assertion, which would return from the test and leave the process in a
  // folder that TempDir then deletes.
  fs::current_path(old_cwd);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadFile(dir.path() / "plain.txt").value(), "here");
}

TEST(WriteFileAtomic, FailedRenameKeepsOldAndLeavesNoTemporary) {
  TempDir dir;
  // A non-empty directory cannot be replaced by a file: the rename fails after the data is
  // written and synced.
  fs::path target = dir.path() / "target";
  fs::create_directory(target);
  ASSERT_TRUE(WriteFileAtomic(target / "inner", "old").has_value());

  auto st = WriteFileAtomic(target, "new");
  ASSERT_FALSE(st.has_value());
  // Naming the rename proves that the earlier steps succeeded and the cleanup after the last one
  // was exercised.
  EXPECT_NE(st.error().Message().find("rename"), std::string::npos) << st.error().Message();
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(ReadFile(target / "inner").value(), "old");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"target"});
}

TEST(WriteFileAtomic, FailedWriteKeepsOldAndLeavesNoTemporary) {
  TempDir dir;
  fs::path file = dir.path() / "config.json";
  ASSERT_TRUE(WriteFileAtomic(file, "old contents").has_value());

  // A file size limit makes write() fail part way; done in a child so the limit and the ignored
  // signal stay out of the test process.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal kills the process; when it is ignored, write() returns EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // With a 16-byte limit the first write() stores 16 of the 4096 bytes, and the next, for the
    // remaining 4080, fails.
    auto st = WriteFileAtomic(file, std::string(4096, 'n'));
    // The text must begin with "write", so a failure in creating, syncing or renaming does not
    // count, nor does a match inside the path.
    bool ok = !st.has_value() && st.error().Message().find("write") == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with a write error";
  EXPECT_EQ(ReadFile(file).value(), "old contents");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteFileAtomic, MissingFolderIsAnError) {
  TempDir dir;
  auto st = WriteFileAtomic(dir.path() / "no" / "such" / "file", "x");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find("no such file or directory"), std::string::npos)
      << st.error().Message();
  // Parent folders are not created on the way to the error.
  EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(ReadFile, ErrorsCarryTheSystemErrorText) {
  TempDir dir;
  fs::path missing = dir.path() / "missing";
  auto r = ReadFile(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "open " + missing.string() + ": no such file or directory");
  const auto* code = r.error().As<std::error_code>();
  ASSERT_NE(code, nullptr);
  // Comparing with std::errc works because the payload holds the errno value in the generic
  // category.
  EXPECT_EQ(*code, std::errc::no_such_file_or_directory);

  // A directory can be opened for reading, so this failure comes from read() and covers ReadFile's
  // second error path.
  auto d = ReadFile(dir.path());
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().Message().find("is a directory"), std::string::npos) << d.error().Message();
}

}  // namespace
}  // namespace tavix::base
