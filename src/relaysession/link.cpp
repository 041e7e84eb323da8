#include "relaysession/link.h"

namespace tavix::relaysession {

// Out of line, so the vtable has one home.
Link::~Link() = default;

base::Result<size_t> Link::sendTunnelDataMany(uint16_t tunnelID,
                                              std::span<const std::span<const uint8_t>> payloads) {
  size_t sent = 0;
  for (const auto& payload : payloads) {
    auto w = sendTunnelData(tunnelID, payload);
    if (!w) {
      if (sent > 0) return sent;
      return base::Fail(w.error());
    }
    sent++;
  }
  return sent;
}

}  // namespace tavix::relaysession
