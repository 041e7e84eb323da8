// RTPForward: the client's RTP forward tunnels (type 5). The relay's RTP datagrams go to
// 127.0.0.1 at the tunnel's local port, where the GCS's video player receives. On the way single
// losses are rebuilt from FEC, gaps are counted (and, with NACKs on, asked for again), and with a
// buffer delay every packet is held for that delay before it leaves.
//
// Owns the session's FEC demultiplexer and NACK emitters, the per-tunnel path state and the
// limited lines a peer can trigger (loss lines, the player's write errors, what each tunnel's
// start writes). The loss monitor and tracker are the run's (RTPLoss, which outlives this).
// Reaches the session only through the Link it is given and the registration hook.
//
// Threads: start runs on a tunnel's starter task. Each datagram is handled on the session's read
// task straight from its receive buffer (the tunnel's DirectPath), and without a buffer delay the
// packets of one receive batch leave together at its end, in one batched send; the jitter
// buffer's writer and statistics, the NACK emitter and the session-wide loss loops run on the
// Link's tasks. status and flushLogs from any thread.
// Failures: start returns "resolve local: %w" or "dial local: %w"; later write errors are logged
// (limited) and the path goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/net.h"
#include "clientrun/client_status.h"
#include "clientrun/config.h"
#include "clientrun/fec_demux.h"
#include "clientrun/nack_emitters.h"
#include "clientrun/rtp_loss.h"
#include "clientrun/tunnel.h"
#include "clilog/limiter.h"
#include "relaysession/link.h"
#include "rtpbuffer/jitter_buffer.h"

namespace tavix::clientrun {

// Slots of a forward tunnel's jitter buffer.
inline constexpr size_t kJitterCapacity = 512;
// The direction name of every forward tunnel's log lines.
inline constexpr const char* kForwardDirection = "server->local";

class RTPForward {
 public:
  // `link` and `loss` must outlive this object and every task it starts.
  RTPForward(relaysession::Link& link, const Config& cfg, RTPLoss& loss,
             TunnelRegistrar registerTunnel);
  RTPForward(const RTPForward&) = delete;
  RTPForward& operator=(const RTPForward&) = delete;

  // Registers forward tunnel `t` at the relay, dials its local port and starts its path.
  base::Status start(const std::shared_ptr<Tunnel>& t);
  // Starts the session-wide loss loops (the 30 s loss line, the 1 s sampler) on the Link's tasks.
  void startSessionTasks();

  // The status's video part beyond the session's tunnel counts: NACK and FEC figures.
  void fillStatus(ClientRTPStatus& rtp) const;
  // Writes the held-back counts of the limited lines once their interval has ended.
  void flushLogs();

 private:
  struct pathState;
  // Starts `path` with the tunnel's per-datagram handler (and, without a buffer delay, its batch
  // flush) towards `conn`, with its NACK emitter and jitter buffer tasks started on `ctx`.
  void startPath(DirectPath& path, const base::Context& ctx,
                 std::shared_ptr<base::net::UDPSocket> conn, std::atomic<bool>& observed,
                 rtpnack::Emitter::SendFn send);
  void forwardOne(pathState& st, std::span<const uint8_t> datagram);
  // Sleeps until the next packet is due and releases it to the player.
  void runJitterWriter(const base::Context& ctx, rtpbuffer::JitterBuffer& buffer,
                       base::net::UDPSocket& conn);
  // The buffer's statistics line, every statsInterval.
  void runJitterStats(const base::Context& ctx, const rtpbuffer::JitterBuffer& buffer) const;

  relaysession::Link& link_;
  RTPLoss& loss_;
  const TunnelRegistrar registerTunnel_;
  const std::chrono::nanoseconds bufferDelay_;  // 0 or less: no jitter buffer
  const std::chrono::nanoseconds statsInterval_;
  const std::chrono::nanoseconds lossSampleInterval_;
  FECDemux fec_;
  NACKEmitters nacks_;
  clilog::Limiter lossLog_;
  clilog::Limiter writeLog_;
  // What each tunnel's start writes.
  clilog::Limiter startLog_;
  clilog::Limiter jitterLog_;
};

}  // namespace tavix::clientrun
