/*
 * Sorts packets by RTP payload type: FEC packets go to a decoder made on first use, and everything
 * else is returned unchanged, even when it does not parse as RTP. A rebuilt packet is moved into
 * the caller's buffer, so the returned span is valid only while that buffer is left alone. The
 * counters are separate atomics, so a status may mix slightly different moments.
 */
#include "clientrun/fec_demux.h"

#include "clilog/clilog.h"
#include "rtp/rtp_header.h"

namespace tavix::clientrun {

std::optional<std::span<const uint8_t>> FECDemux::demux(std::span<const uint8_t> pkt,
                                                        std::vector<uint8_t>& rebuilt) {
  const auto header = rtp::RTPHeader::Parse(pkt);
  if (pt_ == 0 || !header) return pkt;

  if (header->PayloadType() == pt_) {
    packetsReceived_.fetch_add(1);
    if (auto rec = decoderFor(header->SSRC())->OnFEC(pkt)) {
      recoveredOK_.fetch_add(1);
      rebuilt = std::move(rec->Packet);
      return std::span<const uint8_t>(rebuilt);
    }
    return std::nullopt;
  }

  // Before the first FEC packet nothing is kept: there is nobody to rebuild for.
  if (auto dec = decoder_.load()) dec->OnSource(pkt);
  return pkt;
}

std::shared_ptr<fec::Decoder> FECDemux::decoderFor(uint32_t ssrc) {
  // The first decoder serves later FEC packets too, whatever their SSRC.
  if (auto dec = decoder_.load()) return dec;
  // A failed exchange loads the installed decoder into none, which is why none is returned.
  auto made = std::make_shared<fec::Decoder>(ssrc, kFECWindow);
  std::shared_ptr<fec::Decoder> none;
  // Another tunnel's path may have installed one meanwhile; then that one is used.
  if (!decoder_.compare_exchange_strong(none, made)) return none;
  clilog::Printf("[RTP] FEC decoder initialized: ssrc={:08x} pt={}", ssrc, pt_);
  return made;
}

ClientFECStatus FECDemux::status() const {
  ClientFECStatus fec{.FECPT = pt_,
                      .FECPacketsReceived = packetsReceived_.load(),
                      .FECRecoveriesOK = recoveredOK_.load()};
  if (auto dec = decoder_.load()) {
    const auto st = dec->Stats();
    fec.FECRecoveriesSkipped = st.RecoveredSkipped;
    fec.FECRecoveriesFailed = st.RecoveredFailed;
  }
  return fec;
}

}  // namespace tavix::clientrun
