#include "proxyrun/proxy.h"

#include "proxyrun/ffmpeg_tools.h"

#include <poll.h>

#include <condition_variable>

#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/auth.h"
#include "protocol/payloads.h"
#include "udpreg/retry.h"

namespace tavix::proxyrun {
namespace {

// Blocks until `ctx` has ended.
void waitDone(const base::Context& ctx) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, ctx.StopToken(), [] { return false; });
}

}  // namespace

Proxy::Proxy(const Config& cfg)
    : cfg_(cfg),
      mediaFeeds_(cfg_.RTPCodec, tempDirFromEnv()),
      recording_(*this, mediaFeeds_, cfg_.timings, {cfg_.RecordingDir, cfg_.NoRecording}),
      detection_(*this, mediaFeeds_, cfg_.timings, {cfg_.DetectIngestURL, cfg_.APIKey}),
      sensorHooks_(*this, [this] { return registered_.load(); }, cfg_.SensorObservations,
                   cfg_.LocationReports),
      rtp_(*this, cfg_,
           {.copyToMediaFeeds = [this](std::span<const uint8_t> d) { mediaFeeds_.Copy(d); },
            .registerTunnel =
                [this](const base::Context& ctx, uint16_t tunnelID,
                       const std::atomic<bool>& observed, std::shared_ptr<const void> keepAlive,
                       std::string name) {
                  registerTunnel(ctx, tunnelID, observed, std::move(keepAlive), std::move(name));
                }}),
      sink_(*this, rtp_, cfg_, [this] { return mediaFeeds_.SDPVideoCodec(); }),
      mavlink_(*this, cfg_),
      reporter_(*this, cfg_.timings, mavlink_, rtp_.lossMonitor()) {}

base::Result<std::unique_ptr<Proxy>> Proxy::NewProxy(const Config& cfg) {
  auto addr = base::net::ResolveHostPort(base::Context::Background(), cfg.RelayAddr);
  if (!addr) return base::FailWrap("resolve server", addr.error());
  std::unique_ptr<Proxy> p(new Proxy(cfg));
  p->serverAddr_ = *addr;
  const auto limiter = [&timings = cfg.timings](std::string what) {
    return std::make_unique<clilog::Limiter>(std::move(what), timings.peerLogBurst,
                                             timings.peerLogInterval);
  };
  p->badEnvelopeLog_ = limiter("Invalid v2 envelope");
  p->unknownTypeLog_ = limiter("Unknown message type");
  std::tie(p->ctx_, p->cancel_) = base::Context::WithCancel(base::Context::Background());
  p->tasks_ = std::make_unique<base::TaskGroup>(p->ctx_);
  return p;
}

Proxy::~Proxy() {
  Close();
  // The MAVLink relay (mavlink_) joins its own tasks; it goes after ours, once nothing uses it.
  tasks_->Wait();
}

base::Status Proxy::Connect() {
  if (!cfg_.RelayAddr.empty()) {
    // The relay's address may have changed since the proxy was built.
    auto addr = base::net::ResolveHostPort(ctx_, cfg_.RelayAddr);
    if (!addr) return base::FailWrap(fmt::format("resolve server {}", cfg_.RelayAddr), addr.error());
    serverAddr_ = *addr;
  }
  auto sock = base::net::UdpSocket::Dial(serverAddr_);
  if (!sock) return base::Fail(sock.error());
  control_.store(std::shared_ptr<base::net::UdpSocket>(std::move(*sock)));
  return {};
}

std::array<uint8_t, 32> Proxy::computeAuth() const {
  const uint8_t session[4] = {
      static_cast<uint8_t>(cfg_.SessionID >> 24), static_cast<uint8_t>(cfg_.SessionID >> 16),
      static_cast<uint8_t>(cfg_.SessionID >> 8), static_cast<uint8_t>(cfg_.SessionID)};
  return base::HmacSha256(base::AsBytes(cfg_.APIKey), session);
}

