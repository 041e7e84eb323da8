// The jitter buffer's two companions on a forward tunnel: the writer that sleeps until the next
// packet is due and releases it to the player, and the 30 s buffer statistics line.
#include "clientrun/client.h"
#include "clilog/clilog.h"

namespace tavix::clientrun {

void Client::runJitterWriter(const base::Context& ctx, rtpbuffer::JitterBuffer& buffer,
                             base::net::UdpSocket& conn, const std::string& direction) {
  // One buffer for the life of the writer, reused by every release. A packet leaves whole, as on
  // the direct path: cutting an oversized one would only hand the player a corrupt frame.
  std::vector<uint8_t> out;
  out.reserve(rtpbuffer::MaxPacketSize);
  while (buffer.WaitForRelease(ctx)) {
    while (buffer.TryRelease(out)) {
      auto r = conn.Send(out);
      if (!r) {
        if (ctx.Done()) return;
        // A player that is not listening refuses every packet.
        rtpWriteLog_.Log(
            [&] { clilog::Printf("RTP {} write error: {}", direction, r.error().Message()); });
      }
    }
  }
}

void Client::runJitterStats(const base::Context& ctx, const rtpbuffer::JitterBuffer& buffer,
                            const std::string& direction) {
  while (ctx.SleepFor(timings_.rtpStatsInterval)) {
    clilog::Printf("[RTP] {} buffer stats: enqueued={} released={} dropped={} fill={}", direction,
                   buffer.Enqueued(), buffer.Released(), buffer.Dropped(), buffer.Count());
  }
}

}  // namespace tavix::clientrun
