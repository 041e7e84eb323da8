/*
 * Turns mesh nodes into what a table shows: column boxes, pill labels and variants, cell texts and
 * signatures that tell whether something must be redrawn. Nothing is kept between calls; the
 * current time is passed in. The row signature is put together from the cell-text functions
 * defined here, so a part changes when the text behind it changes. The frame signature takes its
 * row order from partitionMesh and its empty-state words from meshEmptyState.
 */
#include "appcore/mesh_node_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "appcore/human_age.h"
#include "appcore/mesh_nodes.h"

namespace tavix::appcore {

std::vector<meshColBox> meshColsFit(const std::array<float, 6>& need,
                                    const std::array<float, 6>& want, float width, float gap) {
  // Negative room means the row is narrower than the needs allow; the growth steps below then do
  // nothing and each column keeps its need.
  std::array<float, 6> w = need;
  float room = width - meshColsMinWidth(need, gap);
  // Each step grows the columns towards `target`; short room is shared in proportion to what
  // each lacks.
  const auto grow = [&](const std::array<float, 6>& target) {
    if (room <= 0) return;
    std::array<float, 6> lack{};
    float lacking = 0;
    for (size_t i = 0; i < 6; ++i) {
      // Clamping at zero keeps a target below the current width from shrinking a column.
      lack[i] = std::max(0.0f, target[i] - w[i]);
      lacking += lack[i];
    }
    // With needs summing to 500, five gaps of 14 and a width of 600, room is 30. A name at 80 that
    // wants 190 lacks 110, so its share is 30/110 and it ends at 110.
    const float share = lacking > room ? room / lacking : 1.0f;
    for (size_t i = 0; i < 6; ++i) w[i] += lack[i] * share;
    // Room ends at exactly zero when it was short, which turns the later calls into no-ops; this
    // is what gives earlier targets priority.
    room -= std::min(room, lacking);
  };
  // The name first: a column that shows it whole beats wider margins elsewhere. Then every
  // column towards its whole content, and after that towards its design width (or its content
  // where that is wider).
  std::array<float, 6> name = w;
  name[0] = std::max(w[0], want[0]);
  grow(name);
  grow(want);
  std::array<float, 6> design{};
  for (size_t i = 0; i < 6; ++i) design[i] = std::max(meshColFloor[i], want[i]);
  grow(design);
  // Room is left only once the design widths are met. At the floors in a width of 1000, 120
  // remains and the weights sum to 6.4, so the first column gains 120 * 1.45 / 6.4 = 27.1875. Zero
  // weights leave their columns alone.
  if (room > 0) {
    float wsum = 0;
    for (float weight : meshColWeight) wsum += weight;
    for (size_t i = 0; i < 6; ++i) w[i] += room * meshColWeight[i] / wsum;
  }
  std::vector<meshColBox> out;
  float x = 0;
  for (float cw : w) {
    out.push_back({x, cw});
    x += cw + gap;
  }
  return out;
}

float meshColsMinWidth(const std::array<float, 6>& need, float gap) {
  float sum = 0;
  for (float n : need) sum += n;
  return sum + gap * 5;
}

double battLevel(double volts) { return std::clamp(volts - 3.2, 0.0, 1.0); }

std::string battColor(double volts) {
  if (volts >= 3.7) return "colSage";
  if (volts >= 3.5) return "colAmber";
  return "colDanger";
}

// 3.7 V is level 0.5 and fills 20 units; voltages below 3.26 all draw the same minimum sliver.
float battFillWidth(double level) { return static_cast<float>(40 * std::clamp(level, 0.06, 1.0)); }

meshPillSpec timeSrcDesign(uint8_t timeSrc) {
  if (timeSrc == 1) return {"RTC", "warn"};
  if (timeSrc == 2) return {"GPS", "ok"};
  // Any code other than 1 or 2 lands here, zero included.
  return {"uninit", "bad"};
}

meshPillSpec fixPill(const sensormesh::Node& n) {
  // Tested before FixValid, so a node that has sent no status shows a dash rather than claiming it
  // has no fix.
  if (!n.HasStatus) return {"—", "off"};
  if (n.FixValid) return {"3D", "ok"};
  return {"no fix", "bad"};
}

meshPillSpec timePill(const sensormesh::Node& n) {
  if (n.HasStatus || n.HasTime) return timeSrcDesign(n.TimeSrc);
  return {"—", "off"};
}

std::string captureText(const sensormesh::Node& n) {
  // A zero capture time counts as none; formatted, it would read as midnight.
  if (!n.HasTime || n.CaptureUnix == 0) return "—";
  // gmtime_r writes into the local tm rather than a shared static buffer, which keeps this
  // callable from any thread.
  const std::time_t t = n.CaptureUnix;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:02}:{:02}:{:02}Z", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string batteryText(const sensormesh::Node& n) {
  if (!n.HasBatt) return "—";
  // Zero millivolts on a node that does report its battery reads as USB power, not as an empty
  // cell.
  if (n.BatteryMV == 0) return "USB";
  return fmt::format("{:.2f}V", n.BatteryMV / 1000.0);
}

