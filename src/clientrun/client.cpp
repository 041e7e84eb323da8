#include "clientrun/client.h"

#include "clilog/clilog.h"
#include "protocol/constants.h"

namespace tavix::clientrun {

namespace net = base::net;

namespace {

relaysession::SessionOptions sessionOptions(const Config& cfg) {
  const Timings& t = cfg.timings;
  return {
      .relayAddr = cfg.RelayAddr,
      .sessionID = cfg.SessionID,
      .apiKey = cfg.APIKey,
      .role = protocol::RoleClient,
      .registerNACKIsLife = false,
      .timings = t,
  };
}

}  // namespace

Client::Client(const Config& cfg)
    : mavlinkListen_(cfg.MavlinkListen),
      rtspListen_(cfg.RTSPListen),
      gcsMavlinkHost_(cfg.GCSMavlink),
      rtpBufferDelay_(cfg.RTPBuffer),
      enableNack_(cfg.EnableNACK),
      nackReorderWindow_(cfg.NACKReorderWindow),
      fecPT_(cfg.FECPayloadType),
      timings_(cfg.timings),
      lossLog_("[RTP] LOSS server->client", cfg.timings.peerLogBurst, cfg.timings.peerLogInterval),
      rtpWriteLog_(fmt::format("RTP {} write error", kForwardDirection), cfg.timings.peerLogBurst,
                   cfg.timings.peerLogInterval),
      refusedLog_("RTSP connection from GCS refused", cfg.timings.peerLogBurst,
                  cfg.timings.peerLogInterval),
      stations_(kMaxRTSPConnections, cfg.timings.rtspGiveWayAfter, cfg.timings.rtspIdleTimeout),
      session_(sessionOptions(cfg), *this) {}

base::Result<std::unique_ptr<Client>> Client::NewClient(const Config& cfg) {
  std::unique_ptr<Client> c(new Client(cfg));
  if (auto st = c->session_.Resolve(); !st) return base::Fail(st.error());
  if (!cfg.GCSMavlink.empty()) {
    auto r = net::ResolveHostPort(base::Context::Background(), cfg.GCSMavlink);
    if (!r) return base::FailWrap("resolve gcs-mavlink", r.error());
    c->gcsMavlink_ = *r;
  }
  return c;
}

Client::~Client() {
  Close();
  session_.Wait();
}

base::Status Client::Connect() { return session_.Connect(); }

base::Status Client::Register() { return session_.Register(); }

base::Status Client::SendOperatorIdentity() {
  if (operatorUserID_.empty()) return {};
  return session_.SendOperatorIdentity(operatorUserID_);
}

base::Status Client::SendBye() { return session_.SendBye(); }

void Client::Close() { session_.Close(); }

void Client::flushLogs() {
  lossLog_.Flush();
  rtpWriteLog_.Flush();
  refusedLog_.Flush();
}

}  // namespace tavix::clientrun
