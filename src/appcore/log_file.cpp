#include "appcore/log_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/files.h"
#include "base/platform.h"
#include "version/buildinfo.h"

namespace tavix::appcore {
namespace fs = std::filesystem;

namespace {

std::atomic<std::shared_ptr<logFile>>& installed() {
  static std::atomic<std::shared_ptr<logFile>> file;
  return file;
}

}  // namespace

fs::path logFilePath() {
  auto dir = base::UserConfigDir();
  if (!dir) return {};
  return *dir / "tavix" / "tavix-gui.log";
}

std::string logHeader() {
  return fmt::format("=== tavix-gui {} build {} ({}/{}) session start ===\n",
                     version::buildinfo::Version(), version::buildinfo::Build(), base::OSName(),
                     base::ArchName());
}

base::Result<std::shared_ptr<logFile>> logFile::Open(const fs::path& path,
                                                     std::string_view header) {
  std::error_code ec;
  // The folder is made 0755 (less the umask) when missing; an existing one keeps its mode.
  const fs::path dir = path.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0755);
  }

  fs::path prev = path;
  prev += ".prev";
  if (fs::exists(path, ec)) {
    fs::rename(path, prev, ec);
    // A file left by an older build may be readable by others; the rotated copy holds the same
    // private output as the new one.
    if (!ec) ::chmod(prev.c_str(), 0600);
  }

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        base::Error(fmt::format("open {}: {}", path.string(), std::strerror(errno))));
  }
  // When the rotation failed the old file was truncated in place and kept its old mode.
  ::fchmod(fd, 0600);
  std::shared_ptr<logFile> file(new logFile(fd, path));
  file->writeAll(header);
  return file;
}

logFile::~logFile() { ::close(fd_); }

void logFile::writeAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void logFile::WriteLine(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  std::lock_guard lock(logMu_);
  writeAll(out);
}

base::Status logFile::RedirectStderr() {
  if (::dup2(fd_, STDERR_FILENO) < 0) return std::unexpected(base::Error(std::strerror(errno)));
  return {};
}

std::shared_ptr<logFile> openLogFile() {
  const fs::path path = logFilePath();
  if (path.empty()) return nullptr;
  auto file = logFile::Open(path, logHeader());
  if (!file) return nullptr;
  if (auto st = (*file)->RedirectStderr(); !st) {
    (*file)->WriteLine(fmt::format("[app] stderr redirect failed: {}", st.error().Message()));
  }
  installed().store(*file);
  return *file;
}

std::shared_ptr<logFile> currentLogFile() { return installed().load(); }

void writeLogLine(std::string_view line) {
  if (auto file = installed().load()) file->WriteLine(line);
}

}  // namespace tavix::appcore
