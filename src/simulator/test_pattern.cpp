/*
 * Plays an embedded H.264 clip into an RTSP server at camera pace. runCameraSim splits the clip
 * once, runs the accept loop on a second thread and feeds units from the caller's thread. One
 * context ends both loops.
 */
#include "simulator/test_pattern.h"

#include <thread>

#include "clilog/clilog.h"
#include "simulator/annexb.h"
#include "simulator/rtsp_server.h"

namespace tavix::simulator {

namespace embedded {
// Generated at build time from testpattern/test_pattern.h264.
extern const unsigned char testPatternH264Bytes[];
extern const std::size_t testPatternH264BytesSize;
}  // namespace embedded

std::span<const uint8_t> testPatternH264() {
  return {embedded::testPatternH264Bytes, embedded::testPatternH264BytesSize};
}

void playNALLoop(const base::Context& ctx, const std::vector<std::span<const uint8_t>>& units,
                 const NALCallback& sink, const CameraTimings& timings) {
  // Both units[0] and the modulo by size need at least one unit.
  if (units.empty()) return;
  uint64_t pts = 0;
  for (size_t i = 0;; i = (i + 1) % units.size()) {
    if (ctx.Done()) return;
    sink(units[i], pts);
    const int type = nalType(units[i]);
    // Each slice unit counts as a whole picture, so a clip with two slices per picture would play
    // at half speed.
    if (type == 1 || type == 5) {
      if (!ctx.SleepFor(timings.picturePeriod)) return;
      pts += picturePTSMicros;
    }
  }
}

base::Status runCameraSim(const base::Context& ctx, std::string_view rtspListen,
                          const CameraTimings& timings) {
  auto server = RTSPServer::NewRTSPServer(rtspListen);
  // The server's error already carries this prefix, so the address appears twice; a test expects
  // that.
  if (!server) return base::FailWrap(fmt::format("rtsp listen {}", rtspListen), server.error());
  const auto units = splitAnnexBNALs(testPatternH264());
  // Without this check playNALLoop would return at once and the join would wait for ctx with no
  // video sent.
  if (units.empty()) return base::Fail("embedded test pattern has no NAL units");
  RTSPServer& srv = **server;
  std::jthread acceptTask([&srv, ctx] { srv.Start(ctx); });
  clilog::Printf("[camera] RTSP on {} — looping test pattern ({} NALs)", srv.Addr(), units.size());
  playNALLoop(
      ctx, units, [&srv](std::span<const uint8_t> nal, uint64_t pts) { srv.SendNAL(nal, pts); },
      timings);
  // The accept loop ends with the context; it is joined before the server goes.
  acceptTask.join();
  return {};
}

}  // namespace tavix::simulator
