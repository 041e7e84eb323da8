// Recording: the relay's RECORDING command starts and stops an ffmpeg that writes the drone's
// video, copied from the RTP tunnels into a loopback feed, to MP4 files in dated folders.
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/net.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/ffmpeg_tools.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {
namespace {

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// mkdir -p with mode 0755 for every folder it makes.
base::Status makeDirs(const std::string& dir) {
  std::string partial;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::Fail(fmt::format("mkdir {}: {}", partial, errnoText(errno)));
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return base::Fail(fmt::format("mkdir {}: {}", dir, errnoText(errno)));
  if (!S_ISDIR(st.st_mode)) return base::Fail(fmt::format("mkdir {}: not a directory", dir));
  return {};
}

}  // namespace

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

std::string Proxy::recordingBaseDir() const {
  if (!cfg_.RecordingDir.empty()) return cfg_.RecordingDir;
  const char* home = std::getenv("HOME");
  const std::string h = (home && *home) ? home : "/tmp";
  return h + "/Desktop/Recordings";
}

std::pair<bool, std::string> Proxy::recordingAvailability() const {
  if (cfg_.NoRecording) return {false, "recording disabled (-no-recording flag set)"};
  const std::string base = recordingBaseDir();
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) {
      return {false, fmt::format("recording unavailable, storage not mounted at {}", base)};
    }
    return {false, fmt::format("recording unavailable, cannot access {}: stat {}: {}", base, base,
                               errnoText(err))};
  }
  return {true, ""};
}

std::string Proxy::recordingFile() const {
  auto f = rec_.file.load();
  return f ? *f : std::string();
}

void Proxy::sendRecordingStatus(uint8_t status, std::string_view fileName,
                                std::string_view reason) {
  if (!control_.load()) return;
  (void)sendV2Control({protocol::TypeRecordingStatus, cfg_.SessionID,
                       protocol::SerializeRecordingStatusFull(status, fileName, reason,
                                                              diskFreeGB(recordingBaseDir()))});
}

void Proxy::handleRecording(const protocol::Packet& packet) {
  auto p = protocol::ParseRecording(packet.Payload);
  if (!p) {
    clilog::Printf("Invalid RECORDING: {}", p.error().Message());
    return;
  }
  switch (p->Action) {
    case protocol::RecordingStop:
      return stopRecording();
    case protocol::RecordingStart:
      return startRecording();
    default:
      clilog::Printf("Unknown recording action: {}", p->Action);
  }
}

void Proxy::startRecording() {
  std::lock_guard lock(rec_.mu);
  auto fail = [this](const std::string& message) {
    clilog::Printf("[REC] {}", message);
    sendRecordingStatus(protocol::RecordingStatusError, "", "");
  };

  auto [available, reason] = recordingAvailability();
  if (!available) {
    clilog::Printf("[REC] {}", reason);
    sendRecordingStatus(protocol::RecordingStatusError, "", reason);
    return;
  }
  if (recordingStarted()) {
    clilog::Print("[REC] Recording already in progress");
    sendRecordingStatus(protocol::RecordingStatusActive, recordingFile(), "");
    return;
  }
  auto ffmpeg = resolveFFmpeg();
  if (!ffmpeg) {
    return fail(fmt::format("FFmpeg is not installed. Install it with: {}", "brew install ffmpeg"));
  }

  const auto paths = recordingPaths(recordingBaseDir(), std::chrono::system_clock::now());
  if (auto made = makeDirs(paths.dayDir); !made) {
    return fail(fmt::format("Failed to create recording directory: {}", made.error().Message()));
  }
  const std::string file = freeRecordingName(paths.file, recordingFile());
  rec_.file.store(std::make_shared<const std::string>(file));

  const int port = cfg_.timings.media.recordingRTPPort;
  auto addr = base::net::Addr::Parse(fmt::format("127.0.0.1:{}", port));
  if (!addr) {
    return fail(fmt::format("Failed to resolve recording address: {}", addr.error().Message()));
  }
  if (auto opened = recordingFeed_.Open(*addr); !opened) {
    return fail(fmt::format("Failed to create recording UDP socket: {}", opened.error().Message()));
  }

  if (!rec_.sdpPath.empty()) {
    ::unlink(rec_.sdpPath.c_str());
    rec_.sdpPath.clear();
  }
  auto sdp = writeTempSDP(tempDir_, "recording", feedSDP("Recording", port, sdpVideoCodec()));
  if (!sdp) {
    recordingFeed_.Close();
    return fail(fmt::format("Failed to write SDP file: {}", sdp.error().Message()));
  }
  rec_.sdpPath = *sdp;

  base::Subprocess::Options opts;
  opts.argv = {*ffmpeg,
               "-protocol_whitelist",
               "file,udp,rtp",
               "-fflags",
               "+genpts",
               "-i",
               *sdp,
               "-c",
               "copy",
               "-bsf:v",
               "dump_extra",
               "-movflags",
               "frag_keyframe+empty_moov",
               "-f",
               "mp4",
               file};
  opts.pipe_stdin = true;  // "q" ends the recording cleanly
  // A write to the stdin pipe of an ffmpeg that has gone must fail, not end the program.
  base::net::IgnoreSigpipe();
  auto proc = base::Subprocess::Start(std::move(opts));
  if (!proc) {
    recordingFeed_.Close();
    return fail(fmt::format("Failed to start FFmpeg: {}", proc.error().Message()));
  }
  rec_.cmd = std::shared_ptr<base::Subprocess>(std::move(*proc));
  rec_.stdinOpen = true;

  recordingFeed_.SetLive(true);
  clilog::Printf("[REC] Recording started: {}", file);
  sendRecordingStatus(protocol::RecordingStatusActive, file, "");
  go([this, cmd = rec_.cmd, sdpPath = *sdp](const base::Context& ctx) {
    recordingWaiter(ctx, cmd, sdpPath);
  });
}

