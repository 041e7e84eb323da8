// The proxy's control messages beyond the shared ones: registration and its own message types.
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

// Writes the counts of held-back lines even when no further datagram comes to carry them. A part
// that limits its own log lines has to be flushed here too, or its count waits for the next line
// that passes.
void Proxy::flushLogs() {
  peerStatusLog_.Flush();
  tunnels_.flushLogs();
  rtp_.flushLogs();
  mavlink_.flushLogs();
  rtsp_.flushLogs();
  recording_.flushLogs();
  detection_.flushLogs();
}

void Proxy::onRegistered() { sensorHooks_.OnACK(); }

// Only picks the advice to print, by a case-sensitive search: "session in use" names the competing
// process, while "bad" points at the key and session flags.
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

// True means the type was claimed here, even if its handler refuses the payload, as with a
// RECORDING of action 7; false leaves the type to the caller.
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
