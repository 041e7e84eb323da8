// Recording: the relay's RECORDING command starts and stops an ffmpeg that writes the drone's
// video, copied from the RTP tunnels into the recording feed, to MP4 files in dated folders.
//
// Owns the running ffmpeg, the name of the current (or last) file, the stop flag and the SDP file
// given to ffmpeg; `mu_` guards the process and the SDP file, the name and the stop flag are
// atomics because the status snapshot and the waiter read them without the lock. Whether a
// recording runs is the recording feed's live flag, which the RTP tunnels read for every datagram.
// It reaches the session only through the Link: RECORDING_STATUS messages and the tasks that wait
// for ffmpeg and escalate a stop.
//
// Threads: Handle, Start and Stop run on the control task; the waiter and the stop signals on
// tasks of the session; the accessors on any thread. Nothing is returned: every failure is logged
// with "[REC]" and answered with RECORDING_STATUS 2.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/mutex.h"
#include "base/subprocess.h"
#include "clilog/limiter.h"
#include "protocol/envelope.h"
#include "proxyrun/media_feeds.h"
#include "proxyrun/recording_files.h"
#include "proxyrun/timings.h"
#include "relaysession/link.h"

namespace tavix::proxyrun {

class Recording {
 public:
  struct Settings {
    std::string dir;        // empty: ~/Desktop/Recordings
    bool disabled = false;  // the -no-recording flag
  };

  // `feeds` and `timings` outlive the recording; the link's tasks end before it goes.
  Recording(relaysession::Link& link, MediaFeeds& feeds, const Timings& timings, Settings settings);
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // One RECORDING message: start (1) or stop (0); anything else is logged and ignored.
  void Handle(const protocol::Packet& packet);
  void Start();
  void Stop();
  // Writes the held-back counts of the limited lines once their interval has ended.
  void flushLogs();

  // The folder the dated folders go in: the configured one, else $HOME/Desktop/Recordings (/tmp
  // for an empty $HOME).
  std::string BaseDir() const;
  // {available, reason}; the reason is empty when available.
  std::pair<bool, std::string> Availability() const;
  bool Active() const { return feeds_.RecordingLive(); }
  // Full path of the current or last recording; empty before the first.
  std::string File() const;

 private:
  // Waits for one recording's ffmpeg to end (killing it when the session stops), then reports.
  void waiter(const base::Context& ctx, std::shared_ptr<base::Subprocess> cmd, std::string sdpPath);
  void sendStatus(uint8_t status, std::string_view fileName, std::string_view reason);
  // Logs `message` and answers status 2 without a reason.
  void fail(const std::string& message);

  relaysession::Link& link_;
  MediaFeeds& feeds_;
  MediaFeed& feed_;  // feeds_.recording()
  const Timings& timings_;
  const Settings settings_;

  base::Mutex mu_;
  // The running ffmpeg, with the write end of its standard input while stdinOpen_.
  std::shared_ptr<base::Subprocess> cmd_ TAVIX_GUARDED_BY(mu_);
  bool stdinOpen_ TAVIX_GUARDED_BY(mu_) = false;
  // The temporary SDP file of the running (or last) ffmpeg; removed once that ffmpeg has ended.
  std::string sdpPath_ TAVIX_GUARDED_BY(mu_);
  // Full path of the current or last recording; never cleared.
  std::atomic<std::shared_ptr<const std::string>> file_;
  std::atomic<bool> stopping_{false};
  // The relay sends RECORDING at its own pace: the lines of the messages that change nothing (a
  // malformed one, a start refused, a stop with nothing recording) are limited.
  clilog::Limiter badLog_;
  clilog::Limiter refusedLog_;
  clilog::Limiter idleStopLog_;
};

}  // namespace tavix::proxyrun
