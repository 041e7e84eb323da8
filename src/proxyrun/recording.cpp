/*
 * Runs one ffmpeg at a time to record the drone's video, and reports each outcome to the relay. A
 * start checks the folder, opens the local RTP feed, writes an SDP file that describes it,
 * launches ffmpeg on that file and only then marks the feed live. A waiter task then follows the
 * process to its end and does the cleanup, whether ffmpeg was stopped, failed or was killed with
 * the session. A stop merely asks ffmpeg to finish and starts timed signals in case it doesn't, so
 * the recording counts as active until the waiter is done.
 */
#include "proxyrun/recording.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/net.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/ffmpeg_tools.h"
#include "relaysession/peer_log_limiter.h"

namespace tavix::proxyrun {

using relaysession::PeerLogLimiter;

Recording::Recording(relaysession::Link& link, MediaFeeds& feeds, const Timings& timings,
                     Settings settings)
    : link_(link),
      feeds_(feeds),
      feed_(feeds.recording()),
      timings_(timings),
      settings_(std::move(settings)),
      badLog_(PeerLogLimiter("Invalid RECORDING", timings)),
      refusedLog_(PeerLogLimiter("[REC] Recording refused", timings)),
      idleStopLog_(PeerLogLimiter("[REC] No recording in progress", timings)) {}

void Recording::flushLogs() {
  badLog_.Flush();
  refusedLog_.Flush();
  idleStopLog_.Flush();
}

std::string Recording::BaseDir() const {
  if (!settings_.dir.empty()) return settings_.dir;
  const char* home = std::getenv("HOME");
  // An unset HOME is treated like an empty one: both give /tmp/Desktop/Recordings, while a HOME of
  // /home/pi gives /home/pi/Desktop/Recordings.
  const std::string h = (home && *home) ? home : "/tmp";
  return h + "/Desktop/Recordings";
}

std::pair<bool, std::string> Recording::Availability() const {
  if (settings_.disabled) return {false, "recording disabled (-no-recording flag set)"};
  const std::string base = BaseDir();
  struct stat st {};
  // The base folder must exist beforehand. Start refuses when it is missing and so never gets as
  // far as creating the dated folder below it.
  if (::stat(base.c_str(), &st) != 0) {
    // Saved at once, because later library calls may overwrite errno.
    const int err = errno;
    if (err == ENOENT) {
      return {false, fmt::format("recording unavailable, storage not mounted at {}", base)};
    }
    return {false, fmt::format("recording unavailable, cannot access {}: stat {}: {}", base, base,
                               tavix::base::ErrnoReason(err))};
  }
  return {true, ""};
}

std::string Recording::File() const {
  auto f = file_.load();
  // The loaded pointer keeps the old string alive for this reader even if Start stores a new name
  // meanwhile.
  return f ? *f : std::string();
}

void Recording::sendStatus(uint8_t status, std::string_view fileName, std::string_view reason) {
  // Without a control socket the write fails; nobody is there to hear the status anyway.
  (void)link_.sendControl(
      {protocol::TypeRecordingStatus, link_.sessionID(),
       protocol::SerializeRecordingStatusFull(status, fileName, reason, diskFreeGB(BaseDir()))});
}

void Recording::fail(const std::string& message) {
  refusedLog_.Log([&] { clilog::Printf("[REC] {}", message); });
  sendStatus(protocol::RecordingStatusError, "", "");
}

void Recording::Handle(const protocol::Packet& packet) {
  auto p = protocol::ParseRecording(packet.Payload);
  if (!p) {
    // A malformed message or an unknown action gets a log line only; no RECORDING_STATUS goes
    // back.
    badLog_.Log([&] { clilog::Printf("Invalid RECORDING: {}", p.error().Message()); });
    return;
  }
  switch (p->Action) {
    case protocol::RecordingStop:
      return Stop();
    case protocol::RecordingStart:
      return Start();
    default:
      badLog_.Log([&] { clilog::Printf("Unknown recording action: {}", p->Action); });
  }
}

void Recording::Start() {
  // Held through the whole start, so the check for a running recording and the launch can't
  // interleave with a stop or with the waiter's cleanup.
  base::MutexLock lock(mu_);
  auto [available, reason] = Availability();
  if (!available) {
    refusedLog_.Log([&] { clilog::Printf("[REC] {}", reason); });
    // This refusal sends its reason to the relay; the ones that go through fail() keep theirs in
    // the local log.
    sendStatus(protocol::RecordingStatusError, "", reason);
    return;
  }
  if (Active()) {
    refusedLog_.Log([] { clilog::Print("[REC] Recording already in progress"); });
    // Answered as active with the current file name, not as an error, so a repeated start tells
    // the relay what is running.
    sendStatus(protocol::RecordingStatusActive, File(), "");
    return;
  }
  auto ffmpeg = resolveFFmpeg();
  if (!ffmpeg) {
    return fail(fmt::format("FFmpeg is not installed. Install it with: {}", "brew install ffmpeg"));
  }

  const auto paths = recordingPaths(BaseDir(), std::chrono::system_clock::now());
  if (auto made = makeRecordingDirs(paths.dayDir); !made) {
    return fail(fmt::format("Failed to create recording directory: {}", made.error().Message()));
  }
  // File() still gives the previous recording's name here, so this must come before the new name
  // is stored.
  const std::string file = freeRecordingName(paths.file, File());
  file_.store(std::make_shared<const std::string>(file));

  const int port = timings_.media.recordingRTPPort;
  auto addr = base::net::Addr::Parse(fmt::format("127.0.0.1:{}", port));
  if (!addr) {
    return fail(fmt::format("Failed to resolve recording address: {}", addr.error().Message()));
  }
  if (auto opened = feed_.Open(*addr); !opened) {
    return fail(fmt::format("Failed to create recording UDP socket: {}", opened.error().Message()));
  }

  // A path is still set when an earlier start wrote its SDP file but could not launch ffmpeg: no
  // waiter ran to remove it.
  if (!sdpPath_.empty()) {
    ::unlink(sdpPath_.c_str());
    sdpPath_.clear();
  }
  auto sdp = feeds_.WriteSDP("recording", "Recording", port);
  if (!sdp) {
    // From the moment the feed is open, a failing start has to close it itself, since no waiter
    // exists yet to do so.
    feed_.Close();
    return fail(fmt::format("Failed to write SDP file: {}", sdp.error().Message()));
  }
  sdpPath_ = *sdp;

  base::Subprocess::Options opts;
  // The protocol list is needed because ffmpeg, given a local SDP file, would otherwise refuse to
  // open the RTP and UDP inputs it names. The video is copied, not encoded again.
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
    feed_.Close();
    return fail(fmt::format("Failed to start FFmpeg: {}", proc.error().Message()));
  }
  // Shared, because the waiter and the stop task each keep their own reference, which stays valid
  // after cmd_ is reset.
  cmd_ = std::shared_ptr<base::Subprocess>(std::move(*proc));
  stdinOpen_ = true;

