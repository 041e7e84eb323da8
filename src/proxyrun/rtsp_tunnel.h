// rtspTunnel: the task of one relay TCP tunnel (type 3) that carries a ground station's RTSP
// conversation to the drone's RTSP server. Internal to RTSPTunnels (rtsp_tunnels.h).
//
// The relay connection is made (and identified with the 42-byte connect envelope) by
// RTSPTunnels::startTCPTunnel before this task starts, and is kept for the tunnel's whole life; the
// drone connection is dialled with back-off and redialled whenever it ends. Per drone connection
// two pumps carry the bytes: station to drone (whole requests: logged, SETUP client ports mapped
// to a local port pair that feeds RTP tunnels, rtsp:// authorities pointed at the drone, the
// last request kept for replay) and drone to station (whole responses: logged, retryable statuses
// swallowed and the request replayed on a fresh connection, the proxy's ports mapped back).
//
// Threads: run() is the tunnel task (a task of the session); it owns the two pump threads of the
// current drone connection and joins them before the next connection or its own end. The retry
// state has its own lock; the station-side framer and line parser are used by one relay pump at
// a time. Failures are logged; the task ends when the tunnel's context ends or the relay
// connection is lost (then it removes the tunnel from the table itself).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/mutex.h"
#include "base/net.h"
#include "proxyrun/rtp_tunnel.h"
#include "proxyrun/rtsp_replay.h"
#include "proxyrun/tunnel.h"
#include "rtsp/framer.h"
#include "rtsp/parser.h"

namespace tavix::proxyrun {

class RTSPTunnels;

// Bytes each pump reads at a time.
inline constexpr size_t kRTSPPumpBufferSize = 32768;

// Redial delay after n (>= 1) consecutive failures: base * 2^(n-1), at most `max`.
std::chrono::nanoseconds tcpMuxBackoff(int n, std::chrono::nanoseconds base,
                                       std::chrono::nanoseconds max);
// The status line of a response for log lines: the first 64 bytes, cut before a CR LF.
std::string trimStatusLine(std::string_view data);

class rtspTunnel {
 public:
  rtspTunnel(RTSPTunnels& tunnels, std::shared_ptr<Tunnel> tunnel,
             std::shared_ptr<base::net::TCPConn> serverConn, std::string serverAddr);

  // The tunnel task; returns when the tunnel has ended. Closes the relay connection.
  void run();

 private:
  enum class Signal { none, drone, server };
  struct droneLink;

  std::shared_ptr<base::net::TCPConn> dialDrone();
  void replayPending(base::net::TCPConn& drone);
  void relayTCPFromDrone(const base::Context& relayCtx, droneLink& link);
  void relayTCPWithRTSP(const base::Context& relayCtx, droneLink& link);
  std::string stationRequest(std::string msg, const droneLink& link);
  std::string repointReplay(std::string req, const droneLink& link);
  std::optional<RTPSourceFilter> droneOnly(const droneLink& link) const;
  void raise(Signal s) TAVIX_EXCLUDES(sigMu_);
  Signal waitSignal() TAVIX_EXCLUDES(sigMu_);
  void finish();

  RTSPTunnels& tunnels_;
  std::shared_ptr<Tunnel> t_;
  std::shared_ptr<base::net::TCPConn> serverConn_;
  const std::string serverAddr_;
  const std::string shownTarget_;  // TargetAddr with control bytes escaped

  rtspRetryState retry_;
  int consecutiveFailures_ = 0;
  bool extendedBackoffLogged_ = false;

  // Station side: lives across drone connections, so a request split across them is whole.
  rtsp::Framer stationFramer_;
  rtsp::Parser parser_;

  base::Mutex sigMu_;
  base::CondVar sigCv_;
  bool droneDisconnected_ TAVIX_GUARDED_BY(sigMu_) = false;
  bool serverDisconnected_ TAVIX_GUARDED_BY(sigMu_) = false;
};

}  // namespace tavix::proxyrun
