// FEC demultiplexing on the forward path: FEC packets feed the session's decoder and never reach
// the player; a packet they rebuild takes their place. Media packets are remembered by the
// decoder once it exists, so that later FEC packets can rebuild them.
#include "clientrun/client.h"
#include "clilog/clilog.h"
#include "rtp/rtp_header.h"

namespace tavix::clientrun {

std::optional<std::span<const uint8_t>> Client::fecDemux(std::span<const uint8_t> pkt,
                                                         std::vector<uint8_t>& rebuilt) {
  const auto header = rtp::RTPHeader::Parse(pkt);
  if (fecPT_ == 0 || !header) return pkt;

  if (header->PayloadType() == fecPT_) {
    rtp_.fecPacketsReceived.fetch_add(1);
    auto dec = rtp_.fecDecoder.load();
    if (!dec) {
      const uint32_t ssrc = header->SSRC();
      auto made = std::make_shared<fec::Decoder>(ssrc, kFECWindow);
      std::shared_ptr<fec::Decoder> none;
      // Another tunnel's loop may have installed one meanwhile; then that one is used.
      if (rtp_.fecDecoder.compare_exchange_strong(none, made)) {
        clilog::Printf("[RTP] FEC decoder initialized: ssrc={:08x} pt={}", ssrc, fecPT_);
        dec = std::move(made);
      } else {
        dec = std::move(none);
      }
    }
    if (auto rec = dec->OnFEC(pkt)) {
      rtp_.fecRecoveredOK.fetch_add(1);
      rebuilt = std::move(rec->Packet);
      return std::span<const uint8_t>(rebuilt);
    }
    return std::nullopt;
  }

  // Before the first FEC packet nothing is kept: there is nobody to rebuild for.
  if (auto dec = rtp_.fecDecoder.load()) dec->OnSource(pkt);
  return pkt;
}

}  // namespace tavix::clientrun
