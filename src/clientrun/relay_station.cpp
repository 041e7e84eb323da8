#include "clientrun/relay_station.h"

#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "clilog/clilog.h"
#include "rtsp/detect.h"
#include "rtsp/log.h"
#include "rtsp/parser.h"
#include "rtsp/ports.h"

namespace tavix::clientrun {

namespace net = base::net;

namespace {

// One direction, until `from` ends or a write to `to` fails; then the end is passed on. The
// station's own direction (with `requests`) is read for the ports it takes its RTP on.
void copyWithRTSP(const base::Context& ctx, net::TCPConn& from, net::TCPConn& to,
                  std::string_view direction, StationSlots::Slot& station, const Timings& t,
                  rtsp::Parser* requests) {
  std::vector<uint8_t> buf(32 * 1024);
  while (!ctx.Done()) {
    auto n = from.Read(buf, t.readDeadline);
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
    if (requests) {
      for (const auto& line : requests->Feed(chunk).Lines) {
        if (auto port = rtsp::ExtractClientPort(line)) station.WatchMedia(*port);
      }
    }
    if (!to.Write(std::span<const uint8_t>(buf.data(), *n), t.tcpWriteTimeout)) break;
  }
  // Pass the end on, so the far side finishes too and the pair can close; the other direction
  // keeps flowing until it ends by itself.
  (void)to.CloseWrite();
}

}  // namespace

void RelayStation(const base::Context& ctx, std::shared_ptr<net::TCPConn> gcs,
                  std::shared_ptr<net::TCPConn> relay, StationSlots::Slot& station,
                  const Timings& timings, clilog::Limiter& closedLog) {
  {
    // The end of the session wakes a write blocked on a stalled peer at once.
    std::stop_callback onEnd(ctx.StopToken(), [&] {
      gcs->Close();
      relay->Close();
    });
    std::jthread up([&] {
      rtsp::Parser requests;
      copyWithRTSP(ctx, *gcs, *relay, "->", station, timings, &requests);
    });
    copyWithRTSP(ctx, *relay, *gcs, "<-", station, timings, nullptr);
    up.join();
  }
  closedLog.Log([] { clilog::Print("RTSP connection closed"); });
  relay->Close();
  gcs->Close();
}

}  // namespace tavix::clientrun
