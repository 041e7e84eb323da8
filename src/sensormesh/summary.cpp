#include "sensormesh/summary.h"

#include <fmt/format.h>

#include "base/text.h"
#include "sensormesh/frame.h"
#include "sensormesh/parse.h"
#include "sensormesh/telemetry.h"

namespace tavix::sensormesh {
namespace {

std::string contactSummary(const char* label, std::span<const uint8_t> p) {
  Contact c = ParseContact(p);
  return fmt::format("{} pub={} name={} lat={:.5f} lon={:.5f}", label, c.PubPrefix(),
                     base::Quote(c.Name), c.Lat, c.Lon);
}

std::string selfInfoSummary(std::span<const uint8_t> p) {
  auto s = ParseSelfInfo(p);
  if (!s) return "SELF_INFO (short)";
  return fmt::format(
      "SELF_INFO name={} pub={} lat={:.5f} lon={:.5f} {:.3f}MHz BW{}kHz SF{} CR{} {}dBm",
      base::Quote(s->Name), s->PubPrefix(), s->Lat, s->Lon, s->FreqMHz, base::FormatFloat(s->BWkHz),
      s->SF, s->CR, s->PowerDBM);
}

std::string telemetrySummary(std::span<const uint8_t> p, const SensorTelemetry& t) {
  std::string gps = (t.HasStatus && !t.FixValid)
                        ? "gps=nofix"
                        : fmt::format("gps={}({:.5f},{:.5f})", t.HasGPS, t.Lat, t.Lon);
  std::string s = fmt::format("TELEMETRY pub={} temp={:.1f}C press={:.1f}hPa hum={:.0f}% {}",
                              nodeKey(p.subspan(2, 3)), t.Temp, t.Press, t.Hum, gps);
  if (t.HasWaveHeight) s += fmt::format(" Hs={:.2f}m", t.SigWaveHeightMm / 1000.0);
  if (t.HasPeak && t.PeakPeriodDs != 0) s += fmt::format(" Tp={:.1f}s", t.PeakPeriodDs / 10.0);
  return s;
}

std::string generic(uint8_t t, std::span<const uint8_t> rest, size_t n) {
  return fmt::format("{} {}", pktName(t), hexShort(rest, n));
}

}  // namespace

std::string hexShort(std::span<const uint8_t> b, size_t n) {
  size_t shown = std::min(n, b.size());
  std::string s;
  for (size_t i = 0; i < shown; ++i) s += fmt::format("{:02x} ", b[i]);
  if (shown < b.size()) s += "…";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string decodeSummary(std::span<const uint8_t> p) {
  if (p.empty()) return "";
  uint8_t t = p[0];
  auto rest = p.subspan(1);
  switch (t) {
    case pktOK:
      return "OK";
    case pktError:
      return p.size() == 1 ? "ERROR" : fmt::format("ERROR code={}", p[1]);
    case pktContact:
      return contactSummary("CONTACT", p);
    case pktSelfInfo:
      return selfInfoSummary(p);
    case pktContactMsgRecv:
    case pktChannelMsgRecv:
    case pktContactMsgRecvV3:
    case pktChannelMsgRecvV3:
      return generic(t, rest, 12);
    case pktBattery:
      if (rest.size() >= 2) return fmt::format("BATTERY {}mV", p[1] | p[2] << 8);
      break;
    case pktDeviceInfo: {
      DeviceInfo d = ParseDeviceInfo(p);
      return fmt::format("DEVICE_INFO fw={} model={} build={}", d.FwVer, base::Quote(d.Model),
                         base::Quote(d.Build));
    }
    case pktChannelDataRecv:
      if (p.size() >= 9) {
        ChannelData c = ParseChannelData(p);
        return fmt::format("CHANNEL_DATA ch={} snr={:.1f} type=0x{:04X} len={}", c.Channel, c.SNR,
                           c.DataType, c.Payload.size());
      }
      break;
    case pktAdvertisement:
      return "ADVERT " + hexShort(rest, 8);
    case pktNewAdvert:
      return contactSummary("NEW_ADVERT", p);
    case pktTelemetryResp:
      if (p.size() >= 8) {
        if (auto tel = DecodeSensorTelemetry(p.subspan(8))) return telemetrySummary(p, *tel);
      }
      return "TELEMETRY " + hexShort(rest, 16);
  }
  return generic(t, rest, 16);
}

}  // namespace tavix::sensormesh