// Waits for one recording's ffmpeg to end (killing it when the proxy stops), then reports.
void Proxy::recordingWaiter(const base::Context& ctx, std::shared_ptr<base::Subprocess> cmd,
                            std::string sdpPath) {
  int status = 0;
  for (;;) {
    if (auto st = cmd->Wait(cfg_.timings.readDeadline)) {
      status = *st;
      break;
    }
    if (ctx.Done()) {
      (void)cmd->Signal(SIGKILL);
      status = cmd->Wait(base::Duration::max()).value_or(0);
      break;
    }
  }
  const bool wasStopping = rec_.stopping.load();
  {
    std::lock_guard lock(rec_.mu);
    recordingFeed_.SetLive(false);
    recordingFeed_.Close();
    rec_.stopping.store(false);
    if (rec_.cmd == cmd) {
      rec_.cmd.reset();
      rec_.stdinOpen = false;
    }
    // ffmpeg read the SDP at its start; nobody needs the file any more.
    if (rec_.sdpPath == sdpPath) {
      ::unlink(sdpPath.c_str());
      rec_.sdpPath.clear();
    }
  }
  const auto err = exitError(status);
  if (err && !wasStopping && !ctx_.Done()) {
    clilog::Printf("[REC] FFmpeg exited with error: {}", *err);
    sendRecordingStatus(protocol::RecordingStatusError, "", "");
    return;
  }
  clilog::Print("[REC] Recording stopped");
  sendRecordingStatus(protocol::RecordingStatusStopped, "", "");
}

void Proxy::stopRecording() {
  std::lock_guard lock(rec_.mu);
  if (!recordingStarted() || !rec_.cmd) {
    clilog::Print("[REC] No recording in progress");
    sendRecordingStatus(protocol::RecordingStatusStopped, "", "");
    return;
  }
  rec_.stopping.store(true);
  clilog::Print("[REC] Stopping recording...");
  // The feed stays open until ffmpeg has ended: ffmpeg reads its standard input only between
  // packets, so without packets it would never see the "q", sit in its read until killed, and
  // leave an MP4 without its index. The waiter closes the feed.
  auto cmd = rec_.cmd;
  if (rec_.stdinOpen) {
    // "q" asks ffmpeg to finish the file; "y" answers a question it may be asking.
    (void)cmd->WriteStdin("q");
    std::this_thread::sleep_for(cfg_.timings.media.recordingQuitPause);
    (void)cmd->WriteStdin("y\n");
    cmd->CloseStdin();
    rec_.stdinOpen = false;
  }
  go([this, cmd](const base::Context& ctx) {
    if (!ctx.SleepFor(cfg_.timings.media.recordingTermAfter)) return;
    clilog::Print("[REC] Sending SIGTERM to FFmpeg...");
    (void)cmd->Signal(SIGTERM);  // a no-op once ffmpeg has been collected
    if (!ctx.SleepFor(cfg_.timings.media.recordingKillAfter)) return;
    clilog::Print("[REC] Sending SIGKILL to FFmpeg...");
    (void)cmd->Signal(SIGKILL);
  });
}

}  // namespace tavix::proxyrun
