#include "simulator/pad_stream.h"

#include <memory>
#include <thread>

#include "base/net.h"
#include "clilog/clilog.h"

namespace tavix::simulator {

namespace {

// The socket for one press or tap; null after a silent resolve failure or a logged dial failure.
// The lookup does not follow the press's context: a click released before the socket is open
// must still send its stop frames.
std::unique_ptr<base::net::UDPSocket> dialPad(std::string_view addr, std::string_view dialLabel) {
  auto [lookup, cancel] =
      base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(5));
  auto remote = base::net::ResolveHostPort(lookup, addr);
  cancel();
  if (!remote) return nullptr;
  auto conn = base::net::UDPSocket::Dial(*remote);
  if (!conn) {
    clilog::Printf("{}: {}", dialLabel, conn.error().Message());
    return nullptr;
  }
  return std::move(*conn);
}

void sendFrame(base::net::UDPSocket& conn, const FrameMaker& make, uint8_t seq) {
  const Frame f = make(seq);
  (void)conn.Send(f);
}

}  // namespace

void streamMavFrames(const base::Context& ctx, std::string_view addr, const FrameMaker& active,
                     const FrameMaker& stop, const PadTimings& timings) {
  auto conn = dialPad(addr, "mavstream dial");
  if (!conn) return;

  uint8_t seq = 0;
  auto next = base::Clock::now() + timings.tick;
  while (ctx.SleepFor(next - base::Clock::now())) {
    sendFrame(*conn, active, seq++);
    next += timings.tick;
    // Like a ticker: a late task keeps the rhythm instead of catching up with a burst.
    const auto now = base::Clock::now();
    if (next <= now) next += ((now - next) / timings.tick + 1) * timings.tick;
  }
  // The stop frames must go out although the context that ended the hold is over.
  for (int i = 0; i < padRepeat; ++i) {
    sendFrame(*conn, stop, seq++);
    std::this_thread::sleep_for(timings.stopGap);
  }
  conn->Close();
}

bool sendOneShot(const base::Context& ctx, std::string_view addr, const FrameMaker& frame,
                 std::string_view dialLabel, std::string_view doneLine, const PadTimings& timings) {
  auto conn = dialPad(addr, dialLabel);
  if (!conn) return false;
  for (int i = 0; i < padRepeat; ++i) {
    sendFrame(*conn, frame, static_cast<uint8_t>(i));
    if (!ctx.SleepFor(timings.oneShotGap)) return false;
  }
  clilog::Print(doneLine);
  conn->Close();
  return true;
}

}  // namespace tavix::simulator
