// A child process started from an argument vector (never through a shell).
//
// The object owns the child: the destructor kills (SIGKILL) and reaps a child that is still
// running. Signals go through a pidfd where the kernel has them, so a signal never reaches an
// unrelated process that reused the id. All methods may be called from any thread, but only one
// thread at a time should read a given pipe.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace tavix::base {

class Subprocess {
 public:
  struct Options {
    std::vector<std::string> argv = {};  // argv[0] is looked up on PATH when it has no slash
    bool pipe_stdin = false;             // when false, stdin reads from /dev/null
    bool pipe_stdout = false;            // when false, stdout goes to /dev/null
    bool pipe_stderr = false;  // when false, stderr is inherited (or /dev/null, see below)
    bool discard_stderr = false;
    // Added to (or replacing in) the parent's environment.
    std::map<std::string, std::string> env = {};
  };

  // Fails with "start <argv0>: <reason>" when the program cannot be started.
  static Result<std::unique_ptr<Subprocess>> Start(Options options);

  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t Pid() const { return pid_; }

  // Writes everything, waiting while the pipe is full; fails once the child has closed its end
  // or CloseStdin() is called from another thread (which then waits at most ~100 ms).
  Status WriteStdin(std::span<const uint8_t> data);
  Status WriteStdin(std::string_view data);
  // The child sees end of input.
  void CloseStdin();
  // Reads what is available; 0 at end of stream; net-style ErrTimeout when nothing came.
  Result<size_t> ReadStdout(std::span<uint8_t> buf, Duration timeout);
  Result<size_t> ReadStderr(std::span<uint8_t> buf, Duration timeout);

  // Sends `sig` unless the child has already been reaped.
  Status Signal(int sig);
  // Waits up to `timeout` for the child to exit; returns its wait status (as from waitpid), or
  // nullopt when it is still running.
  std::optional<int> Wait(Duration timeout);
  bool Exited();
  // Exit code for a normal exit, 128+signal for a signal death; nullopt while running.
  std::optional<int> ExitCode();

 private:
  Subprocess() = default;
  Result<size_t> readPipe(int fd, std::span<uint8_t> buf, Duration timeout);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdinFD_ = -1;
  int stdoutFD_ = -1;
  int stderrFD_ = -1;
  base::Mutex mu_;  // guards status_ and reaping, so a signal never follows the reap
  std::optional<int> status_ TAVIX_GUARDED_BY(mu_);
  base::Mutex stdinMu_;  // held while writing; CloseStdin() takes it before closing the pipe
  std::atomic<bool> stdinClosing_{false};
};

}  // namespace tavix::base
