#include "clientrun/client.h"

#include <poll.h>

#include "base/crypto.h"
#include "clilog/clilog.h"
#include "protocol/auth.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"

namespace tavix::clientrun {

namespace net = base::net;

Client::Client(const Config& cfg)
    : serverHost_(cfg.RelayAddr),
      sessionID_(cfg.SessionID),
      apiKey_(cfg.APIKey),
      mavlinkListen_(cfg.MavlinkListen),
      rtspListen_(cfg.RTSPListen),
      gcsMavlinkHost_(cfg.GCSMavlink),
      rtpBufferDelay_(cfg.RTPBuffer),
      enableNack_(cfg.EnableNACK),
      nackReorderWindow_(cfg.NACKReorderWindow),
      fecPT_(cfg.FECPayloadType),
      timings_(cfg.timings),
      badEnvelopeLog_("Invalid v2 envelope", cfg.timings.peerLogBurst, cfg.timings.peerLogInterval),
      unknownTypeLog_("Unknown message type", cfg.timings.peerLogBurst,
                      cfg.timings.peerLogInterval),
      lossLog_("[RTP] LOSS server->client", cfg.timings.peerLogBurst, cfg.timings.peerLogInterval),
      // A fresh context, not the caller's: only the stop watcher ends a running session.
      tasks_(base::Context::Background()) {}

base::Result<std::unique_ptr<Client>> Client::NewClient(const Config& cfg) {
  auto server = net::ResolveHostPort(base::Context::Background(), cfg.RelayAddr);
  if (!server) return base::FailWrap("resolve server", server.error());
  std::optional<net::Addr> gcs;
  if (!cfg.GCSMavlink.empty()) {
    auto r = net::ResolveHostPort(base::Context::Background(), cfg.GCSMavlink);
    if (!r) return base::FailWrap("resolve gcs-mavlink", r.error());
    gcs = *r;
  }
  std::unique_ptr<Client> c(new Client(cfg));
  c->serverAddr_ = *server;
  c->gcsMavlink_ = gcs;
  return c;
}

Client::~Client() {
  Close();
  tasks_.Wait();
}

net::Addr Client::serverAddr() const {
  std::lock_guard lock(addrMu_);
  return serverAddr_;
}

base::Status Client::Connect() {
  net::Addr addr = serverAddr();
  if (!serverHost_.empty()) {
    auto r = net::ResolveHostPort(base::Context::Background(), serverHost_);
    if (!r) return base::FailWrap(fmt::format("resolve server {}", serverHost_), r.error());
    addr = *r;
    std::lock_guard lock(addrMu_);
    serverAddr_ = addr;
  }
  auto conn = net::UdpSocket::Dial(addr);
  if (!conn) return base::Fail(conn.error());
  control_.store(std::shared_ptr<net::UdpSocket>(std::move(*conn)));
  return {};
}

std::array<uint8_t, 32> Client::computeAuth() const {
  const uint8_t session[4] = {uint8_t(sessionID_ >> 24), uint8_t(sessionID_ >> 16),
                              uint8_t(sessionID_ >> 8), uint8_t(sessionID_)};
  return base::HmacSha256(base::AsBytes(apiKey_), session);
}

base::Status Client::Register() {
  auto auth = computeAuth();
  protocol::Packet p{
      protocol::TypeRegister, sessionID_,
      protocol::SerializeRegister(protocol::RoleClient, protocol::ProtocolVersion, auth)};
  // Registration counts as a sign of life, so a relay that never answers is given the full
  // silence period.
  lastAckTime_.StoreNow();
  return sendV2Control(p);
}

base::Status Client::SendOperatorIdentity() {
  if (operatorUserID_.empty()) return {};
  auto conn = control();
  if (!conn) return base::Fail("SendOperatorIdentity: control conn not dialed");
  auto env =
      protocol::BuildOperatorIdentityEnvelope(base::AsBytes(apiKey_), sessionID_, operatorUserID_);
  auto r = conn->Send(env);
  if (!r) return base::Fail(r.error());
  return {};
}

base::Status Client::sendV2Control(const protocol::Packet& packet) {
  auto conn = control();
  if (!conn) return base::Fail("sendV2Control: control conn not dialed");
  auto buf = protocol::EncodeEnvelope(
      {packet.Type, packet.SessionID, protocol::TunnelIDControl, packet.Payload});
  auto r = conn->Send(buf);
  if (!r) return base::Fail(r.error());
  return {};
}

base::Result<size_t> Client::sendV2TunnelData(uint16_t tunnelID, std::span<const uint8_t> payload) {
  auto conn = control();
  if (!conn) return base::Fail("sendV2TunnelData: control conn not dialed");
  // The header carries only the low 8 bits of the tunnel id.
  auto buf = protocol::EncodeEnvelope(
      {protocol::TypeTunnelData, sessionID_, static_cast<uint8_t>(tunnelID & 0xff), payload});
  auto r = conn->Send(buf);
  if (!r) return base::Fail(r.error());
  tunnelBytesToServer_.fetch_add(*r);
  return *r;
}

base::Status Client::SendBye() {
  auto conn = control();
  if (!conn || conn->Closed()) return {};
  const uint8_t reason[1] = {protocol::DisconnectReasonUserQuit};
  auto buf = protocol::EncodeEnvelope(
      {protocol::TypeDisconnect, sessionID_, protocol::TunnelIDControl, reason});
  // The goodbye must not hold up the stop: give the socket at most byeWriteTimeout to take it.
  pollfd pfd{conn->fd(), POLLOUT, 0};
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(timings_.byeWriteTimeout).count());
  if (::poll(&pfd, 1, ms) > 0 && (pfd.revents & POLLOUT)) (void)conn->Send(buf);
  return {};
}

void Client::Close() {
  std::call_once(closeOnce_, [this] {
    tasks_.Cancel();
    {
      std::unique_lock lock(mu_);
      for (auto& [id, t] : tunnels_) t->Shutdown();
    }
    if (auto conn = control()) conn->Close();
  });
}

}  // namespace tavix::clientrun
