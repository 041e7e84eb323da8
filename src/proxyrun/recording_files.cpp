/*
 * Works out where a recording lives on disk and prepares that place. recordingPaths only formats
 * strings, so the day folder it names must be created through makeRecordingDirs before a file can
 * be opened there. freeRecordingName takes a path of that shape and looks at the disk without
 * creating anything, so its answer holds only until something else makes that file.
 */
#include "proxyrun/recording_files.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace tavix::proxyrun {
namespace {

bool pathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing too.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

base::Status makeRecordingDirs(const std::string& dir) {
  std::string partial;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    pos = next + 1;
    // "/a/b" yields the prefixes "", "/a" and "/a/b"; the empty one is skipped.
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::Fail(fmt::format("mkdir {}: {}", partial, base::ErrnoReason(errno)));
    }
  }
  // mkdir reports EEXIST for a plain file as well, so only this check proves that the full path is
  // a folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return base::Fail(fmt::format("mkdir {}: {}", dir, base::ErrnoReason(errno)));
  if (!S_ISDIR(st.st_mode)) return base::Fail(fmt::format("mkdir {}: not a directory", dir));
  return {};
}

RecordingPaths recordingPaths(const std::string& base, std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  const std::string day =
      fmt::format("{:04d}.{:02d}.{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  RecordingPaths p;
  p.dayDir = base + "/" + day;
  p.file = fmt::format("{}/{}.{:02d}.{:02d}.{:02d}.mp4", p.dayDir, day, tm.tm_hour, tm.tm_min,
                       tm.tm_sec);
  return p;
}

std::string freeRecordingName(const std::string& file, const std::string& taken) {
  if (file != taken && !pathExists(file)) return file;
  // Cuts four characters unchecked, so `file` must end in ".mp4".
  const std::string stem = file.substr(0, file.size() - 4);  // without ".mp4"
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}.mp4", stem, n);
    if (candidate != taken && !pathExists(candidate)) return candidate;
  }
}

double diskFreeGB(const std::string& path) {
  if (path.empty()) return 0;
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) /
         static_cast<double>(1ull << 30);
}

}  // namespace tavix::proxyrun
