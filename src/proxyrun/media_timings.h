// Periods, back-offs and loopback ports of the recording and the detection frame grab.
//
// Part of the proxy's Timings (`Timings::media`); the defaults are the documented values. The
// two ffmpeg feed ports are here as well so that tests can run side by side on one machine.
#pragma once

#include <chrono>

namespace tavix::proxyrun {

struct MediaTimings {
  // Recording: ffmpeg reads RTP on this loopback port (and RTCP on the next one).
  int recordingRTPPort = 15000;
  // Stop sequence: "q", a pause, "y\n"; SIGTERM after recordingTermAfter, SIGKILL
  // recordingKillAfter after that.
  std::chrono::nanoseconds recordingQuitPause = std::chrono::milliseconds(100);
  std::chrono::nanoseconds recordingTermAfter = std::chrono::seconds(1);
  std::chrono::nanoseconds recordingKillAfter = std::chrono::seconds(2);

  // Detection grab: ffmpeg reads RTP on this loopback port.
  int detectionGrabPort = 15002;
  // DETECTION_STATUS period and the statistics line period.
  std::chrono::nanoseconds detectionHealthEvery = std::chrono::seconds(5);
  std::chrono::nanoseconds detectionStatsEvery = std::chrono::seconds(30);
  // Stall watch: ticks of detectionStallTick; a run that has sent nothing for detectionStallWindow
  // and is older than detectionStallGrace is killed. The health check also uses the grace.
  std::chrono::nanoseconds detectionStallTick = std::chrono::seconds(2);
  std::chrono::nanoseconds detectionStallGrace = std::chrono::seconds(12);
  std::chrono::nanoseconds detectionStallWindow = std::chrono::seconds(6);
  // ffmpeg restart back-off: detectionRespawnMin doubled per attempt, at most detectionRespawnMax.
  std::chrono::nanoseconds detectionRespawnMin = std::chrono::milliseconds(500);
  std::chrono::nanoseconds detectionRespawnMax = std::chrono::seconds(5);
  // Total time-out of one POST to the detection ingest service.
  std::chrono::nanoseconds detectionIngestTimeout = std::chrono::seconds(3);
};

}  // namespace tavix::proxyrun
