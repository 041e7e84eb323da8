// FECDemux: the FEC side of the client's forward path. FEC packets (those of the configured
// payload type) feed the session's decoder and never reach the player; a packet they rebuild
// takes their place. Media packets are remembered by the decoder once it exists, so that later
// FEC packets can rebuild them.
//
// Owns the session's one decoder, installed atomically by the first FEC packet and then shared
// by every forward tunnel of the session (the decoder serialises its own calls), and the FEC
// counters of the status. demux runs on the session's read task, status on the status task.
// Nothing fails: a packet the decoder cannot use is dropped (FEC) or passed on (media).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "clientrun/client_status.h"
#include "fec/decoder.h"

namespace tavix::clientrun {

// Media packets the FEC decoder keeps, by sequence number.
inline constexpr size_t kFECWindow = 64;

class FECDemux {
 public:
  // `payloadType` 0 turns FEC handling off: every packet is media.
  explicit FECDemux(uint8_t payloadType) : pt_(payloadType) {}
  FECDemux(const FECDemux&) = delete;
  FECDemux& operator=(const FECDemux&) = delete;

  // The packet to forward in place of `pkt`: `pkt` itself, a packet FEC rebuilt (held in
  // `rebuilt`), or nothing (a FEC packet that rebuilt nothing).
  std::optional<std::span<const uint8_t>> demux(std::span<const uint8_t> pkt,
                                                std::vector<uint8_t>& rebuilt);

  ClientFECStatus status() const;

 private:
  // The session's decoder, made for the SSRC of the first FEC packet when there is none yet.
  std::shared_ptr<fec::Decoder> decoderFor(uint32_t ssrc);

  const uint8_t pt_;
  std::atomic<std::shared_ptr<fec::Decoder>> decoder_;
  std::atomic<uint64_t> packetsReceived_{0};
  std::atomic<uint64_t> recoveredOK_{0};
};

}  // namespace tavix::clientrun
