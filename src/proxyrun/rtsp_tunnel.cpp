#include "proxyrun/rtsp_tunnel.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/backoff.h"
#include "base/text.h"
#include "clilog/clilog.h"
#include "proxyrun/rtsp_tunnels.h"
#include "rtsp/detect.h"
#include "rtsp/log.h"
#include "rtsp/ports.h"
#include "rtsp/request_rewrite.h"

namespace tavix::proxyrun {
namespace {

namespace net = base::net;

// End of stream, or a connection closed or reset: the peer is gone, not a fault of ours.
bool peerGone(const base::Error& err) {
  if (err.Is(net::ErrEOF()) || err.Is(net::ErrClosed())) return true;
  const auto* code = err.As<std::error_code>();
  return code != nullptr &&
         (*code == std::errc::connection_reset || *code == std::errc::network_reset);
}

}  // namespace

std::chrono::nanoseconds tcpMuxBackoff(int n, std::chrono::nanoseconds base,
                                       std::chrono::nanoseconds max) {
  // Overflow of base * 2^(n-1), or anything past the cap, gives the cap.
  return base::DoubledTimes(base, std::max(n, 1) - 1, max);
}

std::string trimStatusLine(std::string_view data) {
  std::string_view head = data.substr(0, std::min<size_t>(data.size(), 64));
  if (auto crlf = head.find("\r\n"); crlf != std::string_view::npos) head = head.substr(0, crlf);
  return std::string(head);
}

struct rtspTunnel::droneLink {
  std::shared_ptr<net::TCPConn> conn;
  net::Addr remote;                  // the drone's end, read once while connected
  std::atomic<bool> carried{false};  // the drone has sent at least one byte
};

rtspTunnel::rtspTunnel(RTSPTunnels& tunnels, std::shared_ptr<Tunnel> tunnel,
                       std::shared_ptr<net::TCPConn> serverConn, std::string serverAddr)
    : tunnels_(tunnels),
      t_(std::move(tunnel)),
      serverConn_(std::move(serverConn)),
      serverAddr_(std::move(serverAddr)),
      shownTarget_(base::EscapeControl(t_->TargetAddr)),
      retry_(tunnels.cfg_.timings.rtsp.rtspRetryDelays) {}

void rtspTunnel::finish() {
  // Ends the RTP tunnels made for this tunnel's SETUPs too: they are children of its context.
  t_->end();
  serverConn_->Close();
}

std::shared_ptr<net::TCPConn> rtspTunnel::dialDrone() {
  const RTSPTunnelTimings& tm = tunnels_.cfg_.timings.rtsp;
  for (;;) {
    if (t_->ctx.Done()) return nullptr;
    if (consecutiveFailures_ > 0) {
      const auto delay = tcpMuxBackoff(consecutiveFailures_, tm.tcpMuxRetryBase, tm.tcpMuxRetryMax);
      if (delay >= tm.tcpMuxRetryMax && !extendedBackoffLogged_) {
        clilog::Printf("RTSP tunnel: target {} unreachable, holding at extended backoff ({})",
                       shownTarget_, base::FormatDuration(tm.tcpMuxRetryMax));
        extendedBackoffLogged_ = true;
      }
      clilog::Printf("RTSP reconnect attempt {} to {} after {}", consecutiveFailures_ + 1,
                     shownTarget_, base::FormatDuration(delay));
      if (!t_->ctx.SleepFor(delay)) return nullptr;
    }
    auto conn = net::TCPConn::Dial(t_->ctx, t_->TargetAddr, tm.dialTimeout);
    if (conn) return std::shared_ptr<net::TCPConn>(std::move(*conn));
    if (t_->ctx.Done()) return nullptr;
    tunnels_.dialFailLog_.Log([&] {
      clilog::Printf("Failed to connect to drone RTSP at {}: {}", shownTarget_,
                     conn.error().Message());
    });
    ++consecutiveFailures_;
  }
}

void rtspTunnel::raise(Signal s) {
  {
    base::MutexLock lock(sigMu_);
    if (s == Signal::drone) {
      droneDisconnected_ = true;
    } else {
      serverDisconnected_ = true;
    }
  }
  sigCv_.notify_all();
}

rtspTunnel::Signal rtspTunnel::waitSignal() {
  base::MutexLock lock(sigMu_);
  sigCv_.wait(lock, t_->ctx.StopToken(),
              [&]() TAVIX_REQUIRES(sigMu_) { return droneDisconnected_ || serverDisconnected_; });
  if (t_->ctx.Done()) return Signal::none;
  return serverDisconnected_ ? Signal::server : Signal::drone;
}

void rtspTunnel::run() {
  const RTSPTunnelTimings& tm = tunnels_.cfg_.timings.rtsp;
  for (;;) {
    auto drone = dialDrone();
    if (!drone) return finish();
    tunnels_.connectedLog_.Log([&] {
      clilog::Printf("RTSP tunnel connected: drone={} server={}", shownTarget_, serverAddr_);
    });

    droneLink link;
    link.conn = drone;
    link.remote = drone->RemoteAddr();
    if (auto replay = retry_.consumePendingReplay()) {
      clilog::Printf("[RTSP] replay attempt {}/{} after {}", replay->attempt, rtspMaxRetries,
                     base::FormatDuration(replay->delay));
      if (!t_->ctx.SleepFor(replay->delay)) {
        drone->Close();
        return finish();
      }
      const std::string req = repointReplay(std::move(replay->request), link);
      if (auto w = drone->Write(req, tm.writeTimeout); !w) {
        clilog::Printf("[RTSP] replay write failed: {}", w.error().Message());
      }
    }

    const auto started = base::Clock::now();
    auto [relayCtx, relayCancel] = base::Context::WithCancel(t_->ctx);
    Signal got;
    {
      std::jthread fromDrone([&, ctx = relayCtx] { relayTCPFromDrone(ctx, link); });
      std::jthread toDrone([&, ctx = relayCtx] { relayTCPWithRTSP(ctx, link); });
      got = waitSignal();
      if (got == Signal::none) {
        tunnels_.shutdownLog_.Log([] { clilog::Print("RTSP tunnel shutting down"); });
      } else if (got == Signal::drone) {
        clilog::Print("Drone closed RTSP connection (normal after TEARDOWN), will reconnect");
      }
      relayCancel();
      drone->Close();
    }  // both pumps joined here
    if (got == Signal::none) return finish();
    if (got == Signal::server) {
      // The id may already name a tunnel opened later; that one stays.
      tunnels_.table_.removeIfCurrent(t_);
      tunnels_.serverLostLog_.Log(
          [&] { clilog::Printf("Server connection lost, removed RTSP tunnel (id={})", t_->ID); });
      return finish();
    }
    {
      base::MutexLock lock(sigMu_);
      droneDisconnected_ = serverDisconnected_ = false;
    }
    // Redial at once only after a connection that did something; a drone that accepts and
    // closes straight away is redialled with the back-off instead of in a tight loop.
    if (link.carried.load() || base::Clock::now() - started >= tm.productiveConnection) {
      consecutiveFailures_ = 0;
      extendedBackoffLogged_ = false;
    } else {
      ++consecutiveFailures_;
    }
  }
}

std::optional<RTPSourceFilter> rtspTunnel::droneOnly(const droneLink& link) const {
  // The drone's media comes from the host its RTSP server runs on; other senders to the
  // proxy's port pair (which listens on every interface) are refused.
  if (!link.remote.Valid()) return std::nullopt;
  return RTPSourceFilter{link.remote, false};
}

std::string rtspTunnel::repointReplay(std::string req, const droneLink& link) {
  // The kept request carries the proxy's ports. If the RTP tunnels of that mapping have ended
  // meanwhile (idle clean-up, or the station's earlier tunnel closed), a fresh pair is made and
  // the replayed SETUP names it, so the drone's answer still reaches the station.
  for (uint16_t port : rtsp::Parser().Feed(req).Ports) {
    auto m = tunnels_.portMappings_.lookupByProxy(port);
    if (!m) continue;
    if (tunnels_.mappingLive(*m)) break;
    auto fresh = tunnels_.replaceProxyPorts(m);
    if (!fresh) {
      clilog::Printf("[RTP MITM] Allocate proxy ports failed for gcs={}: {}", m->gcsRTP,
                     fresh.error().Message());
      break;
    }
    tunnels_.requestMappedRTPTunnels(t_->ctx, **fresh, droneOnly(link));
    if (auto rw = rtsp::RewriteClientPort(req, m->proxyRTP, (*fresh)->proxyRTP)) {
      clilog::Printf("[RTP MITM] Rewriting client_port={} to client_port={} in outgoing SETUP",
                     m->proxyRTP, (*fresh)->proxyRTP);
      req = std::move(*rw);
      retry_.reviseRequest(req);
    }
    break;
  }
  return req;
}

void rtspTunnel::relayTCPFromDrone(const base::Context& relayCtx, droneLink& link) {
  const Timings& tm = tunnels_.cfg_.timings;
  net::TCPConn& drone = *link.conn;
  std::vector<uint8_t> buf(kRTSPPumpBufferSize);
  rtsp::Framer framer;  // a response cut off by a lost connection is dropped with it
  for (;;) {
    if (relayCtx.Done()) return;
    auto n = drone.Read(buf, tm.readDeadline);
    if (!n) {
      if (n.error().Is(net::ErrTimeout())) continue;
      if (relayCtx.Done()) return;
      if (peerGone(n.error())) {
        raise(Signal::drone);
      } else {
        clilog::Printf("RTSP drone read error: {}", n.error().Message());
      }
      return;
    }
    link.carried.store(true);
    std::string out;
    for (auto& seg : framer.Feed(std::string_view(reinterpret_cast<const char*>(buf.data()), *n))) {
      if (!seg.message) {
        out.append(seg.data);
        continue;
      }
      const std::string& msg = seg.data;
      if (rtsp::IsRTSPData(msg)) rtsp::LogRTSP(msg, "<-");
      if (isRetryableRTSPStatus(msg)) {
        if (retry_.markRetryNeeded()) {
          clilog::Printf(
              "[RTSP] retryable response {} \u2014 swallowing, will replay after reconnect",
              base::Quote(trimStatusLine(msg)));
          // What came before the answer in this read is passed on; the answer and anything
          // after it go with the connection.
          if (!out.empty()) (void)serverConn_->Write(out, tm.rtsp.writeTimeout);
          drone.Close();
          raise(Signal::drone);
          return;
        }
        clilog::Printf("[RTSP] retries exhausted; forwarding {} to client",
                       base::Quote(trimStatusLine(msg)));
      } else if (isAnyRTSPResponse(msg)) {
        retry_.success();
      }
      out.append(tunnels_.rewriteSETUPResponse(msg));
    }
    if (out.empty()) continue;
    if (!serverConn_->Write(out, tm.rtsp.writeTimeout)) return;
  }
}

std::string rtspTunnel::stationRequest(std::string msg, const droneLink& link) {
  if (rtsp::IsRTSPData(msg)) rtsp::LogRTSP(msg, "->");
  std::optional<std::pair<uint16_t, uint16_t>> armed;  // station port -> proxy port
  for (uint16_t port : parser_.Feed(msg).Ports) {
    clilog::Printf("[RTP] Detected SETUP with client_port={}", port);
    auto m = tunnels_.portMappings_.lookupByGCS(port);
    if (m && !tunnels_.mappingLive(*m)) {
      // Its RTP tunnels ended with an earlier tunnel or the idle clean-up: without new ones the
      // drone's packets would reach closed sockets.
      auto fresh = tunnels_.replaceProxyPorts(m);
      if (fresh) {
        m = *fresh;
        tunnels_.requestMappedRTPTunnels(t_->ctx, *m, droneOnly(link));
      } else {
        m = nullptr;
      }
    }
    if (m) {
      armed.emplace(port, m->proxyRTP);
      break;
    }
    auto made = tunnels_.allocateProxyPorts(port);
    if (!made) {
      clilog::Printf(
          "[RTP MITM] Allocate proxy ports failed for gcs={}: {} \u2014 falling through to legacy "
          "bind",
          port, made.error().Message());
      tunnels_.rtp_.request(port);
      if (port < 65535) tunnels_.rtp_.request(port + 1);
      continue;
    }
    tunnels_.requestMappedRTPTunnels(t_->ctx, **made, droneOnly(link));
    armed.emplace(port, (*made)->proxyRTP);
    break;
  }
  if (armed) {
    if (auto rw = rtsp::RewriteClientPort(msg, armed->first, armed->second)) {
      msg = std::move(*rw);
      clilog::Printf("[RTP MITM] Rewriting client_port={} to client_port={} in outgoing SETUP",
                     armed->first, armed->second);
    }
  }
  if (const std::string& upstream = tunnels_.cfg_.DroneRTSP.Addr; !upstream.empty()) {
    if (auto rw = rtsp::RewriteRequestURL(msg, upstream)) msg = std::move(*rw);
  }
  if (isCompleteRTSPRequest(msg)) retry_.updateRequest(msg);
  return msg;
}

void rtspTunnel::relayTCPWithRTSP(const base::Context& relayCtx, droneLink& link) {
  const Timings& tm = tunnels_.cfg_.timings;
  std::vector<uint8_t> buf(kRTSPPumpBufferSize);
  while (!relayCtx.Done()) {
    auto n = serverConn_->Read(buf, tm.readDeadline);
    if (!n) {
      if (n.error().Is(net::ErrTimeout())) continue;
      if (relayCtx.Done()) return;
      if (peerGone(n.error())) {
        raise(Signal::server);
      } else {
        clilog::Printf("TCP read error ({}): {}", "->", n.error().Message());
      }
      return;
    }
    std::string out;
    for (auto& seg :
         stationFramer_.Feed(std::string_view(reinterpret_cast<const char*>(buf.data()), *n))) {
      out.append(seg.message ? stationRequest(std::move(seg.data), link) : seg.data);
    }
    if (out.empty()) continue;
    if (!link.conn->Write(out, tm.rtsp.writeTimeout)) return;
  }
}

}  // namespace tavix::proxyrun