  // Last, once ffmpeg has launched: Active() reads this flag without the lock, so no failed start
  // ever shows as a recording.
  feed_.SetLive(true);
  clilog::Printf("[REC] Recording started: {}", file);
  sendStatus(protocol::RecordingStatusActive, file, "");
  link_.go(
      [this, cmd = cmd_, sdpPath = *sdp](const base::Context& ctx) { waiter(ctx, cmd, sdpPath); });
}

void Recording::waiter(const base::Context& ctx, std::shared_ptr<base::Subprocess> cmd,
                       std::string sdpPath) {
  int status = 0;
  for (;;) {
    // The bounded wait lets the loop notice the end of the session even while ffmpeg keeps
    // running.
    if (auto st = cmd->Wait(timings_.readDeadline)) {
      status = *st;
      break;
    }
    if (ctx.Done()) {
      (void)cmd->Signal(SIGKILL);
      // If no exit status can be had after the kill, 0 is used, which counts as a normal end.
      status = cmd->Wait(base::Duration::max()).value_or(0);
      break;
    }
  }
  // Read before the flag is reset below; afterwards a requested stop would look like a failure.
  const bool wasStopping = stopping_.load();
  {
    base::MutexLock lock(mu_);
    // Until this runs, Start still sees an active recording and refuses, so a new ffmpeg can't
    // begin while the old one is finishing.
    feed_.SetLive(false);
    feed_.Close();
    stopping_.store(false);
    if (cmd_ == cmd) {
      cmd_.reset();
      stdinOpen_ = false;
    }
    // ffmpeg read the SDP at its start; nobody needs the file any more.
    if (sdpPath_ == sdpPath) {
      ::unlink(sdpPath.c_str());
      sdpPath_.clear();
    }
  }
  const auto err = exitError(status);
  // An error exit counts as a failure only if nobody asked for the end: ffmpeg killed by the
  // SIGTERM of a stop is reported as stopped, while one that crashes by itself is reported as an
  // error.
  if (err && !wasStopping && !link_.ctx().Done()) {
    clilog::Printf("[REC] FFmpeg exited with error: {}", *err);
    sendStatus(protocol::RecordingStatusError, "", "");
    return;
  }
  clilog::Print("[REC] Recording stopped");
  sendStatus(protocol::RecordingStatusStopped, "", "");
}

void Recording::Stop() {
  base::MutexLock lock(mu_);
  if (!Active() || !cmd_) {
    idleStopLog_.Log([] { clilog::Print("[REC] No recording in progress"); });
    // A stop with nothing running is still answered, so the relay learns the state even when its
    // request changes nothing.
    sendStatus(protocol::RecordingStatusStopped, "", "");
    return;
  }
  // Set before ffmpeg is asked to quit, because it may exit at once and the waiter then needs to
  // know that the stop was requested.
  stopping_.store(true);
  clilog::Print("[REC] Stopping recording...");
  // The feed stays open until ffmpeg has ended: ffmpeg reads its standard input only between
  // packets, so without packets it would never see the "q", sit in its read until killed, and
  // leave an MP4 without its index. The waiter closes the feed.
  auto cmd = cmd_;
  // Closed after the first stop; a second one while ffmpeg is still finishing skips the writes and
  // only starts another round of timed signals.
  if (stdinOpen_) {
    // "q" asks ffmpeg to finish the file; "y" answers a question it may be asking.
    (void)cmd->WriteStdin("q");
    std::this_thread::sleep_for(timings_.media.recordingQuitPause);
    (void)cmd->WriteStdin("y\n");
    cmd->CloseStdin();
    stdinOpen_ = false;
  }
  // Holds its own reference to the process, so late signals go to this ffmpeg and not to one
  // started since. The waits add up: SIGKILL follows recordingTermAfter plus recordingKillAfter
  // after the stop.
  link_.go([this, cmd](const base::Context& ctx) {
    // The wait is cut short when the session ends; the waiter then kills ffmpeg itself.
    if (!ctx.SleepFor(timings_.media.recordingTermAfter)) return;
    clilog::Print("[REC] Sending SIGTERM to FFmpeg...");
    (void)cmd->Signal(SIGTERM);  // a no-op once ffmpeg has been collected
    if (!ctx.SleepFor(timings_.media.recordingKillAfter)) return;
    clilog::Print("[REC] Sending SIGKILL to FFmpeg...");
    (void)cmd->Signal(SIGKILL);
  });
}

}  // namespace tavix::proxyrun
