/*
 * Builds the text lines that report what mesh nodes sent and what became of it on the way to the
 * cloud. formatTelemetryValues makes the shared body, so a read line and an upload line of one
 * observation show the same values and differ in arrow, level, source and suffix. uploadLine picks
 * the level and suffix for both telemetry and location uploads. The roster tables are constants
 * built on first use, and nothing else is kept between calls, so the calls need no order.
 */
#include "appcore/mesh_console.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <vector>

#include "base/text.h"

namespace tavix::appcore {

namespace {

// Hands out references to function-local statics, which stay valid after the call. An unknown kind
// gets the empty list, so its channels appear in arrival order with no "—" entries.
const std::vector<std::string>& measurementRoster(std::string_view kind) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> roster = {
      {"beacon",
       {"air_temp", "humidity", "pressure", "battery", "battery_volts", "significant_wave_height",
        "dominant_wave_period", "drift_speed", "heading"}},
      {"gateway", {"air_temp", "humidity", "pressure", "altitude"}},
      {"repeater", {"air_temp", "humidity", "pressure", "altitude", "battery", "battery_volts"}},
  };
  static const std::vector<std::string> none;
  auto it = roster.find(kind);
  return it == roster.end() ? none : it->second;
}

// Plain decimal with the fewest digits that read back to the same value: 21.5, 7, 1013.25.
std::string plainNumber(double v) {
  // Fixed notation can get long: the largest double takes 309 digits and the smallest, 5e-324,
  // takes 326 characters, so 512 leaves room for a sign as well.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, r.ptr);
}

bool isPosition(std::string_view id) { return id == "latitude" || id == "longitude"; }
bool isFlagType(std::string_view type) { return type == "role" || type == "bool"; }

// A channel "battery_volts" of 3.9 with type "V" gives "battery_volts 3.9 V"; a "bool" channel of
// 1 gives only its ID and "1".
std::string channelText(const protocol::SensorChannel& c) {
  std::string s = c.ID + " " + plainNumber(c.Value);
  if (!isFlagType(c.Type)) s += " " + c.Type;
  return s;
}

std::string via(const meshUploadContext& c) { return c.roleLive ? "  (via drone relay)" : ""; }

logLine uploadLine(std::string_view ts, std::string text, const meshUploadContext& c) {
  text += via(c);
  // Tested before the link state: a record the queue did not take is reported as dropped even
  // while the cloud link is up.
  if (!c.queued)
    return {std::string(ts), "warn", "cloud", text + "  (DROPPED — forward queue full)"};
  if (c.cloudUp) return {std::string(ts), "info", "cloud", text};
  return {std::string(ts), "warn", "cloud", text + "  (link down — buffering)"};
}

}  // namespace

std::string latHemi(double lat) { return lat >= 0 ? "N" : "S"; }
std::string lonHemi(double lon) { return lon >= 0 ? "E" : "W"; }

// Three passes over the channels fix the order. A gateway that sends a bool channel "x" of 1 and
// then air_temp 21.5 of type "C" yields "air_temp 21.5 C, humidity —, pressure —, altitude —, x
// 1".
std::string formatTelemetryValues(std::string_view name, const protocol::SensorObservation& o) {
  std::string asset = name.empty() ? o.NodeID : std::string(name) + " " + o.NodeID;

  std::map<std::string, const protocol::SensorChannel*, std::less<>> byID;
  for (const auto& c : o.Channels) {
    // Holds pointers into o.Channels, which must not change during the call. When an ID occurs
    // twice, the last one wins.
    if (!isPosition(c.ID)) byID[c.ID] = &c;
  }
  std::vector<std::string> parts;
  std::map<std::string, bool, std::less<>> listed;
  for (const auto& id : measurementRoster(o.Kind)) {
    // Marked even when the node did not send it; the map serves as a set of the roster's IDs.
    listed[id] = true;
    auto it = byID.find(id);
    parts.push_back(it != byID.end() ? channelText(*it->second) : id + " —");
  }
  for (const auto& c : o.Channels) {
    // Without the listed test, roster channels would show twice. Repeated IDs outside the roster
    // are each printed.
    if (!listed.contains(c.ID) && !isPosition(c.ID) && !isFlagType(c.Type)) {
      parts.push_back(channelText(c));
    }
  }
  for (const auto& c : o.Channels) {
    if (isFlagType(c.Type)) parts.push_back(channelText(c));
  }
  std::string measurements =
      parts.empty() ? "(no channels)" : fmt::format("{}", fmt::join(parts, ", "));

  std::string position = "—";
  if (auto loc = protocol::ExtractLocation(o.Channels); loc.OK) {
    // The letter carries the sign, hence the absolute value: -33.5 prints as "33.5000°S".
    position = fmt::format("{:.4f}°{} {:.4f}°{}", std::fabs(loc.Lat), latHemi(loc.Lat),
                           std::fabs(loc.Lon), lonHemi(loc.Lon));
  }
  return fmt::format("{} · {} · {}", asset, measurements, position);
}

std::string meshClock(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) %
                  std::chrono::seconds(1);
  // The remainder is negative for times before 1970; adding 1000 brings it into 0..999, so -1
  // becomes 999.
  return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec,
                     (ms.count() + 1000) % 1000);
}

std::string meshFileLine(const logLine& l) {
  // Node names and the radio's texts come from outside: none may start a line of its own in the
  // file or drive a terminal that shows it.
  return fmt::format("{} {:<5} {:<8} {}", l.ts, l.lvl, l.src, base::EscapeControl(l.msg));
}

logLine meshTelemetryReadLine(std::string_view ts, std::string_view name,
                              const protocol::SensorObservation& o) {
  return {std::string(ts), "info", "read", "↓ " + formatTelemetryValues(name, o)};
}

logLine meshCloudUploadLine(std::string_view ts, std::string_view name,
                            const protocol::SensorObservation& o, meshUploadContext c) {
  return uploadLine(ts, "↑ " + formatTelemetryValues(name, o), c);
}

logLine meshLocationLine(std::string_view ts, std::string_view name, std::string_view key,
                         double lat, double lon, meshUploadContext c) {
  const std::string_view who = name.empty() ? key : name;
  // Signed degrees with five decimals here, unlike the hemisphere letters and four decimals of the
  // telemetry lines.
  return uploadLine(ts, fmt::format("↑ location {}  {:.5f}, {:.5f}", who, lat, lon), c);
}

}  // namespace tavix::appcore
