#include "clientrun/relay_station.h"

#include <functional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "clientrun/station_playback.h"
#include "clilog/clilog.h"
#include "rtsp/detect.h"
#include "rtsp/framer.h"
#include "rtsp/log.h"

namespace tavix::clientrun {

namespace net = base::net;

namespace {

// One direction, until `from` ends or a write to `to` fails; then the end is passed on. Each
// whole RTSP message is shown to `onMessage` before it is passed on, so an answer is never seen
// before the request it answers.
void copyWithRTSP(const base::Context& ctx, net::TCPConn& from, net::TCPConn& to,
                  std::string_view direction, StationSlots::Slot& station, const Timings& t,
                  const std::function<void(std::string_view)>& onMessage) {
  rtsp::Framer framer;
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
    for (const auto& segment : framer.Feed(chunk)) {
      if (segment.message) onMessage(segment.data);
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
    // Which ports the station's own playing sessions take their RTP on.
    StationPlayback playback;
    std::jthread up([&] {
      copyWithRTSP(ctx, *gcs, *relay, "->", station, timings,
                   [&](std::string_view request) { playback.Request(request); });
    });
    copyWithRTSP(ctx, *relay, *gcs, "<-", station, timings, [&](std::string_view answer) {
      if (playback.Response(answer)) {
        station.SetMediaPorts(playback.PlayingPorts(), playback.PausedPorts());
      }
    });
    up.join();
  }
  closedLog.Log([] { clilog::Print("RTSP connection closed"); });
  relay->Close();
  gcs->Close();
}

}  // namespace tavix::clientrun
