/*
 * Fills a fixed 21-byte frame field by field, then seals it with a checksum; the sequence number
 * is the caller's to advance.
 */
#include "mavlink/heartbeat.h"

#include "base/byte_order.h"
#include "mavlink/crc.h"

namespace tavix::mavlink {

std::array<uint8_t, 21> GCSHeartbeat(uint8_t seq) {
  // Zeroing the array matters: the flag, message id and custom mode bytes are not written below.
  std::array<uint8_t, 21> f{};
  f[0] = MAV2StartByte;
  f[1] = HeartbeatPayload;
  // 2-3: incompatibility and compatibility flags, 0.
  f[4] = seq;
  f[5] = GCSSystemID;
  f[6] = GCSComponentID;
  // 7-9: message id 0; 10-13: custom mode 0.
  f[14] = TypeGCS;
  f[15] = AutopilotInvalid;
  f[16] = ModeManual;
  f[17] = StateActive;
  f[18] = MavlinkVersion;
  // Must follow the field writes, as it covers them: 9 header bytes after the start byte plus 9
  // payload bytes make 18.
  uint16_t crc = crc16(std::span<const uint8_t>(f).subspan(1, 18), HeartbeatCRCExtra);
  base::StoreLE<uint16_t>(f, 19, crc);
  return f;
}

}  // namespace tavix::mavlink
