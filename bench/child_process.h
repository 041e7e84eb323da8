// A benchmark that runs the desktop program in a child process: this binary launched again with a
// flag, in a configuration home of its own, telling the parent on a pipe when it has got as far as
// the benchmark measures.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tavix::bench {

// The child, killed and reaped when it goes out of scope unless the benchmark has reaped it (and
// set pid to -1); `out` is the parent's end of the child's pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

// Launches this binary again as `child` with `flag`, its configuration under `home`; the child
// writes on descriptor `childFD` (standard output or another) to child.out, and whatever else it
// prints goes to /dev/null. `setEnv` runs in the child, after the common environment is set, for
// what the benchmark itself needs. False when the child could not be started.
template <class SetEnv>
bool launchSelf(Child& child, const std::filesystem::path& home, const char* flag, int childFD,
                SetEnv setEnv) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(fds[1], childFD);
    if (fds[0] != childFD) close(fds[0]);
    if (fds[1] != childFD) close(fds[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    if (childFD != STDOUT_FILENO) dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("TAVIX_CONFIG_DIR", (home / "kovra").c_str(), 1);
    setenv("TAVIX_NO_KEYRING", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setEnv();
    // Nothing is allocated here: the parent may have threads that held the allocator's lock.
    char self[] = "/proc/self/exe";
    char* args[] = {self, const_cast<char*>(flag), nullptr};
    execv(self, args);
    _exit(127);
  }
  close(fds[1]);
  child.out = fds[0];
  return child.pid > 0;
}

// The child's next line on `fd` (without its newline), waiting at most `limit`; none when the
// child closed the pipe or the time ran out.
inline std::optional<std::string> readLine(int fd, std::chrono::steady_clock::duration limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

}  // namespace tavix::bench
