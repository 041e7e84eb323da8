// Periods, time-outs and bounds of the proxy's video sources: the RTSP auto-pull client and the
// pushed-RTP sink.
//
// Part of the proxy's Timings (`Timings::video`); the defaults are the documented values, and
// tests shrink them. The NACK pacer has its own options (nack_pacer.h).
#pragma once

#include <chrono>

namespace tavix::proxyrun {

struct VideoTimings {
  // Auto-pull: wait before the next RTSP session, doubled after each failed one up to
  // autoPullMaxDelay, for the whole life of the proxy.
  std::chrono::nanoseconds autoPullInitialDelay = std::chrono::seconds(1);
  std::chrono::nanoseconds autoPullMaxDelay = std::chrono::seconds(15);
  // Connecting to the drone's RTSP server, and every request write.
  std::chrono::nanoseconds rtspDialTimeout = std::chrono::seconds(5);
  std::chrono::nanoseconds rtspWriteTimeout = std::chrono::seconds(5);
  // The longest wait for the answer to a request (the drone may never answer).
  std::chrono::nanoseconds rtspResponseTimeout = std::chrono::seconds(10);
  // OPTIONS keep-alive period, in both transports.
  std::chrono::nanoseconds rtspKeepaliveInterval = std::chrono::seconds(20);
  // Interleaved (TCP) mode: the stream may be silent this long before the session ends.
  std::chrono::nanoseconds interleavedReadTimeout = std::chrono::seconds(60);

  // Sink: status period, and how recent the last packet must be to count as receiving.
  std::chrono::nanoseconds sinkStatusInterval = std::chrono::seconds(1);
  std::chrono::nanoseconds sinkIdleWindow = std::chrono::seconds(3);
};

}  // namespace tavix::proxyrun
