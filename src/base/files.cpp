#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tavix::base {
namespace {

// "op path: no such file or directory", with the errno kept as a std::error_code payload.
Error SystemError(std::string_view op, const std::filesystem::path& path, int err) {
  std::error_code code(err, std::generic_category());
  std::string text = code.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return Error::Typed(fmt::format("{} {}: {}", op, path.string(), text), code);
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Closes fd and removes the temporary file unless Commit() was called.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Closes the descriptor and reports close's own error (a delayed write error on some systems).
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  void Commit() { committed_ = true; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool committed_ = false;
};

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

Result<std::filesystem::path> UserConfigDir() {
#ifdef __APPLE__
  std::string home = Getenv("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return std::filesystem::path(home) / "Library" / "Application Support";
#else
  // A relative $XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say:
  // it would make the location depend on the working directory.
  std::string xdg = Getenv("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg);
  std::string home = Getenv("HOME");
  if (home.empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::filesystem::path(home) / ".config";
#endif
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                       std::filesystem::perms mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // Same folder, so the rename stays on one file system and is atomic.
  std::string name = path.filename().string();
  name.insert(0, 1, '.');
  name.append(".tmp-XXXXXX");
  std::string pattern = (dir / name).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("create temporary file in", dir, errno));
  TempFile tmp(fd, pattern);

  // mkstemp creates the file 0600; set the asked-for mode before any data is in it.
  if (::fchmod(tmp.fd(), static_cast<mode_t>(mode) & 07777) != 0) {
    return Fail(SystemError("chmod", tmp.path(), errno));
  }
  if (int err = WriteAll(tmp.fd(), data)) return Fail(SystemError("write", tmp.path(), err));
  if (::fsync(tmp.fd()) != 0) return Fail(SystemError("sync", tmp.path(), errno));
  if (int err = tmp.Close()) return Fail(SystemError("close", tmp.path(), err));
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) {
    return Fail(SystemError("rename " + tmp.path().string() + " to", path, errno));
  }
  tmp.Commit();

  // Make the rename itself durable. The new file is already in place, so a failure here is not
  // reported as a failed write.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(SystemError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tavix::base
