#include "proxyrun/proxy.h"

#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/ffmpeg_tools.h"

namespace tavix::proxyrun {
Proxy::Proxy(const Config& cfg)
    : cfg_(cfg),
      session_({.relayAddr = cfg.RelayAddr,
                .sessionID = cfg.SessionID,
                .apiKey = cfg.APIKey,
                .role = protocol::RoleProxy,
                .registerNACKIsLife = true,
                .timings = cfg.timings},
               *this),
      strayLog_("TunnelData for unregistered tunnel", cfg.timings.peerLogBurst,
                cfg.timings.peerLogInterval),
      mediaFeeds_(cfg_.RTPCodec, tempDirFromEnv()),
      recording_(session_, mediaFeeds_, cfg_.timings, {cfg_.RecordingDir, cfg_.NoRecording}),
      detection_(session_, mediaFeeds_, cfg_.timings, {cfg_.DetectIngestURL, cfg_.APIKey}),
      sensorHooks_(
          session_, [this] { return registered(); }, cfg_.SensorObservations, cfg_.LocationReports),
      rtp_(session_, cfg_,
           {.copyToMediaFeeds = [this](std::span<const uint8_t> d) { mediaFeeds_.Copy(d); },
            .registerTunnel =
                [this](const base::Context& ctx, uint16_t tunnelID,
                       const std::atomic<bool>& observed, std::shared_ptr<const void> keepAlive,
                       std::string name) {
                  session_.registerTunnel(ctx, tunnelID, observed, std::move(keepAlive),
                                          std::move(name), cfg_.timings.registration);
                }}),
      sink_(session_, rtp_, cfg_, [this] { return mediaFeeds_.SDPVideoCodec(); }),
      mavlink_(session_, cfg_),
      reporter_(session_, cfg_.timings, mavlink_, rtp_.lossMonitor()) {}

base::Result<std::unique_ptr<Proxy>> Proxy::NewProxy(const Config& cfg) {
  std::unique_ptr<Proxy> p(new Proxy(cfg));
  if (auto st = p->session_.Resolve(); !st) return base::Fail(st.error());
  return p;
}

Proxy::~Proxy() {
  Close();
  // The MAVLink relay (mavlink_) joins its own tasks; it goes after ours, once nothing uses it.
  session_.Wait();
}

// The relay's address may have changed since the proxy was built: Connect resolves it again.
base::Status Proxy::Connect() { return session_.Connect(); }

// The silence count of the keepalive starts at the registration.
base::Status Proxy::Register() { return session_.Register(); }

base::Status Proxy::Run() {
  sensorHooks_.Init();
  session_.Start();
  reporter_.Start();
  go([this](const base::Context& c) { rtp_.idleCleanupLoop(c); });
  go([this](const base::Context&) { sensorHooks_.RunFeeds(); });
  ctx().Wait();
  return {};
}

base::Status Proxy::SendBye() { return session_.SendBye(); }

void Proxy::Close() {
  std::call_once(closeFlag_, [this] {
    session_.Cancel();
    sensorHooks_.Close();
    mavlink_.Close();
    session_.Close();
  });
}

std::shared_ptr<Tunnel> Proxy::tunnel(uint16_t tunnelID) const {
  return relaysession::As<Tunnel>(session_.tunnel(tunnelID));
}

std::shared_ptr<Tunnel> Proxy::findTunnel(const std::function<bool(const Tunnel&)>& match) const {
  // Every tunnel in the table was made by newTunnel, so each is one of ours.
  return relaysession::As<Tunnel>(session_.findTunnel(
      [&match](const relaysession::Tunnel& t) { return match(static_cast<const Tunnel&>(t)); }));
}

}  // namespace tavix::proxyrun
