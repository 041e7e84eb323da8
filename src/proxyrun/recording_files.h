// Where recordings go on disk: the dated folder and file names, a free name for a second start in
// the same second, the folder's creation and the space left.
//
// Free functions over the file system, any thread. makeRecordingDirs returns the mkdir error;
// the others do not fail.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace tavix::proxyrun {

// Where one recording started at `t` goes: <base>/<YYYY.MM.DD>/<YYYY.MM.DD.hh.mm.ss>.mp4, by the
// local date and time.
struct RecordingPaths {
  std::string dayDir;
  std::string file;
};
RecordingPaths recordingPaths(const std::string& base, std::chrono::system_clock::time_point t);

// `file` when nothing exists there and it is not `taken`, else the first free
// "<stem>-2.mp4", "<stem>-3.mp4", ...: ffmpeg must never meet an existing file, because it would
// stop and ask on its standard input whether to overwrite it.
std::string freeRecordingName(const std::string& file, const std::string& taken);

// Available space in GiB for an unprivileged user on the file system holding `path`; 0 for an
// empty path or when the file system cannot be queried.
double diskFreeGB(const std::string& path);

// mkdir -p with mode 0755 for every folder it makes: "mkdir <dir>: <errno text>" or
// "mkdir <dir>: not a directory".
base::Status makeRecordingDirs(const std::string& dir);

}  // namespace tavix::proxyrun
