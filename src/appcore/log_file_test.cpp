/*
 * Exercises the log file on a real directory tree and reads contents and permission bits back from
 * disk instead of asking the object. Each fixture test gets its own temporary folder, with the log
 * path one level below it, so opening may have to create the parent too. The redirect test works
 * in a forked child and reports through the exit status. The last test needs no folder: it changes
 * an environment variable, checks the derived path and puts the variable back.
 */
#include "appcore/log_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavix::appcore {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavix-logfile-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; the result
    // points into that buffer and is copied into dir_ before pattern goes away.
    dir_ = ::mkdtemp(pattern.data());
    path_ = dir_ / "tavix" / "tavix-gui.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Masks off the file type bits, so the result compares directly with values such as 0600.
    return st.st_mode & 0777;
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(LogFileTest, TwoStartsKeepTheLastTwoRunsOwnerOnly) {
  {
    auto first = logFile::Open(path_, "=== first ===\n");
    ASSERT_TRUE(first.has_value()) << first.error().Message();
    (*first)->WriteLine("run one");
  }
  {
    auto second = logFile::Open(path_, "=== second ===\n");
    ASSERT_TRUE(second.has_value());
    (*second)->WriteLine("run two");
  }
  auto third = logFile::Open(path_, "=== third ===\n");
  ASSERT_TRUE(third.has_value());

  EXPECT_EQ(read(path_), "=== third ===\n");
  fs::path prev = path_;
  prev += ".prev";
  EXPECT_EQ(read(prev), "=== second ===\nrun two\n");
  // Lists the whole folder, so a third file left over from the first run would make the size 3.
  std::vector<fs::path> files(fs::directory_iterator(path_.parent_path()), {});
  EXPECT_EQ(files.size(), 2u);

  EXPECT_EQ(mode(path_), 0600u);
  EXPECT_EQ(mode(prev), 0600u);
  // The mask can only be read by setting it, hence the brief zero and the immediate restore.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A mask of 022 leaves 0755, one of 077 leaves 0700.
  EXPECT_EQ(mode(path_.parent_path()), 0755u & ~mask);
}

TEST_F(LogFileTest, OlderWorldReadableFileIsRotatedPrivate) {
  fs::create_directories(path_.parent_path());
  std::ofstream(path_) << "old\n";
  // Set explicitly so the starting mode does not depend on the umask. A rename alone would carry
  // 0644 over to the rotated file.
  fs::permissions(path_, fs::perms(0644));
  auto file = logFile::Open(path_, "h\n");
  ASSERT_TRUE(file.has_value());
  fs::path prev = path_;
  prev += ".prev";
  EXPECT_EQ(read(prev), "old\n");
  EXPECT_EQ(mode(prev), 0600u);
}

// 0700 differs from the 0755 of a newly made folder, so an unwanted change of mode would show.
TEST_F(LogFileTest, ExistingFolderKeepsItsMode) {
  fs::create_directories(path_.parent_path());
  fs::permissions(path_.parent_path(), fs::perms(0700));
  ASSERT_TRUE(logFile::Open(path_, "h\n").has_value());
  EXPECT_EQ(mode(path_.parent_path()), 0700u);
}

TEST_F(LogFileTest, UnwritablePlaceFails) {
  // A directory where the file should be: it can be neither renamed over nor opened.
  fs::create_directories(path_);
  // A directory cannot be renamed onto a non-empty one. Without this entry the directory at path_
  // could be moved aside, leaving the name free to open.
  fs::create_directories(fs::path(path_.string() + ".prev") / "x");
  EXPECT_FALSE(logFile::Open(path_, "h\n").has_value());
}

TEST_F(LogFileTest, ConcurrentWritersKeepLinesWhole) {
  // The empty header means that the file holds nothing but the writers' lines, 2 × 200.
  auto file = logFile::Open(path_, "");
  ASSERT_TRUE(file.has_value());
  std::vector<std::jthread> writers;
  const std::string a(300, 'a');
  const std::string b(300, 'b');
  for (const std::string* text : {&a, &b}) {
    writers.emplace_back([&, text] {
      for (int i = 0; i < 200; ++i) (*file)->WriteLine(*text);
    });
  }
  // Destroying a jthread joins it, so all writes are finished before the file is read.
  writers.clear();
  std::istringstream in(read(path_));
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    EXPECT_TRUE(line == a || line == b);
  }
  EXPECT_EQ(count, 400);
}

TEST_F(LogFileTest, StderrLandsInTheFileAfterTheRedirect) {
  // The redirect changes this process's descriptor 2 for good, so it runs in a child.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto file = logFile::Open(path_, "=== header ===\n");
    // _exit skips the exit handlers and stdio buffers the child inherited from the test runner.
    if (!file || !(*file)->RedirectStderr()) ::_exit(2);
    std::fputs("written to stderr\n", stderr);
    std::fflush(stderr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(path_), "=== header ===\nwritten to stderr\n");
}

TEST(LogFilePaths, PathAndHeader) {
  const char* old = ::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
  // whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
  EXPECT_EQ(logFilePath(), fs::path("/tmp/cfg-home/tavix/tavix-gui.log"));
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }

  const std::string header = logHeader();
  EXPECT_TRUE(header.starts_with("=== tavix-gui ")) << header;
  EXPECT_TRUE(header.ends_with(" session start ===\n")) << header;
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_NE(header.find("(linux/amd64)"), std::string::npos) << header;
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_NE(header.find("(linux/arm64)"), std::string::npos) << header;
#endif
}

}  // namespace
}  // namespace tavix::appcore
