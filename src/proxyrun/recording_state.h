// RecordingState: what the proxy keeps about its MP4 recording between the relay's RECORDING
// commands: the ffmpeg process, the current file name, the stop flag and the SDP file.
//
// Start, stop and the end-of-process bookkeeping run under `mu` (on the control task and the
// recording's waiter task). `file` and `stopping` are atomics because the status snapshot and the
// waiter read them without the lock. Whether a recording runs is the recording feed's live flag
// (Proxy::recordingStarted), which the RTP tunnels read for every datagram.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/subprocess.h"

namespace tavix::proxyrun {

struct RecordingState {
  std::mutex mu;
  // The running ffmpeg, with the write end of its standard input while stdinOpen.
  std::shared_ptr<base::Subprocess> cmd;
  bool stdinOpen = false;
  // Full path of the current or last recording; never cleared.
  std::atomic<std::shared_ptr<const std::string>> file;
  std::atomic<bool> stopping{false};
  // The temporary SDP file of the running (or last) ffmpeg; removed once that ffmpeg has ended.
  std::string sdpPath;
};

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

}  // namespace tavix::proxyrun
