#include "sensormesh/frame_record.h"

#include <utility>

#include "base/byte_order.h"
#include "sensormesh/frame.h"

namespace tavix::sensormesh {
namespace {

// A TELEMETRY response: code, a reserved byte, the first 3 key bytes of the reporting node,
// 3 reserved bytes, then the items.
constexpr size_t telemetryKeyAt = 2;
constexpr size_t telemetryHeader = 8;
// A LOGIN_OK: code, a reserved byte, then the first 3 key bytes of the node.
constexpr size_t loginKeyAt = 2;
// An ADVERT: code, then the first 3 key bytes of the advertiser.
constexpr size_t advertKeyAt = 1;
constexpr size_t keyBytes = 3;
// A CHANNEL_DATA: code, SNR, 2 reserved, channel, reserved, data type u16, data length, data.
constexpr size_t channelDataHeader = 9;

std::string keyAt(std::span<const uint8_t> p, size_t at) {
  return nodeKey(p.subspan(at, keyBytes));
}

}  // namespace

FrameRecord DecodeFrameRecord(std::span<const uint8_t> p) {
  if (p.empty()) return {};
  switch (p[0]) {
    case pktContact:
    case pktNewAdvert:
      return ParseContact(p);
    case pktSelfInfo:
      if (auto s = ParseSelfInfo(p)) return std::move(*s);
      break;
    case pktDeviceInfo:
      return ParseDeviceInfo(p);
    case pktBattery:
      if (p.size() >= 3) return BatteryReading{base::LoadLE<uint16_t>(p, 1)};
      break;
    case pktAdvertisement:
      if (p.size() >= advertKeyAt + keyBytes) return AdvertHeard{keyAt(p, advertKeyAt)};
      break;
    case pktLoginSuccess:
      if (p.size() >= loginKeyAt + keyBytes) return LoginOK{keyAt(p, loginKeyAt)};
      break;
    case pktChannelDataRecv:
      if (p.size() >= channelDataHeader) {
        ChannelDataRecv c{ParseChannelData(p), std::nullopt};
        c.Telemetry = DecodeSensorTelemetry(c.Data.Payload);
        return c;
      }
      break;
    case pktTelemetryResp:
      if (p.size() >= telemetryHeader) {
        if (auto t = DecodeSensorTelemetry(p.subspan(telemetryHeader))) {
          return TelemetryResp{keyAt(p, telemetryKeyAt), std::move(*t)};
        }
      }
      break;
    default:
      break;
  }
  return {};
}

}  // namespace tavix::sensormesh
