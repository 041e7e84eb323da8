#include "appcore/mesh_node_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "appcore/human_age.h"
#include "appcore/mesh_nodes.h"

namespace tavix::appcore {

std::vector<meshColBox> meshColsLayout(size_t n, float width, float gap) {
  std::vector<meshColBox> out;
  if (n == 0) return out;
  const auto col = [](size_t i) { return std::min<size_t>(i, 5); };
  float base = 0, wsum = 0;
  for (size_t i = 0; i < n; ++i) {
    base += meshColFloor[col(i)];
    wsum += meshColWeight[col(i)];
  }
  float extra = width - (base + gap * static_cast<float>(n - 1));
  if (extra < 0) extra = 0;
  float x = 0;
  for (size_t i = 0; i < n; ++i) {
    float w = meshColFloor[col(i)];
    if (wsum > 0 && meshColWeight[col(i)] > 0) w += extra * meshColWeight[col(i)] / wsum;
    out.push_back({x, w});
    x += w + gap;
  }
  return out;
}

float meshColsMinWidth(float gap) {
  float sum = 0;
  for (float f : meshColFloor) sum += f;
  return sum + gap * 5;
}

double battLevel(double volts) { return std::clamp(volts - 3.2, 0.0, 1.0); }

std::string battColor(double volts) {
  if (volts >= 3.7) return "colSage";
  if (volts >= 3.5) return "colAmber";
  return "colDanger";
}

float battFillWidth(double level) { return static_cast<float>(40 * std::clamp(level, 0.06, 1.0)); }

meshPillSpec timeSrcDesign(uint8_t timeSrc) {
  if (timeSrc == 1) return {"RTC", "warn"};
  if (timeSrc == 2) return {"GPS", "ok"};
  return {"uninit", "bad"};
}

meshPillSpec fixPill(const sensormesh::Node& n) {
  if (!n.HasStatus) return {"—", "off"};
  if (n.FixValid) return {"3D", "ok"};
  return {"no fix", "bad"};
}

meshPillSpec timePill(const sensormesh::Node& n) {
  if (n.HasStatus || n.HasTime) return timeSrcDesign(n.TimeSrc);
  return {"—", "off"};
}

std::string captureText(const sensormesh::Node& n) {
  if (!n.HasTime || n.CaptureUnix == 0) return "—";
  const std::time_t t = n.CaptureUnix;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:02}:{:02}:{:02}Z", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string batteryText(const sensormesh::Node& n) {
  if (!n.HasBatt) return "—";
  if (n.BatteryMV == 0) return "USB";
  return fmt::format("{:.2f}V", n.BatteryMV / 1000.0);
}

std::vector<meshChip> telemetryChips(const sensormesh::Node& n) {
  std::vector<meshChip> chips = {
      {"thermo", n.HasTelem ? fmt::format("{:.1f}°", n.Temp) : "—"},
      {"droplet", n.HasTelem ? fmt::format("{:.0f}%", n.Hum) : "—"},
      {"gauge", n.HasTelem ? fmt::format("{:.1f}", n.Press) : "—"},
  };
  if (n.HasWaveHeight)
    chips.push_back({"wave", fmt::format("Hs {:.2f}m", n.SigWaveHeightMm / 1000.0)});
  if (n.HasPeak && n.PeakPeriodDs != 0) {
    chips.push_back({"wave", fmt::format("Tp {:.1f}s", n.PeakPeriodDs / 10.0)});
  }
  return chips;
}

std::string truncUTF8(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  size_t cut = n;
  // Step back over continuation bytes (10xxxxxx) to the start of the character that would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::string nodeLabel(const sensormesh::Node& n, bool self) {
  if (n.Name.empty()) return self ? "(gateway)" : "(unnamed)";
  return truncUTF8(n.Name, 18);
}

std::string liveAgeText(sensormesh::WallClock::time_point now, const sensormesh::Node& n) {
  return fmt::format("{:.0f}s", std::chrono::duration<double>(now - n.LastSeen).count());
}

std::string cachedAgeText(sensormesh::WallClock::time_point now, const sensormesh::Node& n) {
  if (n.LastSeen == sensormesh::WallClock::time_point{}) return "—";
  return "last " + humanAge(now - n.LastSeen);
}

meshEmptyText meshEmptyState(std::string_view src) {
  if (meshSrcIs(src, "search")) {
    return {"Searching for the companion gateway",
            "Probing USB serial ports for a real SELF_INFO response. Sensors appear the moment "
            "the gateway hears them."};
  }
  if (meshSrcIs(src, "disconnect")) {
    return {"Gateway disconnected", "Connect the USB companion node to observe the sensor mesh."};
  }
  return {"No mesh sensors heard yet",
          "Gateway is up but no sensor has beaconed. Power on a sensor within LoRa range — "
          "adverts arrive on the next duty cycle."};
}

}  // namespace tavix::appcore
