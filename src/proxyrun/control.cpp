// The proxy's control messages beyond the shared ones: registration, its own message types, and
// TUNNEL_DATA that no tunnel takes.
#include <fmt/ranges.h>

#include "base/text.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {
namespace {

bool rateLimited(uint64_t count) { return count == 1 || count % 100 == 0; }

}  // namespace

void Proxy::onStrayTunnelData(uint8_t tunnelID, std::span<const uint8_t> payload) {
  const uint64_t drops = tunnelUnknownDrops_.fetch_add(1) + 1;
  strayLog_.Log([&] {
    clilog::Printf(
        "WARN: TunnelData for unregistered tunnel {} dropped (drop #{}, {}B, registered=[{}]) "
        "\u2014 no consumer bound on this side",
        tunnelID, drops, payload.size(), fmt::join(registeredTunnelIDs(), " "));
  });
}

void Proxy::flushLogs() {
  strayLog_.Flush();
  rtp_.flushLogs();
}

// The consumer of every proxy tunnel: copies the payload into the tunnel's queue, counting and
// logging (rate-limited) what a full queue drops.
relaysession::TunnelConsumer Proxy::queueConsumer(uint16_t tunnelID,
                                                  std::shared_ptr<InboundQueue> inbound) {
  return [this, tunnelID, inbound = std::move(inbound)](std::span<const uint8_t> payload) {
    if (inbound->TryPush(Bytes(payload.begin(), payload.end()))) return;
    const uint64_t drops = tunnelBackpressureDrops_.fetch_add(1) + 1;
    if (rateLimited(drops)) {
      clilog::Printf("WARN: tunnel {} inbound full \u2014 dropped {}B on backpressure (drop #{})",
                     tunnelID, payload.size(), drops);
    }
  };
}

void Proxy::onRegistered() { sensorHooks_.OnACK(); }

void Proxy::onRegisterRejected(std::string_view reason) {
  if (reason.find("in use") != std::string_view::npos) {
    clilog::Print(
        "ERROR: Another process is already connected with this session \u2014 is another tavix "
        "proxy/client running (old CLI, GUI, brew install)? Stop it or use a different "
        "session.");
  } else {
    clilog::Print("ERROR: Check your -api-key and -session flags");
  }
}

bool Proxy::onControl(const protocol::Envelope& env) {
  const protocol::Packet packet{env.Type, env.SessionID,
                                Bytes(env.Payload.begin(), env.Payload.end())};
  switch (env.Type) {
    case protocol::TypeRequestTunnelNACK:
      rtp_.handleRequestTunnelNACK(packet);
      return true;
    case protocol::TypeRecording:
      recording_.Handle(packet);
      return true;
    case protocol::TypeRTSPReconnect:
      rtsp_.reconnect();  // the payload carries nothing the proxy uses
      return true;
    case protocol::TypeDetectionArm:
      detection_.Arm(protocol::ParseDetectionArmPayload(packet.Payload));
      return true;
    case protocol::TypeDetectionDisarm:
      detection_.Disarm();
      return true;
    default:
      return false;
  }
}

}  // namespace tavix::proxyrun
