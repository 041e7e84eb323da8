#include "sensormesh/telemetry.h"

#include <initializer_list>

namespace tavix::sensormesh {
namespace {

uint16_t be16(const uint8_t* d) { return static_cast<uint16_t>(d[0] << 8 | d[1]); }

uint32_t be32(const uint8_t* d) {
  return static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 |
         static_cast<uint32_t>(d[2]) << 8 | d[3];
}

int32_t be24Signed(const uint8_t* d) {
  uint32_t v = static_cast<uint32_t>(d[0]) << 16 | static_cast<uint32_t>(d[1]) << 8 | d[2];
  if (v & 0x800000) v |= 0xFF000000;
  return static_cast<int32_t>(v);
}

// Applies one item whose value `d` holds exactly lppSize(type) bytes. Returns whether the type
// is one the record carries.
bool applyItem(uint8_t type, const uint8_t* d, SensorTelemetry& t) {
  switch (type) {
    case 103:
      t.Temp = static_cast<int16_t>(be16(d)) / 10.0;
      t.HasEnv = true;
      return true;
    case 104:
      t.Hum = d[0] * 0.5;
      t.HasEnv = true;
      return true;
    case 115:
      t.Press = be16(d) / 10.0;
      t.HasEnv = true;
      return true;
    case 116:
      t.Volt = be16(d) / 100.0;
      t.HasVolt = true;
      return true;
    case lppAltitude:
      t.Alt = static_cast<int16_t>(be16(d));
      t.HasAlt = true;
      return true;
    case lppUnixTime:
      t.CaptureUnix = be32(d);
      t.HasTime = true;
      return true;
    case 136:
      t.Lat = be24Signed(d) / 10000.0;
      t.Lon = be24Signed(d + 3) / 10000.0;
      t.HasGPS = true;
      return true;
    case lppGPSHP:
      t.Lat = static_cast<int32_t>(be32(d)) / 1e7;
      t.Lon = static_cast<int32_t>(be32(d + 4)) / 1e7;
      t.HasGPS = true;
      return true;
    case lppFixStatus:
      t.FixValid = (d[0] & 0x01) != 0;
      t.TimeSrc = (d[0] >> 1) & 0x03;
      t.HasStatus = true;
      return true;
    case lppWaveHeight:
      t.SigWaveHeightMm = be16(d);
      t.HasWaveHeight = true;
      return true;
    case lppNodeRole:
      t.Role = d[0];
      t.HasRole = true;
      return true;
    case lppSatCount:
      t.Sats = d[0];
      t.HasSats = true;
      return true;
    case lppRgbArray:
      t.RgbPresent = d[0];
      for (int s = 0; s < 4; ++s) {
        for (int c = 0; c < 3; ++c) t.Rgb[s][c] = be16(d + 1 + 6 * s + 2 * c);
      }
      t.HasRgb = true;
      return true;
    case lppPeakPeriod:
      t.PeakPeriodDs = be16(d);
      t.HasPeak = true;
      return true;
    case lppSpeed:
      t.SpeedCms = be16(d);
      t.HasSpeed = true;
      return true;
    case lppHeading:
      t.HeadingDdeg = be16(d);
      t.HasHeading = true;
      return true;
    default:
      return false;
  }
}

}  // namespace

int lppSize(uint8_t type) {
  struct SizeGroup {
    int size;
    std::initializer_list<uint8_t> types;
  };
  static const auto table = [] {
    const SizeGroup groups[] = {
        {1, {104, 138, 140, 141}},
        {2, {2, 3, 101, 103, 115, 116, 117, 121, 125, 128, 132, 139, 144, 145, 146}},
        {3, {135}},
        {4, {100, 118, 130, 131, 133}},
        {6, {113, 134}},
        {8, {137, 240}},
        {9, {136}},
        {25, {142}},
    };
    std::array<uint8_t, 256> sizes{};
    for (const auto& g : groups) {
      for (uint8_t t : g.types) sizes[t] = static_cast<uint8_t>(g.size);
    }
    return sizes;
  }();
  return table[type];
}

std::optional<SensorTelemetry> DecodeSensorTelemetry(std::span<const uint8_t> b) {
  if (b.size() < 3) return std::nullopt;
  SensorTelemetry t;
  bool found = false;
  size_t i = 0;
  while (b.size() - i >= 2) {
    uint8_t type = b[i + 1];
    size_t size = static_cast<size_t>(lppSize(type));
    if (size == 0 || i + 2 + size > b.size()) break;
    if (applyItem(type, b.data() + i + 2, t)) found = true;
    i += 2 + size;
  }
  if (!found) return std::nullopt;
  return t;
}

}  // namespace tavix::sensormesh
