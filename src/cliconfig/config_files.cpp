#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include "base/json_fields.h"
#include "base/text.h"
#include "cliconfig/files_internal.h"
#include "clilog/clilog.h"

namespace tavix::cliconfig::internal {
namespace {

// Closes a descriptor once, on every way out.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Closes now and reports the result; the destructor then does nothing.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

base::Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(systemError(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Makes a finished rename durable. Best effort: the new file is in place either way.
void syncDir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Asides of one file within one second before a keep-aside gives up: far more than a person or a
// retry loop makes, and a bound on the names tried.
constexpr int kMaxAsidesPerSecond = 1000;

constexpr mode_t kAsideMode = 0600;

}  // namespace

base::Error systemError(int err) {
  return base::Error(std::error_code(err, std::system_category()).message());
}

bool exists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

base::Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Fail(systemError(errno));
  }
  FdCloser closer(fd);
  const auto tooLarge = [] {
    return base::Fail(base::Errorf("file larger than {} bytes", kMaxConfigFileBytes));
  };
  if (struct stat st;
      ::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kMaxConfigFileBytes)) {
    return tooLarge();
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(systemError(errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxConfigFileBytes) return tooLarge();  // grew while we read
  }
  return std::optional<std::string>(std::move(data));
}

base::Result<FoundFile> readFirstExisting(const std::vector<std::filesystem::path>& dirs,
                                          std::string_view name) {
  for (const auto& dir : dirs) {
    auto path = dir / name;
    auto data = readFileIfExists(path);
    if (!data) return base::FailWrap(fmt::format("read {}", path.string()), data.error());
    if (*data) return FoundFile{std::move(**data), true};
  }
  return FoundFile{};
}

base::Status keepDamagedFile(const std::filesystem::path& path, std::string_view why,
                             std::chrono::system_clock::time_point now, AsideThen then) {
  std::string stamp = base::FormatRFC3339UTC(now);
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });  // 20260102T030405Z
  const auto fail = [&](int err) {
    return base::FailWrap(fmt::format("keep damaged {}", path.string()), systemError(err));
  };
  // Owner-only before it gets a second name, so the aside is never readable by others, however
  // the damaged file was made. A symbolic link has no mode of its own to change, and a file owned
  // by another account keeps the mode its owner gave it.
  if (struct stat st; ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    (void)::chmod(path.c_str(), kAsideMode);
  }
  // A hard link never replaces an existing name, so an earlier aside of the same second stays;
  // the damaged name is dropped only once the aside holds the file.
  std::filesystem::path aside;
  bool linked = false;
  for (int n = 1;; ++n) {
    aside = path;
    aside += ".damaged-" + stamp + (n == 1 ? std::string() : fmt::format("-{}", n));
    if (::link(path.c_str(), aside.c_str()) == 0) {
      linked = true;
      break;
    }
    const int err = errno;
    if (err == EEXIST && n < kMaxAsidesPerSecond) continue;
    // A file system without hard links: a rename to a name nothing holds yet.
    if ((err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK) &&
        !internal::exists(aside)) {
      break;
    }
    return fail(err);
  }
  if (!linked && ::rename(path.c_str(), aside.c_str()) != 0) return fail(errno);
  if (linked && ::unlink(path.c_str()) != 0) {
    const int err = errno;
    ::unlink(aside.c_str());
    return fail(err);
  }
  clilog::Printf("Config: {} {}; kept as {}{}", path.string(), why, aside.filename().string(),
                 then == AsideThen::kNewFile ? " and a new file started" : "");
  return {};
}

base::Status keepDamagedFile(const std::filesystem::path& path, std::string_view why,
                             AsideThen then) {
  return keepDamagedFile(path, why, std::chrono::system_clock::now(), then);
}

base::Result<std::optional<std::string>> readForReplace(const std::filesystem::path& path,
                                                        const UnusableReason& unusable,
                                                        AsideThen then) {
  auto data = readFileIfExists(path);
  std::optional<std::string> why;
  if (!data) {
    // A directory in its place holds nothing of ours, and is not ours to move.
    if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
      return base::FailWrap(fmt::format("read {}", path.string()), data.error());
    }
    why = fmt::format("cannot be read ({})", data.error().Message());
  } else if (*data) {
    why = unusable(**data);
  }
  if (!why) return data;
  if (auto st = keepDamagedFile(path, *why, then); !st) return base::Fail(st.error());
  return std::optional<std::string>();
}

base::Status makeDirs(const std::filesystem::path& dir, std::filesystem::perms mode) {
  auto fail = [&](int err) {
    return base::FailWrap(fmt::format("mkdir {}", dir.string()), systemError(err));
  };
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    if (errno != EEXIST) return fail(errno);
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  return {};
}

base::Status writeJSONAtomic(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                             std::filesystem::perms mode) {
  std::string data = base::DumpJSON(value, 2);

  auto dir = path.parent_path();
  std::string tmp = (dir / (path.filename().string() + ".XXXXXX.tmp")).string();
  int fd = ::mkstemps(tmp.data(), 4);
  if (fd < 0) {
    return base::FailWrap("create temp",
                          base::Wrap(fmt::format("open {}", tmp), systemError(errno)));
  }
  FdCloser closer(fd);
  // The temporary goes away on every way out; after a successful rename it no longer exists.
  struct Remover {
    std::string path;
    ~Remover() { ::unlink(path.c_str()); }
  } remover{tmp};

  if (auto st = writeAll(fd, data); !st) {
    return base::FailWrap(fmt::format("write {}", tmp), st.error());
  }
  // Flushed before the rename, so a crash never leaves an empty or partial file in place.
  if (::fsync(fd) != 0) return base::FailWrap(fmt::format("sync {}", tmp), systemError(errno));
  if (closer.Close() != 0) {
    return base::FailWrap(fmt::format("close {}", tmp), systemError(errno));
  }
  if (::chmod(tmp.c_str(), static_cast<mode_t>(mode)) != 0) {
    return base::FailWrap(fmt::format("chmod {}", tmp), systemError(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return base::FailWrap(fmt::format("rename {} -> {}", tmp, path.string()), systemError(errno));
  }
  syncDir(dir.empty() ? std::filesystem::path(".") : dir);
  return {};
}

base::Result<bool> removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return base::FailWrap(fmt::format("remove {}", path.string()), systemError(errno));
}

}  // namespace tavix::cliconfig::internal