std::vector<meshChip> telemetryChips(const sensormesh::Node& n) {
  // These three chips are present even without telemetry, so their positions are fixed; wave chips
  // only follow them.
  std::vector<meshChip> chips = {
      {"thermo", n.HasTelem ? fmt::format("{:.1f}°", n.Temp) : "—"},
      {"droplet", n.HasTelem ? fmt::format("{:.0f}%", n.Hum) : "—"},
      {"gauge", n.HasTelem ? fmt::format("{:.1f}", n.Press) : "—"},
  };
  if (n.HasWaveHeight)
    chips.push_back({"wave", fmt::format("Hs {:.2f}m", n.SigWaveHeightMm / 1000.0)});
  // A zero period is dropped, while a zero wave height above is still shown. Periods come in
  // tenths of a second: 85 gives 8.5s.
  if (n.HasPeak && n.PeakPeriodDs != 0) {
    chips.push_back({"wave", fmt::format("Tp {:.1f}s", n.PeakPeriodDs / 10.0)});
  }
  return chips;
}

std::string truncUTF8(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  // text[cut] is the first byte left out, in range because the text is longer than n. For "日本語"
  // and n = 4, byte 4 is a continuation byte, so cut moves back to 3 and one whole character
  // remains.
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
  // Expects a node that has been heard: unlike cachedAgeText, it has no case for an unset
  // LastSeen.
  return fmt::format("{:.0f}s", std::chrono::duration<double>(now - n.LastSeen).count());
}

std::string cachedAgeText(sensormesh::WallClock::time_point now, const sensormesh::Node& n) {
  if (n.LastSeen == sensormesh::WallClock::time_point{}) return "—";
  return "last " + humanAge(now - n.LastSeen);
}

std::string meshTableFrameSig(const std::vector<sensormesh::Node>& nodes, std::string_view self,
                              std::string_view src, bool bluetooth) {
  const auto parts = partitionMesh(nodes, self);
  // The empty state's words stand under the rows only while no other node is heard; the title's
  // polling mark is written in place.
  std::string sig(self);
  if (parts.drifters.empty()) {
    // The displayed words go in rather than src itself, so two source texts with the same wording
    // give the same frame.
    const auto empty = meshEmptyState(src, bluetooth);
    sig += "|" + empty.title + "|" + empty.text;
  }
  if (parts.gateway) sig += "\n" + parts.gateway->Pub + "|self";
  for (const auto& n : parts.drifters) sig += "\n" + n.Pub;
  return sig;
}

meshRowSig meshRowSigOf(const sensormesh::Node& n, bool self,
                        sensormesh::WallClock::time_point now) {
  meshRowSig sig;
  // The time enters the signature only through this flag, so a row changes with age just when it
  // crosses the live window.
  sig.cached = isCached(now, n);
  // -1 keeps a node without a role apart from one whose role is 0.
  sig.node = fmt::format("{}|{}|{}|{}", n.Pub, self, sig.cached, n.HasRole ? int(n.Role) : -1);
  if (self) {
    sig.position = n.FixValid && n.HasPos ? "self" : "self|none";
  } else {
    sig.position = fmt::format("{}|{}", sig.cached, n.HasPos);
  }
  if (n.HasPos) {
    // Formatted coordinates are compared, so a move too small to show in the seventh decimal
    // leaves the cell alone.
    sig.position += "|" + fmtMeshLat(n.Lat) + "|" + fmtMeshLon(n.Lon);
    if (n.HasAlt) sig.position += "|" + fmtAltitude(n.Alt);
  }
  for (const auto& c : telemetryChips(n)) sig.telemetry += c.glyph + ":" + c.value + "|";
  // Raw millivolts are included because the gauge can move while the text stays: 3900 and 3901
  // both read 3.90V.
  sig.battery = fmt::format("{}|{}|{}", n.HasBatt, n.BatteryMV, batteryText(n));
  const auto fix = fixPill(n);
  const auto time = timePill(n);
  sig.readiness = fix.label + fix.variant + "|" + time.label + time.variant + "|" + captureText(n);
  return sig;
}

meshEmptyText meshEmptyState(std::string_view src, bool bluetooth) {
  // Searching and disconnected both name USB; with Bluetooth chosen and no link up, what the
  // user does next is pick a gateway.
  if (bluetooth && (meshSrcIs(src, "search") || meshSrcIs(src, "disconnect"))) {
    return {"Gateway disconnected", "Select a gateway to connect over Bluetooth."};
  }
  if (meshSrcIs(src, "search")) {
    return {"Searching for the companion gateway",
            "Probing USB serial ports for a real SELF_INFO response. Sensors appear the moment "
            "the gateway hears them."};
  }
  if (meshSrcIs(src, "disconnect")) {
    return {"Gateway disconnected", "Connect the USB companion node to observe the sensor mesh."};
  }
  // Reached by any source text containing neither word, an empty one included.
  return {"No mesh sensors heard yet",
          "Gateway is up but no sensor has beaconed. Power on a sensor within LoRa range — "
          "adverts arrive on the next duty cycle."};
}

}  // namespace tavix::appcore
