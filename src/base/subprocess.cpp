#include "base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/net.h"
#include "base/net_internal.h"

extern char** environ;

namespace tavix::base {

using net::internal::ErrnoError;
using net::internal::ErrnoText;
using net::internal::WaitFD;
using net::internal::WaitResult;

namespace {

constexpr auto kReapPollSlice = std::chrono::milliseconds(10);

int pidfdOpen(pid_t pid) {
#if defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int pidfdSendSignal(int pidfd, int sig) {
#if defined(SYS_pidfd_send_signal)
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
  (void)pidfd;
  (void)sig;
  errno = ENOSYS;
  return -1;
#endif
}

// Both ends close-on-exec; the child's end is dup2()ed onto 0/1/2, which clears the flag there.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  int Release(int& end) {
    int fd = end;
    end = -1;
    return fd;
  }
};

// The parent's environment with `overrides` added or replaced.
std::vector<std::string> buildEnv(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string key(entry.substr(0, eq));
    if (overrides.count(key) == 0) env.emplace_back(entry);
  }
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> cArray(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<std::unique_ptr<Subprocess>> Subprocess::Start(Options options) {
  if (options.argv.empty() || options.argv[0].empty()) {
    return Fail("start: empty argument vector");
  }
  const std::string& name = options.argv[0];
  auto fail = [&](std::string_view op, int err) {
    return FailWrap(fmt::format("start {}", name), ErrnoError(op, err));
  };
  // Writing to a child that has gone must fail with EPIPE, not end this process.
  net::IgnoreSigpipe();

  Pipe in, out, err;
  if (options.pipe_stdin && !in.Open()) return fail("pipe", errno);
  if (options.pipe_stdout && !out.Open()) return fail("pipe", errno);
  if (options.pipe_stderr && !err.Open()) return fail("pipe", errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipe_stdin) {
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.pipe_stdout) {
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (options.pipe_stderr) {
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  } else if (options.discard_stderr) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors some library opened without close-on-exec do not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  // The child starts with default signal handling and nothing blocked: an ignored SIGPIPE or a
  // mask set by one of our threads would otherwise be inherited across exec.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = options.argv;
  std::vector<char*> argv = cArray(args);
  std::vector<std::string> env_strings = buildEnv(options.env);
  std::vector<char*> envp = cArray(env_strings);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, name.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return FailWrap(fmt::format("start {}", name), Error(ErrnoText(rc)));

  std::unique_ptr<Subprocess> p(new Subprocess());
  p->pid_ = pid;
  p->pidfd_ = pidfdOpen(pid);  // the child is not reaped yet, so the id is still its own
  if (options.pipe_stdin) p->stdinFD_ = in.Release(in.write);
  if (options.pipe_stdout) p->stdoutFD_ = out.Release(out.read);
  if (options.pipe_stderr) p->stderrFD_ = err.Release(err.read);
  for (int fd : {p->stdinFD_, p->stdoutFD_, p->stderrFD_}) {
    if (fd >= 0) net::internal::SetNonBlocking(fd);
  }
  return p;
}

Subprocess::~Subprocess() {
  {
    base::MutexLock lock(mu_);
    if (!status_ && pid_ > 0) {
      if (pidfd_ >= 0) {
        pidfdSendSignal(pidfd_, SIGKILL);
      } else {
        ::kill(pid_, SIGKILL);
      }
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  for (int fd : {pidfd_, stdinFD_, stdoutFD_, stderrFD_}) {
    if (fd >= 0) ::close(fd);
  }
}

Status Subprocess::WriteStdin(std::span<const uint8_t> data) {
  base::MutexLock lock(stdinMu_);
  if (stdinFD_ < 0 || stdinClosing_.load()) return Fail("write stdin: file already closed");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(stdinFD_, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return Fail(ErrnoError("write stdin", err));
    if (WaitFD(stdinFD_, POLLOUT, Clock::time_point::max(), &stdinClosing_, nullptr) ==
        WaitResult::kClosed) {
      return Fail("write stdin: file already closed");
    }
  }
  return {};
}

Status Subprocess::WriteStdin(std::string_view data) {
  return WriteStdin(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

void Subprocess::CloseStdin() {
  stdinClosing_.store(true);
  base::MutexLock lock(stdinMu_);
  if (stdinFD_ >= 0) {
    ::close(stdinFD_);
    stdinFD_ = -1;
  }
}

Result<size_t> Subprocess::ReadStdout(std::span<uint8_t> buf, Duration timeout) {
  return readPipe(stdoutFD_, buf, timeout);
}

Result<size_t> Subprocess::ReadStderr(std::span<uint8_t> buf, Duration timeout) {
  return readPipe(stderrFD_, buf, timeout);
}

Result<size_t> Subprocess::readPipe(int fd, std::span<uint8_t> buf, Duration timeout) {
  if (fd < 0) return Fail("read: pipe not open");
  auto deadline = DeadlineAfter(timeout);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return Fail(ErrnoError("read", err));
    if (WaitFD(fd, POLLIN, deadline, nullptr, nullptr) == WaitResult::kTimeout) {
      return Fail(Wrap("read", net::ErrTimeout()));
    }
  }
}

Status Subprocess::Signal(int sig) {
  base::MutexLock lock(mu_);
  if (status_) return Fail("os: process already finished");
  int rc = pidfd_ >= 0 ? pidfdSendSignal(pidfd_, sig) : ::kill(pid_, sig);
  // A pidfd refuses signals once the child has exited, even before it is reaped.
  if (rc != 0 && errno == ESRCH) return Fail("os: process already finished");
  if (rc != 0) return Fail(ErrnoError("signal", errno));
  return {};
}

std::optional<int> Subprocess::Wait(Duration timeout) {
  auto deadline = DeadlineAfter(timeout);
  for (;;) {
    {
      base::MutexLock lock(mu_);
      if (status_) return status_;
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = status;
        return status_;
      }
      if (r < 0 && errno == ECHILD) {
        // Someone else reaped it (SIGCHLD ignored process-wide); the status is lost.
        status_ = 0;
        return status_;
      }
    }
    auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    if (pidfd_ >= 0) {
      // The pidfd becomes readable when the child exits.
      WaitFD(pidfd_, POLLIN, deadline, nullptr, nullptr);
    } else {
      std::this_thread::sleep_for(std::min<Duration>(deadline - now, kReapPollSlice));
    }
  }
}

bool Subprocess::Exited() { return Wait(Duration::zero()).has_value(); }

std::optional<int> Subprocess::ExitCode() {
  auto status = Wait(Duration::zero());
  if (!status) return std::nullopt;
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
  return std::nullopt;
}

}  // namespace tavix::base
