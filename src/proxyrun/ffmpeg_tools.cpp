/*
 * Finds the ffmpeg program, prepares the SDP file that describes a local RTP feed to it, and puts
 * its exit status into words. The search takes the directories of PATH first and a short built-in
 * list second, and the first match wins. The SDP text and the temporary file are made separately,
 * so a caller builds the text, then writes it and passes the returned path on. Failures come back
 * as error texts, and nothing is kept between calls but the constant directory list.
 */
#include "proxyrun/ffmpeg_tools.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tavix::proxyrun {
namespace {

// A regular file with at least one execute permission bit.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to the real program is accepted.
  if (::stat(path.c_str(), &st) != 0) return false;
  // Directories usually carry execute bits too, so the file type must be checked as well.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

const std::vector<std::string>& ffmpegFallbackDirs() {
#if defined(__APPLE__)
  // A program started from the Finder does not see the shell's PATH with Homebrew in it.
  static const std::vector<std::string> dirs = {"/opt/homebrew/bin", "/usr/local/bin"};
#else
  static const std::vector<std::string> dirs = {"/usr/local/bin", "/usr/bin"};
#endif
  return dirs;
}

base::Result<std::string> resolveFFmpeg() {
  const char* path = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a string_view must not be built from null. The
  // empty text leaves just the fallback directories.
  return resolveFFmpegIn(path ? path : "", ffmpegFallbackDirs());
}

base::Result<std::string> resolveFFmpegIn(std::string_view pathEnv,
                                          const std::vector<std::string>& fallbackDirs) {
  size_t start = 0;
  while (start <= pathEnv.size()) {
    size_t end = pathEnv.find(':', start);
    // Without this, npos + 1 would wrap to 0 and the scan would start over forever. For "/a:/b"
    // start goes 0, 3, 6, and 6 is past the size of 5.
    if (end == std::string_view::npos) end = pathEnv.size();
    std::string dir(pathEnv.substr(start, end - start));
    // An empty element means the current directory, which is never searched for a program we run.
    if (!dir.empty()) {
      std::string candidate = dir + "/ffmpeg";
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  for (const auto& dir : fallbackDirs) {
    std::string candidate = dir + "/ffmpeg";
    if (isExecutableFile(candidate)) return candidate;
  }
  return base::Fail(
      fmt::format("ffmpeg not found on PATH or in [{}]", fmt::join(fallbackDirs, " ")));
}

std::string tempDirFromEnv() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the file path would begin at the root directory.
  return (tmp && *tmp) ? tmp : "/tmp";
}

base::Result<std::string> writeTempSDP(std::string_view dir, std::string_view prefix,
                                       std::string_view content) {
  // mkostemps replaces the six X's in place, so name then holds the real path. Its argument 4 is
  // the length of ".sdp" and must change with the suffix. On success the file stays on disk, and
  // removing it is left to the caller.
  std::string name = fmt::format("{}/tavix-{}-XXXXXX.sdp", dir, prefix);
  // mkostemps creates the file exclusively with mode 0600 under a name nobody can predict.
  int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return base::Fail(fmt::format("open {}: {}", name, base::ErrnoReason(errno)));
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first because close and unlink may overwrite it. A write of 0 bytes sets no
      // errno and is reported as EIO rather than retried endlessly.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(name.c_str());
      return base::Fail(fmt::format("write {}: {}", name, base::ErrnoReason(err)));
    }
    // write may take only part of the text, so the next round continues from here.
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so the file counts as complete only
  // after this succeeds.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return base::Fail(fmt::format("close {}: {}", name, base::ErrnoReason(err)));
  }
  return name;
}

std::string feedSDP(std::string_view sessionName, int port, std::string_view codec) {
  // Payload type 96 must be the same in the m= and a=rtpmap lines, since that number ties the
  // codec to the stream.
  return fmt::format(
      "v=0\n"
      "o=- 0 0 IN IP4 127.0.0.1\n"
      "s={}\n"
      "c=IN IP4 127.0.0.1\n"
      "t=0 0\n"
      "m=video {} RTP/AVP 96\n"
      "a=rtpmap:96 {}/90000\n",
      sessionName, port, codec);
}

// Takes the raw status from waitpid, not an exit code; no value means exit code 0. A process ended
// by SIGKILL gives "killed by signal 9".
std::optional<std::string> exitError(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    if (WEXITSTATUS(waitStatus) == 0) return std::nullopt;
    return fmt::format("exit status {}", WEXITSTATUS(waitStatus));
  }
  if (WIFSIGNALED(waitStatus)) return fmt::format("killed by signal {}", WTERMSIG(waitStatus));
  return fmt::format("wait status {:#x}", waitStatus);
}

}  // namespace tavix::proxyrun
