#include "base/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "base/net.h"

namespace tavix::base {
namespace {

using namespace std::chrono_literals;

// Reads stdout until end of stream, failing the test on a time-out.
std::string readAll(Subprocess& p, bool from_stderr = false) {
  std::string out;
  std::array<uint8_t, 256> buf{};
  auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    auto n = from_stderr ? p.ReadStderr(buf, 1s) : p.ReadStdout(buf, 1s);
    if (!n) {
      if (n.error().Is(net::ErrTimeout())) continue;
      ADD_FAILURE() << n.error().Message();
      break;
    }
    if (*n == 0) break;
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

TEST(SubprocessTest, EchoThroughCat) {
  auto p = Subprocess::Start({.argv = {"cat"}, .pipe_stdin = true, .pipe_stdout = true});
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_GT((*p)->Pid(), 0);
  std::array<uint8_t, 16> buf{};
  auto nothing = (*p)->ReadStdout(buf, 30ms);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(nothing.error().Is(net::ErrTimeout()));

  // Far more than the pipes hold: the writer blocks until the reader below drains cat.
  std::optional<Error> write_err;
  std::jthread writer([&] {
    auto w = (*p)->WriteStdin("hello\n");
    if (w) w = (*p)->WriteStdin(std::string(1 << 20, 'z'));
    if (!w) write_err = w.error();
    (*p)->CloseStdin();  // cat ends once its input ends
  });
  std::string out = readAll(**p);
  writer.join();
  EXPECT_FALSE(write_err.has_value()) << write_err->Message();
  EXPECT_EQ(out.size(), 6u + (1u << 20));
  EXPECT_EQ(out.substr(0, 6), "hello\n");
  auto status = (*p)->Wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ((*p)->ExitCode(), 0);
  EXPECT_TRUE((*p)->Exited());
  EXPECT_FALSE((*p)->WriteStdin("late").has_value());
}

TEST(SubprocessTest, WaitTimesOutThenSignalEndsChild) {
  auto p = Subprocess::Start({.argv = {"sleep", "30"}});
  ASSERT_TRUE(p.has_value());
  auto start = Clock::now();
  EXPECT_EQ((*p)->Wait(50ms), std::nullopt);
  EXPECT_GE(Clock::now() - start, 45ms);
  EXPECT_FALSE((*p)->Exited());
  EXPECT_EQ((*p)->ExitCode(), std::nullopt);

  ASSERT_TRUE((*p)->Signal(SIGTERM).has_value());
  auto status = (*p)->Wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ((*p)->ExitCode(), 128 + SIGTERM);
  auto again = (*p)->Signal(SIGKILL);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "os: process already finished");
}

// The child must not inherit this process's ignored SIGPIPE (ignored dispositions survive exec):
// a child writing into a closed pipe has to die as usual.
TEST(SubprocessTest, ChildGetsDefaultSignalHandling) {
  net::IgnoreSigpipe();
  auto p = Subprocess::Start({.argv = {"cat", "/proc/self/status"}, .pipe_stdout = true});
  ASSERT_TRUE(p.has_value());
  std::string status = readAll(**p);
  auto at = status.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << status;
  uint64_t ignored = std::stoull(status.substr(at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (uint64_t{1} << (SIGPIPE - 1)), 0u);
}

TEST(SubprocessTest, SignalToExitedChildBeforeWait) {
  auto p = Subprocess::Start({.argv = {"true"}});
  ASSERT_TRUE(p.has_value());
  // Wait for the exit without reaping it: it stays a zombie until Wait().
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>((*p)->Pid()), &info, WEXITED | WNOWAIT), 0);
  auto r = (*p)->Signal(SIGTERM);
  // Through a pidfd the exit is known; through kill() a zombie still accepts the signal.
  if (!r) {
    EXPECT_EQ(r.error().Message(), "os: process already finished");
  }
  EXPECT_TRUE((*p)->Wait(5s).has_value());
  EXPECT_EQ((*p)->ExitCode(), 0);
}

TEST(SubprocessTest, StartFailures) {
  auto missing = Subprocess::Start({.argv = {"/nonexistent/tavix-no-such-program", "-x"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "start /nonexistent/tavix-no-such-program: no such file or directory");
  auto not_on_path = Subprocess::Start({.argv = {"tavix-no-such-program"}});
  ASSERT_FALSE(not_on_path.has_value());
  EXPECT_EQ(not_on_path.error().Message(),
            "start tavix-no-such-program: no such file or directory");
  auto empty = Subprocess::Start({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "start: empty argument vector");
}

TEST(SubprocessTest, ArgumentsAreNotInterpretedByAShell) {
  auto p = Subprocess::Start({.argv = {"echo", "a b", "$HOME", ";", "*"}, .pipe_stdout = true});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(readAll(**p), "a b $HOME ; *\n");
}

TEST(SubprocessTest, EnvironmentOverridesAndStderrPipe) {
  auto env = Subprocess::Start(
      {.argv = {"env"}, .pipe_stdout = true, .env = {{"TAVIX_TEST_VAR", "one two"}}});
  ASSERT_TRUE(env.has_value());
  std::string out = readAll(**env);
  EXPECT_NE(out.find("TAVIX_TEST_VAR=one two\n"), std::string::npos);
  EXPECT_NE(out.find("PATH="), std::string::npos);  // the parent's environment is kept

  auto err = Subprocess::Start(
      {.argv = {"cat", "/nonexistent/tavix-file"}, .pipe_stdout = true, .pipe_stderr = true});
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(readAll(**err, true).find("tavix-file"), std::string::npos);
  EXPECT_EQ(readAll(**err), "");
  ASSERT_TRUE((*err)->Wait(5s).has_value());
  EXPECT_EQ((*err)->ExitCode(), 1);
}

TEST(SubprocessTest, DestructorKillsAndReapsRunningChild) {
  pid_t pid = -1;
  {
    auto p = Subprocess::Start({.argv = {"sleep", "30"}});
    ASSERT_TRUE(p.has_value());
    pid = (*p)->Pid();
  }
  // Reaped: no zombie is left for this id.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SubprocessTest, CloseStdinWakesBlockedWriter) {
  // `sleep` never reads, so the writer fills the pipe and blocks.
  auto p = Subprocess::Start({.argv = {"sleep", "30"}, .pipe_stdin = true});
  ASSERT_TRUE(p.has_value());
  std::optional<Error> err;
  auto start = Clock::now();
  {
    std::jthread writer([&] {
      auto w = (*p)->WriteStdin(std::string(1 << 20, 'x'));
      if (!w) err = w.error();
    });
    std::this_thread::sleep_for(50ms);
    (*p)->CloseStdin();
  }
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_TRUE(err.has_value());
}

}  // namespace
}  // namespace tavix::base
