// The session socket: resolve and dial, REGISTER and its MAC, the senders, BYE and Close.
#include "relaysession/session.h"

#include <poll.h>

#include <algorithm>
#include <array>

#include "base/byte_order.h"
#include "base/crypto.h"
#include "protocol/auth.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "relaysession/peer_log_limiter.h"

namespace tavix::relaysession {

namespace net = base::net;

namespace {

// Receive buffer of the control socket. It carries every tunnel's media too, in bursts the
// kernel's default buffer loses.
constexpr int kControlReadBuffer = 4 * 1024 * 1024;

}  // namespace

Session::Session(SessionOptions opts, Endpoint& endpoint)
    : opts_(std::move(opts)),
      endpoint_(endpoint),
      badEnvelopeLog_(PeerLogLimiter("Invalid v2 envelope", opts_.timings)),
      unknownTypeLog_(PeerLogLimiter("Unknown message type", opts_.timings)),
      readErrorLog_(PeerLogLimiter("Control read error", opts_.timings)),
      badOpenLog_(PeerLogLimiter("Invalid OPEN_TUNNEL", opts_.timings)),
      repeatOpenLog_(PeerLogLimiter("Tunnel already exists", opts_.timings)),
      badControlLog_(PeerLogLimiter("Invalid control message", opts_.timings)),
      startFailLog_(PeerLogLimiter("Tunnel failed", opts_.timings)),
      dropLog_(PeerLogLimiter("Dropped tunnel", opts_.timings)),
      registeredLog_(PeerLogLimiter("Registered with server", opts_.timings)),
      rejectedLog_(PeerLogLimiter("Registration rejected by server", opts_.timings)),
      waitPeerLog_(PeerLogLimiter("Waiting for peer", opts_.timings)),
      peerTimeoutLog_(PeerLogLimiter("Peer timeout", opts_.timings)),
      registrar_([this](std::function<void(const base::Context&)> task) { go(std::move(task)); }),
      // A fresh context, not the caller's: only Close, Cancel or silence end a session.
      tasks_(base::Context::Background()) {}

Session::~Session() {
  Close();
  tasks_.Wait();
}

base::Status Session::Resolve() {
  auto addr = net::ResolveHostPort(ctx(), opts_.relayAddr);
  if (!addr) return base::FailWrap("resolve server", addr.error());
  base::MutexLock lock(addrMu_);
  serverAddr_ = *addr;
  return {};
}

net::Addr Session::serverAddr() const {
  base::MutexLock lock(addrMu_);
  return serverAddr_;
}

base::Status Session::Connect() {
  net::Addr addr = serverAddr();
  if (!opts_.relayAddr.empty()) {
    auto r = net::ResolveHostPort(ctx(), opts_.relayAddr);
    if (!r) return base::FailWrap(fmt::format("resolve server {}", opts_.relayAddr), r.error());
    addr = *r;
    base::MutexLock lock(addrMu_);
    serverAddr_ = addr;
  }
  auto sock = net::UDPSocket::Dial(addr);
  if (!sock) return base::Fail(sock.error());
  // Best effort: without the privilege to grow it the socket still works, with the smaller one.
  (void)(*sock)->GrowReadBuffer(kControlReadBuffer);
  // A burst of the relay's video may come in as one coalesced message per run; the read loop's
  // batch (slots of the largest UDP message) cuts it up again. Where the system cannot, each
  // datagram comes on its own.
  (void)(*sock)->EnableGRO();
  control_.store(std::shared_ptr<net::UDPSocket>(std::move(*sock)));
  return {};
}

std::array<uint8_t, 32> Session::computeAuth() const {
  std::array<uint8_t, 4> session;
  base::StoreBE<uint32_t>(session, 0, opts_.sessionID);
  return base::HMACSHA256(base::AsBytes(opts_.apiKey), session);
}

base::Status Session::Register() {
  const auto auth = computeAuth();
  lastAck_.StoreNow();
  return sendControl({protocol::TypeRegister, opts_.sessionID,
                      protocol::SerializeRegister(opts_.role, protocol::ProtocolVersion, auth)});
}

base::Status Session::SendOperatorIdentity(std::string_view userID) {
  auto conn = control();
  if (!conn) return base::Fail("SendOperatorIdentity: control conn not dialed");
  auto env =
      protocol::BuildOperatorIdentityEnvelope(base::AsBytes(opts_.apiKey), opts_.sessionID, userID);
  auto w = conn->Send(env);
  if (!w) return base::Fail(w.error());
  return {};
}

void Session::Start() {
  go([this](const base::Context& c) { readLoop(c); });
  go([this](const base::Context& c) { keepaliveLoop(c); });
}

base::Status Session::sendControl(const protocol::Packet& packet) {
  auto conn = control();
  if (!conn) return base::Fail("sendV2Control: control conn not dialed");
  auto env = protocol::EncodeEnvelope(
      {packet.Type, packet.SessionID, protocol::TunnelIDControl, packet.Payload});
  auto w = conn->Send(env);
  if (!w) return base::Fail(w.error());
  return {};
}

base::Result<size_t> Session::sendTunnelData(uint16_t tunnelID, std::span<const uint8_t> payload) {
  auto conn = control();
  if (!conn) return base::Fail("sendV2TunnelData: control conn not dialed");
  // The header carries only the low 8 bits of the tunnel id. It goes out beside the payload, so
  // that a packet costs no buffer of its own.
  const auto header = protocol::EncodeEnvelopeHeader(
      {protocol::TypeTunnelData, opts_.sessionID, static_cast<uint8_t>(tunnelID & 0xff), {}});
  auto w = conn->Send(base::net::OutDatagram{.head = header, .body = payload});
  if (!w) return base::Fail(w.error());
  bytesToServer_.fetch_add(*w);
  return *w;
}

base::Result<size_t> Session::sendTunnelDataMany(
    uint16_t tunnelID, std::span<const std::span<const uint8_t>> payloads) {
  if (payloads.size() == 1) {
    auto w = sendTunnelData(tunnelID, payloads[0]);
    if (!w) return base::Fail(w.error());
    return size_t{1};
  }
  auto conn = control();
  if (!conn) return base::Fail("sendV2TunnelData: control conn not dialed");
  const auto header = protocol::EncodeEnvelopeHeader(
      {protocol::TypeTunnelData, opts_.sessionID, static_cast<uint8_t>(tunnelID & 0xff), {}});
  // Every datagram shares the one header; the kernel gathers it in front of each payload.
  constexpr size_t kChunk = 64;
  std::array<base::net::OutDatagram, kChunk> out;
  size_t sent = 0;
  while (sent < payloads.size()) {
    const size_t n = std::min(kChunk, payloads.size() - sent);
    for (size_t i = 0; i < n; ++i) out[i] = {.head = header, .body = payloads[sent + i]};
    auto w = conn->SendMany(std::span(out.data(), n));
    if (!w) {
      if (sent > 0) return sent;
      return base::Fail(w.error());
    }
    size_t bytes = 0;
    for (size_t i = 0; i < *w; ++i) bytes += header.size() + payloads[sent + i].size();
    bytesToServer_.fetch_add(bytes);
    sent += *w;
    if (*w < n) break;
  }
  return sent;
}

base::Status Session::SendBye() {
  auto conn = control();
  if (!conn || conn->Closed()) return {};
  // The goodbye must not hold up the stop: wait at most byeWriteTimeout for send-buffer room.
  pollfd pfd{conn->fd(), POLLOUT, 0};
  const int waitMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(opts_.timings.byeWriteTimeout).count());
  if (::poll(&pfd, 1, waitMs) <= 0 || (pfd.revents & POLLOUT) == 0) return {};
  const uint8_t reason[1] = {protocol::DisconnectReasonUserQuit};
  (void)conn->Send(protocol::EncodeEnvelope(
      {protocol::TypeDisconnect, opts_.sessionID, protocol::TunnelIDControl, reason}));
  return {};
}

