// Copying one GCS RTSP connection to and from its relay connection, logging RTSP as it passes.
#include <thread>
#include <vector>

#include "clientrun/client.h"
#include "clilog/clilog.h"
#include "rtsp/detect.h"
#include "rtsp/log.h"

namespace tavix::clientrun {

namespace net = base::net;

void Client::relayTCPConnection(const base::Context& ctx, std::shared_ptr<net::TcpConn> gcs,
                                std::shared_ptr<net::TcpConn> relay, StationSlots::Slot& station) {
  {
    // The end of the session wakes a write blocked on a stalled peer at once.
    std::stop_callback onEnd(ctx.StopToken(), [&] {
      gcs->Close();
      relay->Close();
    });
    std::jthread up([&] { relayTCPWithRTSP(ctx, *gcs, *relay, "->", station); });
    relayTCPWithRTSP(ctx, *relay, *gcs, "<-", station);
    up.join();
  }
  clilog::Print("RTSP connection closed");
  relay->Close();
  gcs->Close();
}

void Client::relayTCPWithRTSP(const base::Context& ctx, net::TcpConn& from, net::TcpConn& to,
                              std::string_view direction, StationSlots::Slot& station) {
  std::vector<uint8_t> buf(32 * 1024);
  while (!ctx.Done()) {
    auto n = from.Read(buf, timings_.readDeadline);
    if (!n) {
      if (n.error().Is(net::ErrTimeout())) continue;
      if (!n.error().Is(net::ErrEOF()) && !ctx.Done()) {
        clilog::Printf("TCP relay read error: {}", n.error().Message());
      }
      break;
    }
    // Either way counts: a player keeps its session with a request now and then, and one that
    // takes its video over this connection may send nothing at all.
    station.Touch();
    std::string_view chunk(reinterpret_cast<const char*>(buf.data()), *n);
    if (rtsp::IsRTSPData(chunk)) rtsp::LogRTSP(chunk, direction);
    if (!to.Write(std::span<const uint8_t>(buf.data(), *n), timings_.tcpWriteTimeout)) break;
  }
  // Pass the end on, so the far side finishes too and the pair can close; the other direction
  // keeps flowing until it ends by itself.
  (void)to.CloseWrite();
}

}  // namespace tavix::clientrun
