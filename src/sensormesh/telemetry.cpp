/*
 * Walks a list of typed items and gathers the readings into one SensorTelemetry.
 * DecodeSensorTelemetry asks lppSize how long each value is, checks that it fits, and lets
 * applyItem scale and store it. The size table covers more types than applyItem stores, so the
 * walk can step over the others. The channel byte is not used, so a later item overwrites an
 * earlier one for the same field.
 */
#include "sensormesh/telemetry.h"

#include <initializer_list>

#include "base/byte_order.h"

namespace tavix::sensormesh {
namespace {

int32_t be24Signed(std::span<const uint8_t> d, size_t at) {
  uint32_t v = base::LoadBE24(d, at);
  // Copies the sign bit, bit 23, into the top byte: 0xF85EE0 becomes 0xFFF85EE0, which is -500000,
  // or -50.0 degrees after scaling.
  if (v & 0x800000) v |= 0xFF000000;
  return static_cast<int32_t>(v);
}

// Applies one item whose value `d` holds exactly lppSize(type) bytes. Returns whether the type
// is one the record carries.
bool applyItem(uint8_t type, std::span<const uint8_t> d, SensorTelemetry& t) {
  switch (type) {
    case 103:
      t.Temp = base::LoadBE<int16_t>(d, 0) / 10.0;
      t.HasEnv = true;
      return true;
    case 104:
      t.Hum = d[0] * 0.5;
      t.HasEnv = true;
      return true;
    case 115:
      t.Press = base::LoadBE<uint16_t>(d, 0) / 10.0;
      t.HasEnv = true;
      return true;
    case 116:
      t.Volt = base::LoadBE<uint16_t>(d, 0) / 100.0;
      t.HasVolt = true;
      return true;
    case lppAltitude:
      t.Alt = base::LoadBE<int16_t>(d, 0);
      t.HasAlt = true;
      return true;
    case lppUnixTime:
      t.CaptureUnix = base::LoadBE<uint32_t>(d, 0);
      t.HasTime = true;
      return true;
    case 136:
      // Only the first six of the nine bytes are used; the last three are not stored.
      t.Lat = be24Signed(d, 0) / 10000.0;
      t.Lon = be24Signed(d, 3) / 10000.0;
      t.HasGPS = true;
      return true;
    case lppGPSHP:
      t.Lat = base::LoadBE<int32_t>(d, 0) / 1e7;
      t.Lon = base::LoadBE<int32_t>(d, 4) / 1e7;
      t.HasGPS = true;
      return true;
    case lppFixStatus:
      // Bit 0 is the fix and bits 1 and 2 the time source: 0x05 gives a valid fix and source 2,
      // timeSrcGPS.
      t.FixValid = (d[0] & 0x01) != 0;
      t.TimeSrc = (d[0] >> 1) & 0x03;
      t.HasStatus = true;
      return true;
    case lppWaveHeight:
      t.SigWaveHeightMm = base::LoadBE<uint16_t>(d, 0);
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
      for (size_t s = 0; s < 4; ++s) {
        // Byte 0 is the mask and each sensor takes six bytes, so the last value (s = 3, c = 2)
        // starts at 23 and ends the 25-byte item.
        for (size_t c = 0; c < 3; ++c) t.Rgb[s][c] = base::LoadBE<uint16_t>(d, 1 + 6 * s + 2 * c);
      }
      t.HasRgb = true;
      return true;
    case lppPeakPeriod:
      t.PeakPeriodDs = base::LoadBE<uint16_t>(d, 0);
      t.HasPeak = true;
      return true;
    case lppSpeed:
      t.SpeedCms = base::LoadBE<uint16_t>(d, 0);
      t.HasSpeed = true;
      return true;
    case lppHeading:
      t.HeadingDdeg = base::LoadBE<uint16_t>(d, 0);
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
    // Types not listed stay 0, which means unknown; 256 entries make every uint8_t a valid index.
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
  // Cannot wrap around, since `i` moves on only after the item was found to fit.
  while (b.size() - i >= 2) {
    uint8_t type = b[i + 1];
    size_t size = static_cast<size_t>(lppSize(type));
    // Without a size the start of the next item cannot be found, so the walk ends but keeps what
    // it has.
    if (size == 0 || i + 2 + size > b.size()) break;
    if (applyItem(type, b.subspan(i + 2, size), t)) found = true;
    i += 2 + size;
  }
  if (!found) return std::nullopt;
  return t;
}

}  // namespace tavix::sensormesh
