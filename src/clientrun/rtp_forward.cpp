// The RTP tunnel's local side: the relay's RTP datagrams go to 127.0.0.1 at the tunnel's local
// port, where the GCS's video player receives. This is the direct path: every datagram is
// written as it arrives.
#include "clientrun/client.h"
#include "clilog/clilog.h"

namespace tavix::clientrun {

namespace net = base::net;

base::Status Client::startUDPForward(const std::shared_ptr<Tunnel>& t) {
  // Registration runs for the tunnel's life, whatever happens below.
  startTunnelRegistration(t, fmt::format("RTP client reg tunnel {}", t->ID));

  auto local = net::Addr::FromIPPort("127.0.0.1", t->LocalPort);
  if (!local) return base::FailWrap("resolve local", local.error());
  auto sock = net::UdpSocket::Dial(*local);
  if (!sock) return base::FailWrap("dial local", sock.error());
  std::shared_ptr<net::UdpSocket> conn(std::move(*sock));

  clilog::Printf("RTP forward started (v2 mux): tunnel {} -> localhost:{}", t->ID, t->LocalPort);
  tasks_.Go([this, t, conn](const base::Context&) {
    while (!t->ctx.Done()) {
      auto d = t->inbound->Pop(t->ctx, timings_.readDeadline);
      if (!d) continue;
      t->regObserved.store(true);
      // A player that is not listening yet simply loses these packets.
      (void)conn->Send(*d);
    }
    conn->Close();
  });
  return {};
}

// The direct path keeps no session-wide state, so it has no session task to start.
void Client::startRTPSessionTasks() {}

}  // namespace tavix::clientrun
