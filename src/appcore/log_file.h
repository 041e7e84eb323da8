// The desktop program's log file: "tavix-gui.log" in the "tavix" folder of the user configuration
// directory, the previous run's file kept beside it as "tavix-gui.log.prev".
//
// Both files are created owner-only (0600): after the start-up redirect they hold everything the
// process writes to standard error. The process has at most one open log file, installed once at
// start-up and never closed; writeLogLine() may be called from any task and keeps lines whole.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::appcore {

// "<user config dir>/tavix/tavix-gui.log"; empty when the user configuration directory is
// unknown.
std::filesystem::path logFilePath();

// "=== tavix-gui <version> build <build> (<os>/<arch>) session start ===\n" for this build and
// the running system.
std::string logHeader();

class logFile {
 public:
  // Rotates an existing file to path + ".prev" (replacing an older one; failures ignored), then
  // creates the file afresh (0600, its folder 0755) and writes `header`. Fails when the file
  // cannot be opened; the caller runs without a log file.
  static base::Result<std::shared_ptr<logFile>> Open(const std::filesystem::path& path,
                                                     std::string_view header);
  ~logFile();
  logFile(const logFile&) = delete;
  logFile& operator=(const logFile&) = delete;

  // The line and a line end, under the file's lock; write errors are ignored.
  void WriteLine(std::string_view line);

  // Makes descriptor 2 write into this file (dup2). On failure the cause is returned and standard
  // error keeps its destination.
  base::Status RedirectStderr();

  const std::filesystem::path& path() const { return path_; }

 private:
  logFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void writeAll(std::string_view data);

  const int fd_;
  const std::filesystem::path path_;
  std::mutex logMu_;  // keeps each line whole against the other writers of this file
};

// Start-up: opens logFilePath() with logHeader(), redirects standard error into it (a failure is
// noted in the file as "[app] stderr redirect failed: <cause>") and installs it as the process's
// log file. Returns the file or nullptr when there is none (no path, or it cannot be opened).
std::shared_ptr<logFile> openLogFile();

// The process's log file, or nullptr.
std::shared_ptr<logFile> currentLogFile();

// Appends the line to the process's log file when one is open; otherwise nothing. Any thread.
void writeLogLine(std::string_view line);

}  // namespace tavix::appcore