void Session::Close() {
  if (closed_.exchange(true)) return;
  tasks_.Cancel();
  registered_.store(false);
  {
    // The entries stay, ended, for whatever still reads the table.
    base::ExclusiveLock lock(mu_);
    for (auto& [id, t] : tunnels_) t->end();
  }
  // The socket stays referenced: later writes fail with its closed error.
  if (auto conn = control()) conn->Close();
}

base::Bytes Session::tunnelRegisterEnvelope(uint16_t tunnelID) const {
  return protocol::BuildTunnelRegisterEnvelope(base::AsBytes(opts_.apiKey), opts_.role,
                                               opts_.sessionID,
                                               static_cast<uint8_t>(tunnelID & 0xff));
}

base::Bytes Session::tcpConnectEnvelope(uint16_t tunnelID) const {
  return protocol::BuildTCPTunnelConnectEnvelope(base::AsBytes(opts_.apiKey), opts_.role,
                                                 opts_.sessionID,
                                                 static_cast<uint8_t>(tunnelID & 0xff));
}

void Session::registerTunnel(const base::Context& ctx, uint16_t tunnelID,
                             const std::atomic<bool>& observed,
                             std::shared_ptr<const void> keepAlive, std::string name,
                             const udpreg::Timings& timings) {
  auto conn = control();
  if (!conn) return;
  // The registrar holds the socket and `keepAlive` (so `observed`) until the registration ends,
  // even if the tunnel leaves the table meanwhile.
  (void)registrar_.Add(ctx, std::move(conn), tunnelRegisterEnvelope(tunnelID), observed,
                       std::move(keepAlive), std::move(name), timings);
}

}  // namespace tavix::relaysession