base::Status Proxy::Register() {
  const auto auth = computeAuth();
  // The silence count of the keepalive starts at the registration.
  lastAckTime_.StoreNow();
  return sendV2Control(
      {protocol::TypeRegister, cfg_.SessionID,
       protocol::SerializeRegister(protocol::RoleProxy, protocol::ProtocolVersion, auth)});
}

base::Status Proxy::sendV2Control(const protocol::Packet& packet) {
  auto conn = control_.load();
  if (!conn) return base::Fail("sendV2Control: control conn not dialed");
  Bytes env = protocol::EncodeEnvelope(
      {packet.Type, packet.SessionID, protocol::TunnelIDControl, packet.Payload});
  auto w = conn->Send(env);
  if (!w) return base::Fail(w.error());
  return {};
}

base::Result<size_t> Proxy::sendV2TunnelData(uint16_t tunnelID, std::span<const uint8_t> payload) {
  auto conn = control_.load();
  if (!conn) return base::Fail("sendV2TunnelData: control conn not dialed");
  Bytes env = protocol::EncodeEnvelope(
      {protocol::TypeTunnelData, cfg_.SessionID, static_cast<uint8_t>(tunnelID & 0xff), payload});
  auto w = conn->Send(env);
  if (!w) return base::Fail(w.error());
  tunnelBytesToServer_.fetch_add(*w);
  return *w;
}

void Proxy::registerTunnel(const base::Context& ctx, uint16_t tunnelID,
                           const std::atomic<bool>& observed, std::shared_ptr<const void> keepAlive,
                           std::string name) {
  auto conn = control_.load();
  if (!conn) return;
  const Bytes env = protocol::BuildTunnelRegisterEnvelope(
      base::AsBytes(cfg_.APIKey), protocol::RoleProxy, cfg_.SessionID,
      static_cast<uint8_t>(tunnelID));
  if (auto sent = conn->Send(env); !sent) {
    clilog::Printf("{}: initial UDP reg write failed: {}", name, sent.error().Message());
  }
  const udpreg::Timings rt = cfg_.timings.registration;
  go([ctx, conn, env, name, rt, &observed, keepAlive](const base::Context& owner) {
    udpreg::retryLoop(ctx, owner, *conn, env, observed, name, rt.Interval, rt.MaxRetries,
                      rt.KeepaliveInterval);
  });
}

base::Status Proxy::Run() {
  sensorHooks_.Init();
  go([this](const base::Context& c) { handleMessages(c); });
  go([this](const base::Context& c) { keepaliveLoop(c); });
  reporter_.Start();
  go([this](const base::Context& c) { rtp_.idleCleanupLoop(c); });
  go([this](const base::Context&) { sensorHooks_.RunFeeds(); });
  waitDone(ctx_);
  return {};
}

base::Status Proxy::SendBye() {
  auto conn = control_.load();
  if (!conn) return {};
  // The goodbye must not hold up the stop: wait at most byeWriteTimeout for send-buffer room.
  pollfd pfd{conn->fd(), POLLOUT, 0};
  const int waitMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(cfg_.timings.byeWriteTimeout).count());
  if (::poll(&pfd, 1, waitMs) <= 0 || (pfd.revents & POLLOUT) == 0) return {};
  Bytes env =
      protocol::EncodeEnvelope({protocol::TypeDisconnect, cfg_.SessionID, protocol::TunnelIDControl,
                                Bytes{protocol::DisconnectReasonUserQuit}});
  (void)conn->Send(env);
  return {};
}

void Proxy::Close() {
  std::call_once(closeFlag_, [this] {
    cancel_();
    registered_.store(false);
    sensorHooks_.Close();
    mavlink_.Close();
    {
      std::unique_lock lock(mu_);
      for (auto& [id, t] : tunnels_) t->end();
    }
    // The socket stays referenced: later writes fail with its closed error.
    if (auto conn = control_.load()) conn->Close();
  });
}

std::shared_ptr<Tunnel> Proxy::tunnel(uint16_t tunnelID) const {
  std::shared_lock lock(mu_);
  auto it = tunnels_.find(tunnelID);
  return it == tunnels_.end() ? nullptr : it->second;
}

}  // namespace tavix::proxyrun
