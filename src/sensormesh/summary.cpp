/*
 * Turns a companion payload into one line of text. decodeSummary decodes the payload and passes it
 * on with its record to summaryOf, which first picks a formatter by the type the record holds.
 * When none matches, the code byte decides and the bytes after it are shown in hex through
 * hexShort.
 */
#include "sensormesh/summary.h"

#include <fmt/format.h>

#include <variant>

#include "base/text.h"
#include "sensormesh/frame.h"
#include "sensormesh/parse.h"
#include "sensormesh/telemetry.h"

namespace tavix::sensormesh {
namespace {

// The label comes from the code byte, not from the record type, so it names the frame that brought
// the contact.
std::string contactSummary(uint8_t code, const Contact& c) {
  return fmt::format("{} pub={} name={} lat={:.5f} lon={:.5f}", pktName(code), c.PubPrefix(),
                     base::Quote(c.Name), c.Lat, c.Lon);
}

std::string selfInfoSummary(const SelfInfo& s) {
  return fmt::format(
      "SELF_INFO name={} pub={} lat={:.5f} lon={:.5f} {:.3f}MHz BW{}kHz SF{} CR{} {}dBm",
      base::Quote(s.Name), s.PubPrefix(), s.Lat, s.Lon, s.FreqMHz, base::FormatFloat(s.BWkHz), s.SF,
      s.CR, s.PowerDBM);
}

std::string telemetrySummary(const TelemetryResp& r) {
  const SensorTelemetry& t = r.Telemetry;
  // A status without a fix hides the coordinates. With neither a status nor a position the text is
  // "gps=false(0.00000,0.00000)".
  std::string gps = (t.HasStatus && !t.FixValid)
                        ? "gps=nofix"
                        : fmt::format("gps={}({:.5f},{:.5f})", t.HasGPS, t.Lat, t.Lon);
  std::string s = fmt::format("TELEMETRY pub={} temp={:.1f}C press={:.1f}hPa hum={:.0f}% {}", r.Key,
                              t.Temp, t.Press, t.Hum, gps);
  // Stored in millimetres and shown in metres: 1234 gives "Hs=1.23m".
  if (t.HasWaveHeight) s += fmt::format(" Hs={:.2f}m", t.SigWaveHeightMm / 1000.0);
  // A period of 0 is left out even when the item was present; 85 gives "Tp=8.5s".
  if (t.HasPeak && t.PeakPeriodDs != 0) s += fmt::format(" Tp={:.1f}s", t.PeakPeriodDs / 10.0);
  return s;
}

std::string channelDataSummary(const ChannelData& c) {
  return fmt::format("CHANNEL_DATA ch={} snr={:.1f} type=0x{:04X} len={}", c.Channel, c.SNR,
                     c.DataType, c.Payload.size());
}

std::string deviceInfoSummary(const DeviceInfo& d) {
  return fmt::format("DEVICE_INFO fw={} model={} build={}", d.FwVer, base::Quote(d.Model),
                     base::Quote(d.Build));
}

std::string generic(uint8_t t, std::span<const uint8_t> rest, size_t n) {
  return fmt::format("{} {}", pktName(t), hexShort(rest, n));
}

}  // namespace

std::string hexShort(std::span<const uint8_t> b, size_t n) {
  // Three bytes with n = 2 give "0a 1b …", while two bytes give "0a 1b": the trailing space is
  // stripped only when nothing follows it.
  size_t shown = std::min(n, b.size());
  std::string s;
  for (size_t i = 0; i < shown; ++i) s += fmt::format("{:02x} ", b[i]);
  if (shown < b.size()) s += "…";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string decodeSummary(std::span<const uint8_t> p) { return summaryOf(p, DecodeFrameRecord(p)); }

// `record` must come from the same payload, because the code is read from `p` and the values from
// `record`.
std::string summaryOf(std::span<const uint8_t> p, const FrameRecord& record) {
  // Must stay ahead of the p[0] read below.
  if (p.empty()) return "";
  const uint8_t t = p[0];
  if (const auto* c = std::get_if<Contact>(&record)) return contactSummary(t, *c);
  if (const auto* s = std::get_if<SelfInfo>(&record)) return selfInfoSummary(*s);
  if (const auto* d = std::get_if<DeviceInfo>(&record)) return deviceInfoSummary(*d);
  if (const auto* b = std::get_if<BatteryReading>(&record)) {
    return fmt::format("BATTERY {}mV", b->MilliVolts);
  }
  if (const auto* c = std::get_if<ChannelDataRecv>(&record)) return channelDataSummary(c->Data);
  if (const auto* r = std::get_if<TelemetryResp>(&record)) return telemetrySummary(*r);

  // Frames without a record of their own, or too short for it, are shown as their bytes.
  auto rest = p.subspan(1);
  switch (t) {
    case pktOK:
      return "OK";
    case pktError:
      // The error code is optional, so p[1] is read only when a second byte exists.
      return p.size() == 1 ? "ERROR" : fmt::format("ERROR code={}", p[1]);
    case pktSelfInfo:
      return "SELF_INFO (short)";
    case pktContactMsgRecv:
    case pktChannelMsgRecv:
    case pktContactMsgRecvV3:
    case pktChannelMsgRecvV3:
      return generic(t, rest, 12);
    case pktAdvertisement:
      return "ADVERT " + hexShort(rest, 8);
    case pktTelemetryResp:
      return "TELEMETRY " + hexShort(rest, 16);
    default:
      return generic(t, rest, 16);
  }
}

}  // namespace tavix::sensormesh
